#pragma once
// Conversion between packed and semi-planar frame buffers (FrameBuffer::
// ConvertTo): each line unpacked into three component lines, optionally
// converted between RGB and YCbCr, optionally widened in chroma, and packed
// into the destination line. Large pictures run in row stripes on the pool.
#include <cstdint>

#include "encoder/video/frame_buffer.h"

// Each row worker's component lines: 8192 samples at the 16-bit working
// depth, 16384 at 8 bits. Wider pictures are refused with one log line.
inline constexpr int kConvertLineBytes = 16384;

struct ConvertStripes {
    int count;
    int rows;  // per stripe, the last one holds what remains
};
// The stripes of a conversion of `rows` rows with that many normal pool
// threads; pairRows keeps the two rows of a 4:2:0 chroma line together.
ConvertStripes FrameConvertStripes(uint64_t rows, unsigned normalThreads, bool pairRows);
