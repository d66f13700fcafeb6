#pragma once
// The send layer's module-level state, shared by its queueing, set-up, send
// thread, META and transport files. Not for use outside encoder/net.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "encoder/net/fec.h"
#include "encoder/net/net_layer.h"
#include "platform/sync.h"

namespace plat {
struct Thread;
}

namespace netl {

constexpr int kRingSlots = 32768;
constexpr int kSlotPacketBytes = 2000;

// One ring position. length is the ready mark: written last by the producer
// (release), cleared by the send thread once the packet has left.
struct NetQueueSlot {
    uint32_t timeStamp;
    uint16_t length;
    uint16_t sequence;
    uint32_t stuffing;
    uint8_t packet[kSlotPacketBytes];
};
static_assert(sizeof(NetQueueSlot) == 2012);

inline uint16_t SlotLength(const NetQueueSlot& s) {
    return std::atomic_ref<const uint16_t>(s.length).load(std::memory_order_acquire);
}
inline void SetSlotLength(NetQueueSlot& s, uint16_t v) {
    std::atomic_ref<uint16_t>(s.length).store(v, std::memory_order_release);
}

using TransportSend = bool (*)(const uint8_t* packet, int length);
using InterfaceInfo = int (*)(char* buffer, size_t size);

struct SendLayer {
    plat::CriticalSection lock;
    plat::Event queuedEvent{false, false};
    std::atomic<int> initDone{0};
    std::atomic<int> open{0};

    // Ring and queue state.
    NetQueueSlot* ring = nullptr;
    std::atomic<int> queuedPackets{0};
    std::atomic<int> queuedBytes{0};
    int writePos = 0;
    std::atomic<uint32_t> newestTime{0};
    std::atomic<uint32_t> oldestTime{0};
    std::atomic<int> oldestSet{0};
    std::atomic<int> bufferDelay{0};
    int metaSent = 0;
    int threshold = 1;
    FILE* recordFile = nullptr;
    std::atomic<int> recording{0};
    std::atomic<int> streamId{0};
    uint16_t sequence = 0;

    // Sizes set at open by the transport.
    std::atomic<int> linkPayload{0};
    std::atomic<int> maxPayload{0};
    std::atomic<int> transportPayload{0};
    std::atomic<int> transportOverhead{0};

    // Set-up.
    std::atomic<int> kopl{0};
    std::atomic<int> multiplex{2};
    std::atomic<int> shaping{1};
    std::atomic<int> jitterRttX{0};
    std::atomic<int> jitter2Percent{0};
    char localAddress[22] = {};
    int localPort = 0;
    uint32_t streamInstance = 0;
    FecLayout fec;
    FecEncoder fecEncoder;

    // Send thread.
    plat::Thread* thread = nullptr;
    std::atomic<int> stop{0};

    // Transport.
    std::atomic<TransportSend> send{nullptr};
    std::atomic<InterfaceInfo> info{nullptr};
};

SendLayer& Layer();

// Streaming flag, encoder running or a record file: the layer takes packets.
bool StreamOn();
bool EncoderRunning();
bool KoplInUse();
void PipelineState(NetStreamState* out);

enum class Queued { Refused, Queued, GroupDone };
// Queues one packet under the layer lock (see NET_QueuePacket).
Queued QueueOne(uint32_t timeStamp, uint8_t kind, const void* payload, int length, uint32_t stuffing);

// Send thread, pacing and statistics (send_thread.cpp).
void PacingSetup();
void StartSendThread();
void ResetRateMeter(bool toZero);
// Plain IP transport (ip_transport.cpp).
bool IpTransportOpen(const char* dest1, int port1, const char* dest2, int port2, const char* local, int localPort);
void IpTransportWake();
void IpTransportClose();
// KOPL transport (kopl_transport.cpp).
int IP_E_MPUDP_InitSocket(const char* destText, int destPort, const char* localText, int localPort);
void IP_E_MPUDP_WAKE_UP();
void IP_E_MPUDP_Close();
// META (meta_packet.cpp).
void MetaResetForOpen();
bool MetaStored();
// A copy of the stored META packet (at most capacity bytes); its length.
int MetaCopy(uint8_t* out, int capacity);
// The KOPL jitter floors (1 or 2) and acknowledgement time-out the META
// carries; the floors only grow during a stream and restart at each open.
int MetaKoplFloor(int which);
void MetaSetKoplFloor1(int packets);
void MetaSetKoplAckTimeout(int ms);

}  // namespace netl
