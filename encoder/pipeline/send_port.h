#pragma once
// The send layer as the video encoder driver uses it: queueing and the send
// queue's figures. Normally the send layer's own functions; tests put a
// port of their own in its place to see every packet and to set the
// figures the rate plan reads.
#include <cstdint>

struct VideoSendPort {
    int (*sendPack)(uint32_t ts, uint8_t kind, const void* payload, int length);
    int (*sendGroup)(uint32_t ts, uint8_t kind, const void* const* payloads, const int* lengths, int count);
    void (*sendMeta)(uint32_t ts);
    int (*bytesInBuffer)();
    int (*bufferDelayMs)();
    bool (*isStreaming)();
    void (*accelerateFor)(int ms);
    bool (*simulationActive)();
    int (*currentKbps)();
    int (*windowKbps)();
};

const VideoSendPort& SendPort();
// Null restores the send layer.
void SetSendPortForTest(const VideoSendPort* port);
