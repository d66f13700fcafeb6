// Slice coding of generations 3 and 5 (one parameterised coder; generation 5
// takes the frames as 12-bit samples, and what it shows is rounded back to
// 8 bits for the PSNR) beside libx264 (preset ultrafast, tune
// zerolatency, sliced threads) and libavcodec's speedhq encoder, on the same
// moving frames at the same bitrate: one 1920 x 272 slice, and a whole 1080p
// picture as four 1920 x 272 slices (1,088 lines) coded at once on four
// threads, I and P, at 3,000, 20,000 and 80,000 kbit/s (80,000 is the lowest
// round rate speedhq reaches; units of 1,024 bit/s, as the encoder counts
// them; the other encoders get the same bits per second). Two contents: the
// synthetic sequence of the oracle test (4:2:0 and 4:2:2) and a panning crop
// over a photograph with a moving object (4:2:2, bench/photo_frames.h).
//
// The slice threads are pinned as the driver pins them (SliceCpuMask over
// the processors this process may use), one thread per slice; the calling
// thread wakes them, waits, then ends every slice's frame as the driver
// does. Both generations' pictures run twice: with
// every stage on the slice's own thread (pool:0), and with the task pool on,
// the slices' parallel switch set and their worker share as the driver sets
// them (pool:1): the residual pass's coders and the reconstruction, the
// motion rectangles, compensation planes, analysis and quantiser bands
// become pool jobs, which the slice thread and any idle pool thread share.
// The worker share sets the motion rectangles and with them the vectors, so
// the two cases code different streams; the pool itself changes no byte: a
// pool case's warm-up is coded again with the pool off and the summary
// compares the two streams.
//
// Reported per case: coded rate over target, PSNR (mean per picture of what
// a decoder shows), speed per core (pictures per second of process CPU time)
// and on the threads (pictures per second of wall time), the share of the
// 0.85 frame budget of 60 fps one picture takes, and for ours the mean
// quantiser, the recode rounds and drops, and a slice's thread CPU time alone
// and inside the four-slice picture. The summary checks the goals.
//
// What a CPU-second does here changes with the rest of the machine's load,
// and under a virtual machine with the host's (the same loop pinned to one
// processor has run at twice its time for seconds on end). So the encoders
// of a case run one right after the other, and the slice alone that a
// picture's slices are held against is the picture's top slice coded by
// itself in the same run, picture by picture beside the picture, on the top
// slice's processors.
//
// Only the encode calls are timed; reassembling pictures, decoding the other
// encoders' streams and measuring PSNR run with the clock paused.
#include <benchmark/benchmark.h>

#include <stdint.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <x264.h>
}

#include <algorithm>
#include <array>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "encoder/codec/gen3/encode_slice.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/codec/gen5/encode_slice.h"
#include "encoder/codec/gen5/slice.h"
#include "encoder/core/command_line.h"
#include "encoder/core/cpu_control.h"
#include "encoder/core/smp.h"
#include "bench/photo_frames.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/pipeline/slice_workers.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/video/frame_buffer.h"
#include "encoder/video/psnr.h"
#include "platform/thread.h"
#include "tests/support/codec/codec_harness.h"

namespace {

using qvtest::RawPicture;

constexpr int kWidth = 1920;
constexpr int kSliceLines = 272;
constexpr int kPictureLines = 4 * kSliceLines;  // 1080p coded as 1,088 lines
constexpr double kFps = 60.0;
constexpr double kBudgetShare = 0.85;       // of a frame period, for the whole picture
constexpr double kGoalSlicesPerCore = 72.0;
// A slice inside the four-slice picture may take this much of its time
// alone (thread CPU time).
constexpr double kGoalSliceSlowdown = 1.25;
// Per core, at least this share of x264's speed.
constexpr double kGoalShareOfX264 = 0.6;
// A low-delay send buffer; x264's rate buffer gets the same length.
constexpr double kBufferSeconds = 0.5;
constexpr int kPacketSize = 1316;
// The driver's search effort while it keeps up with its input: at 60 fps
// and the bench's half-second buffer its pool holds 29 pictures, and while
// fewer than a quarter of those wait it chooses 12 (9 from a quarter on),
// which adds the second reference's search.
constexpr int kSearchLevel = 12;
// speedhq cannot go below about 73,000 kbit/s on these frames at 1080p60
// (its largest quantiser), so it overshoots at 3,000 and 20,000; at this rate
// all three encoders reach the target and the PSNRs compare.
constexpr int kSpeedHqRate = 80000;
// Distinct source pictures, played forwards then backwards so the motion
// never jumps.
constexpr int kSourcePictures = 12;
// Coded before the clock starts, so the send buffer and the rate controls
// have settled: twice the buffer.
constexpr int kWarmUpPictures = 60;

// ---- the frames ----

enum Content { kSynthetic = 0, kPhoto = 1 };

// The oracle test's moving picture (a drifting texture, a faster square and
// light noise), or the photographic pan; empty when the photograph is not
// installed.
const std::vector<RawPicture>& SourceFrames(int chromaFormat, int content) {
    static std::map<int, std::vector<RawPicture>> frames;
    auto& f = frames[2 * chromaFormat + content];
    if (!f.empty()) return f;
    if (content == kSynthetic) {
        for (int i = 0; i < kSourcePictures; ++i)
            f.push_back(qvtest::SyntheticPicture(kWidth, kPictureLines, chromaFormat, i, 2, 1, 3));
    } else {
        const RawPicture photo = qvbench::LoadPhoto(chromaFormat);
        if (photo.width >= kWidth + 256 && photo.height >= kPictureLines + 128)
            for (int i = 0; i < kSourcePictures; ++i) f.push_back(qvbench::PhotoPicture(photo, kWidth, kPictureLines, i));
    }
    return f;
}

int SourceIndex(int64_t n) {
    const int period = 2 * (kSourcePictures - 1);
    const int k = static_cast<int>(n % period);
    return k < kSourcePictures ? k : period - k;
}

int ChromaRows(int chromaFormat, int lines) { return chromaFormat == 0 ? lines / 2 : lines; }

// A planar picture (or its top rows) as the PSNR meter reads it.
FrameBuffer PlanarView(uint8_t* const planes[3], const int pitches[3], int chromaFormat, int lines) {
    VideoFormat f;
    f.width = kWidth;
    f.height = static_cast<uint32_t>(lines);
    f.sampling = static_cast<uint32_t>(chromaFormat);
    f.bits = 8;
    PlaneSet set;
    set.plane0 = planes[0];
    set.plane1 = planes[1];
    set.plane2 = planes[2];
    set.pitch = set.lineBytes = static_cast<uint64_t>(pitches[0]);
    set.chromaPitch = static_cast<uint64_t>(pitches[1]);
    set.rows = static_cast<uint64_t>(lines);
    FrameBuffer fb;
    fb.InitWithPlanes(f, fourcc::PLAN, set, nullptr, 0);
    return fb;
}

FrameBuffer PlanarView(const RawPicture& p, int lines) {
    uint8_t* planes[3];
    int pitches[3];
    for (int c = 0; c < 3; ++c) {
        planes[c] = const_cast<uint8_t*>(p.planes[c].data());
        pitches[c] = p.PlaneWidth(c);
    }
    return PlanarView(planes, pitches, p.chromaFormat, lines);
}

// Copies rows of one plane set into a picture, from row `firstLine` on.
void CopyRows(RawPicture* to, int firstLine, int lines, const uint8_t* const planes[3], const int pitches[3]) {
    for (int c = 0; c < 3; ++c) {
        const int w = to->PlaneWidth(c);
        const int rows = c ? ChromaRows(to->chromaFormat, lines) : lines;
        const int first = c ? ChromaRows(to->chromaFormat, firstLine) : firstLine;
        for (int y = 0; y < rows; ++y)
            std::memcpy(to->planes[c].data() + static_cast<size_t>(first + y) * w,
                        planes[c] + static_cast<size_t>(y) * pitches[c], static_cast<size_t>(w));
    }
}

// ---- one case ----

struct Case {
    int lines;         // 272: one slice; 1088: the picture in four slices
    int chromaFormat;  // 0 4:2:0, 1 4:2:2
    bool inter;        // P frames after the first picture, else every picture I
    int kbps;          // of the whole 1080p stream, units of 1,024 bit/s
    int content;       // Content
    bool pool;         // ours: the parallel switch on, jobs on the task pool

    // withPool: the benchmark has the sixth argument.
    Case(const benchmark::State& state, bool withPool)
        : lines(static_cast<int>(state.range(0))),
          chromaFormat(static_cast<int>(state.range(1))),
          inter(state.range(2) != 0),
          kbps(static_cast<int>(state.range(3))),
          content(static_cast<int>(state.range(4))),
          pool(withPool && state.range(5) != 0) {}
    int Bands() const { return lines / kSliceLines; }
    // The picture's top slice coded by itself: its rows at its share of the
    // rate, every stage on its own thread.
    Case TopSliceAlone() const {
        Case alone = *this;
        alone.lines = kSliceLines;
        alone.pool = false;
        return alone;
    }
    // One slice alone gets the share it has in the picture.
    int64_t StreamRate() const { return static_cast<int64_t>(kbps) * lines / kPictureLines; }
    double BitsPerSecond() const { return static_cast<double>(StreamRate()) * 1024; }
    std::string Label() const {
        char b[64];
        std::snprintf(b, sizeof b, "%s %s %s %s %5d", content == kPhoto ? "photo" : "synth",
                      lines == kPictureLines ? "1080p" : "slice", chromaFormat ? "4:2:2" : "4:2:0", inter ? "P" : "I",
                      kbps);
        return b;
    }
};

// The label's parts: "synth slice 4:2:2 P 80000".
bool IsPicture(const std::string& label) { return label.compare(6, 5, "1080p") == 0; }
std::string AloneLabel(const std::string& label) { return label.substr(0, 6) + "slice" + label.substr(11); }
int LabelKbps(const std::string& label) { return std::stoi(label.substr(label.size() - 5)); }
// A slice alone is given its quarter of the case's rate.
int LabelTarget(const std::string& label) {
    return LabelKbps(label) * (IsPicture(label) ? kPictureLines : kSliceLines) / kPictureLines;
}

// ---- running the slices of a picture at once ----

// The process task pool, once, on the machine's own topology as the
// encoder program sees it (the CPU control first: without it the pool
// assumes four processors and starts four threads of each kind): a
// critical and a normal thread per processor, on the fast cluster. It stays
// on; cases with one worker a slice and no parallel switch give it nothing
// to do. Off, every job runs on the thread that asks for it.
void SetTaskPool(bool on) {
    static const bool cpuControl = (CpuControlModule().ModuleCreate(nullptr, nullptr), true);
    (void)cpuControl;
    if (SmpIsOn() == on) return;
    if (on) {
        static const char* argv[] = {"bench"};
        static CommandLine line;
        line.Set(1, const_cast<char**>(argv));
        SmpUtilsModule().ModuleCreate(nullptr, &line);
        SmpUtilsModule().ModuleInit();
    } else {
        SmpUtilsModule().ModuleStopEvent();
        SmpUtilsModule().ModuleStopWait();
        SmpUtilsModule().ModuleDestroy();
    }
}

// The worker share the driver gives each of four slices with the parallel
// switch on: from its processor count (one critical pool thread per fast
// processor) and the slice count.
int DriverWorkerCount() {
    static const int workers = [] {
        const bool was = SmpIsOn();
        SetTaskPool(true);
        int cpus = static_cast<int>(SmpCriticalThreadCount());
        if (cpus == 0 && kPictureLines / kSliceLines < static_cast<int>(SmpNormalThreadCount()))
            cpus = static_cast<int>(SmpNormalThreadCount());
        SetTaskPool(was);
        return CpuSliceShare(cpus, kPictureLines / kSliceLines);
    }();
    return workers;
}

// The processors slice `band` of `bands` runs on, as the driver pins its
// slice threads: SliceCpuMask over the processors this process may use,
// the k-th bit of the mask naming the k-th of them.
uint64_t BandCpus(int band) {
    const uint64_t allowed = plat::GetProcessAffinity();
    std::vector<int> cpus;
    for (int i = 0; i < 64; ++i)
        if (allowed & (uint64_t{1} << i)) cpus.push_back(i);
    const uint64_t mask = SliceCpuMask(band, static_cast<int>(cpus.size()));
    uint64_t out = 0;
    for (size_t k = 0; k < cpus.size(); ++k)
        if (mask & (uint64_t{1} << k)) out |= uint64_t{1} << cpus[k];
    return out;
}

// One thread per band, pinned and raised as the driver's slice threads are;
// Run wakes them all and waits for all, as the driver does.
class BandCrew {
public:
    explicit BandCrew(int bands) : start_(bands + 1), done_(bands + 1) {
        for (int b = 0; b < bands; ++b) threads_.emplace_back([this, b] { Loop(b); });
    }
    ~BandCrew() {
        stop_ = true;
        start_.arrive_and_wait();
        for (auto& t : threads_) t.join();
    }
    void Run(std::function<void(int)> job) {
        job_ = std::move(job);
        start_.arrive_and_wait();
        done_.arrive_and_wait();
    }

private:
    void Loop(int band) {
        if (const uint64_t cpus = BandCpus(band)) plat::SetCurrentThreadAffinity(cpus);
        // The driver's slice threads run at time-critical priority, above the
        // task pool's threads (best effort: it needs the privilege). Without
        // it a pool job of one slice preempts the thread of another.
        plat::SetCurrentThreadPriority(plat::ThreadPriority::TimeCritical);
        for (;;) {
            start_.arrive_and_wait();
            if (stop_) return;
            job_(band);
            done_.arrive_and_wait();
        }
    }
    std::function<void(int)> job_;
    std::barrier<> start_, done_;
    bool stop_ = false;  // written before the start barrier, read after it
    std::vector<std::thread> threads_;
};

// The process's CPU time (every thread), seconds.
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// ---- what a run measured ----

// Results of the pool:1 cases are kept under the codec's name with this.
constexpr const char* kPoolSuffix = " pool";
// The pool:1 case's warm-up with its jobs on the slice threads, under the
// case's key with this.
constexpr const char* kJobsHereSuffix = " here";

struct Figures {
    double fps = 0, psnr = 0, psnrY = 0, kbps = 0, interShare = 0, drops = 0;
    double cpuFps = 0;  // pictures per second of process CPU time
    double quant = 0;   // ours: the mean quantiser a slice frame was coded at
    double recodes = 0; // ours: recode rounds per slice frame
    // Ours: a slice's mean coding time, and the mean of each picture's
    // slowest slice, which the picture waits for (ms); a slice's mean thread
    // CPU time (ms).
    double sliceMs = 0, slowestMs = 0, sliceCpuMs = 0;
    // Ours, 1080p without the pool: the top slice coded alone beside the
    // picture, picture by picture: its mean wall and thread CPU time (ms),
    // its mean quantiser and its rate over its share of the target.
    double aloneMs = 0, aloneCpuMs = 0, aloneQuant = 0, aloneRate = 0;
    // Ours, per slice of the picture: its mean thread CPU time (ms), the
    // share of pictures in which it was the slowest (wall time), its mean
    // quantiser and its coded rate over its share of the target.
    std::vector<double> bandCpuMs, bandSlowest, bandQuant, bandRate;
};

std::map<std::string, Figures>& Results() {
    static std::map<std::string, Figures> r;
    return r;
}

// Ours: a digest of every slice frame the warm-up coded, by the key of
// Results(); a pool case must code the same bytes on the pool as with its
// jobs on the slice threads.
std::map<std::string, uint64_t>& WarmUpStreams() {
    static std::map<std::string, uint64_t> r;
    return r;
}

// FNV-1a, 64 bits, continued from `h`.
uint64_t Digest(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}
constexpr uint64_t kDigestStart = 0xcbf29ce484222325ull;

struct Tally {
    int64_t pictures = 0, bytes = 0, interFrames = 0, frames = 0, drops = 0, recodes = 0;
    double psnr = 0, psnrY = 0, quant = 0;
    double sliceSeconds = 0, slowestSeconds = 0, sliceCpuSeconds = 0;  // summed per picture
    std::vector<double> bandCpuSeconds;  // summed per slice of the picture
    std::vector<int64_t> bandSlowest;    // pictures in which that slice was the slowest
    std::vector<double> bandQuant;       // summed per slice of the picture
    std::vector<int64_t> bandBytes;
    int64_t alonePictures = 0;           // the top slice coded alone beside the picture
    double aloneSeconds = 0, aloneCpuSeconds = 0, aloneQuant = 0;
    int64_t aloneBytes = 0;

    void Picture(const RawPicture& source, const RawPicture& shown, int lines) {
        double luma = 0;
        psnr += PsnrMeter(PlanarView(source, lines), PlanarView(shown, lines), &luma, nullptr, nullptr, nullptr);
        psnrY += luma;
        ++pictures;
    }
    // seconds: the timed part of the run, the encode calls only.
    void Report(benchmark::State& state, const std::string& codec, const Case& c, double seconds, double cpuSeconds) {
        // A slice's share of the target, bytes per picture.
        const double bandTarget = c.BitsPerSecond() / 8 / kFps / c.Bands();
        Figures f;
        f.fps = seconds > 0 ? static_cast<double>(pictures) / seconds : 0;
        f.cpuFps = cpuSeconds > 0 ? static_cast<double>(pictures) / cpuSeconds : 0;
        f.recodes = frames ? static_cast<double>(recodes) / frames : 0;
        f.sliceCpuMs = frames ? 1e3 * sliceCpuSeconds / frames : 0;
        f.psnr = pictures ? psnr / pictures : 0;
        f.psnrY = pictures ? psnrY / pictures : 0;
        f.kbps = pictures ? bytes * 8.0 * kFps / 1024 / pictures : 0;
        f.interShare = frames ? 100.0 * interFrames / frames : 0;
        f.drops = static_cast<double>(drops);
        f.quant = frames ? quant / frames : 0;
        f.sliceMs = frames ? 1e3 * sliceSeconds / frames : 0;
        f.slowestMs = pictures ? 1e3 * slowestSeconds / pictures : 0;
        f.aloneMs = alonePictures ? 1e3 * aloneSeconds / alonePictures : 0;
        f.aloneCpuMs = alonePictures ? 1e3 * aloneCpuSeconds / alonePictures : 0;
        f.aloneQuant = alonePictures ? aloneQuant / alonePictures : 0;
        f.aloneRate = alonePictures ? static_cast<double>(aloneBytes) / alonePictures / bandTarget : 0;
        for (size_t b = 0; b < bandCpuSeconds.size() && pictures; ++b) {
            f.bandCpuMs.push_back(1e3 * bandCpuSeconds[b] / pictures);
            f.bandSlowest.push_back(static_cast<double>(bandSlowest[b]) / pictures);
            f.bandQuant.push_back(bandQuant[b] / pictures);
            f.bandRate.push_back(static_cast<double>(bandBytes[b]) / pictures / bandTarget);
        }
        state.counters["fps"] = f.fps;
        state.counters["cpuFps"] = f.cpuFps;
        // Time per picture over the 0.85 share of a 60 fps period.
        state.counters["budget"] = f.fps > 0 ? kFps / kBudgetShare / f.fps : 0;
        state.counters["psnr"] = f.psnr;
        state.counters["psnrY"] = f.psnrY;
        state.counters["kbps"] = f.kbps;
        state.counters["P%"] = f.interShare;
        state.counters["drops"] = f.drops;
        if (f.quant > 0) state.counters["Q"] = f.quant;
        if (f.sliceMs > 0) {
            state.counters["sliceMs"] = f.sliceMs;
            state.counters["slowestMs"] = f.slowestMs;
            state.counters["sliceCpuMs"] = f.sliceCpuMs;
            state.counters["recodes"] = f.recodes;
        }
        // The last call is the one reported.
        Results()[codec + (c.pool ? kPoolSuffix : "") + "|" + c.Label()] = f;
    }
};

// One encoder of a case: codes a picture (timed), then counts it (clock
// paused) from what a decoder of its stream shows.
class PictureCoder {
public:
    virtual ~PictureCoder() = default;
    virtual bool ok() const = 0;
    virtual void Encode(const RawPicture& source) = 0;
    virtual void Count(const RawPicture& source, Tally* t) = 0;
    // Ours: the coder of the top slice alone that runs beside this one, or
    // none; and what the top slice took of the last picture.
    virtual std::unique_ptr<PictureCoder> TopSliceTwin() const { return nullptr; }
    struct SliceFigures {
        double seconds = 0, cpuSeconds = 0;  // wall and thread CPU time
        int quant = 0;
        int64_t bytes = 0;
    };
    virtual SliceFigures TopSlice() const { return {}; }
    // Ours: the digest of every slice frame coded so far, else 0.
    virtual uint64_t StreamDigest() const { return 0; }
};

// ---- the generation-3 encoder ----

// The driver's rate planning without audio: a send buffer drained at the
// target rate; a picture may fill what is free less half of what is queued,
// and never less than one frame's share. Each slice gets its share by lines.
class SendBuffer {
public:
    explicit SendBuffer(int64_t rate) : rate_(rate) {}
    int64_t Budget() const {
        const int64_t full = static_cast<int64_t>(rate_ * 128 * kBufferSeconds);
        return std::max(full - queued_ - queued_ / 2, OneFrame());
    }
    void Sent(int64_t bytes) { queued_ = std::max<int64_t>(0, queued_ + bytes - OneFrame()); }

private:
    int64_t OneFrame() const { return static_cast<int64_t>(rate_ * 128 / kFps); }
    int64_t rate_;
    int64_t queued_ = 0;
};

// The slice `band`'s rows of the picture's planes (samples of type T).
template <class T>
void PointAtBand(const RawPicture& source, std::array<const T*, 3> whole, int chromaFormat, int band, T** planes,
                 int* pitches) {
    for (int p = 0; p < 3; ++p) {
        const int pitch = source.PlaneWidth(p);
        const int first = p ? ChromaRows(chromaFormat, band * kSliceLines) : band * kSliceLines;
        planes[p] = const_cast<T*>(whole[static_cast<size_t>(p)]) + static_cast<size_t>(first) * pitch;
        pitches[p] = pitch;
    }
}

// What differs between the generations for the coder below: how a slice
// is opened, how it takes its rows of the source, the calls of a frame and
// where the picture a decoder shows lies afterwards.
struct Gen3Coding {
    static constexpr const char* kName = "qvel3";
    using Slice = qvel3::CSlice;
    class Band {
    public:
        explicit Band(int chromaFormat) : harness_(kWidth, kSliceLines, chromaFormat) {}
        bool ok() const { return harness_.ok(); }
        Slice* slice() { return harness_.slice(); }

    private:
        qvtest::EncoderHarness harness_;
    };
    explicit Gen3Coding(const Case&) {}
    void Input(Slice* s, const RawPicture& source, int chromaFormat, int band) const {
        PointAtBand(source, {source.planes[0].data(), source.planes[1].data(), source.planes[2].data()}, chromaFormat,
                    band, s->inputPlanes, s->inputPitches);
    }
    static int BeginFrame(Slice* s, int forceI) { return qvel3::CodecEncBeginFrame(s, 0, forceI); }
    static int32_t EncodeSlice(Slice* s) { return qvel3::CodecEncodeSlice(s); }
    static void Packetize(Slice* s, int band) { qvel3::CodecEncPacketize(s, kPacketSize, band); }
    static void EndFrame(Slice* s) { qvel3::CodecEncEndFrame(s); }
    // After the frame's end the reference slot holds what a decoder shows:
    // the new picture, or for a dropped (skip) frame the one before it.
    static void Shown(const Slice* s, RawPicture* shown, int band) {
        const qvel3::PictureSet& ref = s->pictures[qvel3::kSlotReference];
        const uint8_t* planes[3] = {ref.y, ref.u, ref.v};
        const int pitches[3] = {kWidth, shown->PlaneWidth(1), shown->PlaneWidth(2)};
        CopyRows(shown, band * kSliceLines, kSliceLines, planes, pitches);
    }
};

struct Gen5Coding {
    static constexpr const char* kName = "qvel5";
    using Slice = qvel5::CSlice;
    class Band {
    public:
        explicit Band(int chromaFormat) : harness_(kWidth, kSliceLines, chromaFormat, 5) {}
        bool ok() const { return harness_.ok(); }
        Slice* slice() { return harness_.slice5(); }

    private:
        qvtest::EncoderHarness harness_;
    };
    // The case's source pictures as 12-bit samples, made once.
    explicit Gen5Coding(const Case& c) {
        for (const RawPicture& p : SourceFrames(c.chromaFormat, c.content)) {
            Wide& w = wide_[&p];
            for (int k = 0; k < 3; ++k) {
                w.planes[k].resize(p.planes[k].size());
                for (size_t i = 0; i < p.planes[k].size(); ++i) w.planes[k][i] = static_cast<uint16_t>(p.planes[k][i] << 4);
            }
        }
    }
    void Input(Slice* s, const RawPicture& source, int chromaFormat, int band) const {
        const Wide& w = wide_.at(&source);
        PointAtBand(source, {w.planes[0].data(), w.planes[1].data(), w.planes[2].data()}, chromaFormat, band,
                    s->sourcePlanes, s->sourcePitches);
    }
    static int BeginFrame(Slice* s, int forceI) { return qvel5::CodecEncBeginFrame(s, 0, forceI); }
    static int32_t EncodeSlice(Slice* s) { return qvel5::CodecEncodeSlice(s); }
    static void Packetize(Slice* s, int band) { qvel5::CodecEncPacketize(s, kPacketSize, band); }
    static void EndFrame(Slice* s) { qvel5::CodecEncEndFrame(s); }
    // After the frame's end picture B is the reference: the new picture, or
    // for a dropped (skip) frame the one before it. Rounded to 8 bits.
    static void Shown(const Slice* s, RawPicture* shown, int band) {
        const uint16_t* planes[3] = {s->pictureB.y, s->pictureB.u, s->pictureB.v};
        for (int p = 0; p < 3; ++p) {
            const int w = shown->PlaneWidth(p);
            const int rows = p ? ChromaRows(shown->chromaFormat, kSliceLines) : kSliceLines;
            const int first = p ? ChromaRows(shown->chromaFormat, band * kSliceLines) : band * kSliceLines;
            for (int y = 0; y < rows; ++y) {
                const uint16_t* from = planes[p] + static_cast<size_t>(y) * w;
                uint8_t* to = shown->planes[p].data() + static_cast<size_t>(first + y) * w;
                for (int x = 0; x < w; ++x) to[x] = static_cast<uint8_t>(std::min((from[x] + 8) >> 4, 255));
            }
        }
    }

private:
    struct Wide {
        std::vector<uint16_t> planes[3];
    };
    std::map<const RawPicture*, Wide> wide_;
};

template <class Gen>
class QvelPicture final : public PictureCoder {
public:
    // jobsHere: the pool case's jobs all on the slice threads (the task
    // pool off), to check that the pool changes no byte.
    explicit QvelPicture(const Case& c, bool jobsHere = false)
        : c_(c), gen_(c), crew_(c.Bands()), buffer_(c.StreamRate()) {
        if (c.pool) SetTaskPool(!jobsHere);
        for (int b = 0; b < c.Bands(); ++b) {
            bands_.push_back(std::make_unique<typename Gen::Band>(c.chromaFormat));
            if (!bands_.back()->ok()) return;
            typename Gen::Slice* s = bands_.back()->slice();
            // What the driver writes for a progressive 60 fps stream in four
            // slices: one worker each and every job on the slice's own
            // thread, or with the driver's parallel switch on its worker
            // share and the jobs on the task pool.
            s->sliceIndex = b;
            s->fps = kFps;
            s->interlaced = 0;
            s->packetSize = kPacketSize;
            s->motionModeLevel = kSearchLevel;
            s->workerCount = c.pool ? DriverWorkerCount() : 1;
            s->threadMode = c.pool ? 1 : 0;
        }
        ok_ = true;
        results_.assign(static_cast<size_t>(c.Bands()), BandResult{});
        shown_.Allocate(kWidth, c.lines, c.chromaFormat);
    }
    bool ok() const override { return ok_; }
    uint64_t StreamDigest() const override { return digest_; }

    // The picture without the pool gets a twin for its top slice: its figure
    // alone taken in the same seconds as the picture's, on the same
    // processors. Taken minutes apart, as separate cases are, the two would
    // differ by what the rest of the machine (and the host, under a virtual
    // machine) did meanwhile.
    std::unique_ptr<PictureCoder> TopSliceTwin() const override {
        if (c_.Bands() == 1 || c_.pool) return nullptr;
        return std::make_unique<QvelPicture>(c_.TopSliceAlone());
    }
    SliceFigures TopSlice() const override {
        if (bands_.empty() || results_.empty()) return {};
        const BandResult& r = results_[0];
        return {r.seconds, r.cpuSeconds, bands_[0]->slice()->quant, std::max(r.size, 0)};
    }

    // Codes one picture in all slices at once (timed).
    void Encode(const RawPicture& source) override {
        const int64_t budget = buffer_.Budget();
        const int bands = c_.Bands();
        crew_.Run([&](int b) {
            const auto t0 = std::chrono::steady_clock::now();
            const double cpu0 = plat::CurrentThreadCpuSeconds();
            typename Gen::Slice* s = bands_[static_cast<size_t>(b)]->slice();
            gen_.Input(s, source, c_.chromaFormat, b);
            s->bitrate = static_cast<int32_t>(c_.StreamRate() / bands);
            s->bufferRoom = static_cast<int32_t>(budget / bands);
            s->bufferSeconds = kBufferSeconds;
            // The driver asks for I only by forcing it; otherwise the rate
            // control chooses, which after the first picture is P.
            Gen::BeginFrame(s, c_.inter ? 0 : 1);
            const int32_t size = Gen::EncodeSlice(s);
            s->resultSize = size;
            BandResult& r = results_[static_cast<size_t>(b)];
            r.digest = size > 0 ? Digest(kDigestStart, s->frameBuffer, static_cast<size_t>(size)) : 0;
            if (size > 0) Gen::Packetize(s, b);
            s->frameSize = size;
            r.type = s->frameType;
            r.size = size;
            r.rounds = s->rounds;
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            r.cpuSeconds = plat::CurrentThreadCpuSeconds() - cpu0;
        });
        // Every slice's frame ends once all are coded, as the driver ends
        // them: a slice pads its references from its neighbours' at the
        // start of its frame, and a neighbour's frame end rotates them.
        for (int b = 0; b < bands; ++b) Gen::EndFrame(bands_[static_cast<size_t>(b)]->slice());
        int64_t bytes = 0;
        for (const BandResult& r : results_) {
            bytes += std::max(r.size, 0);
            digest_ = Digest(digest_, reinterpret_cast<const uint8_t*>(&r.digest), sizeof r.digest);
        }
        buffer_.Sent(bytes);
    }

    // Counts the picture just coded (clock paused).
    void Count(const RawPicture& source, Tally* t) override {
        for (int b = 0; b < c_.Bands(); ++b) {
            const typename Gen::Slice* s = bands_[static_cast<size_t>(b)]->slice();
            Gen::Shown(s, &shown_, b);
            const BandResult& r = results_[static_cast<size_t>(b)];
            const int type = r.type;
            t->bytes += std::max(r.size, 0);
            t->frames += 1;
            t->interFrames += type == qvcodec::kFrameP || type == qvcodec::kFrameR;
            t->drops += type == qvcodec::kFrameS;
            t->quant += s->quant;
            t->sliceSeconds += r.seconds;
            t->sliceCpuSeconds += r.cpuSeconds;
            t->recodes += std::max(0, r.rounds - 1);
        }
        double slowest = 0;
        size_t slowestBand = 0;
        t->bandCpuSeconds.resize(results_.size());
        t->bandSlowest.resize(results_.size());
        t->bandQuant.resize(results_.size());
        t->bandBytes.resize(results_.size());
        for (size_t b = 0; b < results_.size(); ++b) {
            t->bandCpuSeconds[b] += results_[b].cpuSeconds;
            t->bandQuant[b] += bands_[b]->slice()->quant;
            t->bandBytes[b] += std::max(results_[b].size, 0);
            if (results_[b].seconds > slowest) {
                slowest = results_[b].seconds;
                slowestBand = b;
            }
        }
        ++t->bandSlowest[slowestBand];
        t->slowestSeconds += slowest;
        t->Picture(source, shown_, c_.lines);
    }

private:
    Case c_;
    Gen gen_;
    BandCrew crew_;
    SendBuffer buffer_;
    std::vector<std::unique_ptr<typename Gen::Band>> bands_;
    // What each slice's thread writes of the last picture, on a cache line
    // of its own so that the threads do not share one.
    struct alignas(64) BandResult {
        int32_t size = 0;
        int type = 0;
        int rounds = 0;          // residual rounds
        uint64_t digest = 0;     // of the coded slice frame
        double seconds = 0;      // coding time
        double cpuSeconds = 0;   // and thread CPU time
    };
    std::vector<BandResult> results_;
    RawPicture shown_;
    uint64_t digest_ = kDigestStart;
    bool ok_ = false;
};

// ---- libavcodec decoding, for the other encoders' PSNR ----

struct AvFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
    void operator()(AVFrame* p) const { av_frame_free(&p); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using AvContext = std::unique_ptr<AVCodecContext, AvFree>;
using AvFrame = std::unique_ptr<AVFrame, AvFree>;
using AvPacket = std::unique_ptr<AVPacket, AvFree>;

class AvDecoder {
public:
    AvDecoder(AVCodecID id, int lines, unsigned tag) {
        const AVCodec* codec = avcodec_find_decoder(id);
        if (!codec) return;
        ctx_.reset(avcodec_alloc_context3(codec));
        ctx_->width = kWidth;
        ctx_->height = lines;
        ctx_->codec_tag = tag;
        ctx_->thread_count = 1;
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) ctx_.reset();
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
    }
    bool ok() const { return ctx_ != nullptr; }
    // Decodes one picture into `to` from row firstLine; false when the
    // decoder gave no picture.
    bool Decode(const uint8_t* data, int size, RawPicture* to, int firstLine, int lines) {
        padded_.assign(data, data + size);
        padded_.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = padded_.data();
        packet_->size = size;
        if (avcodec_send_packet(ctx_.get(), packet_.get()) < 0) return false;
        if (avcodec_receive_frame(ctx_.get(), frame_.get()) < 0) return false;
        const uint8_t* planes[3] = {frame_->data[0], frame_->data[1], frame_->data[2]};
        const int pitches[3] = {frame_->linesize[0], frame_->linesize[1], frame_->linesize[2]};
        CopyRows(to, firstLine, lines, planes, pitches);
        av_frame_unref(frame_.get());
        return true;
    }

private:
    AvContext ctx_;
    AvFrame frame_;
    AvPacket packet_;
    std::vector<uint8_t> padded_;
};

// ---- libx264: one encoder, as many slice threads as our slices ----

class X264Picture final : public PictureCoder {
public:
    explicit X264Picture(const Case& c) : c_(c), decoder_(AV_CODEC_ID_H264, c.lines, 0) {
        x264_param_t p;
        if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) return;
        p.i_width = kWidth;
        p.i_height = c.lines;
        p.i_csp = c.chromaFormat ? X264_CSP_I422 : X264_CSP_I420;
        p.i_fps_num = static_cast<uint32_t>(kFps);
        p.i_fps_den = 1;
        p.i_threads = c.Bands();
        p.i_log_level = X264_LOG_NONE;
        p.i_keyint_max = c.inter ? X264_KEYINT_MAX_INFINITE : 1;
        p.rc.i_rc_method = X264_RC_ABR;
        const int kbit = static_cast<int>(std::lround(c.BitsPerSecond() / 1000));
        p.rc.i_bitrate = kbit;
        p.rc.i_vbv_max_bitrate = kbit;
        p.rc.i_vbv_buffer_size = static_cast<int>(std::lround(kbit * kBufferSeconds));
        if (x264_param_apply_profile(&p, c.chromaFormat ? "high422" : "high") < 0) return;
        encoder_ = x264_encoder_open(&p);
        shown_.Allocate(kWidth, c.lines, c.chromaFormat);
    }
    ~X264Picture() {
        if (encoder_) x264_encoder_close(encoder_);
    }
    bool ok() const override { return encoder_ && decoder_.ok(); }

    void Encode(const RawPicture& source) override {
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = c_.chromaFormat ? X264_CSP_I422 : X264_CSP_I420;
        in.img.i_plane = 3;
        for (int p = 0; p < 3; ++p) {
            in.img.plane[p] = const_cast<uint8_t*>(source.planes[p].data());
            in.img.i_stride[p] = source.PlaneWidth(p);
        }
        in.i_pts = pts_++;
        x264_nal_t* nals = nullptr;
        int count = 0;
        size_ = x264_encoder_encode(encoder_, &nals, &count, &in, &out_);
        data_ = size_ > 0 ? nals[0].p_payload : nullptr;  // the NALs of a frame lie back to back
    }

    void Count(const RawPicture& source, Tally* t) override {
        t->frames += 1;
        if (size_ <= 0) {
            ++t->drops;
        } else {
            t->bytes += size_;
            t->interFrames += out_.i_type == X264_TYPE_P;
            decoder_.Decode(data_, size_, &shown_, 0, c_.lines);
        }
        t->Picture(source, shown_, c_.lines);
    }

private:
    Case c_;
    AvDecoder decoder_;
    x264_t* encoder_ = nullptr;
    x264_picture_t out_{};
    int64_t pts_ = 0;
    int size_ = 0;
    const uint8_t* data_ = nullptr;
    RawPicture shown_;
};

// ---- speedhq: it has no slice threads, so four encoders code the four
// slices at once, as our slices do ----

void NoFree(void*, uint8_t*) {}

class SpeedHqPicture final : public PictureCoder {
public:
    explicit SpeedHqPicture(const Case& c) : c_(c), crew_(c.Bands()) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_SPEEDHQ);
        if (!codec) return;
        const int64_t bits = static_cast<int64_t>(c.BitsPerSecond() / c.Bands());
        for (int b = 0; b < c.Bands(); ++b) {
            AvContext ctx(avcodec_alloc_context3(codec));
            ctx->width = kWidth;
            ctx->height = kSliceLines;
            ctx->pix_fmt = c.chromaFormat ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
            ctx->time_base = AVRational{1, static_cast<int>(kFps)};
            ctx->framerate = AVRational{static_cast<int>(kFps), 1};
            // Average rate only: with a rate buffer its rate control recodes
            // every picture that the buffer cannot take, many times over.
            ctx->bit_rate = bits;
            ctx->thread_count = 1;
            if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return;
            decoders_.push_back(std::make_unique<AvDecoder>(AV_CODEC_ID_SPEEDHQ, kSliceLines, ctx->codec_tag));
            if (!decoders_.back()->ok()) return;
            encoders_.push_back(std::move(ctx));
            frames_.emplace_back(av_frame_alloc());
            packets_.emplace_back(av_packet_alloc());
        }
        ok_ = true;
        shown_.Allocate(kWidth, c.lines, c.chromaFormat);
    }
    bool ok() const override { return ok_; }

    void Encode(const RawPicture& source) override {
        crew_.Run([&](int b) {
            AVFrame* f = frames_[static_cast<size_t>(b)].get();
            f->format = c_.chromaFormat ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
            f->width = kWidth;
            f->height = kSliceLines;
            f->pts = pts_;
            // The source planes, lent without a copy.
            for (int p = 0; p < 3; ++p) {
                const int pitch = source.PlaneWidth(p);
                const int first = p ? ChromaRows(c_.chromaFormat, b * kSliceLines) : b * kSliceLines;
                const int rows = p ? ChromaRows(c_.chromaFormat, kSliceLines) : kSliceLines;
                uint8_t* at = const_cast<uint8_t*>(source.planes[p].data()) + static_cast<size_t>(first) * pitch;
                f->data[p] = at;
                f->linesize[p] = pitch;
                f->buf[p] = av_buffer_create(at, static_cast<size_t>(rows) * pitch, NoFree, nullptr,
                                             AV_BUFFER_FLAG_READONLY);
            }
            AVPacket* out = packets_[static_cast<size_t>(b)].get();
            av_packet_unref(out);
            AVCodecContext* e = encoders_[static_cast<size_t>(b)].get();
            if (avcodec_send_frame(e, f) >= 0) avcodec_receive_packet(e, out);
            av_frame_unref(f);
        });
        ++pts_;
    }

    void Count(const RawPicture& source, Tally* t) override {
        for (int b = 0; b < c_.Bands(); ++b) {
            const AVPacket* out = packets_[static_cast<size_t>(b)].get();
            t->frames += 1;
            if (out->size <= 0) {
                ++t->drops;
                continue;
            }
            t->bytes += out->size;
            decoders_[static_cast<size_t>(b)]->Decode(out->data, out->size, &shown_, b * kSliceLines, kSliceLines);
        }
        t->Picture(source, shown_, c_.lines);
    }

private:
    Case c_;
    BandCrew crew_;
    std::vector<AvContext> encoders_;
    std::vector<std::unique_ptr<AvDecoder>> decoders_;
    std::vector<AvFrame> frames_;
    std::vector<AvPacket> packets_;
    int64_t pts_ = 0;
    RawPicture shown_;
    bool ok_ = false;
};

// ---- the runs ----

// The encoder of the case being run. Google Benchmark calls a run more than
// once (to size it, then for the figures); the stream goes on across those
// calls, so the rate control settles once and keeps its state.
struct Running {
    std::string key;
    std::unique_ptr<PictureCoder> coder;
    std::unique_ptr<PictureCoder> twin;  // ours: the top slice alone, beside the picture
    int64_t next = 0;  // source pictures coded so far
};

Running& Current() {
    static Running running;
    return running;
}

template <class Coder>
void RunCoder(benchmark::State& state, const char* name, bool withPool = false) {
    static bool kernels = (PixelKernelsInit(), true);  // the PSNR meter's vector kernels
    (void)kernels;
    Running& running = Current();
    const Case c(state, withPool);
    const std::vector<RawPicture>& source = SourceFrames(c.chromaFormat, c.content);
    if (source.empty()) return state.SkipWithError("no photograph: install mate-backgrounds");
    const std::string key = std::string(name) + (c.pool ? kPoolSuffix : "") + "|" + c.Label();
    if (running.key != key) {
        running.coder.reset();  // one case's encoders at a time: ours take 88 MB a slice
        running.twin.reset();
        running.key = key;
        if constexpr (std::is_constructible_v<Coder, const Case&, bool>) {
            if (c.pool) {
                Coder here(c, true);
                for (int64_t n = 0; here.ok() && n < kWarmUpPictures; ++n)
                    here.Encode(source[static_cast<size_t>(SourceIndex(n))]);
                if (const uint64_t d = here.StreamDigest()) WarmUpStreams()[key + kJobsHereSuffix] = d;
            }
        }
        running.coder = std::make_unique<Coder>(c);
        running.twin = running.coder->TopSliceTwin();
        if (running.twin && !running.twin->ok()) running.twin.reset();
        running.next = 0;
        // Counted, not tallied: the other encoders' decoders must see the
        // whole stream from its first picture.
        Tally discarded;
        if (running.coder->ok())
            for (; running.next < kWarmUpPictures; ++running.next) {
                const RawPicture& picture = source[static_cast<size_t>(SourceIndex(running.next))];
                running.coder->Encode(picture);
                running.coder->Count(picture, &discarded);
                if (running.twin) running.twin->Encode(picture);
            }
        if (const uint64_t d = running.coder->StreamDigest()) WarmUpStreams()[key] = d;
    }
    PictureCoder& coder = *running.coder;
    if (!coder.ok()) return state.SkipWithError("encoder did not open");
    Tally tally;
    double timed = 0, cpu = 0;
    // The twin codes the same picture, before the picture on even pictures
    // and after it on odd ones, so that neither always finds the caches as
    // the other left them.
    auto twinCodes = [&](const RawPicture& picture) {
        running.twin->Encode(picture);
        const PictureCoder::SliceFigures f = running.twin->TopSlice();
        tally.aloneSeconds += f.seconds;
        tally.aloneCpuSeconds += f.cpuSeconds;
        tally.aloneQuant += f.quant;
        tally.aloneBytes += f.bytes;
        ++tally.alonePictures;
    };
    for (auto _ : state) {
        const int64_t n = running.next++;
        const RawPicture& picture = source[static_cast<size_t>(SourceIndex(n))];
        const bool twinFirst = running.twin && n % 2 == 0;
        if (twinFirst) {
            state.PauseTiming();
            twinCodes(picture);
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = ProcessCpuSeconds();
        coder.Encode(picture);
        cpu += ProcessCpuSeconds() - cpu0;
        timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        coder.Count(picture, &tally);
        if (running.twin && !twinFirst) twinCodes(picture);
        state.ResumeTiming();
    }
    tally.Report(state, name, c, timed, cpu);
}

void BM_Qvel3(benchmark::State& state) { RunCoder<QvelPicture<Gen3Coding>>(state, Gen3Coding::kName, true); }
void BM_Qvel5(benchmark::State& state) { RunCoder<QvelPicture<Gen5Coding>>(state, Gen5Coding::kName, true); }
void BM_X264(benchmark::State& state) { RunCoder<X264Picture>(state, "x264"); }
void BM_SpeedHq(benchmark::State& state) { RunCoder<SpeedHqPicture>(state, "speedhq"); }

// Rates added to the cases' own by --extra-kbps=a,b,... (units of 1,024
// bit/s, below 100,000): the same cases at targets around 20,000 and 80,000,
// so each generation's PSNR can be read at the other's coded rate
// (bench/equal_rate.py).
std::vector<int>& ExtraRates() {
    static std::vector<int> rates;
    return rates;
}

// --pictures=N: every case codes N timed pictures (not as many as its
// minimum time takes), so both generations code the same source pictures
// and their rates compare picture for picture. 0: the minimum time decides.
int& FixedPictures() {
    static int pictures = 0;
    return pictures;
}

// Takes --extra-kbps and --pictures out of the arguments; false on a
// malformed value.
bool TakeExtraRates(int* argc, char** argv) {
    constexpr const char* kFlag = "--extra-kbps=";
    constexpr const char* kPicturesFlag = "--pictures=";
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], kPicturesFlag, std::strlen(kPicturesFlag)) == 0) {
            char* end = nullptr;
            const long n = std::strtol(argv[i] + std::strlen(kPicturesFlag), &end, 10);
            if (*end || n < 0 || n > 100000) {
                std::fprintf(stderr, "codec_slice_bench: bad picture count \"%s\"\n", argv[i]);
                return false;
            }
            FixedPictures() = static_cast<int>(n);
            continue;
        }
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        const char* p = argv[i] + std::strlen(kFlag);
        while (*p) {
            char* end = nullptr;
            const long rate = std::strtol(p, &end, 10);
            if (end == p || rate <= 0 || rate >= 100000 || (*end && *end != ',')) {
                std::fprintf(stderr, "codec_slice_bench: bad rate list \"%s\"\n", argv[i]);
                return false;
            }
            ExtraRates().push_back(static_cast<int>(rate));
            p = *end ? end + 1 : end;
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return true;
}

// Case by case, every encoder of a case right after the others: a ratio
// between two encoders then compares figures taken seconds apart, not the
// minutes between the first encoder's cases and the last's, over which the
// machine's other load (and under a virtual machine the host's) changes
// what a CPU-second does.
void RegisterCases() {
    std::vector<int> rates = {3000, 20000, kSpeedHqRate};
    for (int rate : ExtraRates())
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
    struct Coder {
        const char* name;
        void (*run)(benchmark::State&);
        bool withPool;
    };
    const Coder coders[] = {{"BM_Qvel3", BM_Qvel3, true},
                            {"BM_Qvel5", BM_Qvel5, true},
                            {"BM_X264", BM_X264, false},
                            {"BM_SpeedHq", BM_SpeedHq, false}};
    for (int lines : {kSliceLines, kPictureLines})
        for (int chroma : {0, 1})
            for (int inter : {0, 1})
                for (int kbps : rates)
                    for (int content : {kSynthetic, kPhoto}) {
                        if (content == kPhoto && chroma == 0) continue;
                        for (const Coder& coder : coders) {
                            auto add = [&](std::vector<int64_t> args) {
                                benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(coder.name, coder.run);
                                b->Args(args);
                                if (coder.withPool) b->ArgNames({"lines", "422", "P", "kbps", "photo", "pool"});
                                else b->ArgNames({"lines", "422", "P", "kbps", "photo"});
                                b->UseRealTime()->Unit(benchmark::kMillisecond);
                                if (FixedPictures() > 0) b->Iterations(FixedPictures());
                            };
                            if (!coder.withPool) {
                                add({lines, chroma, inter, kbps, content});
                                continue;
                            }
                            add({lines, chroma, inter, kbps, content, 0});
                            // On the pool a slice alone would only repeat the
                            // picture's figure without the other slices.
                            if (lines == kPictureLines) add({lines, chroma, inter, kbps, content, 1});
                        }
                    }
}

// ---- the summary ----

const Figures* Find(const std::string& codec, const std::string& label) {
    const auto it = Results().find(codec + "|" + label);
    return it == Results().end() ? nullptr : &it->second;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Rate within 10 % of the target for both: their PSNRs compare at equal rate.
bool EqualRate(const Figures& a, const Figures* b, double target) {
    return b && std::abs(a.kbps / target - 1) <= 0.1 && std::abs(b->kbps / target - 1) <= 0.1;
}

void PrintCaseTable(const char* codec, const char* title) {
    const bool gen5 = std::strcmp(codec, Gen5Coding::kName) == 0;
    std::printf("\n%s beside libx264 (ultrafast, zerolatency, sliced threads) and speedhq%s, same frames\n"
                "and bitrate. rate: coded over target; core: our pictures per CPU-second over theirs; thr: our\n"
                "pictures per second over theirs on the same threads (a slice: one; a 1080p picture: four);\n"
                "dPSNR: ours minus theirs (dB). Q: our mean quantiser; rc: recode rounds per slice frame.\n\n",
                title, gen5 ? " and generation 3" : "");
    std::printf("%-26s %5s %6s %4s %5s %5s | %5s %5s %5s %6s | %5s %5s %5s %6s", "case", "rate", "PSNR", "Q", "rc",
                "drops", "x264r", "core", "thr", "dPSNR", "shqr", "core", "thr", "dPSNR");
    std::printf(gen5 ? " | %5s %5s %5s %6s\n" : "\n", "g3r", "core", "thr", "dPSNR");
    const std::string prefix = std::string(codec) + "|";
    for (const auto& [key, ours] : Results()) {
        if (key.rfind(prefix, 0) != 0) continue;
        const std::string label = key.substr(prefix.size());
        const double target = LabelTarget(label);
        const Figures none;
        auto row = [&](const char* other) {
            const Figures& o = Find(other, label) ? *Find(other, label) : none;
            std::printf(" | %5.2f %5.2f %5.2f %+6.2f", o.kbps / target, Ratio(ours.cpuFps, o.cpuFps), Ratio(ours.fps, o.fps),
                        ours.psnr - o.psnr);
        };
        std::printf("%-26s %5.2f %6.2f %4.0f %5.2f %5.0f", label.c_str(), ours.kbps / target, ours.psnr, ours.quant,
                    ours.recodes, ours.drops);
        row("x264");
        row("speedhq");
        if (gen5) row(Gen3Coding::kName);
        std::printf("\n");
    }
    std::printf("A PSNR difference compares at equal rate only where both rates are within 10%% of the target.\n");
}

// Where the slowest slice comes from: a slice that is the slowest in most
// pictures and costs the most CPU is the content's doing; a slowest slice
// that changes from picture to picture at even CPU times is the threads'.
void PrintBands(const char* codec) {
    std::printf("\nOurs, per slice of the picture (top to bottom): mean thread CPU ms (share of pictures in\n"
                "which it was the slowest by wall time) Q: its mean quantiser, r: its rate over its share;\n"
                "then the top slice alone beside the picture: thread CPU ms, Q and r.\n");
    const std::string prefix = std::string(codec) + "|";
    for (const auto& [key, ours] : Results()) {
        if (key.rfind(prefix, 0) != 0 || !IsPicture(key.substr(prefix.size()))) continue;
        std::printf("%-26s", key.substr(prefix.size()).c_str());
        for (size_t b = 0; b < ours.bandCpuMs.size(); ++b)
            std::printf(" %6.2f (%3.0f%%) Q%4.1f r%4.2f", ours.bandCpuMs[b], 100 * ours.bandSlowest[b], ours.bandQuant[b],
                        ours.bandRate[b]);
        if (ours.aloneCpuMs > 0) std::printf(" | alone %6.2f Q%4.1f r%4.2f", ours.aloneCpuMs, ours.aloneQuant, ours.aloneRate);
        std::printf("\n");
    }
}

// The pictures again with the parallel switch on and the task pool running
// (same bytes): wall times beside those without it.
void PrintPool(const char* codec) {
    const std::string poolCodec = std::string(codec) + kPoolSuffix;
    const std::string prefix = poolCodec + "|";
    bool any = false;
    for (const auto& [key, ours] : Results()) {
        if (key.rfind(prefix, 0) != 0) continue;
        if (!any)
            std::printf("\nOurs with the parallel switch on and the driver's worker share (%d a slice: residual coders,\n"
                        "reconstruction, motion, compensation, analysis and quantiser as task-pool jobs that the\n"
                        "slice thread and idle pool threads share), ms of wall time, beside the run without it;\n"
                        "budget share; process CPU ms per picture of both; bytes: the warm-up's %d pictures coded\n"
                        "the same on the pool as with the same jobs on the slice threads (the pool off).\n"
                        "%-26s %8s %8s %8s %8s %7s %7s %8s %8s %6s\n",
                        DriverWorkerCount(), kWarmUpPictures, "case", "slice", "slowest", "picture", "before",
                        "budget", "before", "cpu", "before", "bytes");
        any = true;
        const std::string label = key.substr(prefix.size());
        const Figures* plain = Find(codec, label);
        auto ms = [](double fps) { return fps > 0 ? 1e3 / fps : 0; };
        auto budget = [](double fps) { return fps > 0 ? kFps / kBudgetShare / fps : 0; };
        const auto& streams = WarmUpStreams();
        const auto withPool = streams.find(key), without = streams.find(key + kJobsHereSuffix);
        const char* bytes = withPool == streams.end() || without == streams.end() ? "-"
                            : withPool->second == without->second              ? "same"
                                                                               : "DIFFER";
        std::printf("%-26s %8.2f %8.2f %8.2f %8.2f %7.2f %7.2f %8.2f %8.2f %6s\n", label.c_str(), ours.sliceMs,
                    ours.slowestMs, ms(ours.fps), plain ? ms(plain->fps) : 0, budget(ours.fps),
                    plain ? budget(plain->fps) : 0, ms(ours.cpuFps), plain ? ms(plain->cpuFps) : 0, bytes);
    }
    if (any) PrintBands(poolCodec.c_str());
}

// Generation 3: budget, slowdown, core share of x264 and PSNR against
// x264. Generation 5: budget and PSNR above generation 3's.
void PrintGoals(const char* codec) {
    const bool gen5 = std::strcmp(codec, Gen5Coding::kName) == 0;
    if (gen5)
        std::printf("\nGoals of generation 5 for 1080p60 4:2:2 on four slice threads: budget share at most 1.00\n"
                    "(at least %.0f slices per CPU-second on each slice thread) and a PSNR above generation 3's\n"
                    "at the same rate. dPSNR here: against generation 3.\n",
                    kGoalSlicesPerCore);
    else
        std::printf("\nGoals for 1080p60 4:2:2 on four slice threads: budget share (a picture's time over 0.85 of a\n"
                    "60 fps period) at most 1.00, that is at least %.0f slices per CPU-second on each slice thread;\n"
                    "a slice in the picture within %.2fx its thread CPU time alone; per core at least %.1fx x264 at\n"
                    "a PSNR not below x264's (where both keep to the rate).\n",
                    kGoalSlicesPerCore, kGoalSliceSlowdown, kGoalShareOfX264);
    std::printf("%-26s %6s %9s %7s %7s %7s %6s %6s %6s %6s  %s\n", "case", "budget", "slices/s", "alone", "inPic",
                "sep", "slow", "top", "core", "dPSNR", "verdict");
    const std::string prefix = std::string(codec) + "|";
    for (const auto& [key, ours] : Results()) {
        if (key.rfind(prefix, 0) != 0) continue;
        const std::string label = key.substr(prefix.size());
        if (!IsPicture(label) || label.find("4:2:2") == std::string::npos || LabelKbps(label) == 3000) continue;
        const Figures* one = Find(codec, AloneLabel(label));
        const Figures* x = Find("x264", label);
        const Figures* peer = gen5 ? Find(Gen3Coding::kName, label) : x;
        const double budget = ours.fps > 0 ? kFps / kBudgetShare / ours.fps : 0;
        const double perThread = ours.sliceCpuMs > 0 ? 1e3 / ours.sliceCpuMs : 0;
        // The top slice alone, coded beside the picture.
        const double alone = ours.aloneCpuMs;
        const double slowdown = Ratio(ours.sliceCpuMs, alone);
        // The slice alone is the picture's top slice: the same rows, so this
        // ratio has no content difference in it.
        const double topSlowdown = ours.bandCpuMs.empty() ? 0 : Ratio(ours.bandCpuMs[0], alone);
        const double core = x ? Ratio(ours.cpuFps, x->cpuFps) : 0;
        const double target = LabelTarget(label);
        const bool equalRate = EqualRate(ours, peer, target);
        const double dPsnr = peer ? ours.psnr - peer->psnr : 0;
        std::string verdict;
        auto add = [&](bool ok, const char* what) {
            if (!ok) verdict += verdict.empty() ? std::string("missed: ") + what : std::string(", ") + what;
        };
        add(budget > 0 && budget <= 1.0, "budget");
        if (gen5) {
            add(peer && (!equalRate || dPsnr > 0), "PSNR");
        } else {
            add(slowdown > 0 && slowdown <= kGoalSliceSlowdown, "slowdown");
            add(core >= kGoalShareOfX264, "core");
            add(!equalRate || dPsnr >= 0, "PSNR");
        }
        if (verdict.empty()) verdict = "met";
        std::printf("%-26s %6.2f %9.1f %7.2f %7.2f %7.2f %6.2f %6.2f %6.2f %+6.2f%c %s\n", label.c_str(), budget,
                    perThread, alone, ours.sliceCpuMs, one ? one->sliceCpuMs : 0, slowdown, topSlowdown, core, dPsnr,
                    equalRate ? ' ' : '*', verdict.c_str());
    }
    std::printf("alone / inPic: a slice's thread CPU ms alone and in the picture; slow: their ratio; top: the\n"
                "picture's top slice over the slice alone. The slice alone codes the top slice's rows at its\n"
                "share of the rate on its processors, picture by picture beside the picture (in the same\n"
                "seconds); sep: the slice case run by itself (another minute, other neighbours).\n"
                "*: a rate off by more than 10%%, so the PSNRs are not at equal rate.\n");
    // A picture waits for its slowest slice; the gap between the two shows
    // what the wake-up and the uneven slices cost beside the shared cache.
    std::printf("\nOurs, ms: a slice's wall time alone; in the picture a slice's mean, the slowest slice a\n"
                "picture waits for, and the picture (wake-up and wait included).\n");
    std::printf("%-26s %8s %8s %8s %8s\n", "case", "alone", "slice", "slowest", "picture");
    for (const auto& [key, ours] : Results()) {
        if (key.rfind(prefix, 0) != 0 || !IsPicture(key.substr(prefix.size()))) continue;
        const std::string label = key.substr(prefix.size());
        std::printf("%-26s %8.2f %8.2f %8.2f %8.2f\n", label.c_str(), ours.aloneMs, ours.sliceMs, ours.slowestMs,
                    ours.fps > 0 ? 1e3 / ours.fps : 0);
    }
    PrintBands(codec);
    PrintPool(codec);
}

void PrintSummary() {
    PrintCaseTable(Gen3Coding::kName, "Generation 3");
    PrintGoals(Gen3Coding::kName);
    PrintCaseTable(Gen5Coding::kName, "Generation 5");
    PrintGoals(Gen5Coding::kName);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (!TakeExtraRates(&argc, argv)) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
