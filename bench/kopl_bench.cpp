// KOPL at full speed: packets per second through MPUDP_MACHINE::SendPacket
// (the KOPL transport's send step) over two paths on the loopback adapters
// 127.0.0.2 and 127.0.0.3 to an acknowledging peer, beside the plain UDP
// path's send of the same IP packet size (1392 bytes) in the same run; and
// the cost of one acknowledgement in a path's receive step.
// KoplTwoPaths/0: the peer answers every datagram with its own
// acknowledgement. KoplTwoPaths/1: it answers what one receive call took
// from a path with one datagram, the newest number direct and the others
// listed, which releases the same packets and gives the same RTT samples
// and windows (only "RealRTT" sees the direct number alone).
// side_cpu_us and peer_cpu_us: processor time per packet of the sending
// side (all threads but the peer's) and of the peer, which a loaded machine
// moves less than the packet rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "encoder/core/log.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/net/kopl_machine.h"
#include "encoder/net/net_layer.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/kopl_peer.h"
#include "tests/support/net_adapters.h"
#include "tests/support/scoped_profile.h"

namespace {

constexpr int kIpPacket = 1392;
constexpr uint32_t kPeer = 0x7F00000Au;

void QuietLog(const char*, int, void*) {}

// Processor time per packet on the sending side (every thread of the
// process but the peer's) and the peer's own: unlike packets/s, these
// hardly move with the load that other work puts on the machine.
class SideCpu {
public:
    explicit SideCpu(KoplTestPeer& peer) : peer_(peer) {
        peer_.MeasureCpu();
        Restart();
    }
    void Restart() {
        process_ = ProcessSeconds();
        peer0_ = peer_.CpuSeconds();
    }
    void Report(benchmark::State& state, int64_t packets) {
        if (packets <= 0) return;
        const double peer = peer_.CpuSeconds() - peer0_;
        const double all = ProcessSeconds() - process_;
        state.counters["side_cpu_us"] = (all - peer) * 1e6 / static_cast<double>(packets);
        state.counters["peer_cpu_us"] = peer * 1e6 / static_cast<double>(packets);
    }

private:
    static double ProcessSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
    KoplTestPeer& peer_;
    double process_ = 0, peer0_ = 0;
};

// The plain IP path: one datagram of the send-layer packet per send.
void PlainUdp(benchmark::State& state) {
    KoplTestPeer peer(kPeer);  // a receiver that takes the datagrams off
    peer.SetKeepCopies(false);
    plat::Socket s = plat::SocketCreate(plat::kSocketUdp);
    plat::SocketBind(s, plat::SocketAddress{0x7F000002u, 0});
    std::vector<uint8_t> packet(kIpPacket - 28, 0x33);
    const plat::SocketAddress to = peer.Address();
    int64_t sent = 0;
    SideCpu cpu(peer);
    for (auto _ : state) sent += plat::SocketSendTo(s, packet.data(), packet.size(), to, 1000) > 0;
    cpu.Report(state, sent);
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * kIpPacket);
    // What the peer took off and acknowledged of them: its own ceiling.
    state.counters["delivered"] = static_cast<double>(peer.Count() + peer.Duplicates());
    plat::SocketClose(s);
}

void KoplTwoPaths(benchmark::State& state) {
    LogSetConsoleSink(&QuietLog, nullptr);
    ScopedTestAdapters adapters;
    ScopedProfile profile;
    profile->SetInt("anyport", 1);
    SetTargetBitrateInEffect(1000000);
    EnableNetworkSend = 1;
    KoplTestPeer peer(kPeer);
    peer.SetKeepCopies(false);
    const bool batchAcks = state.range(0) != 0;
    peer.SetBatchAcks(batchAcks);
    state.SetLabel(batchAcks ? "peer acks each receive batch with one datagram (newest direct, rest listed)"
                             : "peer acks every datagram with its own acknowledgement");
    MPUDP_MACHINE m;
    m.Configure(1, kPeer, static_cast<uint16_t>(peer.Port()), 0, false, false);
    m.SetAckTimeout(1000);
    m.SetSendTimeout(2000);
    m.SetPacketSizes(kIpPacket, 28);
    m.SetWindows(200, 200, 5);
    m.Start();
    std::vector<uint8_t> packet(kIpPacket - 33, 0x44);
    packet[3] = 253;  // the first packet is cached as the META the paths probe with
    while (m.SendPacket(packet.data(), static_cast<int>(packet.size()), 16) <= 0) {
    }
    packet[3] = 50;
    const int64_t until = MonotonicMs() + 5000;
    while (peer.Count() < 1 && MonotonicMs() < until) plat::SleepMs(1);
    int64_t sent = 0;
    SideCpu cpu(peer);
    for (auto _ : state) sent += m.SendPacket(packet.data(), static_cast<int>(packet.size()), 16) > 0;
    cpu.Report(state, sent);
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * kIpPacket);
    state.counters["delivered"] = static_cast<double>(peer.Count());
    for (int i = 0; i < 2; ++i) {
        if (MPUDP_flow* f = m.FlowAt(i)) {
            const MPUDP_flow::Report r = f->TakeReport();
            state.counters["window" + std::to_string(i)] = r.window;
            state.counters["rtt" + std::to_string(i)] = r.currentRtt;
            state.counters["inflight" + std::to_string(i)] = r.inFlight;
        }
    }
    m.Stop();
    EnableNetworkSend = 0;
}

// One 9-byte acknowledgement through a path's receive step, releasing its
// packet in the machine (threads idle: the benchmark plays the sender). The
// argument is how many acknowledgements one receive call hands over: 1 as
// one datagram at a time, 32 as the receive loop's batch.
void OneAcknowledgement(benchmark::State& state) {
    LogSetConsoleSink(&QuietLog, nullptr);
    MPUDP_MACHINE m;
    m.Configure(1, kPeer, 1770, 0, false, false);
    m.SetWindows(200, 200, 5);
    m.StartWithoutThreadsForTest();
    MPUDP_flow flow(&m, 0);
    flow.Init(0x7F000002u, "eth0", kPeer, 1770, 0);
    m.PlaceFlowForTest(0, &flow);
    std::vector<uint8_t> packet(kIpPacket - 33, 0x55);
    // The window budget: as many as the machine has in flight at most.
    constexpr int kBatch = 200;
    const int perCall = static_cast<int>(state.range(0));
    std::vector<uint8_t> acks(static_cast<size_t>(kBatch) * 9, 0);
    std::vector<plat::SocketDatagram> batch(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        acks[static_cast<size_t>(i) * 9 + 2] = 2;
        batch[static_cast<size_t>(i)] = plat::SocketDatagram{acks.data() + i * 9, 9, 9, plat::SocketAddress{kPeer, 1770}};
    }
    uint16_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The acknowledgements of the last round shrank the window: each
        // round hands on the whole batch.
        flow.SetWindows(5, kBatch, 1000, 1000, 2000, 0);
        uint16_t s = next;
        for (int i = 0; i < kBatch; ++i) {
            flow.SetStateForTest(MPUDP_flow::kReady);
            if (m.QueuePacket(packet.data(), static_cast<int>(packet.size())) <= 0 || !m.HandOffForTest()) {
                state.SkipWithError("a packet was not handed to the path");
                return;
            }
            acks[static_cast<size_t>(i) * 9] = static_cast<uint8_t>(s);
            acks[static_cast<size_t>(i) * 9 + 1] = static_cast<uint8_t>(s >> 8);
            s = KoplNextSequence(s);
        }
        next = s;
        state.ResumeTiming();
        for (int i = 0; i < kBatch; i += perCall) {
            if (perCall == 1) {
                flow.HandleDatagram(acks.data() + i * 9, 9, plat::SocketAddress{kPeer, 1770});
            } else {
                flow.HandleDatagrams(batch.data() + i, std::min(perCall, kBatch - i));
            }
        }
        if (m.AwaitingCount() != 0) {
            state.SkipWithError("an acknowledgement released nothing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    m.PlaceFlowForTest(0, nullptr);
}

}  // namespace

BENCHMARK(PlainUdp)->UseRealTime()->MinTime(2.0);
BENCHMARK(KoplTwoPaths)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(OneAcknowledgement)->Arg(1)->Arg(32);
