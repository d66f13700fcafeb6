// One refresh of the source page's capture catalogue against Brannock
// playing the test clip (2 + D + d + 3 connections: D drivers, d devices),
// beside the same number of "get::port" requests to the same encoder in the
// same run; the requests and wall times are printed at the end. No goal: the
// refresh runs on its watch's thread, never on the GUI thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "control-program/pages/capture_catalog.h"
#include "control-program/shell/control_port_client.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clip.h"

namespace {

// Starts one encoder process on a free loopback port, times whole catalogue refreshes against it,
// then times the same number of single requests. The first benchmark leaves its request count in a
// global that the second one reads, so the registration order matters. The process starts on first
// use and is told to quit during static destruction, and the comparison is printed at exit.
struct Encoder {
    Encoder() {
        SocketsStart();
        WriteTestClip(dir.Path() + "/clip");
        port = qvtest::FreeLoopbackPort();
        // The port has to be chosen before this, as it is written into the settings, and the clip
        // and settings must both be in place before the program starts in this directory.
        dir.Write("settings.xml", "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER CaptureDriver=\"FSRC\" "
                                  "FileSource=\"clip.yuv\" video_type=\"7200576\" video_rate=\"25000\" file422=\"1\" "
                                  "PHPENCODER=\"" + std::to_string(port) + "\" EnableAutoStart=\"0\"/></root>\n");
        program = std::make_unique<qvtest::ProgramProcess>(QV_BRANNOCK_PATH, dir,
                                                           std::vector<std::string>{"-ttl", "600", "-logfile", "x.txt"});
        qvtest::AskWhenListening(port, "get::port");
        SetEncoderAddress("127.0.0.1");
        SetEncoderPort(port);
    }
    ~Encoder() {
        // The quit request must precede Wait, which would otherwise wait for a process that nobody
        // has told to end. Sockets are stopped last because the request needs them.
        ControlPortClient("quit", "127.0.0.1", port, nullptr, 0, kQuiet);
        program->Wait();
        SocketsStop();
    }
    // Declared before program, so it is destroyed after it and the directory outlives the process
    // object.
    TempDir dir;
    int port = 0;
    std::unique_ptr<qvtest::ProgramProcess> program;
};

Encoder& SharedEncoder() {
    static Encoder encoder;
    return encoder;
}

long gRequests = 0;
double gRefreshMs = 0;
double gPortMs = 0;

// Prints from its destructor, once the benchmarks are over. Nothing is printed if the refresh
// benchmark did not run, since gRequests is then still 0.
struct Report {
    ~Report() {
        if (gRequests > 0)
            std::printf("one refresh: %ld requests in %.2f ms; %ld get::port requests: %.2f ms (%.2fx)\n", gRequests,
                        gRefreshMs, gRequests, gPortMs, gPortMs > 0 ? gRefreshMs / gPortMs : 0.0);
    }
} gReport;

// Derives the count from the catalogue rather than measuring it: one driver with four devices
// gives 2 + 1 + 4 + 3 = 10.
long Requests(const CaptureCatalog& c) {
    long devices = 0;
    for (const CaptureEntry& d : c.drivers) devices += static_cast<long>(d.children.size());
    return 2 + static_cast<long>(c.drivers.size()) + devices + 3;
}

void BM_CaptureRefresh(benchmark::State& state) {
    // Called before the clock starts, so that launching the process is not counted in the refresh
    // time.
    SharedEncoder();
    long requests = 0;
    long runs = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const CaptureCatalog c = CaptureCatalog::Refresh("");
        requests = Requests(c);
        ++runs;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The library may call this function several times with growing iteration counts; plain
    // assignment leaves the figures of the last run.
    gRequests = requests;
    gRefreshMs = runs > 0 ? ms / static_cast<double>(runs) : 0;
    state.counters["requests"] = static_cast<double>(requests);
}
// The work waits on another process, which the caller's processor time would leave out, so wall
// time is used.
BENCHMARK(BM_CaptureRefresh)->UseRealTime()->MinTime(2.0);

void BM_SameCountOfPortRequests(benchmark::State& state) {
    Encoder& encoder = SharedEncoder();
    // Falls back to 12 when the refresh benchmark was filtered out and left no count.
    const long requests = gRequests > 0 ? gRequests : 12;
    char reply[300];
    long runs = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // One iteration makes as many requests as one refresh, so the two times per iteration
        // divide directly.
        for (long i = 0; i < requests; ++i)
            if (ControlPortClient("get::port", "127.0.0.1", encoder.port, reply, sizeof reply, kOnlyResult) <= 0)
                state.SkipWithError("no answer");
        ++runs;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    gPortMs = runs > 0 ? ms / static_cast<double>(runs) : 0;
    state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_SameCountOfPortRequests)->UseRealTime()->MinTime(2.0);

}  // namespace
