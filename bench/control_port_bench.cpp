// The control port: "get::port" over 127.0.0.1 with a connection per
// request, beside a bare accept-recv-send-close loop on the same machine in
// the same run (the peer: the least any one-request-per-connection server
// costs), with the server thread's CPU time per request; and the dispatcher
// alone. Goals: at least 0.8x the bare rate, at most 0.1 ms of server CPU
// per request; menu paths over the front-panel tree at most 2x "get::port".
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "encoder/control/front_panel.h"
#include "encoder/control/php_request.h"
#include "encoder/control/php_sender.h"
#include "encoder/core/log.h"
#include "encoder/core/setting_commands.h"
#include "platform/net.h"
#include "platform/socket.h"
#include "encoder/core/profile.h"

namespace {

void Drop(const char*, int, void*) {}

// The settings profile in a fresh folder of its own for the whole run.
ProfileSection* Profile() {
    static ProfileSection* section = [] {
        static char folder[] = "/tmp/qvbench-control-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        return ProfileInit((std::string(folder) + "/").c_str(), nullptr, "KV_HD_ENCODER", 0);
    }();
    return section;
}

// CPU time of one thread of this process, nanoseconds (the scheduler's
// own figure, exact to the nanosecond).
uint64_t ThreadCpuNs(uint32_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/schedstat", tid);
    std::FILE* f = std::fopen(path, "r");
    unsigned long long ns = 0;
    if (f) {
        if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
        std::fclose(f);
    }
    return ns;
}

uint32_t CurrentTid() {
    uint32_t tid = 0;
    std::FILE* f = std::fopen("/proc/thread-self/stat", "r");
    if (f) {
        if (std::fscanf(f, "%u", &tid) != 1) tid = 0;
        std::fclose(f);
    }
    return tid;
}

std::string Ask(int port, const char* request) {
    plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
    plat::SocketConnect(s, plat::SocketAddress{plat::kLoopbackAddress, static_cast<uint16_t>(port)}, 5000);
    plat::SocketSend(s, request, std::strlen(request), 5000);
    std::string got;
    char buffer[256];
    for (long n; (n = plat::SocketReceive(s, buffer, sizeof buffer, 5000)) > 0;) got.append(buffer, n);
    plat::SocketClose(s);
    return got;
}

void BM_ControlPortGetPort(benchmark::State& state) {
    LogSetConsoleSink(&Drop, nullptr);
    plat::SocketStartup();
    CPHPSender server;
    server.ListenOnAnyPortForTest();
    server.ModuleCreate(Profile(), nullptr);
    server.ModuleStart();
    server.WaitPreparedForTest(10000);
    const int port = server.Port();
    const uint32_t tid = server.ServerThreadId();
    const uint64_t cpu0 = ThreadCpuNs(tid);
    for (auto _ : state) {
        if (Ask(port, "get::port") != "result=1770") state.SkipWithError("wrong answer");
    }
    const uint64_t cpu = ThreadCpuNs(tid) - cpu0;
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["server_cpu_us/request"] = cpu / 1000.0 / static_cast<double>(state.iterations());
    server.ModuleStopEvent();
    server.ModuleStopWait();
    plat::SocketCleanup();
}
BENCHMARK(BM_ControlPortGetPort)->UseRealTime()->MinTime(1.0);

// The peer: accept, one receive, one send, close, nothing else.
void BM_BareLoopbackAcceptLoop(benchmark::State& state) {
    plat::SocketStartup();
    plat::Socket listener = plat::SocketCreate(plat::kSocketTcp);
    plat::SocketSetOption(listener, plat::kSocketReuseAddress, 1);
    plat::SocketBind(listener, plat::SocketAddress{plat::kAnyAddress, 0});
    plat::SocketListen(listener, 128);
    plat::SocketAddress local;
    plat::SocketLocalAddress(listener, local);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> tid{0};
    std::thread serverThread([&] {
        tid = CurrentTid();
        char buffer[2048];
        while (!stop) {
            plat::Socket c = plat::SocketAccept(listener, nullptr, 200);
            if (!c.Valid()) continue;
            if (plat::SocketReceive(c, buffer, sizeof buffer, 3000) > 0) plat::SocketSend(c, "result=1770", 11, 3000);
            plat::SocketClose(c);
        }
    });
    while (!tid) std::this_thread::yield();
    const uint64_t cpu0 = ThreadCpuNs(tid);
    for (auto _ : state) {
        if (Ask(local.port, "get::port") != "result=1770") state.SkipWithError("wrong answer");
    }
    const uint64_t cpu = ThreadCpuNs(tid) - cpu0;
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["server_cpu_us/request"] = cpu / 1000.0 / static_cast<double>(state.iterations());
    stop = true;
    serverThread.join();
    plat::SocketClose(listener);
    plat::SocketCleanup();
}
BENCHMARK(BM_BareLoopbackAcceptLoop)->UseRealTime()->MinTime(1.0);

class NullSink : public ByteSink {
public:
    long Write(const void*, size_t size) override { return static_cast<long>(size); }
};

void BM_DispatchAlone(benchmark::State& state) {
    LogSetConsoleSink(&Drop, nullptr);
    Profile();
    CPHPSender server;
    NullSink sink;
    const char* requests[] = {"get::port", "get::isstreaming", "get::INFO::T-BITRATE", "abn_status"};
    const char* request = requests[state.range(0)];
    const size_t length = std::strlen(request);
    for (auto _ : state) {
        ControlReply reply;
        benchmark::DoNotOptimize(server.Dispatch(request, length, sink, false, reply));
    }
    state.SetLabel(request);
}
BENCHMARK(BM_DispatchAlone)->DenseRange(0, 3);

// Menu paths over the real front-panel tree and item texts, beside
// "get::port" (a built-in key, the peer) in the same run. Goal: at most 2x
// the time of "get::port".
void BM_DispatchMenuPath(benchmark::State& state) {
    LogSetConsoleSink(&Drop, nullptr);
    Profile();
    static const bool installed = [] {
        LcdMenuInit();
        EncInitLCD();
        return true;
    }();
    (void)installed;
    CPHPSender server;
    NullSink sink;
    const char* requests[] = {"get::port", "get::INFO::T-BITRATE", "get::NETWORK::FEC"};
    const char* request = requests[state.range(0)];
    const size_t length = std::strlen(request);
    for (auto _ : state) {
        ControlReply reply;
        benchmark::DoNotOptimize(server.Dispatch(request, length, sink, false, reply));
    }
    state.SetLabel(request);
}
BENCHMARK(BM_DispatchMenuPath)->DenseRange(0, 2);

}  // namespace
