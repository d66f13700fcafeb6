/*
 * Reports the codec's build version, 5105, and its generation, 5.
 */
#include "encoder/codec/common/generation.h"

int BuildCodecVersion() { return 5105; }
int BuildCodecGeneration() { return 5; }
