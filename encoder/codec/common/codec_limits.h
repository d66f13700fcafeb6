#pragma once
// Limits both codec generations share: the largest frame, the packet slots.
#include <cstdint>

namespace qvcodec {

constexpr int kFrameSizeLimit = 510000;  // also the overflow mark of sections
constexpr int kMaxPackets = 255;
constexpr int kPacketSlotBytes = 2000;

// Error codes of both generations' entry points.
constexpr int kErrBadBlock = -1;      // memory block missing or too small
constexpr int kErrNullContext = -3;
constexpr int kErrChromaFormat = -5;  // not 0, 1 or 2
constexpr int kErrTooLarge = -7;      // width or slice area beyond the codec's
constexpr int kErrDecoderPool = -8;   // pool ran out in the decoder part
constexpr int kErrEncoderPool = -10;  // pool ran out in the encoder buffers

}  // namespace qvcodec
