// Stand-in for the preview pictures until their issue lands: there is no
// picture to serve and no writer to set.
#include "encoder/output/preview.h"

long PreviewSendImage(int, ByteSink&) { return 0; }
int PreviewRecentRequests() { return 0; }
void PreviewSetQuality(int, int) {}
