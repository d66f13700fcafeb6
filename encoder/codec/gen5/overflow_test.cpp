/*
 * Decides whether a coded size is too big for the slice, by a chain of tests in which the first
 * hit returns 1. Two byte budgets drive it: A for the buffer, and M, the smaller of A and one
 * frame's share. Fixed ceilings come first, then limits scaled from M and a size average. It only
 * reads the slice, so it can be asked about any candidate size.
 */
#include "encoder/codec/gen5/overflow_test.h"

#include <algorithm>
#include <cmath>

namespace qvel5 {

int OverflowTest(const CSlice* s, int64_t size) {
    const double kbps = s->bitrate;
    // kbps * 128 is bytes per second (1024 / 8). At 8000 kbit/s, 25 fps and one buffer second,
    // with room and target larger, A is 1,024,000 and B and M are 40,960.
    const int64_t A = std::min<int64_t>(s->bufferRoom, std::lround(kbps * 128 * s->bufferSeconds));
    const int64_t B = std::min<int64_t>(s->targetSize, s->fps > 0 ? std::lround(kbps * 128 / s->fps) : 0);
    const int64_t M = std::min(A, B);
    const bool intraFrame = s->frameType == qvcodec::kFrameI;

    if (s->packetSize != 0 && size >= static_cast<int64_t>(s->packetSize - 32) * 255) return 1;
    if (size > 458999) return 1;
    if (size >= A) return 1;
    if (intraFrame && size >= std::max(A * 3 / 4, M)) return 1;
    // Taking the maximum with M lets a frame below its own share pass even when that exceeds two
    // thirds of A.
    if (size >= std::max(A * 2 / 3, M)) return 1;
    // With rateDrops off, or under 16 bytes, only the ceilings above count.
    if (s->bitrate == 0 || !s->rateDrops || size < 16) return 0;

    // With M at 40,960: 45,056 in a short GOP, otherwise 245,760 for an intra frame and 143,360
    // for others, each still capped by A.
    const int64_t c = s->gopLength < 6 ? M * 11 / 10 : (intraFrame ? M * 6 : M * 7 / 2);
    const int64_t limit = std::min(A, c);
    if (size > limit) return 1;
    int64_t history = 0;
    for (int32_t v : s->sizeHistory) history += v;
    // The candidate weighs three sevenths, so large predecessors can fail a size within limit. At
    // frameCount 0, size / 3 cannot, since size is already at most limit.
    const int64_t avg = s->frameCount == 0 ? size / 3 : (history + 3 * size) / 7;
    if (limit * 25 / 10 < avg) return 1;
    if (s->bufferSeconds != 0) return 0;

    const int64_t fill = s->bufferRoom;
    switch (s->frameType) {
        case qvcodec::kFrameP:
        case qvcodec::kFrameR: {
            const double rate = (static_cast<double>(size) * 8 + static_cast<double>(s->totalBits)) * s->fps /
                                (s->frameCount + 1) / 1024;
            if (s->quant < 40 && std::lround(rate) > s->bitrate && size > 2 * M) return 1;
            if (size > 3 * M - (avg > M ? std::lround((avg - M) * 1.5) : 0)) return 1;
            if (size > std::lround(M * s->fps / 3)) return 1;
            if (fill - size < -4 * M) return 1;
            return fill - size < -8 * M ? 1 : 0;
        }
        case qvcodec::kFrameI:
            if (size > (avg > M ? 5 * M - avg : 4 * M)) return 1;
            if (size > 6 * M) return 1;
            return fill - size < -8 * M ? 1 : 0;
        default:
            if (fill - size < -4 * M) return 1;
            return fill - size < -8 * M ? 1 : 0;
    }
}

}  // namespace qvel5
