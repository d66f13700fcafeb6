// Around the encoder thread: the observer thread with its console commands,
// the periodic report, the picture-quality and audio/video code
// measurements, the frame-time ring and the short status texts.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>
#include <vector>

#include "encoder/capture/chain_capture.h"
#include "encoder/core/cpu_control.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/core/version.h"
#include "encoder/net/net_layer.h"
#include "encoder/output/preview.h"
#include "encoder/pipeline/audio_encoder.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/console_commands.h"
#include "encoder/pipeline/encoder_control.h"
#include "encoder/pipeline/encoder_driver_api.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/video/image_converter.h"
#include "encoder/video/psnr.h"
#include "platform/clock.h"
#include "platform/fs.h"

// Gathers figures about the running encoder and turns them into log lines, short status texts and
// console actions. After a queue block is handled, the encoder thread adds its times and loads to
// one period record; when the period is full the record becomes a report and starts again, keeping
// its drop baselines. The picture-quality and audio/video code measurements run from the same
// thread, while the picture is still at the head of the queue. The observer thread works beside
// this, printing progress markers and passing console commands on, largely through atomics. The
// period record, the ring and the quality state are plain variables without a lock, so calls that
// touch them must not overlap.
std::atomic<uint64_t> HighQualityFrames{0};
std::atomic<int> ConsoleForcedValue{0};

namespace {

#define CAPT_LOG(level, ...) LogPrint(level, AppTimeMs(), "CAPT", __VA_ARGS__)

constexpr int kReportPeriod = 300;
// The worst quality value goes back to 99 after this many measured pictures, so it describes the
// current group of 240 and not the whole run.
constexpr int kPeakBadReset = 240;
// Bounds the cpuLoad array. The loops that add to it and print it clamp the processor count to the
// same constant and must go on doing so.
constexpr int kMaxCpus = 64;

// Relaxed order is enough because the marker is only printed as progress; no other data is
// published through it.
void Mark(int v) { VET.store(v, std::memory_order_relaxed); }
bool Idle() { return OfflineFlag.load(std::memory_order_relaxed) != 0; }

// Frame-time ring (encoder thread only).
struct FrameTimeRing {
    std::vector<uint32_t> ms;
    size_t index = 0;
} ring;

// Sums and peaks since the last report; WriteReport divides the sums by frames. The two "before"
// members are different: they hold drop totals at the last report, or at the open, and must
// survive the reset of the rest.
struct PeriodStats {
    int frames = 0, coded = 0;
    double sumMs = 0, codedMs = 0, maxMs = 0;
    int64_t sumQueue = 0;
    int maxQueue = 0;
    int64_t sumDelay = 0;
    int maxDelay = 0;
    double sumLatency = 0, maxLatency = 0;
    double sumFastLoad = 0;
    double cpuLoad[kMaxCpus] = {};
    int modes[5] = {};
    int dropTotalBefore = 0;
    int dropsBefore[9] = {};
} period;

int qualityTestFrames = 0;  // the quality test's period; 0 when none runs

// The source picture is the reference side of the comparison, owned here. A counter of -1 means
// that no value has come in since the open, so the next one starts the average.
struct Quality {
    VideoFrame source;
    bool allocated = false;
    int counter = -1;
    double average = 0, worst = 99;
} quality;

// Time in ms of the last bright code picture, 0 when none waits for its sound counterpart.
// AvCodeMeasurement sets it and clears it once both times have been compared.
std::atomic<double> videoCodeMs{0};

ConsoleReader consoleReader = nullptr;
void* consoleContext = nullptr;

int Period() { return qualityTestFrames > 0 ? qualityTestFrames : kReportPeriod; }

// A whole of 0 or less gives 0 instead of a division by zero, as with a buffer time of 0. A
// latency of 0.05 s in a 0.2 s buffer gives 25.
int Percent(double part, double whole) { return whole > 0 ? static_cast<int>(std::lround(100.0 * part / whole)) : 0; }

// Logs one period and begins the next. The slice figures are collected before anything reads them,
// and the driver, audio and period counters are cleared only after the last line that prints them.
// It runs on the encoder thread from DiagnosticsAfterFrame, so its time falls between two
// pictures.
void WriteReport() {
    VideoEncoder& venc = TheVideoEncoder();
    const RunFormats& F = Formats();
    const double buffer = GetEncoderBufferTime();
    // At least 1, so that the divisions below hold even for an empty period.
    const int frames = std::max(1, period.frames);
    Mark(53);
    venc.CollectSliceStats();
    if (qualityTestFrames > 0) LogPrint(6, AppTimeMs(), "CAPT", "QualityTest mode #%s", "PSNR");
    LogPrint(3, AppTimeMs(), "MAIN", " ");
    const plat::LocalTime t = plat::GetLocalTime();
    char info[256];
    splprintf(info, sizeof info, "[%d.%02d.%02d %02d:%02d:%02d] ID#%hhu Dst:%s %s | %s BUILD %s WIN", t.year, t.month,
              t.day, t.hour, t.minute, t.second, NET_GetStreamId(), NET_GetTargetIP(0).text, NET_GetModeName(),
              GetVersionText(), __DATE__);
    LogPrint(3, AppTimeMs(), "INFO", "%s", info);
    Mark(54);
    char name[33];
    PrintVideoFormatName(name, sizeof name, F.process);
    const double avgLatency = period.sumLatency / frames;
    LogPrint(3, AppTimeMs(), "STRM", "%s %s %ub /%dsl %s %ix%ikHz %s VBR:%.3fs Latency AVE %.3f(%i%%) PEAK %.3f(%i%%)",
             name, VideoSamplingName(static_cast<int>(F.process.sampling)), F.stream.bits, venc.NumSlices(),
             AudioCodecName(F.streamAudio.codecKind), F.streamAudio.channels,
             static_cast<int>(F.streamAudio.sampleRate / 1000), EncoderSettingInt("UseMPUDP", 1) ? "KOPL" : "UDP",
             buffer, avgLatency, Percent(avgLatency, buffer), period.maxLatency, Percent(period.maxLatency, buffer));
    const int blocks = std::max(1, BlocksInUse());
    const double avgQueue = static_cast<double>(period.sumQueue) / frames;
    // The same sum as in DiagnosticsOnOpen. Both places must count the same sources, or the first
    // growth figure after an open would be wrong.
    const int drops = PipelineInputs().captureFailures.load() + DroppedPictures.load();
    LogPrint(3, AppTimeMs(), "NETW",
             "BR[T:%d P:%d C:%d N:%u]Kbps NBUFF %i%% PEAK %i%% VBUFF MIN %i AVG %i(%i%%) PEAK %i%% DROP=%i(%+i)",
             GetTargetBitrate(), venc.PlanBitrate(), venc.VideoBitrate(), static_cast<unsigned>(NET_GetCurrentBitrate()),
             Percent(period.sumDelay / 1000.0 / frames, buffer), Percent(period.maxDelay / 1000.0, buffer), MinReady(),
             static_cast<int>(std::lround(avgQueue)), Percent(avgQueue, blocks), Percent(period.maxQueue, blocks), drops,
             drops - period.dropTotalBefore);
    // Stored after the line above has printed the growth, so the next report counts from here.
    period.dropTotalBefore = drops;
    Mark(55);
    char cpu[512];
    // The driver's workers and their share per slice, not the machine's
    // processors: the loads per processor follow.
    int n = splprintf(cpu, sizeof cpu, "MCPU:%d/%d Load CPU[%.0lf%%] CORE", venc.CpuCount(),
                      CpuSliceShare(venc.CpuCount(), std::max(1, venc.NumSlices())),
                      100.0 * period.sumFastLoad / frames);
    const int cpus = std::min<int>(static_cast<int>(CpuUsedCount()), kMaxCpus);
    // The variable n carries the write position from one appended piece to the next, which lets a
    // line of varying length grow in one fixed buffer.
    for (int i = 0; i < cpus; ++i) n = splprintf_at(cpu, sizeof cpu, static_cast<size_t>(n), "[%.0lf%%]", 100.0 * period.cpuLoad[i] / frames);
    splprintf_at(cpu, sizeof cpu, static_cast<size_t>(n), " Speed[%u%%] CurrTemp[%i]\n",
                 static_cast<unsigned>(CpuFastClockPercent()), CpuTemperature());
    LogPrint(3, AppTimeMs(), "CPU ", "%s", cpu);
    if (!Idle()) {
        // Turns a count of frames into a percentage: with 300 frames, 75 of them in modes[4] print
        // as 25%. The motion counters are divided by the slice count as well.
        const double per = 100.0 / frames;
        LogPrint(3, AppTimeMs(), "MVS ",
                 "RI-%s FullMS(%3.0f%%)[MV8(%3.0f%%) MV32(%3.0f%%)] NiceMs(%3.0f%%) FastMS(%3.0f%%) PoorMS(%3.0f%%) ZeroMS(%3.0f%%)",
                 EncoderSettingInt("codecRecycleIntraBlock", 0) ? "ON" : "off", period.modes[4] * per,
                 static_cast<double>(venc.MotionCounters[0]) * per / std::max(1, venc.NumSlices()),
                 static_cast<double>(venc.MotionCounters[1]) * per / std::max(1, venc.NumSlices()),
                 period.modes[3] * per, period.modes[2] * per, period.modes[1] * per, period.modes[0] * per);
    }
    Mark(56);
    const int slices = venc.NumSlices();
    if (slices > 0) {
        char line[256];
        int m = 0;
        line[0] = 0;
        // Mean run time per slice in whole milliseconds, by integer division: 3100 ms over 300
        // frames prints as 10.
        for (int i = 0; i < slices; ++i)
            m = splprintf_at(line, sizeof line, static_cast<size_t>(m), " %2d",
                             static_cast<int>(venc.Slice(i)->runMsTotal / static_cast<uint64_t>(frames)));
        // A shortestMin of 0xFFFFFFFF means that no minimum was recorded, and prints as 0.
        splprintf_at(line, sizeof line, static_cast<size_t>(m), " | MIN/MAX AVG %d/%d ms  ABS %d/%d ms  AveWait %2dms t0:%u t1:%u",
                     static_cast<int>(venc.shortestSum / frames), static_cast<int>(venc.longestSum / frames),
                     venc.shortestMin == 0xFFFFFFFFu ? 0 : static_cast<int>(venc.shortestMin),
                     static_cast<int>(venc.longestMax), static_cast<int>(venc.spreadSum / frames),
                     static_cast<unsigned>(venc.loopCounters[0]), static_cast<unsigned>(venc.loopCounters[1]));
        LogPrint(3, AppTimeMs(), "TIME", "%s", line);
    }
    const double avgMs = period.sumMs / frames;
    // Averaged over the coded frames alone, so frames without a coded picture do not pull it down;
    // 0 when the period had none.
    const double codedMs = period.coded ? period.codedMs / period.coded : 0;
    const double mainMs = static_cast<double>(venc.mainThreadMs.load()) / frames;
    const double sliceMs = slices ? static_cast<double>(venc.longestSum) / frames : 0;
    // The four rates come from different times: A from the mean frame, E from the mean coded
    // frame, R from the six slowest frames in the ring and W from the single slowest. A mean of 20
    // ms gives A 50, and a peak of 80 ms gives W 12.5.
    LogPrint(3, AppTimeMs(), "TIME",
             "Q~%.2f/%i/%i FPS A:%3.2f/E:%3.2f/R:%3.2f/W:%3.2fM FullT %.2f(%.2f)ms MainT %.2f(+%.2f)ms SliceT %.2f(+%.2f)ms",
             slices ? static_cast<double>(venc.quantTotal) / frames / slices : 0.0, venc.MeanQuant.load(),
             venc.MeanMinQuant.load(), avgMs > 0 ? 1000.0 / avgMs : 0.0, codedMs > 0 ? 1000.0 / codedMs : 0.0,
             FrameTimeRate(6), period.maxMs > 0 ? 1000.0 / period.maxMs : 0.0, avgMs, codedMs, mainMs, avgMs - mainMs,
             sliceMs + Control().audio->GetBusyMs(false) / static_cast<double>(frames), sliceMs - mainMs);
    char drop[512];
    int k = 0;
    drop[0] = 0;
    // One entry per drop reason: the running total, then the growth since the last report if there
    // is one. A total of 12 that stood at 9 prints as [12+3], an unchanged one as [12].
    for (int r = 0; r < 9; ++r) {
        const int total = dropCounts[r].load();
        const int inc = total - period.dropsBefore[r];
        k = splprintf_at(drop, sizeof drop, static_cast<size_t>(k), "R%i[%lu", r, static_cast<unsigned long>(total));
        k = inc ? splprintf_at(drop, sizeof drop, static_cast<size_t>(k), "+%lu]  ", static_cast<unsigned long>(inc))
                : splprintf_at(drop, sizeof drop, static_cast<size_t>(k), "]  ");
        period.dropsBefore[r] = total;
    }
    LogPrint(3, AppTimeMs(), "DROP", "%s", drop);
    LogPrint(3, AppTimeMs(), "MAIN", " ");
    Mark(58);
    // The baselines are set aside because the assignment below clears the whole record. Without
    // them the next report would show the totals of the run as new drops.
    const int dropTotal = period.dropTotalBefore;
    int dropsBefore[9];
    std::memcpy(dropsBefore, period.dropsBefore, sizeof dropsBefore);
    period = PeriodStats{};
    period.dropTotalBefore = dropTotal;
    std::memcpy(period.dropsBefore, dropsBefore, sizeof dropsBefore);
    Control().audio->GetBusyMs(true);
    venc.ClearStats();
    // Resizes the ring if the period length has changed; at the same length the call leaves the
    // recorded times alone.
    FrameTimeRingReset(Period());
}

// Builds the file name from the first word of the text: leading spaces are skipped, and the name
// ends at a space or after 40 characters, which fits the 64-byte buffer with the extension. "
// shot 1" with ".bmp" becomes "shot.bmp"; a null or empty text becomes "img".
void StoreSnapshot(int writer, const char* text, const char* extension) {
    char name[64];
    size_t n = 0;
    while (text && *text == ' ') ++text;
    while (text && text[n] && text[n] != ' ' && n < 40) ++n;
    if (n == 0) {
        text = "img";
        n = 3;
    }
    splprintf(name, sizeof name, "%.*s%s", static_cast<int>(n), text, extension);
    LogPrint(6, AppTimeMs(), "CAPT", "Store file %s", name);
    PreviewSaveImage(writer, name);
}

void RunInsertCommand(const ConsoleCommand& c) {
    switch (c.sub) {
        case 'b': StoreSnapshot(0, c.name, ".bmp"); break;
        case 'j': StoreSnapshot(2, c.name, ".jpg"); break;
        case 'i': {
            // A missing, zero or negative number counts as one here and for the imitated drops and
            // skips. The three network simulations below get the number as it was typed.
            const int n = c.number > 0 ? c.number : 1;
            KeyFrameRequest.store(n);
            LogPrint(3, AppTimeMs(), "MAIN", "Ins #%i I-Fr", n);
            break;
        }
        case 'd': imitateDrops.store(c.number > 0 ? c.number : 1); break;
        case 's': imitateSkips.store(c.number > 0 ? c.number : 1); break;
        case 'l': NET_SimulateOutage(c.number); break;
        case 'p': NET_SimulateStall(c.number); break;
        case 'r': NET_SimulateLoss(c.number); break;
        default: break;
    }
}

}  // namespace

// Sizes the ring to n entries, 300 when n is not positive.
void FrameTimeRingReset(int n) {
    if (n <= 0) n = kReportPeriod;
    // Same length, nothing to do: the recorded times stay, so the calls at each report and at the
    // thread start do not wipe the history.
    if (ring.ms.size() == static_cast<size_t>(n)) return;
    ring.ms.assign(static_cast<size_t>(n), 0);
    ring.index = 0;
}

// Overwrites the oldest entry once the ring is full, and sizes the ring first if nobody has done
// so yet.
void FrameTimeRingAdd(uint32_t ms) {
    if (ring.ms.empty()) FrameTimeRingReset(kReportPeriod);
    ring.ms[ring.index] = ms;
    ring.index = (ring.index + 1) % ring.ms.size();
}

// The frame rate that the k slowest recorded frames would give. With times of 40, 10 and 60 ms and
// k = 2, the sum is 100 ms and the result 20. An empty ring, a k of 0 or less, or a sum of zero
// gives 0.
double FrameTimeRate(int k) {
    if (ring.ms.empty() || k <= 0) return 0;
    // Sorting a copy keeps the ring in time order, which its write index depends on. Slots not yet
    // written hold 0 and sort behind the real times.
    std::vector<uint32_t> copy = ring.ms;
    const size_t take = std::min(static_cast<size_t>(k), copy.size());
    std::partial_sort(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(take), copy.end(), std::greater<>());
    uint64_t sum = 0;
    for (size_t i = 0; i < take; ++i) sum += copy[i];
    return sum ? k / (sum / 1000.0) : 0;
}

// Starts the figures of a new run. The drop counters go on across opens, so their present values
// become the baselines and the first report shows only what was lost after this call.
void DiagnosticsOnOpen() {
    quality.counter = -1;
    period = PeriodStats{};
    period.dropTotalBefore = PipelineInputs().captureFailures.load() + DroppedPictures.load();
    for (int r = 0; r < 9; ++r) period.dropsBefore[r] = dropCounts[r].load();
    if (PsnrEnabled.load()) QualityFramesAlloc();
}

// Makes the reference picture in the selected stream size, which a dynamic resolution step leaves
// as it is, with the codec's largest bit depth. The old picture is freed first, so the call can be
// repeated.
bool QualityFramesAlloc() {
    QualityFramesFree();
    VideoFormat f = Formats().stream;
    f.bits = static_cast<uint32_t>(CodecMaxBits());
    quality.allocated = quality.source.Alloc(f, MakeFourcc("PLAN"), true);
    return quality.allocated;
}

void QualityFramesFree() {
    quality.source.Free();
    quality.source.Reset();
    quality.allocated = false;
}

// Adds one handled block to the period. CodeHead calls it before the block leaves the queue, and
// the latency formula counts on that. The call that fills the period also writes the report.
void DiagnosticsAfterFrame(double seconds) {
    VideoEncoder& venc = TheVideoEncoder();
    const double ms = seconds * 1000.0;
    FrameTimeRingAdd(static_cast<uint32_t>(std::lround(ms)));
    venc.WriteFrameStats(seconds);
    // Stands in for an unknown rate, so that the latency division below has a usable divisor.
    const double fps = venc.Fps() > 0 ? venc.Fps() : 25.0;
    const int queue = GetQueueLength();
    const int delay = NET_GetBufferDelay();
    const int target = std::max(1, GetTargetBitrate());
    // Time to send the buffered bytes at the target rate, in units of 1024 bits per second: 131072
    // bytes at 8192 take 125 ms.
    const double sendMs = NET_GetBytesInBuffer() * 1000.0 / (target * 1024.0 / 8.0);
    // The block just coded is still queued and is not waiting, hence the minus one. Three blocks
    // at 25 fps make 0.08 s; with 125 ms to send and a shorter buffer delay the latency is 0.205
    // s. The larger of the two network figures counts, not their sum.
    const double latency = (queue - 1) / fps + std::max<double>(delay, sendMs) / 1000.0;
    period.frames += 1;
    period.sumMs += ms;
    period.maxMs = std::max(period.maxMs, ms);
    if (venc.CurrentFrame()) {
        period.coded += 1;
        period.codedMs += ms;
    }
    period.sumQueue += queue;
    period.maxQueue = std::max(period.maxQueue, queue);
    period.sumDelay += delay;
    period.maxDelay = std::max(period.maxDelay, delay);
    period.sumLatency += latency;
    period.maxLatency = std::max(period.maxLatency, latency);
    period.sumFastLoad += CpuFastLoad();
    const int cpus = std::min<int>(static_cast<int>(CpuUsedCount()), kMaxCpus);
    for (int i = 0; i < cpus; ++i) period.cpuLoad[i] += CpuCoreLoad(i);
    const int mode = venc.SearchLevel();
    // Groups the search level into the five columns of the MVS line: 0 or less, 1, 2 to 3, 4 to 8,
    // and above 8. The report prints them from the last to the first.
    period.modes[mode <= 0 ? 0 : mode == 1 ? 1 : mode <= 3 ? 2 : mode <= 8 ? 3 : 4] += 1;
    if (period.frames >= Period()) WriteReport();
}

// Compares the driver's measurement picture with the captured one it came from. That source is
// taken from the queue head, so this must run after the coding and before EncoderQueuePop;
// afterwards the head would be another picture or none.
void QualityMeasurement() {
    VideoEncoder& venc = TheVideoEncoder();
    if (!PsnrEnabled.load() || !quality.allocated || !NET_IsStreaming()) return;
    const VideoFrame& decoded = venc.MeasurementFrame();
    if (!decoded.frameViews[0].buffer.planes.plane0) return;
    ProcBlock* head = EncoderQueueHead();
    if (!head || head->frame.state != kFrameReady) return;
    ImageConverter& converter = EncoderImageConverter();
    // The converter is the one the encoding path uses, so its resolution code is saved, set to 3
    // for the reference picture and put back before the result is tested. A failed conversion must
    // not leave the next frame with the wrong code.
    const int code = converter.SubRes.load();
    converter.SetSubRes(3);
    const VideoFrame& in = head->frame;
    const bool ok = converter.ConvertFrame(&quality.source, &in.frameViews[0].buffer,
                                           in.ViewCount() > 1 ? &in.frameViews[1].buffer : nullptr);
    converter.SetSubRes(code);
    if (!ok) return;
    double luma = 0, chroma = 0, lumaPeak = 0, chromaPeak = 0;
    const double current = PsnrMeter(quality.source.frameViews[0].buffer, decoded.frameViews[0].buffer, &luma, &chroma,
                                     &lumaPeak, &chromaPeak);
    QualityAccumulate(current);
    LogPrint(3, AppTimeMs(), "MAIN",
             "CurrPSNR: [%s] %.2fdB Avg:%.2fdB  PeakBad: %.2fdB Curr L=%.2fdB C=%.2fdB Peak L=%.2fdB C=%.2fdB",
             venc.frameTypes, current, quality.average, quality.worst, luma, chroma, lumaPeak, chromaPeak);
}

void QualityAccumulate(double current) {
    if (quality.counter < 0) {
        quality.average = current;
        quality.worst = 99;
        quality.counter = 0;
    } else {
        // One value moves the average very little: at 40 dB, a single picture of 4 dB brings it to
        // 39.99.
        quality.average = (quality.average * 3599 + current) / 3600;
    }
    quality.worst = std::min(quality.worst, current);
    if (++quality.counter % kPeakBadReset == 0) quality.worst = 99;
}

double QualityAverage() { return quality.average; }
double QualityWorst() { return quality.worst; }

// The audio and video code times of the A/V check.
int AvCodeOffset(uint32_t audioMs, uint32_t videoMs, int32_t rateMilli) {
    const double exact = rateMilli / 1000.0;
    // The period in ms, stretched when the rate lies just under a whole number: 29970 gives 30 /
    // 29.97 x 1000 = 1001, and 25000 gives 1000.
    const int p = static_cast<int>(std::lround(1000.0 * std::ceil(exact) / exact));
    // The unsigned difference read as signed keeps its sign: 100 - 140 gives -40.
    const int d = static_cast<int>(audioMs - videoMs);
    // A difference close to one period folds to the small rest: 990 with p = 1001 has the
    // candidates -11 and 1991, so -11 wins. On a tie the plain difference stays.
    int best = d;
    for (int c : {d - p, d + p})
        if (std::abs(c) < std::abs(best)) best = c;
    return best;
}

// Looks for a bright field in the top left tenth of the picture, reads the number drawn beside it,
// and pairs the picture's time with the time of the sound code. A null picture skips the search,
// but the pairing below still runs.
void AvCodeMeasurement(const VideoFrame* picture, uint32_t takenMs) {
    const VideoFormat& s = Formats().stream;
    if (picture && picture->state == kFrameReady) {
        const FrameBuffer& b = picture->frameViews[0].buffer;
        const uint32_t w = b.format.width / 10, h = b.format.height / 10;
        const bool deep = b.format.bits > 8;
        // Integer mean of a rectangle. Samples outside the picture are not read but still count in
        // the divisor, so a square beyond the right edge of a narrow picture reads as dark.
        auto mean = [&](uint32_t x0, uint32_t y0, uint32_t bw, uint32_t bh) {
            uint64_t sum = 0;
            for (uint32_t y = y0; y < y0 + bh && y < b.format.height; ++y) {
                const uint8_t* row = b.Plane0Line(y);
                for (uint32_t x = x0; x < x0 + bw && x < b.format.width; ++x)
                    sum += deep ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
            }
            return bw && bh ? sum / (static_cast<uint64_t>(bw) * bh) : 0;
        };
        const uint64_t bright = deep ? 2049 : 129;
        if (w && h && b.planes.plane0 && mean(0, 0, w, h) >= bright) {
            videoCodeMs.store(picture->time * 1000.0);
            uint32_t number = 0;
            // Thirty-two squares of 8 by 8 samples, starting at the right edge of the bright
            // field, hold the number with its lowest bit on the left. Squares 0 and 3 bright give
            // 1 + 8 = 9.
            for (int i = 0; i < 32; ++i)
                if (mean(w + 8 * static_cast<uint32_t>(i), 0, 8, 8) >= bright) number |= 1u << i;
            LogPrint(6, AppTimeMs(), "CAPT", "%u - %u = %u  minFr=%i", takenMs, number, takenMs - number, MinReady());
        }
    }
    // Zero stands for "no code yet" on both sides. Once compared, both times are cleared so that a
    // code is not paired twice; calls without a pair set 65535 in place of an offset.
    const double a = AudioCodeTimeMs(), v = videoCodeMs.load();
    if (a != 0 && v != 0 && s.width && s.height && s.rate) {
        const int offset = AvCodeOffset(static_cast<uint32_t>(a), static_cast<uint32_t>(v), s.rate);
        LogPrint(6, AppTimeMs(), "CAPT", "CODE: A-V %+i (A:%u V:%u) ARate = %u", offset, static_cast<unsigned>(a),
                 static_cast<unsigned>(v), static_cast<unsigned>(MeasuredAudioRate()));
        ClearAudioCodeTime();
        videoCodeMs.store(0);
        SetAvSyncCode(offset);
    } else {
        SetAvSyncCode(65535);
    }
}

// Runs on the observer thread, so the resolution, key-frame and imitation commands leave a request
// in an atomic for other code to pick up. The resolution requests of "u" and "d" wait for
// DynamicResolutionStep, which ignores them while dynamic resolution is off.
void RunConsoleLine(const char* line) {
    ConsoleCommand commands[kConsoleMaxCommands];
    const int n = ScanConsoleLine(line, kConsoleLineChars, commands, kConsoleMaxCommands);
    for (int i = 0; i < n; ++i) {
        const ConsoleCommand& c = commands[i];
        switch (c.key) {
            case 'u': Control().manualResolution.store(1); break;
            case 'd': Control().manualResolution.store(-1); break;
            case 'n': EncoderImageConverter().P3TestOn.store(false); break;
            case '7': EncoderImageConverter().InitTestP3709(); break;
            case 'l': DumpThreadList(); break;
            case 'q': ApplicationExit("User requested exit"); break;
            case 'a': RaiseRestartEvent("User requested restart", 1); break;
            case 'r': ScheduleStartStream(0); break;
            case 's': ScheduleStopStream(); break;
            case 't': testValue1.store(c.number); break;
            case 'y': testValue2.store(c.number); break;
            case 'f':
                ConsoleForcedValue.store(c.number);
                KeyFrameRequest.store(2);
                break;
            case 'i': RunInsertCommand(c); break;
            default: break;
        }
    }
}

// Plain variables without a lock: set them before the observer thread starts reading.
void SetConsoleReaderForTest(ConsoleReader reader, void* context) {
    consoleContext = context;
    consoleReader = reader;
}

void* ObserverThreadMain(void*) {
    EncoderControl& c = Control();
    c.observerTid = plat::CurrentThreadId();
    bool consoleOpen = true;
    while (!c.observerExit.load()) {
        // Sleeps up to a second, or less when observerWake is set. The exit flag is tested again
        // after the wait, so a wake meant to end the thread does not first print a line or read
        // the console.
        c.observerWake->Wait(1000);
        if (c.observerExit.load()) break;
        CAPT_LOG(3, "OBSERVE: VET-%i AET-%i PVD-%i NET-%i AMC-%i", VET.load(), AET.load(), PVD.load(), SendThreadMark(),
                 MainLoopMarker());
        if (!Idle() && NET_IsStreaming() && c.running.load()) NET_UpdateMetaPacket();
        if (!consoleOpen) continue;
        char line[kConsoleLineChars + 1];
        const int got = consoleReader ? consoleReader(line, sizeof line, consoleContext)
                                      : plat::ConsoleReadLine(line, sizeof line, 0);
        // A closed console ends the reading for good, but the thread goes on with its progress
        // lines and meta packets. Other negative results just mean no line this time.
        if (got == plat::kConsoleClosed) consoleOpen = false;
        else if (got >= 0) RunConsoleLine(line);
    }
    c.observerTid = 0;
    return nullptr;
}

// Picture size, depth, sampling and sound format in one text. The sample rate is cut to whole kHz,
// so 44100 shows as 44.
int Encoder_AudioInfo(char* buffer, size_t size) {
    const RunFormats& F = Formats();
    return splprintf(buffer, size, "%s@%ub %s %s %dx%dkHz", VideoSizeText(F.process), F.stream.bits,
                     VideoSamplingName(static_cast<int>(F.stream.sampling)), AudioCodecName(F.streamAudio.codecKind),
                     F.streamAudio.channels, static_cast<int>(F.streamAudio.sampleRate / 1000));
}

int Encoder_VideoInfo(char* buffer, size_t size) {
    VideoEncoder& venc = TheVideoEncoder();
    const double handled = static_cast<double>(PipelineInputs().framesHandled.load());
    // The added 1 avoids a division by zero before the first frame: 150 high-quality frames of 299
    // handled give 50.
    const int hq = static_cast<int>(std::lround(100.0 * static_cast<double>(HighQualityFrames.load()) / (handled + 1)));
    return splprintf(buffer, size, "Q(%d,%d) FR(%d) HQ(%d) BR(%i/%u)", venc.MeanQuant.load(), venc.MeanMinQuant.load(),
                     GetQueueLength(), hq, GetTargetBitrate(), static_cast<unsigned>(NET_GetCurrentBitrate()));
}
