#pragma once
// A raw planar test picture written into an allocated planar frame view,
// for the tests and benchmarks that feed pictures to the video encoder.
#include <cstring>

#include "encoder/video/video_frame.h"
#include "tests/support/codec/codec_harness.h"

namespace qvtest {

inline void CopyRawToFrame(const RawPicture& raw, VideoFrame* frame) {
    FrameBuffer& b = frame->frameViews[0].buffer;
    uint8_t* planes[3] = {b.planes.plane0, b.planes.plane1, b.planes.plane2};
    const uint64_t pitches[3] = {b.planes.pitch, b.planes.chromaPitch, b.planes.chromaPitch};
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < raw.PlaneHeight(p); ++y)
            std::memcpy(planes[p] + y * pitches[p], raw.planes[p].data() + static_cast<size_t>(y) * raw.PlaneWidth(p),
                        static_cast<size_t>(raw.PlaneWidth(p)));
}

}  // namespace qvtest
