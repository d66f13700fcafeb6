// Acknowledgements, echo requests and pull requests arrive on every KOPL
// path's socket from the network. Feeds datagrams of 0 to 2047 bytes to a
// path's receive step while packets are in flight; each input is split into
// datagrams by a 2-byte length in front of each (its top bit: from another
// sender), taken one by one or, as the receive loop reads them, in batches.
// Whatever arrives, the machine's buffers stay accounted for: each is free,
// queued or awaited.
#include <cstdint>
#include <cstring>

#include "encoder/net/kopl_machine.h"

namespace {

constexpr uint32_t kPeer = 0x7F00000Au;

void DropRequest(const uint8_t*, int, uint32_t, uint16_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // One machine and path, made once; each input configures and starts
    // them afresh (the pool refilled, nothing in flight).
    struct Rig {
        MPUDP_MACHINE m;
        MPUDP_flow flow{&m, 0};
    };
    static Rig* rig = new Rig;
    MPUDP_MACHINE& m = rig->m;
    MPUDP_flow& flow = rig->flow;
    m.PlaceFlowForTest(0, nullptr);
    m.Configure(1, kPeer, 1770, 0, data[0] & 1, false);
    m.SetWindows(200, 200, 5);
    m.SetRequestHandler(&DropRequest);
    m.StartWithoutThreadsForTest();
    flow.Init(0x7F000002u, "eth0", kPeer, 1770, 0);
    flow.SetWindows(5, 40, 200, 1000, 2000, 0);
    m.PlaceFlowForTest(0, &flow);
    uint8_t packet[100] = {};
    packet[3] = 50;
    for (int i = 0; i < 30; ++i) {
        m.QueuePacket(packet, sizeof packet);
        flow.SetStateForTest(MPUDP_flow::kReady);
        m.HandOffForTest();
    }
    flow.SetStateForTest((data[0] >> 1) & 1 ? MPUDP_flow::kEcho : MPUDP_flow::kReady);
    const bool forged = (data[0] >> 2) & 1;
    const bool batched = (data[0] >> 3) & 1;
    constexpr int kBatch = 32;
    static uint8_t (*datagrams)[kKoplReceiveBytes] = new uint8_t[kBatch][kKoplReceiveBytes];
    plat::SocketDatagram batch[kBatch];
    int pending = 0;
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t want = static_cast<size_t>(data[at] | data[at + 1] << 8) % (kKoplReceiveBytes + 1);
        const bool other = forged != ((data[at + 1] >> 7) & 1);
        at += 2;
        const size_t n = want < size - at ? want : size - at;
        if (n) std::memcpy(datagrams[pending], data + at, n);
        const plat::SocketAddress from{other ? 0x7F000063u : kPeer, 9};
        at += n;
        if (!batched) {
            flow.HandleDatagram(datagrams[pending], static_cast<int>(n), from);
            continue;
        }
        batch[pending].data = datagrams[pending];
        batch[pending].length = n;
        batch[pending].peer = from;
        if (++pending == kBatch) {
            flow.HandleDatagrams(batch, pending);
            pending = 0;
        }
    }
    if (pending) flow.HandleDatagrams(batch, pending);
    const int accounted = m.FreeBuffers() + m.AwaitingCount() + m.SendQueueCount();
    if (accounted != MPUDP_MACHINE::kBuffers || m.AwaitingCount() > 30) __builtin_trap();
    return 0;
}
