// NDI output's costs: 1080p UYVY pictures from CNdiVideo through the loopback
// runtime into a receive device (the frame-sync sees each new picture),
// beside plain loopback TCP carrying the same bytes (goal: at most 1.3x the
// TCP time); and the video monitor's conversion of a 1080p 10-bit 4:2:2
// picture (V210) to the P216 the NDI output sends (goal: under a quarter of a
// 60 fps period, 4.17 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encoder/capture/ndi_library.h"
#include "encoder/output/ndi_output.h"
#include "encoder/video/frame_buffer.h"
#include "encoder/video/video_frame.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr size_t kBytes = static_cast<size_t>(kW) * kH * 2;

bool LoadRuntime() {
    static const bool ok = [] {
        setenv("QV_NDI_LOOPBACK_DIR", ("/tmp/qvndi-bench-" + std::to_string(plat::CurrentProcessId())).c_str(), 1);
        NdiLibSetLoopbackPathForTest((plat::ProgramFolder() + "/../bin/" + kNdiLoopbackName).c_str());
        return NdiLibLoad();
    }();
    return ok;
}

// Sends a picture through the sender and waits until the receiver's frame
// sync holds it (the time stamp tells the pictures apart).
void BM_NdiSendReceive1080p(benchmark::State& state) {
    if (!LoadRuntime()) {
        state.SkipWithError("no NDI runtime");
        return;
    }
    VideoFormat f;
    f.width = kW;
    f.height = kH;
    f.rate = 60000;
    f.sampling = 1;
    std::unique_ptr<CNdiVideo> video(CreateNdiVideoOutput());
    if (!video || video->OpenOutput(f, f, 0) != 0) {
        state.SkipWithError("output did not open");
        return;
    }
    NDIlib_recv_create_v3_t rs{};
    rs.source_to_connect_to = *NdiFn().send_get_source_name(video->Sender());
    NDIlib_recv_instance_t recv = NdiFn().recv_create_v3(&rs);
    NDIlib_framesync_instance_t sync = NdiFn().framesync_create(recv);
    while (NdiFn().send_get_no_connections(video->Sender(), 100) < 1) {
    }
    std::vector<uint8_t> picture(kBytes, 0x80);
    NDIlib_video_frame_v2_t v{};
    v.xres = kW;
    v.yres = kH;
    v.FourCC = NdiFourcc("UYVY");
    v.frame_rate_N = 60000;
    v.frame_rate_D = 1000;
    v.frame_format_type = NDIlib_frame_format_type_progressive;
    v.p_data = picture.data();
    v.line_stride_in_bytes = kW * 2;
    int64_t stamp = 0;
    for (auto _ : state) {
        v.timestamp = ++stamp;
        NdiFn().send_send_video_async_v2(video->Sender(), &v);
        for (;;) {
            NDIlib_video_frame_v2_t got{};
            NdiFn().framesync_capture_video(sync, &got, NDIlib_frame_format_type_progressive);
            const bool arrived = got.p_data && got.timestamp == stamp;
            NdiFn().framesync_free_video(sync, &got);
            if (arrived) break;
            std::this_thread::yield();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    NdiFn().framesync_destroy(sync);
    NdiFn().recv_destroy(recv);
}
BENCHMARK(BM_NdiSendReceive1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer: the same bytes over one loopback TCP connection.
void BM_PlainTcp1080p(benchmark::State& state) {
    plat::Socket l = plat::SocketCreate(plat::kSocketTcp);
    plat::SocketAddress a{plat::kLoopbackAddress, 0};
    plat::SocketBind(l, a);
    plat::SocketListen(l, 1);
    plat::SocketLocalAddress(l, a);
    plat::Socket c = plat::SocketCreate(plat::kSocketTcp);
    plat::SocketConnect(c, a, 1000);
    plat::Socket s = plat::SocketAccept(l, nullptr, 1000);
    std::vector<uint8_t> out(kBytes, 0x80), in(kBytes);
    std::thread reader([&] {
        for (;;) {
            size_t got = 0;
            while (got < kBytes) {
                const long n = plat::SocketReceive(s, in.data() + got, kBytes - got, plat::kSocketWaitForever);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            plat::SocketSend(s, "k", 1, 1000);
        }
    });
    for (auto _ : state) {
        plat::SocketSendAll(c, out.data(), kBytes, 5000);
        char ack;
        plat::SocketReceive(c, &ack, 1, 5000);
    }
    plat::SocketShutdown(c, plat::kShutdownBoth);
    reader.join();
    plat::SocketClose(c);
    plat::SocketClose(s);
    plat::SocketClose(l);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainTcp1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

// The monitor's conversion of a 10-bit 4:2:2 1080p picture as a capture
// card delivers it (V210) to the P216 the NDI output sends.
void BM_MonitorConvertToP216(benchmark::State& state) {
    VideoFormat f;
    f.width = kW;
    f.height = kH;
    f.bits = 10;
    f.sampling = 1;
    f.rate = 60000;
    FrameBuffer in, out;
    in.Reset();
    out.Reset();
    if (!in.AllocPacked(f, fourcc::V210) || !out.AllocPacked(f, fourcc::P216)) {
        state.SkipWithError("allocation");
        return;
    }
    // Mid-grey with a ramp, so that every sample is a real one.
    for (uint32_t y = 0; y < f.height; ++y) {
        uint8_t* line = in.Plane0Line(y);
        for (uint64_t i = 0; i < in.planes.lineBytes; ++i) line[i] = static_cast<uint8_t>(i * 7 + y);
    }
    if (!in.ConvertTo(out)) {
        state.SkipWithError("V210 -> P216 refused");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(in.ConvertTo(out));
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    in.planes.Free();
    out.planes.Free();
}
BENCHMARK(BM_MonitorConvertToP216)->Unit(benchmark::kMillisecond);

}  // namespace
