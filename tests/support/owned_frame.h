#pragma once
// Frame buffers and formats as the picture tests make them.
#include <cstdint>

#include "encoder/video/frame_buffer.h"

namespace qvtest {

// A frame buffer that gives its block back when the test ends.
struct OwnedFrame : FrameBuffer {
    OwnedFrame() = default;
    OwnedFrame(const OwnedFrame&) = delete;
    OwnedFrame& operator=(const OwnedFrame&) = delete;
    ~OwnedFrame() { planes.Free(); }
};

// A format with only its size, sampling, depth and colour model set.
inline VideoFormat PictureFormat(uint32_t width, uint32_t height, uint32_t sampling, uint32_t bits = 8,
                                 uint32_t mode = 0) {
    VideoFormat f;
    f.width = width;
    f.height = height;
    f.sampling = sampling;
    f.bits = bits;
    f.mode = mode;
    return f;
}

}  // namespace qvtest
