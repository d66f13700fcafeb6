/*
 * Runs the C and SSE2 deinterlacers on small synthetic pictures, then the search variant and the
 * 2x2 plane halving and doubling kernels. The plain runs share one helper that creates the state,
 * copies the picture into the state's own frame, filters and releases, because the filter takes
 * its input from the state and not from an argument. The search variant has its own create call,
 * and the 9 and 3 given there are passed again to the filter.
 */
#include "encoder/video/deinterlace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/kernels/kernel_slots.h"
#include "encoder/kernels/vector_deinterlace.h"

namespace {

constexpr int kW = 32, kH = 16;

std::vector<uint8_t> RunPlain(DeinterlaceFn f, const std::vector<uint8_t>& in, int t) {
    DeinterlaceState s;
    EXPECT_TRUE(DeinterlaceStateCreate(&s, kW, kH));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.frame) % 1024, 0u);
    std::memcpy(s.frame, in.data(), in.size());
    std::vector<uint8_t> out(in.size());
    f(out.data(), kW, kH, t, &s);
    DeinterlaceStateRelease(&s);
    EXPECT_EQ(s.block, nullptr);
    return out;
}

TEST(Deinterlace, UncombedPictureIsCopied) {
    std::vector<uint8_t> in(kW * kH);
    // Neighbouring rows differ by 10, twice the threshold of 5, but the values climb steadily from
    // 20 to 170 without alternating, so nothing counts as combed.
    for (int r = 0; r < kH; ++r) std::memset(&in[r * kW], 20 + 10 * r, kW);
    for (DeinterlaceFn f : {DeinterlaceFn(Deinterlace_c), DeinterlaceFn(Deinterlace_sse2)}) EXPECT_EQ(RunPlain(f, in, 5), in);
}

// Alternating field lines: every odd row is pulled back between its even
// neighbours, and the smoothing filter runs only where the mask was set.
TEST(Deinterlace, CombedRowsAreClamped) {
    std::vector<uint8_t> in(kW * kH);
    for (int r = 0; r < kH; ++r) std::memset(&in[r * kW], (r & 1) ? 200 : 50, kW);
    for (DeinterlaceFn f : {DeinterlaceFn(Deinterlace_c), DeinterlaceFn(Deinterlace_sse2)}) {
        const auto out = RunPlain(f, in, 10);
        // Interior odd rows lose their comb: no sample stays at 200.
        for (int r = 3; r < kH - 3; r += 2)
            for (int x = 2; x < kW - 2; ++x) ASSERT_LT(out[r * kW + x], 200) << r << "," << x;
    }
}

TEST(Deinterlace, SearchVariantListsCandidatesFromTheCentre) {
    DeinterlaceState s;
    ASSERT_TRUE(DeinterlaceStateCreateSearch(&s, kW, kH, 9, 3));
    ASSERT_FALSE(s.candidates.empty());
    EXPECT_EQ(s.candidates[0], (std::pair<int16_t, int16_t>{0, 0}));
    EXPECT_LE(s.candidates.size(), size_t{(9 - 3) * 3});
    std::vector<uint8_t> flat(kW * kH, 77), out(kW * kH);
    std::memcpy(s.frame, flat.data(), flat.size());
    DeinterlaceSearch_c(out.data(), kW, kH, 4, 8, 5, &s, 9, 3);
    EXPECT_EQ(out, flat);
    DeinterlaceStateRelease(&s);
}

TEST(Plane2x, HalveRoundsAndDoubleRepeats) {
    const uint8_t block[4] = {1, 1, 1, 2};  // rows of 2: (1, 1) and (1, 2)
    uint8_t half = 0;
    Kernel(convert::HalvePlane2x2)(block, &half, 2, 2);
    EXPECT_EQ(half, 1);  // (5 + 1) >> 2
    const uint8_t small[2] = {10, 20};
    uint8_t big[8];
    // The 4 and 2 describe the destination: two source samples become one row of four, written
    // twice.
    Kernel(convert::DoublePlane2x2)(small, big, 4, 2);
    const uint8_t want[8] = {10, 10, 20, 20, 10, 10, 20, 20};
    EXPECT_EQ(std::memcmp(big, want, 8), 0);
}

}  // namespace
