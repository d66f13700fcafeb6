// The recode rounds of a tight-rate sequence, pinned byte for byte: a round
// takes the analysis's coefficients and block decisions again, however it
// gets them.
#include <gtest/gtest.h>

#include <cstdint>

#include "encoder/codec/gen5/slice.h"
#include "tests/support/codec/codec_harness.h"

namespace {

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

TEST(Gen5RecodeRounds, ATightRateSequenceCodesTheSameBytes) {
    qvtest::EncoderHarness h(640, 272, 1, 5);
    ASSERT_TRUE(h.ok());
    qvel5::CSlice* s = h.slice5();
    s->sceneCheck = 0;
    s->bitrate = 400;
    s->fps = 25;
    s->bufferSeconds = 0.5;
    s->bufferRoom = 400 * 128 / 2;
    s->maxRounds = 8;
    s->motionModeLevel = 4;
    uint64_t hash = 1469598103934665603ull;
    int rounds = 0, frames = 0;
    for (int i = 0; i < 16; ++i) {
        qvtest::EncodedFrame out;
        h.Encode(qvtest::SyntheticPicture(640, 272, 1, i, 3, 1, i % 3 == 2 ? 24 : 2, 1, 12), i == 0 ? qvcodec::kFrameI : -1, &out, 0);
        hash = Fnv(hash, out.frame.data(), out.frame.size());
        rounds += s->rounds;
        frames += out.size > 0;
    }
    EXPECT_EQ(frames, 16);
    EXPECT_EQ(rounds, 18);  // two recode rounds
    // As coded when every round analysed the picture again (with one level
    // for all blocks, I-frame DC steps at the AC step and negligible
    // predicted blocks left out).
    EXPECT_EQ(hash, 0x2baef67a1464d830ull);
}

}  // namespace
