// The whole encoder from the capture sink to the socket, 1920 x 1080 4:2:2
// from a fake source that fills the sink's blocks in place:
// - BM_EncoderThread: pictures through the encoder thread, the driver and the
//   send layer to a loopback socket nobody reads, at 20,000 kbit/s, beside
//   BM_DriverAlone: the same pictures through the driver alone (its packets
//   discarded). Goal: the encoder thread at most 1.2x the driver's time. The
//   thread's time runs from a picture queued to its block back in the free
//   list; the fake source's fill of the block (a copy the capture thread
//   makes while the picture before is coded) is timed apart (fill_ms). The
//   driver alone sees the blocks of an open encoder in circulation: it plans
//   its search and its recode rounds by how full the input queue is, and
//   with no blocks at all it takes the queue for full and codes with the
//   least search and one round.
// - BM_ConvertStriped: ConvertInputFrame of a UYVY picture (stripes on the
//   task pool) beside BM_ConvertOneStripe (the whole picture as one stripe on
//   one thread). Goal: under 1/4 of a 60 fps period (4.17 ms).
// - BM_Delay1080p60: 600 pictures at 60 per second; from a picture queued by
//   the sink to its last packet in the send ring (goal: median and 99th
//   percentile under 0.85 of the period, 14.2 ms) and to its last packet on
//   the socket, pacing included (goal: under two periods, 33.3 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/capture/capture_sink.h"
#include "encoder/codec/common/generation.h"
#include "encoder/core/profile.h"
#include "encoder/core/smp.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/encoder_control.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/pipeline/send_port.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/video/image_converter.h"
#include "platform/socket.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/codec/raw_frame.h"
#include "tests/support/fake_capture.h"
#include "tests/support/net_adapters.h"
#include "tests/support/scoped_profile.h"

namespace {

constexpr int kPictures = 8;
using Clock = std::chrono::steady_clock;

VideoFormat Hd(uint32_t sampling, int rate) {
    VideoFormat f;
    f.width = 1920;
    f.height = 1080;
    f.sampling = sampling;
    f.rate = rate;
    f.space = 1;
    return f;
}

std::vector<qvtest::RawPicture> Sequence() {
    std::vector<qvtest::RawPicture> s;
    for (int i = 0; i < kPictures; ++i) s.push_back(qvtest::SyntheticPicture(1920, 1080, 1, i, 2, 1, 2));
    return s;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// A loopback receiver for the delay: the arrival time of each picture's last
// packet by time stamp.
class ArrivalClock {
public:
    ArrivalClock() {
        socket_ = plat::SocketCreate(plat::kSocketUdp);
        plat::SocketBind(socket_, plat::SocketAddress{plat::kLoopbackAddress, 0});
        plat::SocketSetOption(socket_, plat::kSocketReceiveBuffer, 16 << 20);
        plat::SocketAddress a;
        plat::SocketLocalAddress(socket_, a);
        port_ = a.port;
        thread_ = std::thread([this] {
            std::vector<uint8_t> b(65536);
            while (!stop_.load()) {
                const long n = plat::SocketReceiveFrom(socket_, b.data(), b.size(), nullptr, 50);
                if (n < 8 || b[3] < 50 || b[3] > 107) continue;
                const uint32_t ts = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
                std::lock_guard<std::mutex> g(lock_);
                last_[ts] = Clock::now();
            }
        });
    }
    ~ArrivalClock() {
        stop_ = true;
        thread_.join();
        plat::SocketClose(socket_);
    }
    int Port() const { return port_; }
    std::map<uint32_t, Clock::time_point> Last() {
        std::lock_guard<std::mutex> g(lock_);
        return last_;
    }

private:
    plat::Socket socket_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<uint32_t, Clock::time_point> last_;
    std::thread thread_;
};

// The encoder opened as a restart opens it, on the fake source.
struct Encoder {
    ScopedTestAdapters adapters;
    ScopedProfile profile;
    FakeCaptureDevice* source = nullptr;
    bool ok = false;

    Encoder(int port, int rate, int kbps) {
        static bool once = [] {
            PixelKernelsInit();
            RegisterBuildCodec(&qvel3::GenerationDescriptor());
            ApplyCodecGeneration();
            return NET_LayerInit() == 0;
        }();
        source = &TestCaptureSource();
        source->inPlace = 1;
        source->Detect(kCaptureValid, 1920, 1080, rate, 1, 8);
        profile->SetString("CaptureDriver", "FAKE");
        profile->SetInt("UseMPUDP", 0);
        profile->SetInt("Multiplex", 2);
        profile->SetString("DecoderIP", "127.0.0.1");
        profile->SetInt("udp_port", port);
        profile->SetInt("video_bits", 8);
        profile->SetInt("ColorSpace", 1);
        profile->SetInt("AudioCodec", 3);
        SetTargetBitrateInEffect(kbps);
        SetEncoderBufferTimeForTest(0.5);
        OfflineFlag = 0;
        EnableNetworkSend = 1;
        Encoder_Init();
        ok = once && NET_LayerSetup(0, 0) && NET_LayerOpen() && CaptureOpen() == 1 && CaptureUpdateResolution() == 0;
        PacketPayloadSize = NET_GetMaxPayload();
        ok = ok && Encoder_Open() == 0 && CaptureStart() == 1 && source->sink;
        if (ok) {
            NET_UpdateMetaPacket();
            Encoder_Start();
        }
    }
    ~Encoder() {
        CaptureStop();
        Encoder_Close();
        NET_LayerClose();
        CaptureClose();
        OfflineFlag = 1;
        EnableNetworkSend = 0;
    }
    // One picture into a block of the sink, filled in place.
    bool Queue(const qvtest::RawPicture& raw, double time) {
        while (FreeBlockCount() == 0) std::this_thread::yield();
        VideoFrame* f = source->sink->frames->GetFrameBuffer();
        if (!f) return false;
        if (!f->frameViews[0].buffer.planes.Owns() && !f->Alloc(Hd(1, 60000), fourcc::PLAN, false)) return false;
        qvtest::CopyRawToFrame(raw, f);
        f->time = time;
        f->state = kFrameReady;
        source->sink->frames->QueueFrame(f);
        return true;
    }
};

std::atomic<int> coded{0};
void CountCoded(uint32_t, void*) { coded.fetch_add(1); }

void BM_EncoderThread(benchmark::State& state) {
    plat::Socket sink = plat::SocketCreate(plat::kSocketUdp);
    plat::SocketBind(sink, plat::SocketAddress{plat::kLoopbackAddress, 0});
    plat::SocketAddress a;
    plat::SocketLocalAddress(sink, a);
    Encoder e(a.port, 60000, 20000);
    if (!e.ok) {
        state.SkipWithError("open failed");
        return;
    }
    SetEncodedPictureHookForTest(&CountCoded, nullptr);
    const auto frames = Sequence();
    int n = 0;
    double fillMs = 0;
    for (auto _ : state) {
        const int before = coded.load();
        const auto start = Clock::now();
        e.Queue(frames[static_cast<size_t>(n % kPictures)], 1000.0 + n / 60.0);
        const auto queued = Clock::now();
        ++n;
        // MinReady is 1 with PCM sound: the picture is coded at once.
        while (coded.load() == before && GetQueueLength() >= MinReady()) std::this_thread::yield();
        while (GetQueueLength() >= MinReady()) std::this_thread::yield();
        fillMs += std::chrono::duration<double, std::milli>(queued - start).count();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - queued).count());
    }
    SetEncodedPictureHookForTest(nullptr, nullptr);
    state.counters["fill_ms"] = n ? fillMs / n : 0;
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    plat::SocketClose(sink);
}

int Discard(uint32_t, uint8_t, const void*, int) { return 1; }
int DiscardGroup(uint32_t, uint8_t, const void* const*, const int*, int count) { return count; }
void DiscardMeta(uint32_t) {}
int Zero() { return 0; }
bool Yes() { return true; }
bool No() { return false; }
void Nothing(int) {}
int Rate() { return 20000; }
const VideoSendPort kDiscard = {&Discard, &DiscardGroup, &DiscardMeta, &Zero, &Zero, &Yes, &Nothing, &No, &Rate, &Rate};

void BM_DriverAlone(benchmark::State& state) {
    static bool ready = [] {
        PixelKernelsInit();
        RegisterBuildCodec(&qvel3::GenerationDescriptor());
        ApplyCodecGeneration();
        return TheVideoEncoder().Init() == 0;
    }();
    if (!ready) {
        state.SkipWithError("driver init failed");
        return;
    }
    ScopedProfile profile;
    SetSendPortForTest(&kDiscard);
    SetTargetBitrateInEffect(20000);
    SetEncoderBufferTimeForTest(0.5);
    PacketPayloadSize = 1356;
    OfflineFlag = 0;
    VideoEncoder& v = TheVideoEncoder();
    if (v.Open(Hd(1, 60000), 8, 0) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    ProcBlockPoolInit();
    ProcBlockPoolOpen(PoolBlocksFor(60.0, GetEncoderBufferTime(), MinReady()));
    std::vector<std::unique_ptr<VideoFrame>> frames;
    for (const auto& raw : Sequence()) {
        frames.push_back(std::make_unique<VideoFrame>());
        frames.back()->Alloc(Hd(1, 60000), fourcc::PLAN, false);
        qvtest::CopyRawToFrame(raw, frames.back().get());
        frames.back()->state = kFrameReady;
    }
    int n = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        v.EncodeFrame(ts, frames[static_cast<size_t>(n % kPictures)].get(), 0);
        v.SendFrame(ts);
        ts += 16;
        ++n;
    }
    ProcBlockPoolClose();
    v.Close();
    SetSendPortForTest(nullptr);
    OfflineFlag = 1;
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// A UYVY picture and the conversion frames of a 1080p 4:2:0 process format.
struct ConvertSetup {
    VideoFrame input;
    bool ok = false;
    ConvertSetup() {
        static bool once = [] {
            PixelKernelsInit();
            return true;
        }();
        (void)once;
        VideoFormat uyvy = Hd(1, 60000);
        ok = input.frameViews[0].buffer.AllocPacked(uyvy, fourcc::UYVY);
        if (!ok) return;
        uint8_t* p = input.frameViews[0].buffer.planes.plane0;
        for (uint64_t i = 0; i < input.frameViews[0].buffer.planes.size; ++i) p[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
        input.state = kFrameReady;
        Formats().process = Hd(0, 60000);
        ok = AllocConversionFrames(Formats().process);
        if (!EncoderImageConverter().Lut) EncoderImageConverter().CreateColourLut();
    }
    ~ConvertSetup() { FreeConversionFrames(); }
};

void BM_ConvertStriped(benchmark::State& state) {
    ConvertSetup s;
    if (!s.ok) {
        state.SkipWithError("allocation failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ConvertInputFrame(&s.input));
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ConvertOneStripe(benchmark::State& state) {
    ConvertSetup s;
    if (!s.ok) {
        state.SkipWithError("allocation failed");
        return;
    }
    FrameBuffer* out = &Control().conversion[0].frameViews[0].buffer;
    for (auto _ : state)
        benchmark::DoNotOptimize(EncoderImageConverter().ConvertRows(out, 0, 1080, &s.input.frameViews[0].buffer));
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

struct Delays {
    std::mutex lock;
    std::map<uint32_t, Clock::time_point> sent;
};
Delays delays;
void NoteSent(uint32_t ts, void*) {
    std::lock_guard<std::mutex> g(delays.lock);
    delays.sent[ts] = Clock::now();
}

void BM_Delay1080p60(benchmark::State& state) {
    ArrivalClock arrivals;
    Encoder e(arrivals.Port(), 60000, 20000);
    if (!e.ok) {
        state.SkipWithError("open failed");
        return;
    }
    const auto frames = Sequence();
    std::map<uint32_t, Clock::time_point> queued;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(delays.lock);
            delays.sent.clear();
        }
        SetEncodedPictureHookForTest(&NoteSent, nullptr);
        const auto start = Clock::now();
        std::vector<Clock::time_point> at;
        for (int i = 0; i < 600; ++i) {
            const auto due = start + std::chrono::microseconds(16667 * i);
            while (Clock::now() < due) std::this_thread::yield();
            at.push_back(Clock::now());
            e.Queue(frames[static_cast<size_t>(i % kPictures)], 2000.0 + i / 60.0);
        }
        while (GetQueueLength() >= MinReady()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last packets leave the pacer
        SetEncodedPictureHookForTest(nullptr, nullptr);
        std::vector<double> toRing, toSocket;
        const auto last = arrivals.Last();
        std::lock_guard<std::mutex> g(delays.lock);
        for (const auto& [ts, sentAt] : delays.sent) {
            // Time stamps count from the stream start: picture i has ts ~ i x 16.67 ms.
            const int i = static_cast<int>(std::lround(ts / (1000.0 / 60.0)));
            if (i < 0 || i >= static_cast<int>(at.size())) continue;
            toRing.push_back(std::chrono::duration<double, std::milli>(sentAt - at[static_cast<size_t>(i)]).count());
            const auto it = last.find(ts);
            if (it != last.end())
                toSocket.push_back(std::chrono::duration<double, std::milli>(it->second - at[static_cast<size_t>(i)]).count());
        }
        state.counters["ring_median_ms"] = Percentile(toRing, 0.5);
        state.counters["ring_p99_ms"] = Percentile(toRing, 0.99);
        state.counters["socket_median_ms"] = Percentile(toSocket, 0.5);
        state.counters["socket_p99_ms"] = Percentile(toSocket, 0.99);
        state.counters["pictures_coded"] = static_cast<double>(toRing.size());
    }
}

}  // namespace

// Wall time: the driver's own thread mostly waits for its slice threads.
BENCHMARK(BM_DriverAlone)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_EncoderThread)->Unit(benchmark::kMillisecond)->MinTime(2)->UseManualTime();
BENCHMARK(BM_ConvertStriped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOneStripe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delay1080p60)->Unit(benchmark::kMillisecond)->Iterations(1);
