// Known results of the block kernels, run at every instruction-set level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/codec/gen3/transform_kernels.h"
#include "tests/encoder/codec/gen3/kernel_levels.h"

namespace {

using namespace qvel3;
using codec_test::KernelLevel;

// Holds the block kernels to hand-worked results and to a floating-point DCT, repeating every test
// for each level that KernelLevels() returns. SetUp holds a scoped level object for the length of
// a test body and TearDown drops it, so kernels have to be looked up inside the body, not cached
// across tests. Expected values are the same at all levels, which makes a rounding difference
// between variants fail here.
class KernelCases : public ::testing::TestWithParam<KernelLevel> {
protected:
    void SetUp() override { level_ = std::make_unique<codec_test::ScopedKernelLevel>(GetParam()); }
    void TearDown() override { level_.reset(); }
    std::unique_ptr<codec_test::ScopedKernelLevel> level_;
};

TEST_P(KernelCases, ForwardTransformsOfAFlatBlock) {
    int16_t flat[64], out[64];
    for (int16_t& v : flat) v = 128;
    Kernel(codec::ForwardDct8x8)(flat, 8, out);
    // The orthonormal DC is the sample sum over 8: 64 * 128 / 8 = 1024. The scaled transform below
    // carries four times that.
    EXPECT_EQ(out[0], 1024);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
    if (g_codecKernels.dctScaleTable) {  // the scaled transform is the true-scaled one without a table
        Kernel(codec::ForwardDctScaled8x8)(flat, 8, out);
        EXPECT_EQ(out[0], 4096);
    }
}

// A DC-only block gives (d + 4) >> 3 from the row-0 rounder, except that
// the rounders of the empty rows 1 and 2 (3597 and 2260, >> 11 = 1) shift
// rows 3 and 4 of the output down by one where that crosses a step of 8.
TEST_P(KernelCases, InverseTransformsOfADcBlock) {
    // With dc 4, (4 + 4) >> 3 = 1, but rows 3 and 4 lose one before the shift and get 7 >> 3 = 0.
    // With dc -4 the same step takes 0 to -1. For 1024, 1028 and 1027 both shift to 128, so no row
    // differs.
    struct Case {
        int16_t dc;
        int16_t rows[8];
    } cases[] = {
        {1024, {128, 128, 128, 128, 128, 128, 128, 128}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {4, {1, 1, 1, 0, 0, 1, 1, 1}},
        {-4, {0, 0, 0, -1, -1, 0, 0, 0}},
        {-5, {-1, -1, -1, -1, -1, -1, -1, -1}},
    };
    InverseDctKernel all[] = {Kernel(codec::InverseDct8x8), Kernel(codec::InverseDctLow), Kernel(codec::InverseDctScaled8x8), Kernel(codec::InverseDctLowScaled)};
    for (const Case& c : cases)
        for (InverseDctKernel idct : all) {
            int16_t in[64] = {}, out[64];
            in[0] = c.dc;
            idct(in, out);
            // A lone DC has no horizontal variation, so one expected value per row is enough.
            for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.rows[i / 8]) << "dc " << c.dc << " at " << i;
        }
}

// Both against the real-valued orthonormal DCT of the same input.
TEST_P(KernelCases, TransformsTrackTheRealDct) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-255, 255);
    // Orthonormal 8-point basis: sqrt(1/8) for u = 0, otherwise half a cosine. The same function
    // therefore serves both the forward and the inverse sums.
    auto basis = [](int u, int x) { return (u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * u * M_PI / 16); };
    for (int trial = 0; trial < 50; ++trial) {
        int16_t in[64], coeffs[64], back[64];
        for (int16_t& v : in) v = static_cast<int16_t>(value(rng));
        double real[64];
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) {
                double s = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) s += in[8 * y + x] * basis(u, y) * basis(v, x);
                real[8 * u + v] = s;
            }
        Kernel(codec::ForwardDct8x8)(in, 8, coeffs);
        // Coefficients are stored with the vertical frequency as the row, matching real[8 * u +
        // v].
        for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(coeffs[i] - real[i]), 2.0) << "trial " << trial << " at " << i;
        int16_t rounded[64];
        // The inverse gets the rounded exact coefficients instead of the kernel's own, so forward
        // error cannot hide or cause an inverse failure. Inputs within 255 bound a coefficient by
        // 8 * 255 = 2040, which fits 16 bits.
        for (int i = 0; i < 64; ++i) rounded[i] = static_cast<int16_t>(std::lround(real[i]));
        Kernel(codec::InverseDct8x8)(rounded, back);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The reference is rebuilt from the rounded coefficients, not taken from the
                // original samples, so the loss from rounding them is not charged to the kernel.
                double s = 0;
                for (int u = 0; u < 8; ++u)
                    for (int v = 0; v < 8; ++v) s += rounded[8 * u + v] * basis(u, y) * basis(v, x);
                ASSERT_LE(std::abs(back[8 * y + x] - s), 1.0) << "trial " << trial;
            }
    }
}

TEST_P(KernelCases, LowInverseIgnoresTheOuterCoefficients) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(-2000, 2000);
    int16_t in[64] = {}, noisy[64], full[64], low[64];
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v) in[8 * u + v] = static_cast<int16_t>(value(rng));
    std::memcpy(noisy, in, sizeof in);
    // Only positions outside the top-left 4x4 get noise: 27 (row 3, column 3) stays, 28 (column 4)
    // changes. The full inverse sees zeros there, so byte equality shows both that the low form
    // ignores them and that it rounds identically.
    for (int i = 0; i < 64; ++i)
        if ((i >> 3) >= 4 || (i & 7) >= 4) noisy[i] = static_cast<int16_t>(value(rng));
    Kernel(codec::InverseDct8x8)(in, full);
    Kernel(codec::InverseDctLow)(noisy, low);
    EXPECT_EQ(0, std::memcmp(full, low, sizeof full));
    Kernel(codec::InverseDctScaled8x8)(in, full);
    Kernel(codec::InverseDctLowScaled)(noisy, low);
    EXPECT_EQ(0, std::memcmp(full, low, sizeof full));
}

TEST_P(KernelCases, StoreAndAddClampToBytes) {
    int16_t block[64] = {};
    block[0] = -7;
    block[1] = 300;
    block[2] = 10;
    // The 16-bit extremes catch an add that wraps: 250 + 32767 exceeds int16_t and would turn
    // negative, giving 0 instead of 255.
    block[3] = -32768;
    block[4] = 32767;
    uint8_t dst[8 * 16];
    std::memset(dst, 250, sizeof dst);
    Kernel(codec::StoreBlock8x8)(block, dst, 16);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 255);
    EXPECT_EQ(dst[2], 10);
    // Rows are 16 apart and the block is 8 wide, so byte 8 is the first one the store must leave.
    EXPECT_EQ(dst[8], 250) << "outside the block";
    std::memset(dst, 250, sizeof dst);
    Kernel(codec::AddResidual8x8)(dst, block, 16);
    EXPECT_EQ(dst[0], 243);
    EXPECT_EQ(dst[2], 255);
    EXPECT_EQ(dst[3], 0);
    EXPECT_EQ(dst[4], 255);
}

TEST_P(KernelCases, QuantiseAndDequantiseSignMagnitude) {
    int16_t x[64] = {}, levels[64], out[64];
    uint16_t t[64];
    int16_t m[64];
    for (int i = 0; i < 64; ++i) t[i] = 1, m[i] = 32767;
    x[1] = -5;
    // The return value 4 is the extent code of a block whose levels stay within the top-left 4x4;
    // ExtentCodes covers the others. The level must be 5, although 5 * 32767 / 32768 is just under
    // 5 and plain truncation would give 4.
    EXPECT_EQ(Kernel(codec::QuantizeBlock)(x, t, m, levels), 4);
    EXPECT_EQ(static_cast<uint16_t>(levels[1]), 0x8005);
    EXPECT_EQ(levels[0], 0);
    uint16_t steps[64];
    for (uint16_t& s : steps) s = 8;
    Kernel(codec::Dequantize8x8)(levels, steps, out);
    // Steps count in eighths: 5 * 8 / 8 = 5, with the sign bit turned back into a negative value.
    EXPECT_EQ(out[1], -5);
    // A coefficient below its threshold is dropped though its product is not.
    t[1] = 6;
    EXPECT_EQ(Kernel(codec::QuantizeBlock)(x, t, m, levels), 0);
    // The earlier call left 0x8005 here, so a dropped coefficient has to be written as zero, not
    // skipped.
    EXPECT_EQ(levels[1], 0);
}

TEST_P(KernelCases, ExtentCodes) {
    struct Case {
        // Codes: 0 for an empty block, 1 for DC alone, 4 while the level lies in the top-left 4x4,
        // 8 beyond it. Index 27 is the last corner inside; 4 (column 4) and 32 (row 4) are the
        // first places outside.
        int index, code;
    } cases[] = {{-1, 0}, {0, 1}, {27, 4}, {1, 4}, {4, 8}, {32, 8}, {63, 8}};
    uint16_t t[64];
    int16_t m[64];
    for (int i = 0; i < 64; ++i) t[i] = 1, m[i] = 16384;
    for (const Case& c : cases) {
        int16_t x[64] = {}, levels[64], mask[64] = {};
        if (c.index >= 0) x[c.index] = 40;
        // The accumulating quantisers take one table: 64 multipliers, then two sets of 64
        // thresholds. Both sets are equal here, so all three kernels must agree on the code.
        int16_t table[192];
        std::memcpy(table, m, 128);
        std::memcpy(table + 64, t, 128);
        std::memcpy(table + 128, t, 128);
        EXPECT_EQ(Kernel(codec::QuantizeBlock)(x, t, m, levels), c.code) << c.index;
        EXPECT_EQ(Kernel(codec::QuantizeBlockAccumA)(x, table, levels, mask), c.code) << c.index;
        EXPECT_EQ(Kernel(codec::QuantizeBlockAccumB)(x, table, levels, mask), c.code) << c.index;
        if (c.index >= 0) {
            // 40 * 16384 / 32768 = 20. Both accumulating calls share this mask, so a kernel that
            // summed levels would leave 40.
            EXPECT_EQ(mask[c.index], 20);
        }
    }
}

TEST_P(KernelCases, Dequantize4x4LeavesTheRestOfTheBlock) {
    int16_t levels[64], out[64];
    uint16_t steps[64];
    for (int i = 0; i < 64; ++i) levels[i] = 3, steps[i] = 16, out[i] = -99;
    Kernel(codec::Dequantize4x4)(levels, steps, out);
    // 3 * 16 / 8 = 6 inside the quadrant; -99 elsewhere proves nothing else was written.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], ((i >> 3) < 4 && (i & 7) < 4) ? 6 : -99) << i;
}

TEST_P(KernelCases, HalfSamplePredictionRounding) {
    // Diagonal rounds twice: pairs (0, 0) and (0, 1) give 0 and 1, then 1.
    uint8_t src[32 * 12] = {};
    uint8_t* at = src + 32 * 2 + 8;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) at[32 * r + c] = static_cast<uint8_t>((r + c) % 2);
    at[-33] = at[-32] = at[-1] = 0;
    at[0] = 1;
    uint8_t dst[64];
    Kernel(codec::PredHV8x8)(at, dst, 32, 8);
    // Rounding the four samples once would give (1 + 2) >> 2 = 0, so this tells the two-stage
    // average apart.
    EXPECT_EQ(dst[0], 1);
    uint8_t pairs[8 * 8] = {};
    // The 4x4 predictors round halves away from 128: 100.5 becomes 100, while 200.5 becomes 201.
    pairs[8 + 1] = 100, pairs[8 + 2] = 101, pairs[8 + 3] = 200, pairs[8 + 4] = 201;
    uint8_t out4[16];
    HalfPelPred4x4[2](pairs + 8 + 2, out4, 8, 4);  // (hx, hy) = (1, 0)
    EXPECT_EQ(out4[0], 100);
    HalfPelPred4x4[2](pairs + 8 + 4, out4, 8, 4);
    EXPECT_EQ(out4[0], 201);
    uint8_t quad[8 * 8] = {};
    // The same rule on four samples: 510 / 4 = 127.5 goes down to 127, and 514 / 4 = 128.5 goes up
    // to 129.
    quad[0] = 127, quad[1] = 127, quad[8] = 128, quad[9] = 128;  // 510
    HalfPelPred4x4[0](quad + 9, out4, 8, 4);
    EXPECT_EQ(out4[0], 127);
    quad[0] = 128, quad[1] = 128, quad[8] = 129, quad[9] = 129;  // 514
    HalfPelPred4x4[0](quad + 9, out4, 8, 4);
    EXPECT_EQ(out4[0], 129);
}

TEST_P(KernelCases, CopiesAndAveragesReproduceTheirSource) {
    std::mt19937 rng(11);
    uint8_t src[24 * 20], packed[256], dst[24 * 20];
    for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
    std::memset(dst, 0, sizeof dst);
    HalfPelPred16x16[3](src + 24 + 1, dst, 24, 24);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(0, std::memcmp(dst + 24 * r, src + 24 * (r + 1) + 1, 16));
    Kernel(codec::Copy16x16Packed)(src, packed, 24);
    EXPECT_EQ(0, std::memcmp(packed + 16 * 5, src + 24 * 5, 16));
    uint8_t avg[8 * 16];
    // Averaging a block with itself must return it whatever the rounding. The inputs are read as
    // packed rows 8 apart, the output has rows 16 apart.
    Kernel(codec::Average8x8)(avg, packed, packed, 16);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(0, std::memcmp(avg + 16 * r, packed + 8 * r, 8));
    uint8_t border[100];
    Kernel(codec::LoadBorderBlock8x8)(border, src + 24 * 2 + 2, 24);
    // The 10x10 result starts one row above and one sample left of the block at (2, 2), so it runs
    // from (1, 1) to (10, 10).
    EXPECT_EQ(border[0], src[24 * 1 + 1]);
    EXPECT_EQ(border[99], src[24 * 10 + 10]);
}

TEST_P(KernelCases, DistortionMeasures) {
    uint8_t ref[16 * 16], block[16 * 16];
    std::mt19937 rng(5);
    // Samples stay within 20..219 so that adding 13 below cannot wrap a byte.
    for (int i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>(20 + rng() % 200), ref[i] = block[i];
    EXPECT_EQ(Kernel(codec::Sad16x16)(ref, block, 16), 0u);
    EXPECT_EQ(Kernel(codec::Sad16x8)(ref, block, 16), 0u);
    uint8_t packed8[64];
    qvcodec::Copy8x8Packed_c(ref, packed8, 16);
    EXPECT_EQ(Kernel(codec::Sad8x8)(ref, packed8, 16), 0u);
    for (int i = 0; i < 256; ++i) ref[i] = static_cast<uint8_t>(block[i] + 13);
    EXPECT_EQ(Kernel(codec::SadDcRemoved16x16)(ref, block, 16), 0u);
    EXPECT_EQ(Kernel(codec::Sad16x16)(ref, block, 16), 256u * 13);
    uint8_t stripes[256], flat[256];
    for (int i = 0; i < 256; ++i) stripes[i] = (i / 16) % 2 ? 255 : 0, flat[i] = 77;
    EXPECT_EQ(Kernel(codec::InterlaceTest16x16)(stripes), 1);
    EXPECT_EQ(Kernel(codec::InterlaceTest16x16)(flat), 0);
    int16_t coeffs[64];
    for (int16_t& v : coeffs) v = 77;
    // The variance kernels add one, so a flat block gives 1 and never 0.
    EXPECT_EQ(Kernel(codec::Variance8x8)(coeffs), 1u);
    for (int i = 0; i < 64; ++i) coeffs[i] = i < 32 ? 0 : 64;
    // Half 0 and half 64 has mean 32 and squared deviation 1024, plus one.
    EXPECT_EQ(Kernel(codec::Variance8x8)(coeffs), 1025u);
    EXPECT_EQ(Variance8x8Strided(coeffs, 8), 1025u);
    int16_t scratch[64];
    EXPECT_EQ(Kernel(codec::VarianceBlock8x8)(flat, scratch, 16), 1u);
    EXPECT_EQ(scratch[63], 77);
    for (int16_t& v : coeffs) v = 9;
    EXPECT_EQ(FieldDecisionCoeffs(coeffs, coeffs), 0);
}

TEST_P(KernelCases, HalfSampleArraysPickTheSameKernelForAVector) {
    EXPECT_EQ(HalfPelSad8x8[1], Kernel(codec::SadH8x8));
    EXPECT_EQ(HalfPelSad16x16[2], Kernel(codec::SadH16x16));
    EXPECT_EQ(HalfPelPred8x8[3], Kernel(codec::Copy8x8));
    for (int hx = 0; hx < 2; ++hx)
        for (int hy = 0; hy < 2; ++hy) {
            // The 8x8 SAD array is indexed by hx + 2 * hy, the 16x8 one in reverse. For (1, 0)
            // that is entry 1 and entry 2, both the horizontal kernel. Mixing the orders would
            // silently pick another phase.
            SadKernel by8 = HalfPelSad8x8[hx + 2 * hy];
            SadKernel by16 = HalfPelSad16x8[3 - (hx + 2 * hy)];
            SadKernel expect8[2][2] = {{Kernel(codec::Sad8x8), Kernel(codec::SadV8x8)}, {Kernel(codec::SadH8x8), Kernel(codec::SadHV8x8)}};
            SadKernel expect16[2][2] = {{Kernel(codec::Sad16x8), Kernel(codec::SadV16x8)}, {Kernel(codec::SadH16x8), Kernel(codec::SadHV16x8)}};
            EXPECT_EQ(by8, expect8[hx][hy]);
            EXPECT_EQ(by16, expect16[hx][hy]);
        }
}

// The level's name becomes the test suffix, so names must be unique and made of characters
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Levels, KernelCases, ::testing::ValuesIn(codec_test::KernelLevels()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
