// The control program's client: commands per second of ControlPortClient
// against a loopback peer that answers "result=1" and closes, beside a bare
// connect-send-receive-close loop against the same peer in the same run;
// the ratio is printed at the end. Goal: at least 0.8x the bare loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "control-program/shell/control_port_client.h"
#include "platform/net.h"
#include "platform/socket.h"

namespace {

// Accept, one receive, answer, close: the least a one-request-per-connection
// server costs.
class Peer {
public:
    // Binding to port 0 lets the system choose a free port, which is read back and stored before
    // the thread starts, so Port can be used as soon as the constructor returns.
    Peer() {
        plat::SocketStartup();
        listener_ = plat::SocketCreate(plat::kSocketTcp);
        plat::SocketSetOption(listener_, plat::kSocketReuseAddress, 1);
        plat::SocketAddress local{plat::kLoopbackAddress, 0};
        plat::SocketBind(listener_, local);
        plat::SocketListen(listener_, 128);
        plat::SocketLocalAddress(listener_, local);
        port_ = local.port;
        thread_ = std::thread([this] {
            char buffer[2048];
            // An accept that gives no valid socket leads back to this test, which is how an idle
            // thread gets to see stop_.
            while (!stop_) {
                plat::Socket c = plat::SocketAccept(listener_, nullptr, 200);
                if (!c.Valid()) continue;
                if (plat::SocketReceive(c, buffer, sizeof buffer, 3000) > 0) plat::SocketSend(c, "result=1", 8, 3000);
                plat::SocketClose(c);
            }
        });
    }
    // The thread uses the listener, so it is stopped and joined before the socket is closed.
    ~Peer() {
        stop_ = true;
        thread_.join();
        plat::SocketClose(listener_);
        plat::SocketCleanup();
    }
    int Port() const { return port_; }

private:
    plat::Socket listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Built by whichever benchmark runs first and shared by both, so the client and the bare loop face
// the same server thread.
Peer& SharedPeer() {
    static Peer peer;
    return peer;
}

double gClientRate = 0;
double gBareRate = 0;

// The destructor of this static prints at program exit, when both rates are final. A rate still at
// 0, from a benchmark that was filtered out, suppresses the line.
struct RatioLine {
    ~RatioLine() {
        if (gClientRate > 0 && gBareRate > 0)
            std::printf("ControlPortClient / bare loop: %.0f / %.0f commands/s = %.2fx (goal 0.80x)\n", gClientRate,
                        gBareRate, gClientRate / gBareRate);
    }
} gRatioLine;

// 500 iterations in 0.05 s give 10000 commands per second; a zero time gives 0, which RatioLine
// treats as no result.
double Rate(benchmark::State& state, double seconds) { return seconds > 0 ? state.iterations() / seconds : 0; }

void BM_ControlPortClient(benchmark::State& state) {
    const int port = SharedPeer().Port();
    char reply[300];
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (ControlPortClient("get::port", "127.0.0.1", port, reply, sizeof reply, kOnlyResult) != 1)
            state.SkipWithError("wrong answer");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    gClientRate = Rate(state, seconds);
    state.counters["commands/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ControlPortClient)->UseRealTime()->MinTime(1.0);

void BM_BareConnectSendReceiveClose(benchmark::State& state) {
    const int port = SharedPeer().Port();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
        plat::SocketConnect(s, {plat::kLoopbackAddress, static_cast<uint16_t>(port)}, 5000);
        plat::SocketSend(s, "get::port", 9, 5000);
        char buffer[300];
        size_t got = 0;
        // Reading goes on until the peer closes, since a reply may arrive in pieces; the offset
        // appends each piece and the limit leaves the last byte of the buffer free. The whole
        // reply, "result=1", is 8 bytes, the length tested below.
        for (long n; (n = plat::SocketReceive(s, buffer + got, sizeof buffer - got - 1, 5000)) > 0;)
            got += static_cast<size_t>(n);
        plat::SocketClose(s);
        if (got != 8) state.SkipWithError("wrong answer");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    gBareRate = Rate(state, seconds);
    state.counters["commands/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareConnectSendReceiveClose)->UseRealTime()->MinTime(1.0);

}  // namespace
