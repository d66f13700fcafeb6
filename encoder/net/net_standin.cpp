// Stand-ins until their issues land: the pull stream is disabled.
#include "encoder/net/net_layer.h"

int PullStreamIsEnabled() { return 0; }
int PullStreamIsActive() { return 0; }
bool PullStreamGetClient(char*, size_t, int*) { return false; }
bool PullStreamGetLocal(char*, size_t, int*) { return false; }
void PullStreamSuspendSockets() {}
void PullStreamResumeSockets() {}
void PullStreamHandleRequest(const uint8_t*, int, uint32_t, uint16_t) {}
