// Stand-ins until their issues land: the pull stream is disabled, no
// bitrate negotiation runs and no KOPL latency is measured.
#include "encoder/net/net_layer.h"

std::atomic<int> AbnRunning{0};

int PullStreamIsEnabled() { return 0; }
int PullStreamIsActive() { return 0; }
bool PullStreamGetClient(char*, size_t, int*) { return false; }
bool PullStreamGetLocal(char*, size_t, int*) { return false; }
void PullStreamSuspendSockets() {}
void PullStreamResumeSockets() {}
void PullStreamHandleRequest(const uint8_t*, int, uint32_t, uint16_t) {}

AbnStateView& AbnState() {
    static AbnStateView state;
    return state;
}

void ABN_Launch(int) {}
void ABN_LaunchWithPresets(int) {}
void ABN_StartOrCancel() {}

int KoplLatencyEstimateMs() { return 0; }
