// The KOPL hand-over of the send layer: settles the windows and time-outs,
// configures and starts the machine, and sends each packet through it while
// keeping the stream's latency estimate.
#include <algorithm>
#include <cstring>
#include <memory>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/text.h"
#include "encoder/net/kopl_machine.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/send_layer_state.h"
#include "platform/socket.h"

using namespace netl;

namespace {

#define IPE3_LOG(level, ...) LogPrint(level, AppTimeMs(), "IPe3", __VA_ARGS__)

struct KoplState {
    std::unique_ptr<MPUDP_MACHINE> machine;
    char info[256] = {};
    std::atomic<int> latency{0};
    double bufferTime = 0;
};
KoplState kopl;

int Setting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

void SetSetting(const char* key, int value) {
    if (ProfileSection* s = ProfileGlobal()) s->SetInt(key, value);
}

// The latency is read at the time of the call, so the text stays current while the figures in
// kopl.info stay as settled at start.
int InfoText(char* buffer, size_t size) {
    return splprintf(buffer, size, "%s LE~%d", kopl.info, kopl.latency.load());
}

// The buffer time the windows are settled for: a negotiation streams with 4 s.
double SettleBufferTime() { return AbnState().running.load() == 1 ? 4.0 : GetEncoderBufferTime(); }

void PassSkipList(MPUDP_MACHINE& m) {
    char text[260] = "";
    if (ProfileSection* s = ProfileGlobal()) s->GetString("IpSkip", text, "", sizeof text);
    for (char* p = text; *p;) {
        const size_t n = std::strcspn(p, ":,;");
        const char keep = p[n];
        p[n] = 0;
        m.AddSkipAddress(p);
        // Steps over the separator if there was one; at the end of the text p stays on the
        // terminator and the loop stops.
        p += n + (keep ? 1 : 0);
    }
    for (int i = 0; i < 5; ++i) {
        char key[16], value[264] = "";
        splprintf(key, sizeof key, "IpSkip%d", i);
        if (ProfileSection* s = ProfileGlobal()) s->GetString(key, value, "", sizeof value);
        m.AddSkipAddress(value);
    }
}

}  // namespace

bool KoplSendPacket(const uint8_t* packet, int length);

namespace netl {

int IP_E_MPUDP_InitSocket(const char* destText, int destPort, const char* localText, int localPort) {
    SendLayer& L = Layer();
    const int manual = Setting("ManualKOPL", 0);
    strlcpy(kopl.info, "KOPL ENCODER MODE Starting up KOPL stream to ", sizeof kopl.info);
    strlcat(kopl.info, destText, sizeof kopl.info);
    IPE3_LOG(3, "IP_E_MPUDP_InitSocket (size=%d)", static_cast<int>(sizeof(MPUDP_MACHINE)));
    uint32_t dest = 0;
    // A refusal returns before the old machine is reset, so a stream already running keeps its
    // machine and its hooks.
    if (!destText || !plat::ParseIPv4(destText, dest) || dest == 0 || dest == plat::kBroadcastAddress) {
        IPE3_LOG(5, "KOPL destination '%s' is not an address", destText ? destText : "");
        return 0;
    }
    int window = Setting("MPUDP_CWND", 200), lower = Setting("MPUDP_CWND_MIN", 5), upper = Setting("MPUDP_CWND_MAX", 75);
    int ack = Setting("MPUDP_ACK_TO", 1000), send = Setting("MPUDP_SND_TO", 2000);
    const int maxRate = Setting("MPUDP_MAX_BRT", 0);
    kopl.latency = 0;
    const double b = SettleBufferTime();
    kopl.bufferTime = b;
    const char* form;
    // Manual mode takes the two time-outs and three window values from the profile as they are;
    // automatic mode replaces all five.
    if (manual) {
        IPE3_LOG(3, "---------- MANUAL/DYNAMIC KOPL IS ENABLED ----------------- ");
        form = "MAN.KOPL: CWND~(~%d[%d..%d])RTT~(ACT~%d SND~%d X~%d J2~%d)";
    } else {
        IPE3_LOG(3, "---------- AUTO/DYNAMIC KOPL IS ENABLED ----------------- ");
        const bool n = AbnState().running.load() != 0;
        // A buffer time of 0.25 s gives a window of 125, an ack time-out of 375 ms and a send
        // time-out of 1000 ms (twice 375 is below the least). During a negotiation the window and
        // both its bounds are 200, and the 1500 ms are cut to 1200.
        window = std::clamp(n ? 200 : static_cast<int>(b * 500), 75, 200);
        upper = 200;
        lower = n ? 200 : 5;
        ack = std::clamp(n ? 1500 : static_cast<int>(b * 1500), 150, 1200);
        send = std::max(2 * ack, 1000);
        form = "AUTO.KOPL: CWND~(~%d[%d..%d])RTT~(ACT~%d SND~%d X~%d J2~%d)";
    }
    splprintf(kopl.info, sizeof kopl.info, form, window, lower, upper, ack, send, L.jitterRttX.load(),
              L.jitter2Percent.load());
    IPE3_LOG(3, "MULTI0PATH UDP MPUDP_ACK_TO  =%d", ack);
    IPE3_LOG(3, "MULTI0PATH UDP MPUDP_CWND    =%d", window);
    IPE3_LOG(3, "MULTI0PATH UDP MPUDP_CWND_MIN=%d", lower);
    IPE3_LOG(3, "MULTI0PATH UDP MPUDP_CWND_MAX=%d", upper);
    IPE3_LOG(3, "MULTI0PATH UDP MPUDP_SND_TO  =%d", send);
    // The settled values go back into the profile because the META packet reads the window and
    // time-outs from there, not from the machine.
    SetSetting("MPUDP_ACK_TO", ack);
    SetSetting("MPUDP_CWND", window);
    SetSetting("MPUDP_SND_TO", send);

    // Destroys the old machine before the new one is built; the assignment alone would have both
    // alive for a moment.
    kopl.machine.reset();
    kopl.machine = std::make_unique<MPUDP_MACHINE>();
    MPUDP_MACHINE& m = *kopl.machine;
    const int antiJamming = Setting("AntiJamming", 0);
    m.Configure(1, dest, static_cast<uint16_t>(destPort), static_cast<uint16_t>(localPort), Setting("KoplWarmUp", 1) != 0,
                antiJamming != 0);
    // The setting is a percentage of the target bitrate: 150 at a target of 4000 sets 6000. Zero
    // sets no limit here.
    if (maxRate != 0) m.SetMaxBitrate(maxRate * GetTargetBitrate() / 100);
    IPE3_LOG(3, "---------- KOPL MPUDP_MAX_BRT %d ----------------- ", maxRate);
    IPE3_LOG(3, "---------- ANTI-JAMMING IS %s -----------------", antiJamming ? "ENABLED" : "disabled");
    m.SetAckTimeout(static_cast<uint32_t>(std::max(0, ack)));
    MetaSetKoplAckTimeout(ack);
    m.SetSendTimeout(static_cast<uint32_t>(std::max(0, send)));
    // The machine must get the full pack size, so transportPayload is lowered by the overhead
    // after SetPacketSizes: a pack size of 1500 leaves 1467 for the payload.
    L.transportPayload = NET_GetIpPackSize();
    m.SetPacketSizes(L.transportPayload.load(), 28);
    L.transportOverhead = 33;
    L.transportPayload = NET_GetIpPackSize() - 33;
    IPE3_LOG(3, "Max Payload size....... %dB", L.transportPayload.load());
    if (localText && *localText) {
        IPE3_LOG(3, "PullsStream mode, local IP addr:%s", localText);
        m.AddUseAddress(localText);
    } else {
        char mode[64] = "ALL";
        if (ProfileSection* s = ProfileGlobal()) s->GetString("NetworkModeInfo", mode, "ALL", sizeof mode);
        IPE3_LOG(3, "NetworkModeInfo=%s", mode);
        PassSkipList(m);
    }
    IPE3_LOG(3, "Setting up MIN JITTER!");
    // Reads back the window stored above, so it must follow SetSetting. This is the starting
    // floor, which later META builds can raise but not lower.
    MetaSetKoplFloor1(Setting("MPUDP_CWND", 200));
    m.SetWindows(window, upper, lower);
    m.Start();
    // The hooks go in after Start, so that on a first open no packet reaches a machine that is not
    // running yet.
    L.send = &KoplSendPacket;
    L.info = &InfoText;
    return 1;
}

}  // namespace netl

bool KoplSendPacket(const uint8_t* packet, int length) {
    MPUDP_MACHINE* m = kopl.machine.get();
    // The close below leaves L.send in place, so a late packet can find no machine and fails here.
    // A packet the machine does not take in full leaves the latency estimate unchanged.
    if (!m || m->SendPacket(packet, length, 16) != length) return false;
    int value = m->LatencyHint();
    if (value < 0) {
        NetStreamState s;
        PipelineState(&s);
        const int size = s.packetSize > 0 ? s.packetSize : NET_GetMaxPayload();
        const int rate = std::max(1, GetTargetBitrate());
        // Without a hint, the latency is the time to send both jitter floors plus twice the buffer
        // time. Floors of 200 packets of 1280 bytes at rate 2000 take 1 s; with a buffer of 1 s
        // the result is 3000 ms.
        const double floors = MetaKoplFloor(1) + MetaKoplFloor(2);
        const double ms = (floors * size * 8 / (rate * 1024.0) + 2 * kopl.bufferTime) * 1000;
        const double frames = s.stream.rate > 0 ? 4 * 1000000.0 / s.stream.rate : 0;
        value = static_cast<int>(std::max(ms, frames));
    }
    // Moves an eighth of the way to the new value. From zero, a steady 800 gives 100, then 187;
    // the shift rounds down, so a rising estimate comes to rest at 793.
    kopl.latency = (7 * kopl.latency.load() + value) >> 3;
    return true;
}

namespace netl {

void IP_E_MPUDP_WAKE_UP() {
    if (!kopl.machine) return;
    IPE3_LOG(3, "IP_E_MPUDP_WAKE_UP");
    kopl.machine->WakeUp();
}

void IP_E_MPUDP_Close() {
    if (!kopl.machine) return;
    IPE3_LOG(3, "%s start", "IP_E_MPUDP_Close");
    // Stops the machine before destroying it. A second close finds no machine and returns at the
    // top.
    kopl.machine->Stop();
    kopl.machine.reset();
    IPE3_LOG(3, "%s exit", "IP_E_MPUDP_Close");
}

}  // namespace netl

int NET_GetKoplLatency() { return kopl.latency.load(); }
