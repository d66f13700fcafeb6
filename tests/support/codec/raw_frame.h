#pragma once
// A raw planar test picture written into an allocated planar frame view
// (the first unless told),
// for the tests and benchmarks that feed pictures to the video encoder. A
// frame deeper than 8 bits takes a wide picture's samples as they are and
// an 8-bit picture's on the 12-bit scale, as capture conversion widens
// them; both in 16-bit cells.
#include <algorithm>
#include <cstring>

#include "encoder/video/video_frame.h"
#include "tests/support/codec/codec_harness.h"

namespace qvtest {

inline void CopyRawToFrame(const RawPicture& raw, VideoFrame* frame, int view = 0) {
    FrameBuffer& b = frame->frameViews[view].buffer;
    uint8_t* planes[3] = {b.planes.plane0, b.planes.plane1, b.planes.plane2};
    const uint64_t pitches[3] = {b.planes.pitch, b.planes.chromaPitch, b.planes.chromaPitch};
    const bool wideFrame = b.format.bits > 8, widePicture = raw.bits > 8;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < raw.PlaneHeight(p); ++y) {
            const size_t at = static_cast<size_t>(y) * raw.PlaneWidth(p);
            uint8_t* to = planes[p] + y * pitches[p];
            if (!wideFrame && !widePicture) {
                std::memcpy(to, raw.planes[p].data() + at, static_cast<size_t>(raw.PlaneWidth(p)));
                continue;
            }
            for (int x = 0; x < raw.PlaneWidth(p); ++x) {
                const int v = widePicture ? raw.wide[p][at + x] : raw.planes[p][at + x];
                if (!wideFrame) {
                    to[x] = static_cast<uint8_t>(widePicture ? std::min((v + 8) >> 4, 255) : v);
                    continue;
                }
                const uint16_t cell = static_cast<uint16_t>(widePicture ? v : v << 4);
                std::memcpy(to + 2 * x, &cell, 2);
            }
        }
}

}  // namespace qvtest
