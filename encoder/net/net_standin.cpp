// Stand-in for the network send layer: it opens and closes and drops every
// packet; no socket is opened toward a decoder.
#include <atomic>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/net/net_layer.h"
#include "platform/net.h"

std::atomic<int> EnableNetworkSend{0};
std::atomic<int> NetworkMode{0};
std::atomic<int> StuffingEnabled{0};
std::atomic<int> AbnRunning{0};

namespace {

#define NETW_LOG(level, ...) LogPrint(level, AppTimeMs(), "NETW", __VA_ARGS__)

std::atomic<int> initialised{0}, opened{0}, streamId{0}, failInit{0};
std::atomic<FILE*> recordFile{nullptr};
FecConfig fec{0, 0, 0};

int Setting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

}  // namespace

void NET_FailInitForTest(bool fail) { failInit = fail ? 1 : 0; }

int NET_LayerInit() {
    if (initialised.load()) return 0;
    if (failInit.load() || !plat::SocketStartup()) {
        NETW_LOG(5, "WSAStartup failed: %d", plat::LastSocketError());
        return -1;
    }
    initialised = 1;
    return 0;
}

void NET_SetStreamId(int value) { streamId = value & 0xFF; }

int NET_LayerSetup(int, int) {
    NetworkMode = Setting("Network", 0);
    StuffingEnabled = Setting("EnableStuffing", 0);
    int groups = Setting("FEC", 0);
    fec = FecConfig{groups > 0, groups > 0 ? 10 : 0, groups > 0 ? groups : 0};
    return 1;
}

int NET_LayerOpen() {
    opened = 1;
    return 1;
}

int NET_LayerClose() {
    NETW_LOG(3, "%s: start", "NET_LayerClose");
    if (!opened.exchange(0)) {
        NETW_LOG(3, "%s: was not opened, exit", "NET_LayerClose");
        return 1;
    }
    NETW_LOG(3, "%s: IP closed", "NET_LayerClose");
    NETW_LOG(3, "%s: end", "NET_LayerClose");
    return 1;
}

void NET_ClearStreaming() { EnableNetworkSend = 0; }
int NET_IsSendEnabled() { return EnableNetworkSend.load(); }
int NET_GetCurrentBitrate() { return 0; }
int NET_GetMaxPayload() { return Setting("IP_PackSize", 1392) - 8; }
int NET_GetPacketOverhead() { return 8 + 28; }
void NET_SetRecordFile(FILE* file) { recordFile = file; }
void NET_UpdateMetaPacket() {}
int NET_SendRestartPacket() { return 1; }
int NET_CallInterfaceInfo(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}

MetadataFlags& MetadataSendFlags() {
    static MetadataFlags flags;
    return flags;
}

FecConfig FecSettings() { return fec; }

int PullStreamIsEnabled() { return 0; }
int PullStreamIsActive() { return 0; }
