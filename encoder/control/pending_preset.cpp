// The name and group flags that the control port's preset keys keep for the
// preset store. They live below the program layer, whose preset store reads
// them when it stores a preset without a name of its own.
#include "encoder/control/front_panel.h"

char PendingPresetName[128] = "";
std::atomic<int> PendingPresetFlags{0};
