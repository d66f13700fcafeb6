#pragma once
// Frame buffers and formats as the picture tests make them.
#include <gtest/gtest.h>

#include <cstdint>

#include "encoder/video/frame_buffer.h"

namespace qvtest {

// A frame buffer that gives its blocks back when the test ends. Views,
// windows and field views of it own nothing, so they may be owning frames
// too without freeing its blocks twice.
struct OwnedFrame : FrameBuffer {
    OwnedFrame() = default;
    OwnedFrame(const OwnedFrame&) = delete;
    OwnedFrame& operator=(const OwnedFrame&) = delete;
    ~OwnedFrame() {
        planes.Free();
        secondField.Free();
    }
};

// A planar picture of the format cleared to black; deep pictures take the
// 16-aligned layout the encoder gives them.
struct ClearedPlanar : OwnedFrame {
    explicit ClearedPlanar(const VideoFormat& format) {
        EXPECT_TRUE(format.bits > 8 ? AllocPlanar16(format, true) : AllocPlanar(format, true));
    }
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

// The format of a packed or semi-planar code: its sampling, depth and model.
inline VideoFormat CodeFormat(PixelFormat code, uint32_t width, uint32_t height) {
    return PictureFormat(width, height, uint32_t(PixelFormatSampling(code)), uint32_t(PixelFormatBits(code)),
                         PixelFormatIsRgb(code) ? 1 : 0);
}

}  // namespace qvtest
