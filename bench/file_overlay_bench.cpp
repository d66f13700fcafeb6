// FileOverlay and file source: handing out a prepared 1920 x 1080 overlay
// beside a mutex lock/unlock pair (goal: at most 4x); preparing a 1080p
// 4:2:2 overlay from a PNG picture beside the scaling alone (goal: at most
// 1.5x); one file-source step delivering a 1080p60 frame with 16 sound
// channels beside a memcpy of one 12-bit 4:2:2 picture (goal: under 1/10,
// as the frame is lent, not copied).
#include <benchmark/benchmark.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/bench_support.h"
#include "encoder/capture/file_source.h"
#include "encoder/core/profile.h"
#include "encoder/output/file_overlay.h"
#include "encoder/output/overlay_loader.h"
#include "encoder/video/planar_scale.h"
#include "encoder/video/video_frame.h"

namespace {

// The folder is made once per process: the static initialiser runs on the first call and later
// calls return the same path, so a file written by one benchmark can be opened by name from
// another. create_directories accepts a folder that already exists.
std::string ScratchFolder() {
    static const std::string folder = [] {
        auto p = std::filesystem::temp_directory_path() / ("qv-bench-overlay-" + std::to_string(std::rand()));
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return folder;
}

// The file name holds only the width, so a second call with the same width overwrites the first
// picture. BM_FileOverlayPrepareFromPng spells out the name for width 1280 itself and depends on
// this rule.
std::string WritePng(unsigned width, unsigned height) {
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    // The product repeats every 256 bytes and the quotient shifts the pattern by one every 4096:
    // byte 3 is 21, byte 4096 is 0 + 1 = 1. The alpha bytes vary like the colours, so the overlay
    // has many opacities.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 7 + i / 4096);
    unsigned char* out = nullptr;
    size_t size = 0;
    lodepng_encode32(&out, &size, rgba.data(), width, height);
    const std::string path = ScratchFolder() + "/overlay_" + std::to_string(width) + ".png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    // lodepng allocates its output with malloc by default, so it is released with free and not
    // delete.
    std::free(out);
    return path;
}

VideoFormat Hd422() {
    VideoFormat f;
    f.width = 1920;
    f.height = 1080;
    f.sampling = 1;
    f.bits = 8;
    f.mode = 0;
    f.rate = 60000;
    f.space = 1;
    return f;
}

// One module serves all callers, and each call creates it anew with the given file. TaskStep is
// called directly, so the loading step has run on the calling thread before a benchmark asks for
// an overlay.
FileOverlayModule& LoadedModule(const std::string& png) {
    static FileOverlayModule module;
    module.ModuleCreate(nullptr, nullptr);
    module.SetFile(png.c_str(), 1);
    module.TaskStep();
    return module;
}

void BM_FileOverlayGetRelease(benchmark::State& state) {
    qvbench::Pool pool(4);
    FileOverlayModule& m = LoadedModule(WritePng(1920, 1080));
    const VideoFormat f = Hd422();
    // One preparation before the loop keeps the first, costly one out of the timing; the loop then
    // asks for the same format again.
    m.ReleaseItem(m.Prepare(f));
    for (auto _ : state) {
        PreparedOverlay* o = m.Prepare(f);
        benchmark::DoNotOptimize(o);
        m.ReleaseItem(o);
    }
}
BENCHMARK(BM_FileOverlayGetRelease);

void BM_Peer_MutexLockUnlock(benchmark::State& state) {
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        benchmark::ClobberMemory();
        m.unlock();
    }
}
BENCHMARK(BM_Peer_MutexLockUnlock);

void BM_FileOverlayPrepareFromPng(benchmark::State& state) {
    qvbench::Pool pool(4);
    FileOverlayModule& m = LoadedModule(WritePng(1280, 720));
    // This must stay the path that WritePng builds for width 1280.
    const std::string png = ScratchFolder() + "/overlay_1280.png";
    const VideoFormat f = Hd422();
    for (auto _ : state) {
        state.PauseTiming();
        // The file is set and loaded again in each pass with the clock stopped, so that the timed
        // Prepare starts from a newly loaded picture and not from the overlay of the pass before.
        m.SetFile(png.c_str(), 1);
        m.TaskStep();  // decoding runs on the worker, never on a frame path
        state.ResumeTiming();
        PreparedOverlay* o = m.Prepare(f);
        benchmark::DoNotOptimize(o);
        m.ReleaseItem(o);
    }
    state.SetLabel("ms per preparation: time / 1e6");
}
BENCHMARK(BM_FileOverlayPrepareFromPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_ScalePlanarFrameAlone(benchmark::State& state) {
    qvbench::Pool pool(4);
    FrameBuffer image, target;
    LoadImageFile(WritePng(1280, 720).c_str(), image, 0);
    // The target copies the picture's own format and changes only the size, 1.5 times in each
    // direction, so no format conversion is mixed into the reference.
    VideoFormat t = image.format;
    t.width = 1920;
    t.height = 1080;
    target.Realloc(t, false);
    for (auto _ : state) benchmark::DoNotOptimize(ScalePlanarFrame(image, target, 0));
    image.planes.Free();
    target.planes.Free();
}
BENCHMARK(BM_Peer_ScalePlanarFrameAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sink that takes every frame and gives the lent views back at once.
struct CountingSink : CaptureFrameSink, CaptureSoundSink {
    // A single frame is enough because QueueFrame releases its lent views before returning, so the
    // next GetFrameBuffer can hand out the same one.
    VideoFrame frame;
    int OnVideoFrame(double, const FrameBuffer*, const FrameBuffer*) override { return 0; }
    int OnCaptionData(double, const uint8_t*) override { return 0; }
    VideoFrame* GetFrameBuffer() override { return &frame; }
    void QueueFrame(VideoFrame* f) override { f->ReleaseExternal(); }
    int GetBlockCount() override { return 4; }
    int LimitBlockCount(int count) override { return count; }
    int GetQueueLength() override { return 0; }
    void ReclaimQueuedFrames() override {}
    bool IsStreaming() override { return true; }
    bool RestartOnSyncLoss() override { return true; }
    bool AllowsFormatChange() override { return false; }
    void ShowPanelText(const char*) override {}
    // The return value is the byte count of the whole delivery, two bytes per sample: 16 channels
    // of 800 samples give 25,600.
    int OnAudioData(double, const int16_t*, int channels, int count) override { return channels * count * 2; }
};

// SetClockForTest takes plain functions, so the simulated time is a global that the benchmark loop
// moves on. NoSleep returns at once, so a requested wait costs no real time.
double g_clock = 0;
double BenchClock() { return g_clock; }
void NoSleep(int) {}

void BM_FileSourceStep1080p60(benchmark::State& state) {
    qvbench::Pool pool(4);
    const std::string folder = ScratchFolder();
    const std::string clip = folder + "/clip.png";
    // The library may call this function several times while it looks for an iteration count;
    // without overwrite_existing the second copy would throw because the clip is already there.
    std::filesystem::copy_file(WritePng(1920, 1080), clip, std::filesystem::copy_options::overwrite_existing);
    ProfileSection* s = ProfileInit((folder + "/").c_str(), nullptr, "KV_HD_ENCODER", 0);
    s->SetString("FileSource", clip.c_str());
    s->SetInt("video_type", 19201080);
    s->SetInt("video_rate", 60000);
    s->SetInt("FileAudioChannels", 16);
    FileSourceDriver driver;
    driver.Probe(s);
    auto* d = static_cast<FileSourceDevice*>(driver.GetDevice(0));
    d->SetClockForTest(BenchClock, NoSleep);
    d->OpenDevice(-1);
    CountingSink sink;
    d->SetSinkForTest(CaptureSink{&sink, &sink, nullptr});
    d->TaskInit();
    int64_t n = 0;
    for (auto _ : state) {
        // The clock moves one 60 Hz period before each step: the first step sees 1/60 s, the
        // sixtieth 1.0 s. A clock that stood still would give the source no reason to deliver the
        // next frame.
        g_clock = ++n / 60.0;
        d->TaskStep();
    }
    d->CloseDevice();
    driver.Shutdown();
    ProfileClose();
}
BENCHMARK(BM_FileSourceStep1080p60);

void BM_Peer_Memcpy12Bit422Picture(benchmark::State& state) {
    // 4:2:2 has two samples per pixel on average and a 12-bit sample fills two bytes, so the copy
    // is 8,294,400 bytes.
    const size_t bytes = 1920u * 1080u * 2u * 2u;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Peer_Memcpy12Bit422Picture);

}  // namespace
