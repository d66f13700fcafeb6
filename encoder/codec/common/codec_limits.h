#pragma once
// Limits both codec generations share: the largest frame, the packet slots.
#include <cstdint>

namespace qvcodec {

constexpr int kFrameSizeLimit = 510000;  // also the overflow mark of sections
constexpr int kMaxPackets = 255;
constexpr int kPacketSlotBytes = 2000;

}  // namespace qvcodec
