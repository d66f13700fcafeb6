#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "encoder/codec/common/motion_field.h"
#include "tests/encoder/codec/gen3/motion_support.h"
#include "tests/support/scoped_task_pool.h"

namespace {

using namespace motiontest;
using qvcodec::AverageBiased;
using qvcodec::DecodeMvField;

MotionRecord Zero() {
    MotionRecord m{};
    m.x0 = m.y0 = m.x1 = m.y1 = 4096;
    return m;
}

// Codes the slice's 8x8 field and decodes it into a fresh field.
std::vector<MotionRecord> RoundTrip(CSlice* s, int32_t* size, std::vector<uint8_t>* bytes) {
    bytes->assign(600000, 0);
    *size = EncodeMvField8x8(s, bytes->data());
    EXPECT_GT(*size, 0);
    EXPECT_LT(*size, 510000);
    std::vector<MotionRecord> out(static_cast<size_t>(s->width / 8) * (s->height / 8) + 64);
    EXPECT_EQ(DecodeMvField(bytes->data(), *size, s->refreshMap, out.data(), s->width, s->height), *size);
    return out;
}

void ExpectSameField(CSlice* s, const std::vector<MotionRecord>& decoded) {
    const int cols = s->width / 8, rows = s->height / 8;
    // Cells covered by a block, so that only top-left levels are compared.
    std::vector<int> covered(static_cast<size_t>(cols) * rows, 0);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            const MotionRecord& e = s->motionField[r * cols + c];
            const MotionRecord& d = decoded[r * cols + c];
            ASSERT_EQ(std::memcmp(&e, &d, 10), 0) << "cell " << c << "," << r;
            if (covered[r * cols + c]) continue;
            EXPECT_EQ(e.level, d.level) << "block at " << c << "," << r;
            const int span = 1 << e.level;
            for (int i = 0; i < span && c + i < cols; ++i)
                for (int j = 0; j < span && r + j < rows; ++j) covered[(r + j) * cols + c + i] = 1;
        }
}

TEST(AverageBiased, RoundsHalvesAwayFromZero) {
    const struct {
        int a, b, want;
    } cases[] = {{4096, 4097, 4097}, {4096, 4095, 4095}, {4100, 4103, 4102}, {4090, 4093, 4091}, {4096, 4096, 4096}};
    for (const auto& c : cases) EXPECT_EQ(AverageBiased(c.a, c.b), c.want) << c.a << " " << c.b;
}

// Every sum two components of either generation can make, against the
// rounding rule worked out in floating point.
TEST(AverageBiased, EverySumOfComponentsBothBiases) {
    for (const int bias : {4096, 16384})
        for (int a = 0; a <= 2 * 32767; ++a) {
            const int want = bias + static_cast<int>(std::round((a - 2.0 * bias) / 2.0));
            ASSERT_EQ(qvcodec::AverageBiasedInline(a, 0, bias), want) << a << " bias " << bias;
            ASSERT_EQ(AverageBiased(a / 2, a - a / 2, bias), want) << a << " bias " << bias;
        }
}

// 176x80: 22 cell columns (remainder 6 of 8) and 10 rows (remainder 2).
TEST(MotionField, UniformZeroFieldMergesToLargestBlocks) {
    MotionSlice ms(176, 80);
    CSlice* s = ms.s();
    const int cols = 22;
    for (int i = 0; i < cols * 10; ++i) s->motionField[i] = Zero();
    int32_t size;
    std::vector<uint8_t> bytes;
    const auto decoded = RoundTrip(s, &size, &bytes);
    auto level = [&](int c, int r) { return s->motionField[r * cols + c].level; };
    EXPECT_EQ(level(0, 0), 3);
    EXPECT_EQ(level(8, 0), 3);
    EXPECT_EQ(level(16, 0), 3);  // a last group short of two columns still merges
    EXPECT_EQ(level(0, 8), 3);   // the two-row edge pairs up groups four columns apart
    EXPECT_EQ(level(16, 8), 2);
    EXPECT_EQ(level(20, 8), 1);
    ExpectSameField(s, decoded);
}

// 15 cell columns: the pairs of the last partial group (columns 12-13)
// must not swallow column 14 when its vector differs.
TEST(MotionField, RemainderColumnKeepsItsOwnVector) {
    for (int width : {120, 56}) {
        MotionSlice ms(width, 64);
        CSlice* s = ms.s();
        const int cols = width / 8;
        for (int i = 0; i < cols * 8; ++i) {
            s->motionField[i] = Zero();
            if (i % cols == cols - 1) s->motionField[i].x0 = s->motionField[i].x1 = 4120;
        }
        int32_t size;
        std::vector<uint8_t> bytes;
        const auto decoded = RoundTrip(s, &size, &bytes);
        ExpectSameField(s, decoded);
    }
}

TEST(MotionField, MixedFieldRoundTrips) {
    MotionSlice ms(136, 72);  // odd cell columns (17), 9 rows
    CSlice* s = ms.s();
    const int cols = 17, rows = 9;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            MotionRecord m = Zero();
            const int k = (r * 7 + c * 3) % 11;
            m.x0 = static_cast<uint16_t>(4096 + (k % 5) * 3 - 6 + (c / 4));
            m.y0 = static_cast<uint16_t>(4096 - (k % 3) * 9 + (r / 2));
            m.bi = k == 4 ? 1 : 0;
            m.ref2 = (k == 4 || k == 7) ? 1 : 0;
            m.x1 = m.bi ? static_cast<uint16_t>(m.x0 + 40) : m.x0;
            m.y1 = m.bi ? static_cast<uint16_t>(m.y0 - 17) : m.y0;
            if (r >= 4 && c < 8) {  // a still area that merges
                m = Zero();
                m.x0 = m.x1 = 4200;
            }
            s->motionField[r * cols + c] = m;
        }
    s->motionField[0].x0 = 8191;  // the extremes of the component range
    s->motionField[0].x1 = 8191;
    s->motionField[1].y0 = 0;
    s->motionField[1].y1 = 0;
    int32_t size;
    std::vector<uint8_t> bytes;
    const auto decoded = RoundTrip(s, &size, &bytes);
    ExpectSameField(s, decoded);
    for (int k = 0; k < 5; ++k) EXPECT_GT(s->sectionSizes[16 + k], 0) << k;
}

TEST(MotionField, SixteenGridCoderMatchesItsExpansion) {
    MotionSlice ms(208, 48);  // 13 x 3 macroblocks
    CSlice* s = ms.s();
    const int cols16 = 13;
    for (int i = 0; i < cols16 * 3; ++i) {
        MotionRecord m = Zero();
        m.x0 = m.x1 = static_cast<uint16_t>(4096 + (i % 4 == 0 ? 0 : i));
        m.level = 1;
        s->motionField16[i] = m;
    }
    s->motionFieldMode = 1;
    std::vector<uint8_t> bytes(600000);
    const int32_t size = EncodeMvField16x16(s, bytes.data());
    ASSERT_GT(size, 0);
    qvcodec::ExpandMotionField16x16(s);
    std::vector<MotionRecord> out(static_cast<size_t>(26 * 6) + 64);
    ASSERT_EQ(DecodeMvField(bytes.data(), size, s->refreshMap, out.data(), 208, 48), size);
    for (int i = 0; i < 26 * 6; ++i) ASSERT_EQ(std::memcmp(&out[i], &s->motionField[i], 10), 0) << i;
    EXPECT_EQ(s->mvBytesCoded, size);
    EXPECT_EQ(s->mvBlocksCoded, 39);
}

// A merged field whose cells inside blocks hold stale vectors: spreading
// gives every cell its block's vectors, and the two-job form (cut at row 8
// of 24 here) gives what one walk gives, with and without pool threads.
TEST(MotionField, SpreadJobsGiveTheSequentialField) {
    const int width = 256, height = 192, cols = 32, rows = 24;
    MotionSlice ms(width, height);
    CSlice* s = ms.s();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            MotionRecord m = Zero();
            // Uniform 64x64 areas above, 32x32 and 16x16 ones in the middle,
            // single cells below; some bi-predicted.
            const int k = r < 8 ? (c / 8) : (r < 16 ? (c < 16 ? (c / 4) * 3 + r / 4 : (c / 2) * 5 + r / 2) : c * 7 + r);
            m.x0 = static_cast<uint16_t>(4096 + k % 13 - 6);
            m.y0 = static_cast<uint16_t>(4096 - k % 7);
            m.bi = k % 5 == 0 ? 1 : 0;
            m.ref2 = m.bi;
            m.x1 = m.bi ? static_cast<uint16_t>(m.x0 + 9) : m.x0;
            m.y1 = m.y0;
            s->motionField[r * cols + c] = m;
        }
    qvcodec::MergeMotionLevels8x8(s->motionField, cols, rows);
    // Stale vectors in every covered cell but the top-left ones, and a
    // single cell whose second vector is stale.
    std::vector<int> owner(static_cast<size_t>(cols) * rows, -1);
    int blocks = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (owner[r * cols + c] >= 0) continue;
            const int span = 1 << s->motionField[r * cols + c].level;
            blocks += span > 1;
            for (int dr = 0; dr < span && r + dr < rows; ++dr)
                for (int dc = 0; dc < span && c + dc < cols; ++dc) {
                    owner[(r + dr) * cols + c + dc] = r * cols + c;
                    if (dr || dc) s->motionField[(r + dr) * cols + c + dc].x0 += 100;
                }
        }
    ASSERT_GT(blocks, 10);
    ASSERT_EQ(s->motionField[0].level, 3);
    for (int i = 0; i < cols * rows; ++i)
        if (owner[i] == i && s->motionField[i].level == 0 && s->motionField[i].bi == 0) {
            s->motionField[i].x1 = 1;
            break;
        }
    const std::vector<MotionRecord> before(s->motionField, s->motionField + cols * rows);

    qvcodec::SpreadMotionField(s, 0, rows);
    const std::vector<MotionRecord> whole(s->motionField, s->motionField + cols * rows);
    for (int i = 0; i < cols * rows; ++i) {
        ASSERT_EQ(std::memcmp(&whole[i], &whole[owner[i]], 10), 0) << i;
        if (whole[i].bi == 0) {
            EXPECT_EQ(whole[i].x1, whole[i].x0) << i;
        }
    }
    auto jobs = [&](int workers, int parallel) {
        std::copy(before.begin(), before.end(), s->motionField);
        s->workerCount = workers;
        qvcodec::SpreadMotionFieldJobs(s, parallel);
        return std::memcmp(s->motionField, whole.data(), whole.size() * sizeof(MotionRecord)) == 0;
    };
    EXPECT_TRUE(jobs(2, 1));
    EXPECT_TRUE(jobs(1, 1));
    EXPECT_TRUE(jobs(8, 0));
    qvtest::ScopedTaskPool pool;
    ASSERT_TRUE(SmpIsOn());
    for (int repeat = 0; repeat < 4; ++repeat) EXPECT_TRUE(jobs(4, 1)) << repeat;
}

// Builds five symbol-coded sections of the given payload sizes filled with
// one byte.
std::vector<uint8_t> Sections(std::initializer_list<int> sizes, uint8_t fill) {
    std::vector<uint8_t> out;
    for (int n : sizes) {
        const uint16_t h = static_cast<uint16_t>(0x8000 | (n / 2));
        out.push_back(static_cast<uint8_t>(h));
        out.push_back(static_cast<uint8_t>(h >> 8));
        out.insert(out.end(), static_cast<size_t>(n), fill);
    }
    return out;
}

TEST(DecodeMvField, RejectsBrokenInput) {
    std::vector<MotionRecord> field(64 * 64);
    uint8_t map[64] = {};
    // An empty shape section: every cell the zero record.
    auto empty = Sections({2, 2, 2, 2, 0}, 0);
    field[5].x0 = 1;
    EXPECT_EQ(DecodeMvField(empty.data(), static_cast<int32_t>(empty.size()), map, field.data(), 64, 32),
              static_cast<int32_t>(empty.size()));
    EXPECT_EQ(field[5].x0, 4096);
    EXPECT_EQ(field[5].level, 0);

    // A byte-coded (not symbol-coded) section.
    auto plain = empty;
    plain[1] &= 0x7F;
    EXPECT_EQ(DecodeMvField(plain.data(), static_cast<int32_t>(plain.size()), map, field.data(), 64, 32), 0);
    // A header that claims more than the frame holds.
    auto shortFrame = Sections({2, 2, 2, 2, 40}, 0x55);
    EXPECT_EQ(DecodeMvField(shortFrame.data(), static_cast<int32_t>(shortFrame.size()) - 1, map, field.data(), 64, 32),
              0);
    // Zero payloads: the magnitude prefix never ends; the decoder stops at
    // the longest legal prefix and reports the field broken.
    auto zeros = Sections({16, 16, 16, 16, 16}, 0);
    EXPECT_EQ(DecodeMvField(zeros.data(), static_cast<int32_t>(zeros.size()), map, field.data(), 64, 32), 0);
    // Truncated in the middle of the headers.
    EXPECT_EQ(DecodeMvField(zeros.data(), 5, map, field.data(), 64, 32), 0);
}

TEST(DecodeMvField, ReadsOnlyTheGivenBytes) {
    // A valid field, then every shorter frame: none may read past its end
    // (ASan) and none may claim success.
    MotionSlice ms(64, 32);
    CSlice* s = ms.s();
    for (int i = 0; i < 32; ++i) {
        s->motionField[i] = Zero();
        s->motionField[i].x0 = static_cast<uint16_t>(4096 + 5 * i);
    }
    std::vector<uint8_t> bytes(600000);
    const int32_t size = EncodeMvField8x8(s, bytes.data());
    ASSERT_GT(size, 10);
    std::vector<MotionRecord> out(64);
    for (int32_t n = 0; n < size; ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
        EXPECT_EQ(DecodeMvField(cut.data(), n, s->refreshMap, out.data(), 64, 32), 0) << n;
    }
}

}  // namespace
