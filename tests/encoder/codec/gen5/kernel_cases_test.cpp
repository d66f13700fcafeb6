// The binding results of the generation-5 kernels, through the table at
// every instruction-set level this processor has (the checker compares the
// levels with each other; these cases pin the portable results themselves).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/kernels.h"

namespace {

using namespace qvel5;

struct Level {
    std::string name;
    KernelCpu cpu;
};

std::vector<Level> Levels() {
    const KernelCpu host = KernelCpuOfProcessor();
    std::vector<Level> out;
    for (int l = 0; l < kKernelLevelCount; ++l) {
        const auto level = static_cast<KernelLevel>(l);
        if (KernelLevelAvailable(host, level)) out.push_back({KernelLevelName(level), KernelCpuUpTo(level)});
    }
    return out;
}

class Gen5KernelCases : public ::testing::TestWithParam<Level> {
protected:
    void SetUp() override { InstallCodecKernelsFor(GetParam().cpu); }
    void TearDown() override { InstallCodecKernels(); }
};

std::vector<int16_t> Flat(int16_t v, int n = 64) { return std::vector<int16_t>(static_cast<size_t>(n), v); }

TEST_P(Gen5KernelCases, Transforms) {
    std::vector<int16_t> in(64, 0), out(64);
    in[0] = 64;
    Kernel(codec5::InverseTransform8x8)(in.data(), out.data());
    EXPECT_EQ(out, Flat(16));
    Kernel(codec5::InverseTransform4x4Limited)(in.data(), out.data());
    EXPECT_EQ(out, Flat(16));

    const std::vector<int16_t> grey = Flat(2048);
    Kernel(codec5::ForwardTransform8x8)(grey.data(), 8, out.data());
    std::vector<int16_t> expect(64, 0);
    expect[0] = 8192;
    EXPECT_EQ(out, expect);

    std::vector<int16_t> ramp(64);
    for (int i = 0; i < 64; ++i) ramp[i] = static_cast<int16_t>(100 * (i % 8));
    Kernel(codec5::ForwardTransform8x8)(ramp.data(), 8, out.data());
    const int16_t column[8] = {1400, -1264, 0, -111, 0, -23, 0, -2};
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) EXPECT_EQ(out[8 * u + v], v == 0 ? column[u] : 0) << u << "," << v;
    std::vector<int16_t> back(64);
    Kernel(codec5::InverseTransform8x8)(out.data(), back.data());
    const int16_t row[8] = {0, 100, 200, 299, 401, 500, 600, 700};
    for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], row[i % 8]) << i;
}

TEST_P(Gen5KernelCases, LimitedInverseReadsOnlyTheTopLeft) {
    std::mt19937 rng(11);
    std::vector<int16_t> a(64), b(64), outA(64), outB(64);
    for (int i = 0; i < 64; ++i) {
        const bool inside = (i >> 3) < 4 && (i & 7) < 4;
        a[i] = inside ? static_cast<int16_t>(static_cast<int>(rng() % 801) - 400) : 0;
        b[i] = inside ? a[i] : static_cast<int16_t>(rng());
    }
    Kernel(codec5::InverseTransform4x4Limited)(a.data(), outA.data());
    Kernel(codec5::InverseTransform4x4Limited)(b.data(), outB.data());
    EXPECT_EQ(outA, outB);
    // A different factorisation from the full inverse: within 2.
    Kernel(codec5::InverseTransform8x8)(a.data(), outB.data());
    for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(outA[i] - outB[i]), 2) << i;
}

TEST_P(Gen5KernelCases, Predictions) {
    // Chroma: ties round away from mid-grey.
    struct ChromaCase {
        uint16_t left, here, result;
    };
    for (const ChromaCase& c : {ChromaCase{2047, 2048, 2047}, ChromaCase{2048, 2049, 2049}}) {
        std::vector<uint16_t> ref(6 * 8, 0), dst(16);
        for (int r = 1; r < 6; ++r)
            for (int x = 0; x < 8; ++x) ref[r * 8 + x] = x % 2 ? c.here : c.left;
        // Position 1 of row 1: its left neighbour is `left`.
        Kernel(codec5::CompensateChroma4x4H)(ref.data() + 8 + 1, dst.data(), 8, 4);
        EXPECT_EQ(dst[0], c.result) << c.left << "+" << c.here;
    }
    // hv: the sample, its left neighbour and the two above them.
    for (const auto& c : {std::pair<uint16_t, int>{2047, 2047}, std::pair<uint16_t, int>{2049, 2049}}) {
        std::vector<uint16_t> ref(5 * 8, 1000), dst(16);
        const uint16_t low = static_cast<uint16_t>(c.first == 2047 ? 2047 : 2048);
        const uint16_t high = static_cast<uint16_t>(c.first == 2047 ? 2048 : 2049);
        ref[0] = ref[1] = low;   // 8190 or 8194 in all
        ref[8] = ref[9] = high;
        Kernel(codec5::CompensateChroma4x4HV)(ref.data() + 8 + 1, dst.data(), 8, 4);
        EXPECT_EQ(dst[0], c.second) << 2 * (low + high);
    }
    std::vector<uint16_t> ref(9 * 16, 2048), dst(64);
    for (int r = 0; r < 9; ++r) ref[r * 16 + 0] = 2047;
    Kernel(codec5::CompensateLuma8x8H)(ref.data() + 16 + 1, dst.data(), 16, 8);
    EXPECT_EQ(dst[0], 2048);  // luma rounds every average up
}

// A block whose reference area is a heap buffer of exactly the samples the
// portable prediction reads (the row above and the column before only at a
// half position): the block sits at the buffer's bottom-right end, as at the
// last block of a plane, so a kernel that reads past its last sample (or
// before its first) is an out-of-bounds read under the address sanitiser.
TEST_P(Gen5KernelCases, PredictionsReadOnlyTheSamplesTheyUse) {
    struct Case {
        const char* name;
        Pred16Kernel installed, portable;
        int width, rows, hx, hy, pitchSteps;
    };
    using namespace codec5;
    const Case cases[] = {
        {"luma 8x8 full", Kernel(CompensateLuma8x8Full), PredictLuma8x8Full_c, 8, 8, 0, 0, 1},
        {"luma 8x8 h", Kernel(CompensateLuma8x8H), PredictLuma8x8H_c, 8, 8, 1, 0, 1},
        {"luma 8x8 v", Kernel(CompensateLuma8x8V), PredictLuma8x8V_c, 8, 8, 0, 1, 1},
        {"luma 8x8 hv", Kernel(CompensateLuma8x8HV), PredictLuma8x8HV_c, 8, 8, 1, 1, 1},
        {"luma pair 16x8 full", Kernel(CompensateLumaPair16x8Full), PredictLumaPair16x8Full_c, 16, 8, 0, 0, 1},
        {"luma pair 16x8 h", Kernel(CompensateLumaPair16x8H), PredictLumaPair16x8H_c, 16, 8, 1, 0, 1},
        {"luma pair 16x8 v", Kernel(CompensateLumaPair16x8V), PredictLumaPair16x8V_c, 16, 8, 0, 1, 1},
        {"luma pair 16x8 hv", Kernel(CompensateLumaPair16x8HV), PredictLumaPair16x8HV_c, 16, 8, 1, 1, 1},
        {"luma field full", Kernel(CompensateLumaFieldFull), PredictLumaFieldFull_c, 8, 4, 0, 0, 2},
        {"luma field h", Kernel(CompensateLumaFieldH), PredictLumaFieldH_c, 8, 4, 1, 0, 2},
        {"luma field v", Kernel(CompensateLumaFieldV), PredictLumaFieldV_c, 8, 4, 0, 1, 2},
        {"luma field hv", Kernel(CompensateLumaFieldHV), PredictLumaFieldHV_c, 8, 4, 1, 1, 2},
        {"chroma 4x4 full", Kernel(CompensateChroma4x4Full), PredictChroma4x4Full_c, 4, 4, 0, 0, 1},
        {"chroma 4x4 h", Kernel(CompensateChroma4x4H), PredictChroma4x4H_c, 4, 4, 1, 0, 1},
        {"chroma 4x4 v", Kernel(CompensateChroma4x4V), PredictChroma4x4V_c, 4, 4, 0, 1, 1},
        {"chroma 4x4 hv", Kernel(CompensateChroma4x4HV), PredictChroma4x4HV_c, 4, 4, 1, 1, 1},
        {"chroma 4x8 full", Kernel(CompensateChroma4x8Full), PredictChroma4x8Full_c, 4, 8, 0, 0, 1},
        {"chroma 4x8 h", Kernel(CompensateChroma4x8H), PredictChroma4x8H_c, 4, 8, 1, 0, 1},
        {"chroma 4x8 v", Kernel(CompensateChroma4x8V), PredictChroma4x8V_c, 4, 8, 0, 1, 1},
        {"chroma 4x8 hv", Kernel(CompensateChroma4x8HV), PredictChroma4x8HV_c, 4, 8, 1, 1, 1},
    };
    std::mt19937 rng(67);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A field block's rows are every other plane row: the buffer ends at
        // its last row, a plane row before the next field row would start.
        const int width = c.width + c.hx, pitch = width * c.pitchSteps;
        const int rows = c.rows + c.hy;
        std::vector<uint16_t> area(static_cast<size_t>((rows - 1) * pitch + width));
        for (uint16_t& v : area) v = static_cast<uint16_t>(rng() % 4096);
        const uint16_t* at = area.data() + c.hy * pitch + c.hx;
        std::vector<uint16_t> expect(static_cast<size_t>(c.width * c.rows)), got(expect.size());
        c.portable(at, expect.data(), pitch, c.width);
        c.installed(at, got.data(), pitch, c.width);
        EXPECT_EQ(got, expect);
    }
}

// The second prediction of a bi-predicted luma block with the mean, and of
// two bi-predicted neighbours as one 16x8 block: an exact-size reference,
// each 8-wide block the portable prediction averaged (rounded up, no wrap)
// with its part of the first prediction, and nothing written beside.
TEST_P(Gen5KernelCases, LumaAveragesReadOnlyTheSamplesTheyUse) {
    struct Case {
        const char* name;
        PredAverageKernel installed;
        Pred16Kernel portable;
        int width, hx, hy;
    };
    using namespace codec5;
    const Case cases[] = {
        {"8x8 full", Kernel(CompensateLumaAverage8x8Full), PredictLuma8x8Full_c, 8, 0, 0},
        {"8x8 h", Kernel(CompensateLumaAverage8x8H), PredictLuma8x8H_c, 8, 1, 0},
        {"8x8 v", Kernel(CompensateLumaAverage8x8V), PredictLuma8x8V_c, 8, 0, 1},
        {"8x8 hv", Kernel(CompensateLumaAverage8x8HV), PredictLuma8x8HV_c, 8, 1, 1},
        {"pair full", Kernel(CompensateLumaPairAverage16x8Full), PredictLuma8x8Full_c, 16, 0, 0},
        {"pair h", Kernel(CompensateLumaPairAverage16x8H), PredictLuma8x8H_c, 16, 1, 0},
        {"pair v", Kernel(CompensateLumaPairAverage16x8V), PredictLuma8x8V_c, 16, 0, 1},
        {"pair hv", Kernel(CompensateLumaPairAverage16x8HV), PredictLuma8x8HV_c, 16, 1, 1},
    };
    std::mt19937 rng(6743);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.width, width = w + c.hx, pitch = width + 3, rows = 8 + c.hy;
        std::vector<uint16_t> area(static_cast<size_t>((rows - 1) * pitch + width));
        for (uint16_t& v : area) v = static_cast<uint16_t>(rng() % 4096);
        const uint16_t* at = area.data() + c.hy * pitch + c.hx;
        std::vector<uint16_t> first(static_cast<size_t>(8 * w));
        for (int i = 0; i < 8 * w; ++i) first[i] = static_cast<uint16_t>(i % 7 == 0 ? 65535 - i : rng() % 4096);
        uint16_t second[128];
        for (int x = 0; x < w; x += 8) c.portable(at + x, second + x, pitch, w);
        constexpr int outPitch = 19;
        std::vector<uint16_t> expect(8 * outPitch, 0xA5A5), got = expect;
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < w; ++x)
                expect[r * outPitch + x] = static_cast<uint16_t>((first[w * r + x] + second[w * r + x] + 1) >> 1);
        c.installed(at, first.data(), got.data(), pitch, outPitch);
        EXPECT_EQ(got, expect);
    }
}

// A two-plane case's U and V references, each an exact-size heap buffer
// of noise for a 4x8 block at the half-sample phase (hx, hy), so that a
// read beside the samples the block uses shows.
struct PairReferences {
    int pitch;
    ptrdiff_t at;
    std::vector<uint16_t> u, v;
};
PairReferences MakePairReferences(int hx, int hy, std::mt19937& rng, int blockWidth = 4) {
    const int width = blockWidth + hx, pitch = width + 3, rows = 8 + hy;
    PairReferences r{pitch, hy * pitch + hx, std::vector<uint16_t>(static_cast<size_t>((rows - 1) * pitch + width)), {}};
    r.v.resize(r.u.size());
    for (uint16_t& x : r.u) x = static_cast<uint16_t>(rng() % 4096);
    for (uint16_t& x : r.v) x = static_cast<uint16_t>(rng() % 4096);
    return r;
}

// The same for the 4:2:2 block's two-plane prediction, and for two
// neighbours' as one 8x8 block: U and V each in an exact-size heap buffer
// of its own, and each plane as the one-plane portable prediction makes
// each block (a plane from the other's reference, a swapped destination,
// or a neighbour from the wrong columns, shows).
TEST_P(Gen5KernelCases, PairPredictionsReadOnlyTheSamplesTheyUseOfBothPlanes) {
    struct Case {
        const char* name;
        PredPair16Kernel installed;
        Pred16Kernel portable;
        int hx, hy, width;
    };
    using namespace codec5;
    const Case cases[] = {
        {"full", Kernel(CompensateChromaPair4x8Full), PredictChroma4x8Full_c, 0, 0, 4},
        {"h", Kernel(CompensateChromaPair4x8H), PredictChroma4x8H_c, 1, 0, 4},
        {"v", Kernel(CompensateChromaPair4x8V), PredictChroma4x8V_c, 0, 1, 4},
        {"hv", Kernel(CompensateChromaPair4x8HV), PredictChroma4x8HV_c, 1, 1, 4},
        {"neighbours full", Kernel(CompensateChromaPair8x8Full), PredictChroma4x8Full_c, 0, 0, 8},
        {"neighbours h", Kernel(CompensateChromaPair8x8H), PredictChroma4x8H_c, 1, 0, 8},
        {"neighbours v", Kernel(CompensateChromaPair8x8V), PredictChroma4x8V_c, 0, 1, 8},
        {"neighbours hv", Kernel(CompensateChromaPair8x8HV), PredictChroma4x8HV_c, 1, 1, 8},
    };
    std::mt19937 rng(422);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PairReferences refs = MakePairReferences(c.hx, c.hy, rng, c.width);
        const int pitch = refs.pitch;
        const std::vector<uint16_t>& u = refs.u;
        const std::vector<uint16_t>& v = refs.v;
        const ptrdiff_t at = refs.at;
        const int outPitch = c.width + 1;
        std::vector<uint16_t> expectU(static_cast<size_t>(8 * outPitch), 0xA5A5), expectV = expectU, gotU = expectU,
                                                                              gotV = expectU;
        for (int x = 0; x < c.width; x += 4) {
            c.portable(u.data() + at + x, expectU.data() + x, pitch, outPitch);
            c.portable(v.data() + at + x, expectV.data() + x, pitch, outPitch);
        }
        c.installed(u.data() + at, v.data() + at, gotU.data(), gotV.data(), pitch, outPitch);
        EXPECT_EQ(gotU, expectU);
        EXPECT_EQ(gotV, expectV);
    }
}

// The second prediction of a bi-predicted 4:2:2 block with the mean, and
// of two bi-predicted neighbours as 8x8 blocks: the same exact-size
// references, each plane each block's one-plane portable prediction
// averaged (rounded up, no wrap) with its own part of the first prediction,
// and nothing written beside the blocks.
TEST_P(Gen5KernelCases, PairAveragesReadOnlyTheSamplesTheyUseOfBothPlanes) {
    struct Case {
        const char* name;
        PredPairAverageKernel installed;
        Pred16Kernel portable;
        int hx, hy, width;
    };
    using namespace codec5;
    const Case cases[] = {
        {"full", Kernel(CompensateChromaPairAverage4x8Full), PredictChroma4x8Full_c, 0, 0, 4},
        {"h", Kernel(CompensateChromaPairAverage4x8H), PredictChroma4x8H_c, 1, 0, 4},
        {"v", Kernel(CompensateChromaPairAverage4x8V), PredictChroma4x8V_c, 0, 1, 4},
        {"hv", Kernel(CompensateChromaPairAverage4x8HV), PredictChroma4x8HV_c, 1, 1, 4},
        {"neighbours full", Kernel(CompensateChromaPairAverage8x8Full), PredictChroma4x8Full_c, 0, 0, 8},
        {"neighbours h", Kernel(CompensateChromaPairAverage8x8H), PredictChroma4x8H_c, 1, 0, 8},
        {"neighbours v", Kernel(CompensateChromaPairAverage8x8V), PredictChroma4x8V_c, 0, 1, 8},
        {"neighbours hv", Kernel(CompensateChromaPairAverage8x8HV), PredictChroma4x8HV_c, 1, 1, 8},
    };
    std::mt19937 rng(4228);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.width;
        const PairReferences refs = MakePairReferences(c.hx, c.hy, rng, w);
        const int pitch = refs.pitch;
        const std::vector<uint16_t>& u = refs.u;
        const std::vector<uint16_t>& v = refs.v;
        std::vector<uint16_t> first(16 * w);
        for (int i = 0; i < 16 * w; ++i) first[i] = static_cast<uint16_t>(i % 5 == 0 ? 65535 - i : rng() % 4096);
        const ptrdiff_t at = refs.at;
        constexpr int outPitch = 9;
        std::vector<uint16_t> expectU(8 * outPitch, 0xA5A5), expectV = expectU, gotU = expectU, gotV = expectU;
        uint16_t second[2][64];
        for (int x = 0; x < w; x += 4) {
            c.portable(u.data() + at + x, second[0] + x, pitch, w);
            c.portable(v.data() + at + x, second[1] + x, pitch, w);
        }
        for (int k = 0; k < 2; ++k)
            for (int r = 0; r < 8; ++r)
                for (int x = 0; x < w; ++x)
                    (k ? expectV : expectU)[r * outPitch + x] =
                        static_cast<uint16_t>((first[8 * w * k + w * r + x] + second[k][w * r + x] + 1) >> 1);
        c.installed(u.data() + at, v.data() + at, first.data(), gotU.data(), gotV.data(), pitch, outPitch);
        EXPECT_EQ(gotU, expectU);
        EXPECT_EQ(gotV, expectV);
    }
}

// The two-plane mean of a bi-predicted 4:2:2 block: U from the first 32
// entries of each prediction, V from the rest, each the one-plane mean of
// its rows (rounded up), and nothing written beside the block.
TEST_P(Gen5KernelCases, PairAverageTakesEachPlaneFromItsHalf) {
    std::vector<uint16_t> a(64), b(64);
    for (int i = 0; i < 64; ++i) {
        a[i] = static_cast<uint16_t>(i < 32 ? 100 + i : 4000 - i);
        b[i] = static_cast<uint16_t>(i < 32 ? 201 + 2 * i : 65535 - i);
    }
    constexpr int pitch = 6;
    std::vector<uint16_t> u(8 * pitch, 7), v(8 * pitch, 7), expectU = u, expectV = v;
    for (int h = 0; h < 2; ++h) {
        AveragePredictions4x4(expectU.data() + 4 * h * pitch, a.data() + 16 * h, b.data() + 16 * h, pitch);
        AveragePredictions4x4(expectV.data() + 4 * h * pitch, a.data() + 32 + 16 * h, b.data() + 32 + 16 * h, pitch);
    }
    Kernel(codec5::AveragePredictionsPair4x8)(u.data(), v.data(), a.data(), b.data(), pitch);
    EXPECT_EQ(u, expectU);
    EXPECT_EQ(v, expectV);
    EXPECT_EQ(u[0], 151);  // (100 + 201 + 1) / 2
    EXPECT_EQ(v[0], 34736);  // (3968 + 65503 + 1) / 2 without wrapping
}

TEST_P(Gen5KernelCases, ReductionsToBytes) {
    const uint16_t samples[8] = {7, 8, 4087, 4095, 0, 2048, 23, 24};
    const uint8_t bytes[8] = {0, 1, 255, 255, 0, 128, 1, 2};
    std::vector<uint16_t> row(64);
    for (int i = 0; i < 64; ++i) row[i] = samples[i % 8];
    std::vector<uint8_t> out(64);
    Kernel(codec5::ReduceRowToBytes)(out.data(), row.data(), 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], bytes[i % 8]) << i;
    Kernel(codec5::ReduceBlock8x8)(row.data(), out.data(), 8);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], bytes[i % 8]) << i;
}

TEST_P(Gen5KernelCases, Measures) {
    EXPECT_EQ(Kernel(codec5::BlockActivity8x8)(Flat(2048).data()), 1u);
    EXPECT_EQ(Kernel(codec5::BlockActivity8x8)(Flat(2047).data()), 2u);
    std::vector<int16_t> alternating(64);
    for (int i = 0; i < 64; ++i) alternating[i] = i % 2 ? 4095 : 0;
    EXPECT_EQ(Kernel(codec5::BlockActivity8x8)(alternating.data()), 16377u);
    EXPECT_EQ(Kernel(codec5::BlockEnergy)(Flat(16).data()), 64u);
    std::vector<uint16_t> plane(16 * 8);
    for (int i = 0; i < 16 * 8; ++i) plane[i] = static_cast<uint16_t>(i % 16 < 8 ? alternating[(i / 16) * 8 + i % 16] : 9);
    std::vector<int16_t> copy(64);
    EXPECT_EQ(Kernel(codec5::CopyBlockActivity8x8)(plane.data(), copy.data(), 16), 16377u);
    EXPECT_EQ(copy, alternating);
    EXPECT_EQ(Kernel(codec5::FieldActivity8x8)(plane.data(), 16), 16377u);
}

TEST_P(Gen5KernelCases, StoresClampToTwelveBits) {
    std::vector<int16_t> block(64, 0);
    block[0] = -5;
    block[1] = 5000;
    block[2] = 200;
    block[3] = -20;
    std::vector<uint16_t> plane(8 * 10, 7);
    Kernel(codec5::ClampStoreBlock)(block.data(), plane.data(), 10);
    EXPECT_EQ(plane[0], 0);
    EXPECT_EQ(plane[1], 4095);
    EXPECT_EQ(plane[8], 7);  // past the block's row
    plane[2] = 4000;
    plane[3] = 10;
    Kernel(codec5::AddClampBlock)(plane.data(), block.data(), 10);
    EXPECT_EQ(plane[2], 4095);
    EXPECT_EQ(plane[3], 0);
}

TEST_P(Gen5KernelCases, QuantiserExtentClasses) {
    std::vector<uint16_t> thresholds(64, 10), reciprocals(64, 0x4000);
    struct Case {
        std::vector<std::pair<int, int16_t>> values;  // index, coefficient
        int extent;
    };
    const Case cases[] = {
        {{}, 0},
        {{{0, 100}}, 1},
        {{{0, 100}, {9, -50}}, 4},      // u 1, v 1
        {{{27, 40}}, 4},                // u 3, v 3
        {{{4, 40}}, 8},                 // v 4
        {{{32, -40}}, 8},               // u 4
        {{{1, 9}, {2, -9}}, 0},         // below the threshold
    };
    for (const Case& c : cases) {
        std::vector<int16_t> in(64, 0), out(64, 0x55);
        for (auto [i, v] : c.values) in[i] = v;
        EXPECT_EQ(Kernel(codec5::QuantizeBlock)(in.data(), thresholds.data(), reciprocals.data(), out.data()), c.extent);
        for (auto [i, v] : c.values) {
            if (std::abs(v) >= 10) {
                EXPECT_EQ(out[i], v / 2) << i;
            }
        }
    }
    // The accumulating form ORs the magnitudes.
    std::vector<uint16_t> tables(192, 0x4000);
    for (int i = 64; i < 192; ++i) tables[i] = 10;
    std::vector<int16_t> in(64, 0), out(64), acc(64, 0);
    in[5] = -100;
    acc[5] = 0x100;
    EXPECT_EQ(Kernel(codec5::QuantizeAccumulateB)(in.data(), tables.data(), out.data(), acc.data()), 8);
    EXPECT_EQ(out[5], -50);
    EXPECT_EQ(acc[5], 0x100 | 50);
}

INSTANTIATE_TEST_SUITE_P(Levels, Gen5KernelCases, ::testing::ValuesIn(Levels()),
                         [](const ::testing::TestParamInfo<Level>& info) { return info.param.name; });

// Forms nothing in the encoder calls.
TEST(Gen5FurtherTransforms, AgreeWithTheSlotsWhereTheyShould) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<int16_t> dc(64, 0), a(64), b(64);
        dc[0] = static_cast<int16_t>(static_cast<int>(rng() % 16000) - 8000);
        InverseTransformDcOnly(dc.data(), a.data());
        InverseTransform8x8_c(dc.data(), b.data());
        EXPECT_EQ(a, b) << dc[0];
        InverseTransformShifted(dc.data(), b.data(), 0, 2, false);
        EXPECT_EQ(a, b);
    }
    std::vector<int16_t> samples(64), cols(64), rows(64), transposed(64);
    for (int i = 0; i < 64; ++i) samples[i] = static_cast<int16_t>(rng() % 4096);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) transposed[8 * x + y] = samples[8 * y + x];
    ForwardTransform8x8_c(samples.data(), 8, cols.data());
    ForwardTransformRowsFirst(transposed.data(), 8, rows.data());
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) EXPECT_EQ(cols[8 * u + v], rows[8 * v + u]);
    // The floating-point reference is scaled as the fixed-point kernels.
    std::vector<int16_t> ref(64), back(64);
    ForwardTransformFloat(samples.data(), 8, ref.data());
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(ref[i], cols[i], 4) << i;
    std::vector<int16_t> fixed(64);
    InverseTransformFloat(cols.data(), back.data());
    InverseTransform8x8_c(cols.data(), fixed.data());
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(back[i], fixed[i], 4) << i;
    ForwardTransformPitched_ssse3(samples.data(), 8, ref.data());
    EXPECT_EQ(ref, cols);
}

TEST(Gen5DescriptorKernels, BorderBlockAndFieldTest) {
    std::vector<uint16_t> plane(12 * 12);
    for (int i = 0; i < 144; ++i) plane[i] = static_cast<uint16_t>(i);
    std::vector<uint16_t> border(100);
    CopyBlockWithBorder10x10(border.data(), plane.data() + 12 + 1, 12);
    EXPECT_EQ(border[0], 0);
    EXPECT_EQ(border[11], 13);
    EXPECT_EQ(border[99], 9 * 12 + 9);
    // Two fields of very different brightness interlaced: a field pair.
    std::vector<int16_t> upper(64), lower(64);
    for (int i = 0; i < 64; ++i) upper[i] = lower[i] = static_cast<int16_t>((i / 8) % 2 ? 3000 : 500);
    EXPECT_EQ(FieldTransformTest(upper.data(), lower.data()), 1);
    EXPECT_EQ(FieldTransformTest(Flat(700).data(), Flat(700).data()), 0);
}

TEST(Gen5DescriptorKernels, FieldTestMatchesTheRowDifferenceEnergies) {
    // The test as first written: the two difference blocks and their
    // energies. Field contrasts swept across the decision, with noise and
    // the two blocks of the pair different, so both sides are reached.
    auto reference = [](const int16_t* upper, const int16_t* lower) {
        int16_t diff[64];
        qvcodec::RowDiffStride2_c(diff, upper, lower);
        const uint32_t sameField = BlockEnergy_c(diff);
        qvcodec::RowDiffAdjacent_c(diff, upper, lower);
        return sameField + 256 < BlockEnergy_c(diff) ? 1 : 0;
    };
    std::mt19937 rng(11);
    int fields = 0, frames = 0;
    for (int contrast = 0; contrast < 120; ++contrast)
        for (int noise : {0, 8, 40, 4095}) {
            std::vector<int16_t> upper(64), lower(64);
            for (int i = 0; i < 64; ++i) {
                const int odd = (i / 8) % 2;
                upper[i] = static_cast<int16_t>(std::min(2000 + odd * contrast + static_cast<int>(rng() % (noise + 1)), 4095));
                lower[i] = static_cast<int16_t>(std::min(1000 + odd * contrast / 2 + static_cast<int>(rng() % (noise + 1)), 4095));
            }
            const int expected = reference(upper.data(), lower.data());
            EXPECT_EQ(FieldTransformTest(upper.data(), lower.data()), expected) << contrast << " " << noise;
            (expected ? fields : frames)++;
        }
    EXPECT_GT(fields, 0);
    EXPECT_GT(frames, 0);
}

}  // namespace
