// The encoder's self-checks that need no decoder of their own.
#include "encoder/codec/gen5/self_check.h"

#include <gtest/gtest.h>

#include <string>

#include "encoder/codec/common/motion_record.h"

namespace {

using namespace qvel5;

// A picture 32 samples wide with one motion record per 8x8 block, four to a row and at most eight
// rows, so height must not exceed 64. The slice points into the object's own array, so a copied
// Field would still refer to the original's records.
struct Field {
    CSlice s{};
    MvRecord records[4 * 8];
    explicit Field(int height) {
        s.width = 32;
        s.height = height;
        s.motionField = records;
        qvcodec::ResetMotionRecords(records, 4 * (height / 8), kVectorBias, 0, 0, 0);
    }
    MvRecord& At(int c, int r) { return records[r * 4 + c]; }
};

TEST(Gen5BorderCross, BandOfThirtyLines) {
    struct Case {
        int row, dy, dy2, level;
        int want;
        const char* text;
    } cases[] = {
        {0, -30, -30, 0, 0, ""},
        {0, -31, -31, 0, 1, "MVCV: BorderCross MAIN fr[32x64] 8-block[1:0]=xy[8:0] + vec[0:-31] -> xy[8:-31]"},
        {0, 0, -31, 0, 1, "MVCV: BorderCross SECs  fr[32x64] 8-block[1:0]"},
        // A 16x16 block may reach 30 - 16 lines below the picture's last line.
        {6, 30 + 64 - 16 - 48, 0, 1, 0, ""},
        {6, 31 + 64 - 16 - 48, 0, 1, 1, "allowed -30/H+14"},
        {2, 0, 0, 4, 1, "MVCV: Bad vector size = 4"},
    };
    for (const Case& c : cases) {
        Field f(64);
        MvRecord& m = f.At(1, c.row);
        // Vectors are stored doubled and biased: -31 lines become kVectorBias - 62.
        m.y0 = static_cast<uint16_t>(kVectorBias + 2 * c.dy);
        m.y1 = static_cast<uint16_t>(kVectorBias + 2 * c.dy2);
        m.level = static_cast<uint8_t>(c.level);
        testing::internal::CaptureStdout();
        EXPECT_EQ(CheckMvBorderCross(&f.s), c.want) << c.row << " " << c.dy;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
}

TEST(Gen5BlockInfo, ComparesWhatTheBaseCarries) {
    const BlockInfo a{0x0B07u, 12, 0};
    BlockInfo b = a;
    EXPECT_TRUE(CompareBlockInfo(a, b));
    b.flags ^= 0xF000;  // the extent class is not compared
    EXPECT_TRUE(CompareBlockInfo(a, b));
    for (uint32_t bit : {0x1u, 0x2u, 0x4u, 0x8u, 0x100u}) {
        // Starting again from a copy leaves exactly one differing bit in each pass.
        b = a;
        b.flags ^= bit;
        EXPECT_FALSE(CompareBlockInfo(a, b)) << bit;
    }
    b = a;
    b.dc = 13;
    EXPECT_FALSE(CompareBlockInfo(a, b));
    // Inactive entries agree on the active and refresh bits alone.
    const BlockInfo idle{0x0010u, 5, 0};
    // Here the flags differ by 0x0306 and the dc values are 5 and 9, yet the entries compare equal
    // because bit 0 is clear in both.
    EXPECT_TRUE(CompareBlockInfo(idle, BlockInfo{0x0316u & ~1u, 9, 0}));
}

TEST(Gen5Print, BlockLayout) {
    int16_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(i - 32);
    testing::internal::CaptureStdout();
    PrintBlock(block);
    const std::string out = testing::internal::GetCapturedStdout();
    // A row is six characters of label, eight columns of six and a newline: 6 + 48 + 1 = 55.
    EXPECT_EQ(out.substr(0, 55), "[ 0] :   -32   -31   -30   -29   -28   -27   -26   -25\n");
    uint16_t mask[64] = {};
    // The last entry must print as 65535 and not as -1, so the mask is shown unsigned.
    mask[63] = 0xFFFF;
    testing::internal::CaptureStdout();
    PrintMaskBlock(mask);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ 7] :     0     0     0     0     0     0     0 65535\n"),
              std::string::npos);
}

}  // namespace
