#pragma once
// A raw planar test picture written into an allocated planar frame view,
// for the tests and benchmarks that feed pictures to the video encoder. A
// frame deeper than 8 bits takes the samples on the 12-bit scale in 16-bit
// cells, as capture conversion widens them.
#include <cstring>

#include "encoder/video/video_frame.h"
#include "tests/support/codec/codec_harness.h"

namespace qvtest {

inline void CopyRawToFrame(const RawPicture& raw, VideoFrame* frame) {
    FrameBuffer& b = frame->frameViews[0].buffer;
    uint8_t* planes[3] = {b.planes.plane0, b.planes.plane1, b.planes.plane2};
    const uint64_t pitches[3] = {b.planes.pitch, b.planes.chromaPitch, b.planes.chromaPitch};
    const bool wide = b.format.bits > 8;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < raw.PlaneHeight(p); ++y) {
            const uint8_t* from = raw.planes[p].data() + static_cast<size_t>(y) * raw.PlaneWidth(p);
            uint8_t* to = planes[p] + y * pitches[p];
            if (!wide) {
                std::memcpy(to, from, static_cast<size_t>(raw.PlaneWidth(p)));
                continue;
            }
            for (int x = 0; x < raw.PlaneWidth(p); ++x) {
                const uint16_t v = static_cast<uint16_t>(from[x] << 4);
                std::memcpy(to + 2 * x, &v, 2);
            }
        }
}

}  // namespace qvtest
