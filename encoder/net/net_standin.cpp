// Stand-ins until their issues land: no bitrate negotiation runs and no
// KOPL latency is measured.
#include "encoder/net/net_layer.h"

std::atomic<int> AbnRunning{0};

AbnStateView& AbnState() {
    static AbnStateView state;
    return state;
}

void ABN_Launch(int) {}
void ABN_LaunchWithPresets(int) {}
void ABN_StartOrCancel() {}

