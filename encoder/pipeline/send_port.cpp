/*
 * Lets the send functions used by the encoder driver be swapped as one table: a table set for
 * testing takes precedence, and the send layer's own functions serve otherwise.
 */
#include "encoder/pipeline/send_port.h"

#include <atomic>

#include "encoder/net/net_layer.h"

namespace {

const VideoSendPort kSendLayer = {&SendPack,          &SendGroup,         &NET_SendMetaPacket,    &NET_GetBytesInBuffer,
                                  &NET_GetBufferDelay, &NET_IsStreaming,   &NET_AccelerateFor,     &NET_IsSimulationActive,
                                  &NET_GetCurrentBitrate, &NET_GetWindowBitrate};

std::atomic<const VideoSendPort*> testPort{nullptr};

}  // namespace

const VideoSendPort& SendPort() {
    const VideoSendPort* p = testPort.load(std::memory_order_relaxed);
    return p ? *p : kSendLayer;
}

// The pointer is kept, not the table, so the table must outlive its use.
void SetSendPortForTest(const VideoSendPort* port) { testPort = port; }
