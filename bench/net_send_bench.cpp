// The send layer at full speed: packets per second through SendPack and
// SendGroup to a UDP socket on loopback with FEC off, XOR 19/1 and erasure
// 64/10; erasure parity per second beside ISA-L's ec_encode_data on the same
// groups (same coefficients, same parity), and memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <isa-l/erasure_code.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "encoder/core/log.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/net/fec.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/packet_header.h"
#include "platform/socket.h"
#include "tests/support/net_adapters.h"
#include "tests/support/scoped_profile.h"

namespace {

void QuietLog(const char*, int, void*) {}

bool Running() { return true; }

// A decoder that takes the datagrams off the socket so the kernel never drops.
class Drain {
public:
    Drain() {
        s_ = plat::SocketCreate(plat::kSocketUdp);
        plat::SocketBind(s_, plat::SocketAddress{plat::kLoopbackAddress, 0});
        plat::SocketSetOption(s_, plat::kSocketReceiveBuffer, 16 << 20);
        plat::SocketAddress a;
        plat::SocketLocalAddress(s_, a);
        port_ = a.port;
        t_ = std::thread([this] {
            uint8_t b[2048];
            while (!stop_) plat::SocketReceiveFrom(s_, b, sizeof b, nullptr, 50);
        });
    }
    ~Drain() {
        stop_ = true;
        t_.join();
        plat::SocketClose(s_);
    }
    int port_ = 0;

private:
    plat::Socket s_;
    std::atomic<bool> stop_{false};
    std::thread t_;
};

void SendLayer(benchmark::State& state) {
    const int fec = static_cast<int>(state.range(0));
    const bool group = state.range(1) != 0;
    LogSetConsoleSink(&QuietLog, nullptr);  // for the whole run: the profile logs as it closes
    ScopedTestAdapters adapters;
    ScopedProfile profile;
    Drain drain;
    profile->SetInt("UseMPUDP", 0);
    profile->SetInt("anyport", 1);
    profile->SetInt("udp_port", drain.port_);
    profile->SetInt("EnableShaping", 0);
    profile->SetInt("FEC", fec);
    profile->SetInt("IP_PackSize", 1392);
    NetPipelineInputs in;
    in.encoderRunning = &Running;
    NET_SetPipelineInputs(in);
    SetTargetBitrateInEffect(50000000);  // pacing out of the way
    NET_LayerInit();
    EnableNetworkSend = 1;
    if (!NET_LayerSetup(0, 0) || !NET_LayerOpen()) {
        state.SkipWithError("send layer did not open");
        return;
    }
    const int size = NET_GetMaxPayload();
    std::vector<uint8_t> payload(static_cast<size_t>(size), 0x5A);
    constexpr int kBatch = 640;
    std::vector<const void*> ptrs(16, payload.data());
    std::vector<int> lengths(16, size);
    uint32_t ts = 0;
    for (auto _ : state) {
        if (group) {
            for (int i = 0; i < kBatch; i += 16) SendGroup(ts++, 50, ptrs.data(), lengths.data(), 16);
        } else {
            for (int i = 0; i < kBatch; ++i) SendPack(ts++, 50, payload.data(), size);
        }
        // Throughput of the whole path: the batch has left when the ring
        // holds less than one FEC block.
        const FecConfig f = FecSettings();
        const int left = f.on ? f.data + f.parity : 1;
        while (NET_GetMainQueueCount() >= left) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["payload"] = size;
    NET_LayerClose();
    EnableNetworkSend = 0;
}
BENCHMARK(SendLayer)
    ->ArgNames({"fec", "group"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({4, 0})
    ->Args({24, 0})
    ->Args({24, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 64 data packets of the erasure payload size (with header), as records.
struct Groups {
    static constexpr int kData = 64, kParity = 10, kPacket = 8 + 1340, kRecord = kPacket + 2;
    std::vector<std::vector<uint8_t>> records;
    Groups() {
        std::mt19937 rng(7);
        records.assign(kData, std::vector<uint8_t>(kRecord));
        for (auto& r : records) {
            for (auto& b : r) b = static_cast<uint8_t>(rng());
            PutLe16(r.data(), kPacket);
        }
    }
};

void ErasureParity(benchmark::State& state) {
    Groups g;
    FecEncoder e;
    e.Init(FecLayout{kFecErasure, Groups::kData, Groups::kParity, 0});
    for (auto& r : g.records) e.Add(r.data() + 2, Groups::kPacket, 0);
    std::vector<uint8_t> out(kFecRecordBytes + 16);
    for (auto _ : state) {
        for (int j = 0; j < Groups::kParity; ++j) benchmark::DoNotOptimize(e.ParityPayload(j, out.data()));
    }
    state.SetItemsProcessed(state.iterations() * Groups::kParity);
}
BENCHMARK(ErasureParity);

void IsalErasureParity(benchmark::State& state) {
    Groups g;
    // The same code: row j holds alpha^(i x j), in ISA-L's field, which is
    // the same polynomial (0x11D).
    const GfTables& gf = Gf();
    std::vector<uint8_t> coefficients(static_cast<size_t>(Groups::kData * Groups::kParity));
    for (int j = 0; j < Groups::kParity; ++j)
        for (int i = 0; i < Groups::kData; ++i)
            coefficients[static_cast<size_t>(j * Groups::kData + i)] = gf.Power(i * j % 255);
    std::vector<uint8_t> tables(static_cast<size_t>(32 * Groups::kData * Groups::kParity));
    ec_init_tables(Groups::kData, Groups::kParity, coefficients.data(), tables.data());
    std::vector<uint8_t*> data(Groups::kData);
    for (int i = 0; i < Groups::kData; ++i) data[static_cast<size_t>(i)] = g.records[static_cast<size_t>(i)].data();
    std::vector<std::vector<uint8_t>> parity(Groups::kParity, std::vector<uint8_t>(Groups::kRecord));
    std::vector<uint8_t*> out(Groups::kParity);
    for (int j = 0; j < Groups::kParity; ++j) out[static_cast<size_t>(j)] = parity[static_cast<size_t>(j)].data();
    // Same parity as the send layer's.
    FecEncoder e;
    e.Init(FecLayout{kFecErasure, Groups::kData, Groups::kParity, 0});
    for (auto& r : g.records) e.Add(r.data() + 2, Groups::kPacket, 0);
    ec_encode_data(Groups::kRecord, Groups::kData, Groups::kParity, tables.data(), data.data(), out.data());
    std::vector<uint8_t> ours(kFecRecordBytes + 16);
    for (int j = 0; j < Groups::kParity; ++j) {
        e.ParityPayload(j, ours.data());
        if (std::memcmp(ours.data() + kFecErasureHeaderBytes, parity[static_cast<size_t>(j)].data(), Groups::kRecord)) {
            state.SkipWithError("ISA-L parity differs from the send layer's");
            return;
        }
    }
    for (auto _ : state) {
        ec_encode_data(Groups::kRecord, Groups::kData, Groups::kParity, tables.data(), data.data(), out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Groups::kParity);
}
BENCHMARK(IsalErasureParity);

void MemcpyGroup(benchmark::State& state) {
    Groups g;
    std::vector<uint8_t> out(Groups::kRecord);
    for (auto _ : state) {
        for (auto& r : g.records) std::memcpy(out.data(), r.data(), Groups::kRecord);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Groups::kData * Groups::kRecord);
}
BENCHMARK(MemcpyGroup);

}  // namespace
