// Set-up, open and close of the send layer; destinations and modes.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/system_timer.h"
#include "encoder/core/text.h"
#include "encoder/net/dest_address.h"
#include "encoder/net/net_layer.h"
#include "platform/sync.h"
#include "encoder/net/packet_header.h"
#include "encoder/net/send_layer_state.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/thread.h"

// Both are written by NET_LayerSetup from the profile; StuffingEnabled can differ from its
// setting, as KOPL forces it on.
std::atomic<int> NetworkMode{0};
std::atomic<int> StuffingEnabled{0};

using namespace netl;

namespace {

#define NETW_LOG(level, ...) LogPrint(level, AppTimeMs(), "NETW", __VA_ARGS__)

// The same numbers as in NetModeName and in the "Multiplex" setting.
constexpr int kSingle = 2, kBroadcast = 0, kMultiplex = 1;

std::atomic<int> failInit{0};
// Written by the restart (one thread at a time, under the application
// lock), read by the control port and the front panel: texts and ports
// change under this lock, which readers take to copy them.
char destination[2][22] = {"127.0.0.1", ""};
std::atomic<int> destinationPort[2] = {1770, 1770};
plat::CriticalSection& DestinationLock() {
    // Created at the first call, so the lock exists even if another file's static set-up reads a
    // destination.
    static plat::CriticalSection lock;
    return lock;
}

void SetDestination(int index, const char* text) {
    plat::LockGuard hold(DestinationLock());
    strlcpy(destination[index], text, sizeof destination[index]);
}

int Setting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

void SettingText(const char* key, const char* def, char* out, size_t size) {
    ProfileSection* s = ProfileGlobal();
    if (s) s->GetString(key, out, def, size);
    else strlcpy(out, def, size);
}

// The payload the configured transport will give, until an open sets it.
void ForecastSizes() {
    SendLayer& L = Layer();
    const int overhead = L.kopl.load() ? 33 : 28;
    const int payload = NET_GetIpPackSize() - overhead;
    const FecLayout& f = FecSettingsInUse();
    L.transportOverhead = overhead;
    L.linkPayload = payload;
    L.maxPayload = payload - kNetHeaderBytes - FecPayloadReduction(f);
}

void ReadDestination1(char* out) {
    char text[260];
    SettingText("DecoderIP", "127.0.0.1", text, sizeof text);
    TrimNonAlnum(text);
    if (!*text || !std::strcmp(text, "loop") || !std::strcmp(text, "self") || !std::strcmp(text, "this")) {
        strlcpy(out, "127.0.0.1", 22);
        return;
    }
    if (ParseDottedIPv4(text, nullptr)) {
        strlcpy(out, text, 22);
        return;
    }
    StrToLower(text);
    char resolved[22] = "";
    ResolveDestAddress(text, resolved, sizeof resolved);
    strlcpy(out, ParseDottedIPv4(resolved, nullptr) ? resolved : "127.0.0.1", 22);
}

}  // namespace

const char* NetModeName(int kind) {
    switch (kind) {
    case 0: return "BROADCAST";
    case 1: return "MULTIPLEX";
    case 2: return "SINGLE";
    case 3: return "MONITOR";
    default: return "N/A";
    }
}

const char* NET_GetModeName() { return NetModeName(Layer().multiplex.load()); }
// Returns a copy made under the lock, so a restart cannot change the text while the caller reads
// it. An index other than 0 or 1 gives 0.0.0.0.
NetAddressText NET_GetTargetIP(int index) {
    NetAddressText a{"0.0.0.0"};
    if (index != 0 && index != 1) return a;
    plat::LockGuard hold(DestinationLock());
    strlcpy(a.text, destination[index], sizeof a.text);
    return a;
}
int NET_GetTargetPort(int index) { return index == 0 || index == 1 ? destinationPort[index].load() : 0; }

int NET_GetIpPackSize() { return std::clamp(Setting("IP_PackSize", 1392), 16, 2000); }
int NET_GetTtl() { return std::clamp(Setting("TTL", 175), 1, 255); }

int NET_CallInterfaceInfo(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    // Loaded once, so the pointer tested is the pointer called.
    InterfaceInfo info = Layer().info.load();
    return info ? info(buffer, size) : 0;
}

FecConfig FecSettings() {
    const FecLayout& f = FecSettingsInUse();
    return FecConfig{f.mode != kFecOff ? 1 : 0, f.data, f.parity};
}

MetadataFlags& MetadataSendFlags() {
    static MetadataFlags flags;
    return flags;
}

void NET_FailInitForTest(bool fail) { failInit = fail ? 1 : 0; }

int NET_LayerInit() {
    SendLayer& L = Layer();
    // The exchange lets one caller do the set-up, and later calls return 0 at once. A failure
    // clears the flag, so the next call tries again.
    if (L.initDone.exchange(1)) return 0;
    if (failInit.load() || !plat::SocketStartup()) {
        NETW_LOG(5, "WSAStartup failed: %d", failInit.load() ? 10091 : 1);
        L.initDone = 0;
        return -1;
    }
    NET_ReadDestinations();
    ForecastSizes();
    return 0;
}

// Reads both targets from the profile. The second one is filled only in a two-target mode, and a
// loopback first target turns such a mode into SINGLE. L.multiplex must therefore be decided
// before this call.
void NET_ReadDestinations() {
    SendLayer& L = Layer();
    char first[22], second[22] = "";
    ReadDestination1(first);
    if (L.multiplex.load() != kSingle) {
        if (!std::strcmp(first, "127.0.0.1")) {
            NETW_LOG(4, "Network Mode %s DISABLED due LoopBack selected", NetModeName(L.multiplex.load()));
            L.multiplex = kSingle;
        } else {
            char text[260];
            SettingText("DecoderIP2", "127.0.0.1", text, sizeof text);
            TrimNonAlnum(text);
            uint32_t ip = 0;
            const bool valid = ParseDottedIPv4(text, &ip) && ip != 0 && ip != 0x7F000001u;
            strlcpy(second, valid ? text : first, sizeof second);
        }
    }
    SetDestination(0, first);
    SetDestination(1, second);
    int port = Setting("udp_port", 1770);
    // Port 0 means the default. With udp_port 0 and udp_port2 not set, both ports become 1770.
    destinationPort[0] = port == 0 ? 1770 : port;
    int port2 = Setting("udp_port2", destinationPort[0].load());
    destinationPort[1] = port2 == 0 ? destinationPort[0].load() : port2;
}

// Prepares the state that NET_LayerOpen uses. Gives 1, or 0 when a pulled stream was asked for but
// no client is active any more.
int NET_LayerSetup(int wideBand, int pull) {
    SendLayer& L = Layer();
    const int mode = Setting("Network", 0);
    NetworkMode = mode;
    const int kopl = Setting("UseMPUDP", 1) != 0;
    L.kopl = kopl;
    const int manual = Setting("ManualKOPL", 0);
    int x = 0, j2 = 0;
    if (kopl) {
        x = std::clamp(Setting("JITTER_RTT_X", 2), 0, 10);
        j2 = std::clamp(Setting("JITTER2_PERCENT", 10), 0, 1000);
        // Unless set to manual, the two jitter values have lower limits: the defaults 2 and 10
        // become 3 and 200, while larger settings are kept.
        if (!manual) {
            x = std::max(x, 3);
            j2 = std::max(j2, 200);
        }
    }
    L.jitterRttX = x;
    L.jitter2Percent = j2;
    L.multiplex = mode == 0 && kopl ? kSingle : Setting("Multiplex", 2);
    if (mode == 0) {
        if (pull) {
            char address[22] = "";
            int port = 0;
            // The client can close or time out between the scheduled start and this point, so it
            // is asked for again.
            if (!PullStreamIsEnabled() || !PullStreamGetClient(address, sizeof address, &port)) {
                NETW_LOG(5, "Pull mode not confirmed");
                return 0;
            }
            // For a pulled stream the client's address and port replace the profile's target.
            SetDestination(0, address);
            destinationPort[0] = port;
            NETW_LOG(4, "PullStream mode");
            // Hands the address and port the request arrived on to the transport as its local
            // side.
            PullStreamGetLocal(L.localAddress, sizeof L.localAddress, &L.localPort);
            L.multiplex = kSingle;
        } else {
            const int kind = L.multiplex.load();
            if (kind == kBroadcast || kind == kMultiplex) {
                const int n = CountEthernetIP4();
                if (n < 2) {
                    NETW_LOG(4, "Network Mode %s DISABLED due no Net Interfaces", NetModeName(kind));
                    L.multiplex = kSingle;
                } else {
                    NETW_LOG(3, "Found %i interfaces, %s allowed", n, NetModeName(kind));
                }
            }
            // Clears what an earlier pulled stream left, or the next normal stream would be opened
            // with its local address.
            L.localAddress[0] = 0;
            L.localPort = 0;
            NET_ReadDestinations();
        }
    }
    int shaping = Setting("EnableShaping", 1) != 0;
    int stuffing = Setting("EnableStuffing", 0) != 0;
    if (kopl && !stuffing) {
        stuffing = 1;
        NETW_LOG(3, "Stuffing is automatically ENABLED for KOPL !");
    }
    if (wideBand && shaping) {
        shaping = 0;
        NETW_LOG(3, "Shaping is automatically DISABLED for wide band mode !");
    }
    L.shaping = shaping;
    StuffingEnabled = stuffing;
    NET_ReadFecSettings();
    // An open layer already has the sizes of its real transport, which a forecast must not
    // overwrite.
    if (!L.open.load()) ForecastSizes();
    return 1;
}

// Opens the transport, allocates the ring and starts the send thread, all under L.lock. Gives 1 on
// success or when already open, and 0 on failure.
int NET_LayerOpen() {
    SendLayer& L = Layer();
    NETW_LOG(3, "%s in Mode %i / %s", "NET_LayerOpen", NetworkMode.load(), NET_GetModeName());
    NETW_LOG(3, "Target IP: %s:%i", destination[0], destinationPort[0].load());
    if (L.multiplex.load() != kSingle) NETW_LOG(3, "Second IP: %s:%i", destination[1], destinationPort[1].load());
    plat::LockGuard lk(L.lock);
    if (L.open.load()) return 1;
    for (int i = 0; i < kNetLinkStats; ++i) NET_LinkStat(i).Reset();
    // Flips the lowest bit, so two successive opens differ in their stream id.
    L.streamId = L.streamId.load() ^ 1;
    uint32_t instance = static_cast<uint32_t>(MonotonicMs());
    // A second open within the same millisecond would repeat the number, so it is raised by one; 0
    // is stepped over too.
    if (instance == L.streamInstance || instance == 0) ++instance;
    L.streamInstance = instance;
    MetaResetForOpen();
    NETW_LOG(3, "%s STREAM_ID=0x%X ", "NET_LayerOpen", static_cast<unsigned>(L.streamId.load()));
    L.linkPayload = 0;
    L.transportOverhead = 0;
    L.maxPayload = 0;

    // The pull module must give up its port before the transport opens, as a pulled stream is sent
    // from that port. Each failure exit below opens the sockets again, or no further request would
    // be heard.
    PullStreamCloseSockets();
    bool opened;
    if (L.kopl.load()) {
        opened = IP_E_MPUDP_InitSocket(destination[0], destinationPort[0], L.localAddress, L.localPort) == 1;
    } else {
        opened = IpTransportOpen(destination[0], destinationPort[0], destination[1], destinationPort[1],
                                 L.localAddress, L.localPort);
    }
    if (!opened) {
        PullStreamOpenSockets();
        return 0;
    }
    L.fec = FecSettingsInUse();
    const int payload = L.transportPayload.load();
    L.linkPayload = payload;
    L.maxPayload = payload - kNetHeaderBytes - FecPayloadReduction(L.fec);

    L.fecEncoder.Init(L.fec);
    L.ring = static_cast<NetQueueSlot*>(std::calloc(kRingSlots, sizeof(NetQueueSlot)));
    if (!L.ring) {
        NETW_LOG(5, "Send ring of %d packets could not be allocated", kRingSlots);
        if (L.kopl.load()) IP_E_MPUDP_Close();
        else IpTransportClose();
        PullStreamOpenSockets();
        return 0;
    }
    // Packets are counted in whole FEC groups: a depth of 2 with groups of 10 gives 20, and a
    // depth of 0 counts as 1. Without FEC a single packet is enough.
    L.threshold = L.fec.mode != kFecOff ? std::max(1, L.fec.depth) * L.fec.GroupSize() : 1;
    L.queuedPackets = 0;
    L.queuedBytes = 0;
    L.writePos = 0;
    L.newestTime = 0;
    L.oldestTime = 0;
    L.oldestSet = 0;
    L.bufferDelay = 0;
    PacingSetup();
    // Set only when ring, sizes and counters are ready, and before the thread starts.
    L.open = 1;
    if (!L.thread) {
        L.stop = 0;
        StartSendThread();
    }
    return 1;
}

// Ends the thread first, then closes the transport, then frees the ring. Gives 1 also when the
// layer was not open.
int NET_LayerClose() {
    SendLayer& L = Layer();
    NETW_LOG(3, "%s: start", "NET_LayerClose");
    plat::LockGuard lk(L.lock);
    L.stop = 1;
    if (!L.open.load()) {
        NETW_LOG(3, "%s: was not opened, exit", "NET_LayerClose");
        return 1;
    }
    NETW_LOG(3, "%s: close thread", "NET_LayerClose");
    // The thread may be waiting for a packet, a timer tick or the transport, so each round wakes
    // all three and then tries a short join. L.lock is held meanwhile: a send thread that blocked
    // on it would never end.
    while (L.thread) {
        L.stop = 1;
        L.queuedEvent.Set();
        if (plat::Event* tick = SystemTimerEvent()) tick->Set();
        if (L.kopl.load()) IP_E_MPUDP_WAKE_UP();
        else IpTransportWake();
        if (plat::ThreadJoinTimed(L.thread, 10)) L.thread = nullptr;
    }
    NETW_LOG(3, "%s: thread closed", "NET_LayerClose");
    // L.kopl must still have the value it had at the open, since it selects which transport is
    // closed.
    if (L.kopl.load()) {
        IP_E_MPUDP_Close();
        NETW_LOG(3, "%s: MPUDP closed", "NET_LayerClose");
    } else {
        IpTransportClose();
        NETW_LOG(3, "%s: IP closed", "NET_LayerClose");
    }
    // Comes after the transport is closed, because the pull module binds the same port again.
    PullStreamOpenSockets();
    L.open = 0;
    L.queuedPackets = 0;
    L.queuedBytes = 0;
    ResetRateMeter(true);
    // The ring may be freed only now that the thread using it has been joined.
    std::free(L.ring);
    L.ring = nullptr;
    NETW_LOG(3, "%s: end", "NET_LayerClose");
    return 1;
}

const char* EncSubResolutionLabel() {
    NetStreamState s;
    netl::PipelineState(&s);
    const int mode = s.resolutionMode;
    // SD when the stream's size has index 0 or when one of the two settings forces it.
    const bool sd = ResolutionIndex(s.stream.width, s.stream.height) == 0 || Setting("SDOnly", 0) ||
                    Setting("downconvert", 0);
    static const char* const sdLabels[] = {"(1/2-D1)", "(2/3-D1)", "(3/4-D1)", "(D1)", "(CIF)", "(QVGA)",
                                           "(Single Field)"};
    static const char* const hdLabels[] = {"(1/2-HDTV)", "(2/3-HDTV)", "(3/4-HDTV)", "(HDTV)", "(1/4-HDTV)", "",
                                           "(Single Field)"};
    // The mode indexes both tables, which have seven entries, so anything outside 0 to 6 gives an
    // empty label before the lookup.
    if (mode < 0 || mode > 6) return "";
    return sd ? sdLabels[mode] : hdLabels[mode];
}
