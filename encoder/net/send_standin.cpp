// Stand-in for the send layer's queueing: every packet is refused, unless a
// test installed a sink, which then sees each packet as it would be queued.
#include <atomic>

#include "encoder/net/net_layer.h"

namespace {
std::atomic<const NetPacketSinkForTest*> sink{nullptr};

int Queue(uint32_t ts, uint8_t kind, const uint8_t* payload, int length) {
    const NetPacketSinkForTest* s = sink.load();
    if (!s || !s->streaming) return 0;
    if (s->packet) s->packet(s->user, ts, kind, payload, length);
    return 1;
}
}  // namespace

void NET_SetPacketSinkForTest(const NetPacketSinkForTest* s) { sink = s; }

int SendPack(uint32_t ts, uint8_t kind, const uint8_t* payload, int length) {
    return Queue(ts, kind, payload, length);
}

int SendGroup(uint32_t ts, uint8_t kind, const uint8_t* const* payloads, const int* lengths, int count) {
    if (count <= 0 || !sink.load() || !sink.load()->streaming) return 0;
    for (int i = 0; i < count; ++i) Queue(ts, kind, payloads[i], lengths[i]);
    return count;
}

void NET_SendMetaPacket(uint32_t ts) {
    static const uint8_t meta[1] = {0};
    Queue(ts, 253, meta, 1);
}

int NET_GetBufferDelay() { return sink.load() ? sink.load()->bufferDelayMs : 0; }
int NET_GetBytesInBuffer() { return sink.load() ? sink.load()->bytesInBuffer : 0; }
int NET_IsStreaming() { return sink.load() ? sink.load()->streaming : 0; }
void NET_AccelerateFor(int) {}
int NET_IsSimulationActive() { return 0; }
int NET_GetWindowBitrate() { return sink.load() ? sink.load()->windowKbps : 0; }
int NET_IsShapingEnabled() { return sink.load() ? sink.load()->shaping : 0; }
