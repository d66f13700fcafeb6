// A block of the DC class is rebuilt without the inverse transform; what it
// stores or adds must be what the portable transform of its one coefficient
// gives, for every DC and each way a block is rebuilt.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/reconstruct.h"
#include "encoder/codec/gen3/transform_kernels.h"

namespace {

using namespace qvel3;

struct DcCase {
    const char* what;
    bool intra;
    uint32_t flags;  // besides the DC class
    int lineStep;
};

TEST(ReconstructDcClass, MatchesTheTransformOfTheDcAlone) {
    // Steps of 8 make the dequantised DC the stored one, so every DC the
    // transform can take is reached.
    std::vector<uint16_t> dequant(3 * 16 * 64, 8);
    const DcCase cases[] = {
        {"intra luma", true, kBlockActive | kBlockIntra, 8},
        {"intra chroma, level-shifted", true, kBlockActive | kBlockIntra | kBlockChroma | (5u << kBlockQuantShift), 8},
        {"inter", false, kBlockActive, 8},
        {"inter prescaled, field lines", false, kBlockActive | (3u << kBlockQuantShift), 16},
    };
    std::vector<int> dcs;
    for (int d = -4200; d <= 4200; ++d) dcs.push_back(d);
    for (int d = -32768; d <= 32767; d += 61) dcs.push_back(d);
    dcs.push_back(32767);
    std::mt19937 rng(7);
    for (const DcCase& c : cases)
        for (uint32_t extent : {0u, 1u}) {
            int failures = 0;
            for (int dc : dcs) {
                BlockInfo info{c.flags | (extent << kBlockExtentShift), static_cast<int16_t>(dc), 0};
                // A picture area with bytes around the block that must stay.
                std::vector<uint8_t> got(static_cast<size_t>(c.lineStep) * 10 + 16);
                for (uint8_t& b : got) b = static_cast<uint8_t>(rng());
                std::vector<uint8_t> want = got;
                uint8_t* at = got.data() + c.lineStep + 4;
                uint8_t* wantAt = want.data() + c.lineStep + 4;

                alignas(32) int16_t values[64] = {};
                values[0] = static_cast<int16_t>(dc);
                const int16_t noCoefficients[64] = {};
                if (c.intra) {
                    if (c.flags & kBlockChroma) values[0] = static_cast<int16_t>(values[0] + 1024);
                    InverseDctLowStore_c(values, wantAt, c.lineStep);
                    ReconstructIntraBlock(dequant.data(), kSetIntraChroma, info, noCoefficients, at, c.lineStep);
                } else {
                    if (BlockLevel(c.flags) == 0) InverseDctLowAdd_c(values, wantAt, c.lineStep);
                    else InverseDctLowScaledAdd_c(values, wantAt, c.lineStep);
                    ReconstructInterBlock(dequant.data(), info, noCoefficients, at, c.lineStep);
                }
                if (got != want && ++failures <= 3) ADD_FAILURE() << c.what << ", class " << extent << ", DC " << dc;
            }
            EXPECT_EQ(failures, 0) << c.what << ", class " << extent;
        }
}

}  // namespace
