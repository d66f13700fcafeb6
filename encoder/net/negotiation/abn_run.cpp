// One negotiation run: preparation, the classes of the one-click file and
// their passes, each streaming at the ceiling rate while the send rate and
// the KOPL latency estimate are sampled once a second, and the finish that
// sets the target bitrate to the result and puts the settings back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoder/control/front_panel.h"
#include "encoder/core/profile.h"
#include "encoder/core/setting_commands.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/text.h"
#include "encoder/core/xml.h"
#include "encoder/net/abn_state.h"
#include "encoder/net/bandwidth_test.h"
#include "encoder/net/negotiation/abn.h"
#include "encoder/net/negotiation/abn_internal.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/encoder_state.h"
#include "encoder/pipeline/pipeline.h"
#include "platform/thread.h"

namespace {

constexpr const char* kRunningAlready = "------ ABN IS RUNNING ALREADY !-------------------------";

// What a run changes and puts back at its end.
struct Remembered {
    // Read before the run writes any setting. A setting that is absent is remembered as the
    // default given in Remember, so Finish writes that default back: with no "TargetBitrate" a
    // failed run ends at 1500.
    int target, stuffing, recycle, halfRate, preferQuality, downconvertFlag, downconvert;
    int cwnd, cwndMin, manual, cwndMax, ack, sendTimeout, fec;
    double buffer;
};

Remembered Remember() {
    Remembered r;
    r.target = AbnSetting("TargetBitrate", 1500);
    r.stuffing = AbnSetting("EnableStuffing", 0);
    r.buffer = AbnSettingDouble("BufferSuze", 3.0);
    r.recycle = AbnSetting("codecRecycleIntraBlock", 0);
    r.halfRate = AbnSetting("codecHalfFrameRate", 0);
    r.preferQuality = AbnSetting("codecPreferQuality", 0);
    r.downconvertFlag = Options().downconvertSD;
    r.downconvert = AbnSetting("downconvert", 0);
    r.cwnd = AbnSetting("MPUDP_CWND", 200);
    r.cwndMin = AbnSetting("MPUDP_CWND_MIN", 5);
    r.manual = AbnSetting("ManualKOPL", 0);
    r.cwndMax = AbnSetting("MPUDP_CWND_MAX", 75);
    r.ack = AbnSetting("MPUDP_ACK_TO", 1000);
    r.sendTimeout = AbnSetting("MPUDP_SND_TO", 2000);
    r.fec = AbnSetting("FEC", 0);
    return r;
}

// None lets the search go on with the next pass, then the next class; the other values end it. A
// class 0 pass that used up its time also gives None, so there it is no sign of failure: Finish
// judges by the bitrate.
enum class Outcome { None, Success, Accept, Cancel };

// The first class of a mode.
int FirstClass(int mode) {
    // Only the starting point: when no pass of a class succeeds, Classes moves on to the next
    // higher one, so mode 1 tries class 1, then 2, and so on. Modes not listed run as class 0, the
    // plain single pass.
    switch (mode) {
    case 1: return 1;
    case 2:
    case 3: return 2;
    case 4: return 5;
    case 7: return 7;
    default: return 0;
    }
}

struct ClassJitter {
    int rttx, jitter2;
};
// Used where the one-click file gives no value or -1. Class 7 is the one whose defaults sum to 0,
// which is the condition in Pass for adding buffer time from the latency margin.
ClassJitter JitterDefaults(int cls) {
    if (cls == 0) return {4, 400};
    if (cls == 1) return {1, 100};
    if (cls <= 6) return {2, 150};
    if (cls == 7) return {0, 0};
    return {4, -1};
}

// State of one run, living on the stack of ABN_THREAD. What the control port may read or change
// meanwhile is in AbnStateData, reached through a. The limits of -1 mean that the class sets none.
struct Run {
    AbnStateData& a = AbnState();
    std::unique_ptr<XmlDocument> doc;
    int mode = 0;
    int cls = 0;
    int ceiling = 0;
    int n = 2;          // samples averaged
    int minBitrate = -1;
    int maxLatency = -1;
    int lastEstimate = 0;
    double buffer = 0;  // buffer time of the current pass, seconds

    Outcome Passes(int start, int end);
    Outcome Pass(int start, int p, int end);
    void Sample(bool first);
};

void Run::Sample(bool first) {
    const int e = AbnLatencyEstimate();
    const int r = AbnSendRate();
    lastEstimate = e;
    const int lt = a.latency.load();
    // The window is kept only while the published latency is near the new estimate. With 3000
    // published and an estimate of 1000, the first test holds (3000 <= 3000) but the second fails
    // (3000 > 2000), so every slot is refilled and old slow samples stop holding the average up.
    // The first sample of a pass always refills, which drops the samples of the pass before.
    if (!first && lt <= e + 2000 && lt <= 2 * e) {
        std::memmove(a.rates, a.rates + 1, sizeof(int) * static_cast<size_t>(n - 1));
        std::memmove(a.latencies, a.latencies + 1, sizeof(int) * static_cast<size_t>(n - 1));
        a.rates[n - 1] = r;
        a.latencies[n - 1] = e;
    } else {
        ABN_LOG(3, "Reseting avarage latency/bitarte!! ABN_VBR=%d EstimatedLatency=%d", lt, e);
        std::fill(a.rates, a.rates + n, r);
        std::fill(a.latencies, a.latencies + n, e);
    }
    int64_t rates = 0, latencies = 0;
    for (int i = 0; i < n; ++i) {
        rates += a.rates[i];
        latencies += a.latencies[i];
    }
    a.bitrate = static_cast<int>(rates / n);
    // Capped at the newest estimate: a falling latency shows at once, a rising one only as fast as
    // the average. Samples of 400 and 800 give 600, while 800 followed by 400 gives 400.
    a.latency = std::min(static_cast<int>(latencies / n), e);
}

// Runs one pass: writes its settings, restarts the encoder so they take effect, samples until the
// time is over or a command comes, then judges the averages against the limits of the class.
Outcome Run::Pass(int start, int p, int end) {
    ABN_LOG(4, "pass = %d..[%d]..%d", start, p, end);
    const uint32_t begin = AbnNowMs();
    a.passStart = begin;
    // The time counts from before the encoder restart, so a slow restart shortens the sampling.
    a.passEnd = begin + static_cast<uint32_t>(AbnSetting("ABN_TIME", 60)) * 1000u;
    AbnStream("SafePauseEncoding");
    if (cls != 0) {
        const int vbr = ReadIndexedAttribute(doc.get(), "pass", p, "VBR", -1);
        // A pass without a "VBR" in the file is passed over before any of its settings are
        // written.
        if (vbr < 0) return Outcome::None;
        AbnSet("AudioCodec", 2);
        AbnSet("SoundChannels", 1);
        AbnSet("Lowbitrate", 0);
        // The file gives milliseconds, the setting takes seconds: "VBR" 1500 becomes 1.5.
        SetBufferTime(vbr / 1000.0);
        AbnSet("MPUDP_CWND", ReadIndexedAttribute(doc.get(), "pass", p, "CWND", 75));
        AbnSet("MPUDP_ACK_TO", ReadIndexedAttribute(doc.get(), "pass", p, "ACK", 200));
        AbnSet("MPUDP_CWND_MIN", ReadIndexedAttribute(doc.get(), "pass", p, "CWND_MIN", 5));
        AbnSet("MPUDP_CWND_MAX", ReadIndexedAttribute(doc.get(), "pass", p, "CWND_MAX", 75));
        AbnSet("MPUDP_SND_TO", ReadIndexedAttribute(doc.get(), "pass", p, "SND_TO", 2000));
        // Above 0.2 seconds of buffer the audio codec chosen above is replaced; at 0.2 or less it
        // stays.
        if (AbnSettingDouble("BufferSuze", 3.0) > 0.2) {
            AbnSet("AudioCodec", 0);
            AbnSet("Lowbitrate", 0);
        }
        AbnSet("ManualKOPL", 1);
    } else {
        AbnSet("ManualKOPL", 0);
        AbnSet("MPUDP_CWND_MIN", 5);
        AbnSet("MPUDP_CWND_MAX", 75);
        AbnSet("MPUDP_SND_TO", 2000);
    }
    // The stored buffer time is the one the pass's restart puts in effect.
    buffer = AbnSettingDouble("BufferSuze", 3.0);
    ABN_LOG(3, "STARTING ABN. latecy#%d TIME LEFT %d Bitrate=%d pass=%d  vbr=%1.1f RTT=%d LT=%4d ms", cls,
            a.secondsLeft.load(), a.bitrate.load(), p, buffer, AbnSetting("MPUDP_ACK_TO", 1000), AbnLatencyEstimate());
    // The bad seconds in a row a pass may have before it is given up, longer for larger buffers:
    // "fast_abn" 10 with a 3.0 second buffer gives 16. A sum of 0 turns the early exit off.
    const int f = AbnSetting("fast_abn", 10) + static_cast<int>(2 * buffer);
    if (cls != 0 && f != 0) ABN_LOG(3, "fast_abn ENABLED, seconds=%d", f);

    // Cleared before the restart so that nothing measured in the last pass counts for this one.
    a.latency = 0;
    a.bitrate = 0;
    EnableNetworkSend = 1;
    AbnStream("RestartVideoEncoder");

    int bad = 0;
    for (bool first = true; a.control.load() == kAbnRunOn; first = false) {
        // The signed difference stays right when the millisecond counter wraps. The end is read
        // anew each second, so a change to passEnd takes effect at once. Division truncates: with
        // 999 ms left the pass is over.
        const int left = static_cast<int32_t>(a.passEnd.load() - AbnNowMs()) / 1000;
        if (left <= 0) break;
        a.secondsLeft = left;
        AbnSleepMs(1000);
        Sample(first);
        const bool streaming = NET_IsSendEnabled() != 0;
        ABN_LOG(3, "ABN TIME LEFT %3d %citrate=%4d (min=%4d) pass=%3d(%3d) vbr=%1.1f RTT=%4d LT=%4d ms max_latency=%4d",
                a.secondsLeft.load(), streaming ? 'B' : 'b', a.bitrate.load(), minBitrate, p, end, buffer,
                AbnSetting("MPUDP_ACK_TO", 1000), a.latency.load(), maxLatency);
        if (!streaming) {
            ABN_LOG(4, "WARNING. EnableNetworkSend is not enabled. Fixing...");
            EnableNetworkSend = 1;
        }
        if (cls == 0 || f == 0) continue;
        const int b = a.bitrate.load();
        // A second is good when something is sent and the latency is within the limit. At or below
        // the minimum bitrate a high latency is not counted, since the check after the loop
        // rejects such a pass anyway.
        if (b != 0 && (a.latency.load() <= maxLatency || b <= minBitrate)) {
            bad = 0;
        } else {
            ++bad;
            ABN_LOG(3, "fast_abn  %d seconds", bad);
        }
        // When nothing is sent the limit is 10 whatever f is, so the exit comes at the 11th bad
        // second. With f at 16 and data flowing it comes at the 17th.
        if (bad > (b == 0 ? 10 : f)) {
            ABN_LOG(3, "fast_abn quick exit, high delay for %d seconds", bad);
            a.control = kAbnRunOn;
            ABN_LOG(3, "- Skipping PASS %i", p);
            return Outcome::None;
        }
    }
    // Reached by a command or by the end of the time; in the latter case control is still
    // kAbnRunOn and the default case goes on to the judgement.
    switch (a.control.load()) {
    case kAbnAccept:
        ABN_LOG(3, "- ABN ACCEPT %i", p);
        return Outcome::Accept;
    case kAbnCancel:
        ABN_LOG(3, "- ABN CANCEL %i, restoring KOPL SETTINGS", p);
        // A bitrate of 0 makes Finish keep the old target.
        a.bitrate = 0;
        return Outcome::Cancel;
    case kAbnNext:
        // The command is used up here; left standing, it would end the next pass before its first
        // sample.
        a.control = kAbnRunOn;
        ABN_LOG(3, "- Skipping PASS %i", p);
        return Outcome::None;
    default:
        break;
    }
    AbnStream("StopStream");
    const int lt = a.latency.load();
    // The latency may exceed the limit by 50 ms: with a limit of 1000, 1050 passes and 1051 does
    // not. The bitrate must be above the minimum, not equal to it.
    if (cls == 0 || lt > maxLatency + 50 || a.bitrate.load() <= minBitrate) return Outcome::None;
    ABN_LOG(3, "LESS THEN %1.1f SECONDS FOUND! Bitrate=%d pass=%d  vbr=%1.1f RTT=%d LT=%4d ms", maxLatency / 1000.0,
            a.bitrate.load(), p, buffer, AbnSetting("MPUDP_ACK_TO", 1000), lt);
    double s = 0;
    // With both jitter settings at 0, part of the unused latency goes into the buffer. A limit of
    // 2000 with an average of 1000 and a last estimate of 1200 gives (2000 - 1200) * 0.75 / 2000 =
    // 0.3 seconds. The worse of the two figures is used, and a latency over the limit adds
    // nothing.
    if (AbnSetting("JITTER2_PERCENT", 0) + AbnSetting("JITTER_RTT_X", 0) == 0)
        s = std::max(0.0, (maxLatency - std::max(lt, lastEstimate)) * 0.75 / 2000);
    ABN_LOG(3, "Adjustiong latency by %2.2f seconds!", s);
    SetBufferTime(buffer + s);
    // The result is read back as the buffer time in effect ("ABN_VBR").
    SetEncoderBufferTime(buffer + s);
    return Outcome::Success;
}

// Stops at the first pass with an outcome, so the order of passes in the file decides which one
// wins. A start above end runs no pass and gives None.
Outcome Run::Passes(int start, int end) {
    for (int p = start; p <= end; ++p) {
        const Outcome o = Pass(start, p, end);
        if (o != Outcome::None) return o;
    }
    return Outcome::None;
}

// The countdown of a run without KOPL: the operator's accept (or any other
// command) ends it with the lowest bitrate.
void Countdown(AbnStateData& a) {
    a.bitrate = 0;
    // The command is looked at after each sleep, so it may take a second to be noticed. When the
    // time runs out without one, the bitrate stays 0.
    for (int s = AbnSetting("ABN_TIME", 60); s >= 1;) {
        AbnSleepMs(1000);
        if (a.control.load() == kAbnRunOn) {
            a.secondsLeft = --s;
        } else {
            a.bitrate = 64;
            break;
        }
    }
}

// Holds the lock throughout, so a launch waits until the settings are back. It needs the values
// Remember took before the run's first change.
void Finish(Run& run, const Remembered& old, Outcome outcome) {
    AbnStateData& a = run.a;
    plat::LockGuard lk(a.lock);
    run.doc.reset();
    AbnStream("SafePauseEncoding");
    AbnStream("StopStream");
    a.secondsLeft = 0;
    // Replaces a cancel command too, which is why the caller takes the cancellation from outcome.
    a.control = kAbnAccept;
    const bool cancelled = outcome == Outcome::Cancel;
    char vbr[32];
    // StartABN_Thread reads this text back as the buffer time for the preset search. Plain and
    // cancelled runs store 0.0.
    std::snprintf(vbr, sizeof vbr, "%2.1f", run.cls != 0 && !cancelled ? GetEncoderBufferTime() : 0.0);
    AbnSetText("ABN_VBR", vbr);
    ABN_LOG(3, "ABN_VBR =%s (%d)", vbr, a.latency.load());
    int bitrate = a.bitrate.load();
    // Nothing measured, or cancelled: the old target returns. A small result is raised instead, so
    // 30 becomes 64.
    if (bitrate < 1) {
        ABN_LOG(5, "ABN failed, bitrate is kept at %d", old.target);
        bitrate = old.target;
    } else {
        bitrate = std::max(bitrate, 64);
        a.bitrate = bitrate;
        ABN_LOG(4, "---------------------------------------------");
        ABN_LOG(4, "ABN tested bitrate %d", bitrate);
        ABN_LOG(4, "---------------------------------------------");
    }
    ABN_LOG(3, "== ABN, RESTORING VISUAL SETTINGS");
    SetTargetBitrate(bitrate);
    StuffingEnabled = old.stuffing;
    AbnSet("EnableStuffing", old.stuffing);
    SetBufferTime(old.buffer);
    AbnSet("codecRecycleIntraBlock", old.recycle);
    AbnSet("codecHalfFrameRate", old.halfRate);
    AbnSet("codecPreferQuality", old.preferQuality);
    Options().downconvertSD = old.downconvertFlag;
    // The flag is read from "downconvert" at the next start, which the run
    // set to 0: without this the operator's setting would be lost.
    AbnSet("downconvert", old.downconvert);
    // After any other end the KOPL values of the last pass stay in force, as they are part of the
    // result.
    if (cancelled && run.cls != 0) {
        ABN_LOG(3, "== ABN, RESTORING KOPL SETTINGS");
        AbnSet("MPUDP_CWND", old.cwnd);
        AbnSet("MPUDP_CWND_MIN", old.cwndMin);
        AbnSet("MPUDP_CWND_MAX", old.cwndMax);
        AbnSet("MPUDP_ACK_TO", old.ack);
        AbnSet("MPUDP_SND_TO", old.sendTimeout);
        AbnSet("ManualKOPL", old.manual);
        AbnSet("FEC", old.fec);
    } else {
        ABN_LOG(3, "== ABN, KOPL SETTINGS ACCEPTED");
    }
    AbnStream("StopEncoderAndCheckInput");
    AbnStream("SetUpNetworkMenu");
}

// Steps of the class loop; the outcome of the last pass run.
Outcome Classes(Run& run) {
    AbnStateData& a = run.a;
    for (;;) {
        run.n = std::clamp(AbnSetting("ABN_AVG", 5), 2, 60);
        ABN_LOG(3, "ABN_AVG is set to %d seconds", run.n);
        AbnSet("resolution", 3);
        AbnSet("codecRecycleIntraBlock", 1);
        AbnSet("codecHalfFrameRate", 0);
        AbnSet("codecPreferQuality", 0);
        AbnSet("FEC", 0);
        int start = 0, end = 0, rttx = -1, jitter2 = -1, maxLatency = 0;
        run.minBitrate = run.maxLatency = -1;
        if (run.cls != 0) {
            const XmlDocument* d = run.doc.get();
            start = ReadIndexedAttribute(d, "latency", run.cls, "start", -1);
            end = ReadIndexedAttribute(d, "latency", run.cls, "end", -1);
            // Kept at 90% of the ceiling at most, so the minimum can still be exceeded: with a
            // ceiling of 5000, a "min_bitrate" of 6000 becomes 4500.
            const int minimum = std::min(run.ceiling * 9 / 10, ReadIndexedAttribute(d, "latency", run.cls, "min_bitrate", 0));
            maxLatency = ReadIndexedAttribute(d, "latency", run.cls, "max_latency", 0);
            rttx = ReadIndexedAttribute(d, "latency", run.cls, "rttx", -1);
            jitter2 = ReadIndexedAttribute(d, "latency", run.cls, "jitter2", -1);
            ABN_LOG(3, "TEST ABN SETTING: %d %d min_bitrate=%d max_latency=%d", start, end, minimum, maxLatency);
            run.minBitrate = minimum;
            run.maxLatency = maxLatency;
            if (start == -1) {
                run.cls = 0;
                start = end = 0;
                run.minBitrate = run.maxLatency = -1;
            }
        }
        a.lowestBitrate = run.minBitrate;
        a.maxLatency = run.maxLatency;
        // Looked up after the fallback above, so a missing class gets the defaults of class 0.
        const ClassJitter j = JitterDefaults(run.cls);
        if (rttx == -1) rttx = j.rttx;
        if (jitter2 == -1) jitter2 = j.jitter2;
        ABN_LOG(3, "TEST ABN SETTING: RTTx=%d JITTER2=%d", rttx, jitter2);
        ABN_LOG(3, "=================");
        AbnSet("JITTER_RTT_X", rttx);
        AbnSet("JITTER2_PERCENT", jitter2);
        const Outcome o = run.Passes(start, end);
        if (o != Outcome::None || run.cls == 0) return o;
        ABN_LOG(4, "---- CANNOT FIND %1.1f SEC DELAY !!!!! -------- ", maxLatency / 1000.0);
        ++run.cls;
    }
}

// A stream without KOPL ("UseMPUDP" 0) whose decoder can measure: not
// "WWAN" and a "DecoderIP" other than the encoder itself. decoder gets the
// address when it is not null.
bool DecoderCanMeasure(char* decoder = nullptr, size_t size = 0) {
    // These values stand when there is no profile; the address then is the encoder's own, so the
    // answer is false.
    char mode[64] = "ALL", ip[256] = "127.0.0.1";
    if (ProfileSection* s = ProfileGlobal()) {
        s->GetString("NetworkModeInfo", mode, "ALL", sizeof mode);
        s->GetString("DecoderIP", ip, "127.0.0.1", sizeof ip);
    }
    if (decoder) strlcpy(decoder, ip, size);
    return std::strcmp(mode, "WWAN") != 0 && AbnSetting("UseMPUDP", 1) == 0 && std::strcmp(ip, "127.0.0.1") != 0;
}

// Without KOPL (also when "UseMPUDP" was turned off while the run
// prepared) the decoder measures. True when it did (the tested bitrate is
// then its figure).
bool DecoderMeasured(Run& run) {
    char decoder[256];
    const bool measurable = DecoderCanMeasure(decoder, sizeof decoder);
    // False sends the run on to Classes, which samples the stream itself.
    if (AbnSetting("UseMPUDP", 1) != 0) return false;
    ABN_LOG(3, "ABN test to decoder:%s", decoder);
    if (!measurable) return false;
    const int time = AbnSetting("ABN_TIME", 60);
    run.a.bitrate = BandwidthTest(decoder, AbnSetting("MaxBitrate", 109966), time / 2, 1024, 2000, time * 1000, 1.0f,
                                  0, nullptr);
    return true;
}

}  // namespace

int ABN_THREAD(int mode) {
    ABN_LOG(3, "%s started TID=%u", "ABN_THREAD", plat::CurrentThreadId());
    AbnStateData& a = AbnState();
    {
        plat::LockGuard lk(a.lock);
        if (a.running.load() && a.control.load() == kAbnRunOn) {
            ABN_LOG(4, "%s", kRunningAlready);
            return 0;
        }
        // Drops a command left from before the run. One given from here on is kept: it cuts the
        // wait below short and is acted on by the countdown or the first pass.
        a.control = kAbnRunOn;
    }
    // The wait for the main loop's calls holds no lock: a launch meanwhile
    // (the control port's thread) finds this run's thread alive and is
    // refused at once, where it waited for as long as the calls took.
    for (bool logged = false; IsCallScheduled() && a.control.load() == kAbnRunOn; AbnSleepMs(10)) {
        if (!logged) ABN_LOG(3, "ABN Waiting for scheduled commands:");
        logged = true;
    }
    {
        plat::LockGuard lk(a.lock);
        a.secondsLeft = AbnSetting("ABN_TIME", 60);
        a.running = 1;
    }
    AbnStream("StopStream");
    bool cancelled = false;
    // Without KOPL the run has no send rate or latency of its own to
    // sample: it measures toward the decoder when one can answer, else it
    // counts down.
    if (AbnSetting("UseMPUDP", 1) == 0 && !DecoderCanMeasure()) {
        Countdown(a);
        cancelled = a.control.load() == kAbnCancel;
    } else {
        Run run;
        run.mode = mode;
        run.ceiling = AbnSetting("MaxBitrate", 109966);
        char info[64] = "ALL";
        if (ProfileSection* s = ProfileGlobal()) s->GetString("NetworkModeInfo", info, "ALL", sizeof info);
        LcdPrintLine1("ABN MODE %d %s", 1, info);
        LcdPrintLine2("TESTING SPEED...");
        // Must come before "downconvert" is set to 0 below, or that 0 would be put back as the
        // operator's value.
        const Remembered old = Remember();
        AbnStream("SafePauseEncoding");
        AbnSet("downconvert", 0);
        AbnStream("StopEncoderAndCheckInput");
        // Read again so that the ceiling is the one in force after the encoder stop and input
        // check.
        run.ceiling = AbnSetting("MaxBitrate", 109966);
        const VideoFormat& f = StreamVideoFormat();
        // For resolution index 0 without downconversion the ceiling is at most 5000, whatever
        // "MaxBitrate" allows.
        if (ResolutionIndex(f.width, f.height) == 0 && !DownconvertActive()) run.ceiling = std::min(run.ceiling, 5000);
        ABN_LOG(3, "TEST ABN SETTING: maxbitrate=%d", run.ceiling);
        SetTargetBitrate(run.ceiling);
        StuffingEnabled = 1;
        AbnSet("EnableStuffing", 1);
        a.bitrate = AbnSendRate();
        a.maxLatency = a.lowestBitrate = -1;
        Outcome outcome = Outcome::None;
        if (!DecoderMeasured(run)) {
            if (mode >= 1) {
                run.doc = LoadDataDocument("oneclick", "xml");
                // Stays nonzero, so the run still counts as running, and carries the mode: mode 3
                // gives 31.
                a.running = 10 * mode + 1;
                run.cls = FirstClass(mode);
            }
            outcome = Classes(run);
        }
        Finish(run, old, outcome);
        cancelled = outcome == Outcome::Cancel;
    }
    AbnStream("StopStream");
    {
        plat::LockGuard lk(a.lock);
        // Catches a cancel that came after Finish. Control and running are then reset together
        // under the lock, ready for the next run.
        if (a.control.load() == kAbnCancel) cancelled = true;
        a.control = kAbnRunOn;
        a.running = 0;
    }
    return cancelled ? 0 : 1;
}
