// Stand-in for the send layer's queueing until it is built: every packet is
// refused and the queue is empty. Weak, so that the send layer's own
// definitions take their place without an edit here.
#include "encoder/net/net_layer.h"

#define QV_STANDIN __attribute__((weak))

QV_STANDIN int SendPack(uint32_t, uint8_t, const void*, int) { return 0; }
QV_STANDIN int SendGroup(uint32_t, uint8_t, const void* const*, const int*, int) { return 0; }
QV_STANDIN void NET_SendMetaPacket(uint32_t) {}
QV_STANDIN int NET_GetBytesInBuffer() { return 0; }
QV_STANDIN int NET_GetBufferDelay() { return 0; }
QV_STANDIN bool NET_IsStreaming() { return false; }
QV_STANDIN void NET_AccelerateFor(int) {}
QV_STANDIN bool NET_IsSimulationActive() { return false; }
QV_STANDIN int NET_GetWindowBitrate() { return 0; }
