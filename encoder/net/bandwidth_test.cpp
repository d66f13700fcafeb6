#include "encoder/net/bandwidth_test.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/xml.h"
#include "encoder/net/abn_state.h"
#include "encoder/net/xml_request.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

#define BWCT_LOG(level, ...) LogPrint(level, AppTimeMs(), "BWCT", __VA_ARGS__)

constexpr int kReplyRoom = 2047;
constexpr int kQuestions = 15;
constexpr int kReplyWaitMs = 1000;
constexpr int kMaxConsecutiveFailures = 10;
constexpr uint32_t kFailureSpacingMs = 10000;

BandwidthProbeFn probeHook = nullptr;

int Setting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

std::string RequestText() {
    XmlRequestText w;
    XmlRequestBegin(&w);
    XmlOpenElement(&w.text, "data");
    XmlAddAttribute(&w.text, "command", "getBitrate");
    XmlCloseEmpty(&w.text);
    XmlEndBody(&w);
    return w.text;
}

// Waits up to the reply time for a datagram from the decoder. Datagrams from
// any other address are dropped: anyone could otherwise answer for the
// decoder. The port is not compared, since the decoder may answer from
// another one than the probes went to.
long ReceiveFromDecoder(plat::Socket s, char* buffer, uint32_t decoder) {
    const uint32_t until = plat::MultimediaTimeMs() + kReplyWaitMs;
    for (;;) {
        const int32_t left = static_cast<int32_t>(until - plat::MultimediaTimeMs());
        if (left <= 0) return -1;
        plat::SocketAddress from;
        const long n = plat::SocketReceiveFrom(s, buffer, kReplyRoom, &from, left);
        if (n < 0) return -1;
        if (from.ip == decoder) return n;
        BWCT_LOG(4, "reply from %s ignored: not the decoder", plat::IPv4Text(from.ip).c_str());
    }
}

// Sends probes for durationMs, paced to the offered rate by the rate sent
// so far; false when the test's time ran out meanwhile.
bool SendProbes(plat::Socket s, const plat::SocketAddress& to, int offeredKbps, int length, int durationMs) {
    std::vector<uint8_t> probe(static_cast<size_t>(std::max(length, 8)), 0);
    const uint32_t wall = static_cast<uint32_t>(plat::WallClockMicros() / 1000000);
    for (int i = 0; i < 4; ++i) probe[4 + i] = static_cast<uint8_t>(wall >> (8 * i));
    const uint32_t start = AbnNowMs();
    // The rate sent so far is taken on the microsecond clock: on the
    // millisecond one no time passes within the first millisecond, and the
    // probe would send without bound until it does.
    const int64_t frequency = plat::PerformanceFrequency();
    int64_t first = 0;
    int64_t sentAfterFirst = 0;
    int sent = 0;
    for (;;) {
        if (ABN_TimeIsUp()) return false;
        const int64_t ticks = plat::PerformanceCounter();
        const int64_t us = (ticks - first) * 1000000 / frequency;
        const int64_t rate = sent >= 2 && us > 0 ? sentAfterFirst * 8000000 / us / 1024 : 0;
        if (rate > offeredKbps) {
            AbnSleepMs(1);
        } else {
            plat::SocketSendTo(s, probe.data(), probe.size(), to, 0);
            if (sent == 0) first = ticks;
            else sentAfterFirst += static_cast<int64_t>(probe.size());
            ++sent;
        }
        if (static_cast<int32_t>(AbnNowMs() - start) > durationMs) return true;
    }
}

}  // namespace

void BandwidthSetProbeForTest(BandwidthProbeFn probe) { probeHook = probe; }

int BandwidthReplyKbps(const void* data, size_t length) {
    if (!data || length < 16 || !XmlHasDeclaration(data)) return -1;
    const char* text = static_cast<const char*>(data);
    const std::string reply(text, strnlen(text, length));
    XmlDocument d(reply.c_str(), kXmlLoadText);
    if (d.status != 0 || !d.GetRoot() || !d.IsValid()) return -1;
    // A negative figure is no measurement: it fails as a zero does.
    return std::max(XmlGetIntAttribute(&d, "reply", "kbps", false), 0);
}

int BandwidthTest_Probe(const NetDestination& peer, int offeredKbps, int probeLength, int durationMs) {
    plat::Socket s = plat::SocketCreate(plat::kSocketUdp);
    if (!s.Valid()) return -1;
    // A datagram socket that is never connected gets no port-unreachable
    // errors on this system, so nothing needs turning off.
    if (!plat::SocketBind(s, {plat::kAnyAddress, kBandwidthLocalPort})) BWCT_LOG(3, "ABN can't bind\n");
    const plat::SocketAddress to{peer.ip, kBandwidthDecoderPort};
    if (!SendProbes(s, to, offeredKbps, probeLength, durationMs)) {
        plat::SocketClose(s);
        return -1;
    }
    const std::string request = RequestText();
    char reply[kReplyRoom + 1];
    for (int count = 0; count < kQuestions; ++count) {
        if (ABN_TimeIsUp()) break;
        plat::SocketSendTo(s, request.data(), request.size(), to, 0);
        const long n = ReceiveFromDecoder(s, reply, peer.ip);
        if (n < 0) continue;
        BWCT_LOG(3, "reply = %.*s\n", static_cast<int>(n), reply);
        const int kbps = BandwidthReplyKbps(reply, static_cast<size_t>(n));
        plat::SocketClose(s);
        if (kbps < 0) return -1;
        BWCT_LOG(3, "count = %d\n", count);
        return kbps > 0 ? kbps : -1;
    }
    plat::SocketClose(s);
    return -1;
}

int BandwidthTest_Run(const char* decoder, int ceilingKbps, int probes, int probeLength, int probeMs, int,
                      float scale, int warmUpMs, void*) {
    NetDestination peer;
    AbnStateData& a = AbnState();
    const uint32_t start = AbnNowMs();
    int64_t budget = static_cast<int64_t>(Setting("ABN_TIME", 60)) * 1000;
    a.passStart = start;
    a.passEnd = start + static_cast<uint32_t>(budget);
    a.secondsLeft = static_cast<int>(budget / 1000);
    if (!ResolveHostAddress(&peer, decoder)) {
        // No address to probe: every probe would fail the same way.
        BWCT_LOG(5, "decoder %s not found", decoder ? decoder : "");
        BWCT_LOG(3, "brt = %d\n", -1);
        return -1;
    }
    BandwidthProbeFn probe = probeHook ? probeHook : &BandwidthTest_Probe;
    int offered = ceilingKbps;
    int64_t sum = 0;
    int accepted = 0, run = 0, failures = 0;
    uint32_t lastFailure = start, previous = start;
    bool failed = false;
    while (run < probes) {
        if (a.control.load() != kAbnRunOn) break;
        if (accepted) a.bitrate = static_cast<int>(static_cast<float>(sum / accepted) * scale);
        BWCT_LOG(3, "ABN TIME LEFT %d Bitrate=%d test_duration=%d\n", a.secondsLeft.load(), a.bitrate.load(), probeMs);
        const uint32_t now = AbnNowMs();
        if (!(warmUpMs > 0 && run < 2)) budget -= static_cast<int32_t>(now - previous);
        previous = now;
        if (budget < probeMs) {
            failed = accepted == 0;
            break;
        }
        if (warmUpMs > 0 && run == 0) {
            probe(peer, offered, probeLength, warmUpMs);
            ++run;
            continue;
        }
        const int r = probe(peer, offered, probeLength, probeMs);
        BWCT_LOG(3, "brate1 = %d failed_count=%d\n", r, failures);
        if (r < 0) {
            ++failures;
            const uint32_t t = AbnNowMs();
            if (failures > kMaxConsecutiveFailures || t - lastFailure > kFailureSpacingMs) {
                failed = true;
                break;
            }
            lastFailure = t;
            continue;
        }
        ++accepted;
        ++run;
        sum += r;
        failures = 0;
        offered = static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(r), ceilingKbps));
    }
    const int result = failed ? -1 : accepted ? static_cast<int>(static_cast<float>(sum / accepted) * scale) : 0;
    BWCT_LOG(3, "brt = %d\n", result);
    return result;
}

int BandwidthTest(const char* decoder, int ceilingKbps, int probes, int probeLength, int probeMs, int totalMs,
                  float scale, int warmUpMs, void* worker) {
    return BandwidthTest_Run(decoder, ceilingKbps, probes, probeLength, probeMs, totalMs, scale, warmUpMs, worker);
}
