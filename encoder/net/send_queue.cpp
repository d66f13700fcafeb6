// Queueing: the header, the ring, FEC, the record file and the figures the
// core and the pipeline read.
#include <algorithm>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/system_timer.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/packet_header.h"
#include "encoder/net/send_layer_state.h"

// Producers' packets become finished wire packets in a ring that the send thread empties. The
// public calls take the layer lock and go through QueueOne, which writes header and payload at
// writePos, feeds the FEC encoder, appends to the record file and publishes the slot by storing
// its length. That lock guards writePos, the sequence and the encoder, so QueueOne must not be
// called without it. Counters and time stamps are atomics, which lets the figures at the end be
// read without the lock. While the layer is not open, packets are refused.
std::atomic<int> EnableNetworkSend{0};

namespace netl {

namespace {

#define NETW_LOG(level, ...) LogPrint(level, AppTimeMs(), "NETW", __VA_ARGS__)

// Has no lock of its own, so it has to be set before the threads that call EncoderRunning or
// PipelineState start. An unset callback reads as "encoder not running".
NetPipelineInputs pipelineInputs;

// Sets the event on which the send thread sleeps out its pacing waits. The idle wait is on
// queuedEvent instead, which QueueOne sets.
void WakeSender() {
    if (plat::Event* tick = SystemTimerEvent()) tick->Set();
}

// A record is the byte 0xB6, the length as four bytes, lowest first, then the packet. A length of
// 300 gives B6 2C 01 00 00.
void AppendRecord(FILE* file, const uint8_t* packet, int length) {
    uint8_t head[5] = {0xB6};
    for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
    // Write errors leave the stream going; the file is the core's to check.
    if (std::fwrite(head, 1, sizeof head, file) == sizeof head)
        (void)std::fwrite(packet, 1, static_cast<size_t>(length), file);
}

// Runs once per filled slot, after its length is stored, so a duplicated packet counts twice in
// packets and in bytes.
void Advance(SendLayer& L, NetQueueSlot& slot, int length) {
    L.writePos = (L.writePos + 1) % kRingSlots;
    L.queuedPackets.fetch_add(1, std::memory_order_relaxed);
    L.queuedBytes.fetch_add(length, std::memory_order_relaxed);
    (void)slot;
}

}  // namespace

SendLayer& Layer() {
    static SendLayer* layer = new SendLayer;  // used by the send thread until the process ends
    return *layer;
}

bool EncoderRunning() { return pipelineInputs.encoderRunning && pipelineInputs.encoderRunning(); }
bool StreamOn() { return EnableNetworkSend.load() != 0 || EncoderRunning() || Layer().recording.load() != 0; }
bool KoplInUse() { return Layer().kopl.load() != 0; }
void PipelineState(NetStreamState* out) {
    if (pipelineInputs.streamState) pipelineInputs.streamState(out);
}

Queued QueueOne(uint32_t timeStamp, uint8_t kind, const void* payload, int length, uint32_t stuffing) {
    SendLayer& L = Layer();
    if (!L.open.load() || !L.ring || length < 0 || length > L.linkPayload.load() - kNetHeaderBytes) return Queued::Refused;
    const bool fecOn = L.fec.mode != kFecOff;
    const bool duplicate = fecOn && L.fec.Duplication();
    const bool parityKind = kind == kKindFecErasure || kind == kKindFecXor;
    // One slot stays free at all times. A duplicated packet needs two slots, so it is refused from
    // 32766 queued on; at 32765 it still fits and brings the count to 32767.
    if (L.queuedPackets.load() >= (duplicate && !parityKind ? kRingSlots - 2 : kRingSlots - 1)) {
        NETW_LOG(5, "Buffer overflow!");
        return Queued::Refused;
    }
    const int total = kNetHeaderBytes + length;
    NetQueueSlot& slot = L.ring[L.writePos];
    NetPacketHeader h;
    h.sequence = L.sequence;
    h.streamId = static_cast<uint8_t>(L.streamId.load());
    h.kind = kind;
    h.timeStamp = timeStamp;
    h.Write(slot.packet);
    if (length) std::memcpy(slot.packet + kNetHeaderBytes, payload, static_cast<size_t>(length));
    slot.sequence = L.sequence;
    slot.timeStamp = timeStamp;
    slot.stuffing = stuffing;

    bool groupDone = false;
    if (fecOn && !parityKind && duplicate) {
        NetQueueSlot& copy = L.ring[(L.writePos + 1) % kRingSlots];
        // The copy is taken before the original is published, because the send thread may send and
        // clear the original at once. Both slots carry the same sequence number, which goes up
        // once for the pair.
        std::memcpy(&copy, &slot, sizeof slot);
        SetSlotLength(copy, 0);
        SetSlotLength(slot, static_cast<uint16_t>(total));
        Advance(L, slot, total);
        SetSlotLength(copy, static_cast<uint16_t>(total));
    } else {
        SetSlotLength(slot, static_cast<uint16_t>(total));
        if (fecOn && !parityKind) groupDone = L.fecEncoder.Add(slot.packet, total, L.sequence);
    }
    // Stuffing stays out of the record unless FEC is on, since it then takes part in the FEC
    // groups. A duplicated packet is recorded once.
    if (L.recordFile && (!stuffing || fecOn)) AppendRecord(L.recordFile, slot.packet, total);

    ++L.sequence;
    if (TimeStampLater(timeStamp, L.newestTime.load())) L.newestTime = timeStamp;
    Advance(L, L.ring[L.writePos], total);
    if (L.queuedPackets.load() >= L.threshold) L.queuedEvent.Set();

    if (!groupDone) return Queued::Queued;
    // Parity goes back through QueueOne for its own header and sequence number. Parity kinds skip
    // both Add and duplication, so the recursion ends one level down, and the shared buffer has
    // been copied into the ring before the next round overwrites it.
    static uint8_t parity[kFecRecordBytes + 16];  // under the layer lock
    for (int j = 0; j < L.fecEncoder.ParityCount(); ++j) {
        const int n = L.fecEncoder.ParityPayload(j, parity);
        QueueOne(L.newestTime.load(), L.fecEncoder.ParityKind(), parity, n, 0);
    }
    L.fecEncoder.Reset();
    return Queued::GroupDone;
}

}  // namespace netl

using namespace netl;

void NET_SetPipelineInputs(const NetPipelineInputs& inputs) { netl::pipelineInputs = inputs; }

int NET_QueuePacket(uint32_t timeStamp, uint8_t kind, const void* payload, int length, uint32_t stuffing) {
    plat::LockGuard lk(Layer().lock);
    return QueueOne(timeStamp, kind, payload, length, stuffing) == Queued::GroupDone ? 1 : 0;
}

int SendPack(uint32_t timeStamp, uint8_t kind, const void* payload, int length) {
    SendLayer& L = Layer();
    Queued r;
    {
        plat::LockGuard lk(L.lock);
        if (!L.open.load()) return 0;
        if (length > L.maxPayload.load()) {
            NETW_LOG(5, "Oversized packet in SendPack (%d>%d)!", length, L.maxPayload.load());
            return 0;
        }
        if (length < 0 || !StreamOn()) return 0;
        // Runs with the lock held and ahead of the packet, so that a META queued here precedes it
        // in the ring.
        if (!L.metaSent) NET_SendMetaPacket(timeStamp);
        r = QueueOne(timeStamp, kind, payload, length, 0);
    }
    WakeSender();
    // A packet the full ring refused is reported as refused, so that its
    // producer can count and log it.
    return r == Queued::Refused ? 0 : 1;
}

int SendGroup(uint32_t timeStamp, uint8_t kind, const void* const* payloads, const int* lengths, int count) {
    SendLayer& L = Layer();
    {
        // One hold of the lock covers the group, so packets from another producer cannot land
        // between its members.
        plat::LockGuard lk(L.lock);
        if (!L.open.load() || count <= 0 || !payloads || !lengths || !StreamOn()) return 0;
        if (!L.metaSent) NET_SendMetaPacket(timeStamp);
        const int max = L.maxPayload.load();
        for (int i = 0; i < count; ++i) {
            if (lengths[i] > max) {
                NETW_LOG(5, "Oversized packet in SendGroup (%d>%d)!", lengths[i], max);
                continue;
            }
            if (lengths[i] >= 0) QueueOne(timeStamp, kind, payloads[i], lengths[i], 0);
        }
    }
    WakeSender();
    return count;
}

int NET_SendRestartPacket() {
    const uint8_t payload = 1;
    SendPack(Layer().newestTime.load(), kKindRestart, &payload, 1);
    return 1;
}

void NET_FlushFecGroup() {
    SendLayer& L = Layer();
    plat::LockGuard lk(L.lock);
    if (!L.open.load() || !NET_IsStreaming() || !EncoderRunning() || L.fec.GroupSize() == 0 || L.fec.Duplication())
        return;
    if (L.fecEncoder.Count() < 1) return;
    // Empty fillers go in until QueueOne reports the group done, which also queues its parity. A
    // refusal ends the loop early, and the guard bounds it in any case.
    for (int guard = 0; guard < kFecMaxGroup; ++guard) {
        const Queued r = QueueOne(L.newestTime.load(), kKindFiller, nullptr, 0, 0);
        if (r != Queued::Queued) break;  // group done, or refused
    }
}

void NET_SetRecordFile(FILE* file) {
    SendLayer& L = Layer();
    // The lock keeps the file from being swapped while QueueOne is appending to it; the recording
    // flag mirrors it for readers without the lock.
    plat::LockGuard lk(L.lock);
    L.recordFile = file;
    L.recording = file ? 1 : 0;
}

bool NET_IsRecording() { return Layer().recording.load() != 0; }

void NET_SetStreamId(int value) { Layer().streamId = value & 0xFF; }
uint8_t NET_GetStreamId() { return static_cast<uint8_t>(Layer().streamId.load()); }

void NET_SetStreaming() { EnableNetworkSend = 1; }
void NET_ClearStreaming() { EnableNetworkSend = 0; }
bool NET_IsStreaming() { return EnableNetworkSend.load() != 0; }
int NET_IsSendEnabled() { return EnableNetworkSend.load(); }

int NET_GetBytesInBuffer() {
    SendLayer& L = Layer();
    if (!L.open.load() || !NET_IsStreaming()) return 0;
    // The byte count and the ready marks change in separate steps, so a passing negative value is
    // shown as 0.
    return std::max(0, L.queuedBytes.load());
}

int NET_GetBufferDelay() {
    SendLayer& L = Layer();
    if (!L.open.load() || !NET_IsStreaming()) return 0;
    if (L.oldestSet.load()) {
        // Unsigned subtraction read as signed survives the wrap of the clock: newest 0x10 and
        // oldest 0xFFFFFFF0 give 32. A negative result leaves the previous delay standing.
        const int32_t d = static_cast<int32_t>(L.newestTime.load() - L.oldestTime.load());
        if (d >= 0) L.bufferDelay = d;
    }
    return L.bufferDelay.load();
}

int NET_GetMainQueueCount() { return Layer().queuedPackets.load(); }
int NET_GetResendQueueCount() { return 0; }
int NET_GetMaxPayload() { return Layer().maxPayload.load(); }
int NET_GetPacketOverhead() { return Layer().transportOverhead.load() + kNetHeaderBytes; }
