/*
 * Checks the coding of motion-vector fields by sending synthetic grids through the encoder and
 * decoder and by testing the merge, binarisation and storing steps separately. A Field owns the
 * cells and scratch buffers and hands their addresses to a slice, which the encoder then works
 * from. RoundTrip encodes such a field, decodes the bytes and returns the decoded records for the
 * caller to compare. Other tests pin the exact bytes, feed hand-built sections to the decoder, or
 * code a coarse 16x16 grid. Random inputs come from fixed seeds, so a failure repeats.
 */
#include "encoder/codec/gen5/mv_coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "encoder/codec/gen5/frame_format.h"

using namespace qvel5;

namespace {

// Both vector pairs get the same value and the remaining members are zero, so a cell that is not
// bi-predicted still has a defined second vector to compare.
MvRecord Vector(int x, int y) {
    MvRecord m{};
    m.x0 = m.x1 = static_cast<uint16_t>(x);
    m.y0 = m.y1 = static_cast<uint16_t>(y);
    return m;
}

// The slice holds raw pointers into this object, and sectionSizes points at the inline sizes
// array, so a Field must stay where it was built and must outlive every use of its slice. Tests
// pass it by reference for that reason.
struct Field {
    std::unique_ptr<CSlice> s = std::make_unique<CSlice>();
    int32_t sizes[64] = {};
    std::vector<MvRecord> cells;
    std::vector<uint8_t> map;
    // The coder's scratch, as the context's pool holds it.
    std::vector<uint64_t> coderWork = std::vector<uint64_t>(kMvFieldScratchBytes / 8);
    std::vector<uint8_t> visited = std::vector<uint8_t>(kMvVisitedBytes);
    Field(int width, int height) {
        s->width = width;
        s->height = height;
        s->sectionSizes = sizes;
        s->mvCoderWork = reinterpret_cast<uint8_t*>(coderWork.data());
        s->mvVisited = visited.data();
        // Holds one record per 8x8 block plus 64 spare ones: 48x48 gives 36 + 64 = 100. They start
        // at the bias in both components.
        cells.assign(static_cast<size_t>(width / 8) * (height / 8) + 64, Vector(kVectorBias, kVectorBias));
        map.assign(static_cast<size_t>(width / 16) * (height / 16), 0);
        s->motionField = cells.data();
    }
    int columns() const { return s->width / 8; }
    // Cells are row-major. In a field 128 wide there are 16 columns, so at(8, 0) is the cell at
    // pixel x = 64.
    MvRecord& at(int c, int r) { return cells[r * columns() + c]; }
};

// The decoder has to report exactly the number of bytes the encoder wrote. The checks do not stop
// the test, so records come back even after a failure.
std::vector<MvRecord> RoundTrip(Field& f, int32_t* size, std::vector<uint8_t>* bytes) {
    bytes->assign(700000, 0);
    *size = EncodeMvField8x8(f.s.get(), bytes->data(), f.cells.data());
    EXPECT_GT(*size, 0);
    EXPECT_LT(*size, qvcodec::kSectionOverflow);
    std::vector<MvRecord> out(f.cells.size());
    EXPECT_EQ(qvel5::DecodeMvField(bytes->data(), *size, f.map.data(), out.data(), f.s->width, f.s->height), *size);
    return out;
}

}  // namespace

TEST(Gen5MvField, EqualFieldMergesToLevel3IncludingTheCornerRule) {
    // 16 x 8 cells hold two 64x64 blocks side by side, and the cells checked are the first of
    // each.
    Field full(128, 64);
    for (auto& m : full.cells) m = Vector(0x4010, 0x3FF0);
    MergeMvField8x8(full.cells.data(), 16, 8);
    EXPECT_EQ(full.at(0, 0).level, 3);
    EXPECT_EQ(full.at(8, 0).level, 3);

    Field corner(48, 48);
    for (auto& m : corner.cells) m = Vector(0x4010, 0x3FF0);
    MergeMvField8x8(corner.cells.data(), 6, 6);
    EXPECT_EQ(corner.at(0, 0).level, 3) << "6 x 6 cells: the corner rule forms the 64x64 block";
    // Cell (4, 4) lies inside the 64x64 block yet reads level 1, so the block's level has to be
    // taken from its first cell, not from any cell it covers.
    EXPECT_EQ(corner.at(4, 4).level, 1);
}

TEST(Gen5MvField, VectorDecisionsFollowTheBinarisation) {
    std::vector<qvcodec::ArithSymbol> sign(8), flag(8), x(32), y(32);
    qvcodec::SymbolQueue qs{sign.data(), sign.data()}, qf{flag.data(), flag.data()}, qx{x.data(), x.data()},
        qy{y.data(), y.data()};
    // x one below its prediction, y equal to it; far from zero motion.
    const int px = 0x4100, py = 0x4100;
    // The x symbols fit an Exp-Golomb pattern: magnitude 1 is coded as 1 + 1 = 2, binary 10,
    // giving one prefix 0, the ending 1 and a suffix bit 0 at context 512. Magnitude 0 becomes a
    // lone 1. The sign queue holds a single 1, for the negative x difference.
    qvcodec::BinarizeVectorDifference(px - 1, py, px, py, &qs, &qf, &qx, &qy, kVectorBias);
    ASSERT_EQ(qf.Count(), 1);
    EXPECT_EQ(flag[0], qvcodec::MakeSymbol(0, 0));
    const int group = 0;  // both predictions above the bias
    ASSERT_EQ(qs.Count(), 1);
    EXPECT_EQ(sign[0], qvcodec::MakeSymbol(group, 1));
    ASSERT_EQ(qx.Count(), 3);
    EXPECT_EQ(x[0], qvcodec::MakeSymbol(16 * group, 0));
    EXPECT_EQ(x[1], qvcodec::MakeSymbol(16 * group + 1, 1));
    EXPECT_EQ(x[2], qvcodec::MakeSymbol(512, 0));
    ASSERT_EQ(qy.Count(), 1) << "difference 0: a single 1 at 16 x group, no sign";
    EXPECT_EQ(y[0], qvcodec::MakeSymbol(16 * group, 1));
}

TEST(Gen5MvField, RandomFieldsRoundTripRowMajor) {
    std::mt19937 rng(11);
    // Except for the width of the first, the sizes leave 64x64 blocks cut off at an edge: 272 is 4
    // x 64 + 16, and 48 does not fill even one.
    for (auto [w, h] : {std::pair{64, 32}, {208, 48}, {48, 48}, {1920, 272}}) {
        Field f(w, h);
        for (int r = 0; r < h / 8; ++r)
            for (int c = 0; c < w / 8; ++c) {
                // Runs of equal vectors so that blocks merge; wide vectors
                // use the 15-bit range.
                MvRecord m = (rng() % 3 == 0 && c > 0) ? f.at(c - 1, r) : Vector(rng() % 0x8000, rng() % 0x8000);
                if (rng() % 5 == 0) {
                    m.bi = 1;
                    m.x1 = static_cast<uint16_t>(rng() % 0x8000);
                    m.y1 = static_cast<uint16_t>(0x4000 + rng() % 64);
                }
                // Drawn anew for each cell, so a cell that copied its left neighbour's vectors can
                // still differ from it and break a run.
                m.ref2 = rng() % 7 == 0;
                m.level = 0;
                f.at(c, r) = m;
            }
        int32_t size = 0;
        std::vector<uint8_t> bytes;
        const std::vector<MvRecord> out = RoundTrip(f, &size, &bytes);
        for (int r = 0; r < h / 8; ++r)
            for (int c = 0; c < w / 8; ++c)
                ASSERT_EQ(std::memcmp(&f.at(c, r), &out[r * (w / 8) + c], 10), 0) << w << "x" << h << " " << c << "," << r;
        int32_t sum = 0;
        // Entries 16 to 20 hold the five section sizes without their 3-byte headers, hence the + 3
        // for each.
        for (int k = 16; k < 21; ++k) sum += f.sizes[k] + 3;
        EXPECT_EQ(sum, size);
        // The sections are 3-byte, symbol-coded (stored bit set).
        EXPECT_NE(bytes[2] & 0x80, 0);
        EXPECT_EQ(GetSectionSize(bytes.data(), size), f.sizes[16] + 3);
    }
}

// The five sections' bytes were taken from the coder before its decisions
// went straight into it: both grids, bi-predicted and second-reference
// blocks, vectors across the 15-bit range.
TEST(Gen5MvField, BytesStayPinned) {
    struct Case {
        int width, height;
        bool coarse;
        uint64_t digest;
    };
    // The digests depend on the input as well as the coder: adding, dropping or reordering a
    // random draw below changes the cells and so the expected values.
    const Case cases[] = {{1920, 272, false, 2177931538104643364ull},
                          {208, 48, false, 16200242530599908411ull},
                          {1920, 272, true, 11645474792577425804ull},
                          {208, 48, true, 11553185852880812097ull}};
    for (const Case& c : cases) {
        std::mt19937 rng(static_cast<uint32_t>(c.width + c.coarse));
        // Lends only its slice, scratch and size table here; the field being coded is the local
        // cells vector.
        Field f(c.width, c.height);
        const int columns = c.coarse ? c.width / 16 : c.width / 8, rows = c.coarse ? c.height / 16 : c.height / 8;
        std::vector<MvRecord> cells(static_cast<size_t>(columns) * rows + 64, Vector(kVectorBias, kVectorBias));
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < columns; ++k) {
                MvRecord m = (rng() % 3 == 0 && k > 0) ? cells[r * columns + k - 1]
                                                       : Vector(0x4000 + static_cast<int>(rng() % 200) - 100,
                                                                rng() % 9 == 0 ? rng() % 0x8000 : 0x4000 + rng() % 16);
                if (rng() % 5 == 0) {
                    m.bi = 1;
                    m.x1 = static_cast<uint16_t>(0x4000 + rng() % 64);
                    m.y1 = static_cast<uint16_t>(rng() % 0x8000);
                }
                m.ref2 = rng() % 7 == 0;
                // The coarse grid gets its levels directly, 0 to 3. The fine grid starts at 0 and
                // has them filled in by the merge before encoding.
                m.level = c.coarse ? static_cast<uint8_t>(rng() % 4) : 0;
                cells[r * columns + k] = m;
            }
        std::vector<uint8_t> bytes(700000);
        int32_t n;
        if (c.coarse) {
            f.s->motionFieldMode = 2;
            n = EncodeMvField16x16(f.s.get(), bytes.data(), cells.data());
        } else {
            qvcodec::MergeMotionLevels8x8(cells.data(), columns, rows);
            n = EncodeMvField8x8(f.s.get(), bytes.data(), cells.data());
        }
        ASSERT_GT(n, 0);
        ASSERT_LT(n, qvcodec::kSectionOverflow);
        // An FNV-1a style hash: xor in a byte, then multiply, wrapping at 64 bits. Byte order
        // matters, and the start value and multiplier are part of what the digests pin.
        uint64_t h = 1469598103934665603ull;
        for (int32_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
        EXPECT_EQ(h, c.digest) << c.width << "x" << c.height << (c.coarse ? " coarse" : "") << " size " << n;
    }
}

TEST(Gen5MvField, DecoderEdgeCases) {
    Field f(64, 32);
    // Filled with a value other than the bias, so cells the decoder failed to write would show up.
    std::vector<MvRecord> out(f.cells.size(), Vector(1, 2));
    // Five empty symbol sections: an empty mode section is a zero field.
    std::vector<uint8_t> empty;
    for (int k = 0; k < 5; ++k) empty.insert(empty.end(), {0x00, 0x00, 0x80});
    ASSERT_EQ(qvel5::DecodeMvField(empty.data(), 15, f.map.data(), out.data(), 64, 32), 15);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(out[i].x0, kVectorBias);
        EXPECT_EQ(out[i].level, 0);
    }
    // A byte-coded header (no stored bit) and a cut frame are refused.
    std::vector<uint8_t> plain = empty;
    // Byte 14 is the last byte of the fifth header (4 x 3 + 2). Four good sections before it do
    // not save the field.
    plain[14] = 0x00;
    EXPECT_EQ(qvel5::DecodeMvField(plain.data(), 15, f.map.data(), out.data(), 64, 32), 0);
    EXPECT_EQ(qvel5::DecodeMvField(empty.data(), 14, f.map.data(), out.data(), 64, 32), 0);

    // Sections of zeros decode as endless 0 decisions: the prefix stops at
    // 15 bits and the field is refused instead of read on past its input.
    std::vector<uint8_t> zeros;
    for (int k = 0; k < 5; ++k) zeros.insert(zeros.end(), {0x08, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(qvel5::DecodeMvField(zeros.data(), static_cast<int32_t>(zeros.size()), f.map.data(), out.data(), 64, 32), 0);
}

TEST(Gen5MvField, ComponentsLeavingTheRangeBecomeTheBias) {
    // A difference coded against a prediction near the top of the range.
    std::vector<uint8_t> mag(64), sgn(64);
    std::vector<qvcodec::ArithSymbol> qm(64), qs(64);
    qvcodec::ArithCoder cm, cs;
    qvcodec::CodedSectionInit(&cm, mag.data(), 64, qm.data(), 64, qvcodec::kGen5Sections);
    qvcodec::CodedSectionInit(&cs, sgn.data(), 64, qs.data(), 64, qvcodec::kGen5Sections);
    // 0x7FF0 + 40 is 0x8018, past the 15-bit top of 0x7FFF, so the component falls back to the
    // bias. That is not a damaged stream, so broken stays false.
    qvcodec::BinarizeSigned(40, &cm.queue, &cs.queue, 0);
    qvcodec::CodedSectionFinish(&cm);
    qvcodec::CodedSectionFinish(&cs);
    qvcodec::ArithCoder dm, ds;
    ASSERT_GT(OpenContextSection(mag.data(), 64, &dm), 0);
    ASSERT_GT(OpenContextSection(sgn.data(), 64, &ds), 0);
    bool broken = false;
    EXPECT_EQ(qvcodec::DecodeVectorComponent(0x7FF0, &dm, &ds, 0, &broken, kMvField), kVectorBias);
    EXPECT_FALSE(broken);
}

TEST(Gen5MvField, CoarseGridCodesLevel0AsLevel3AndKeepsTheCopy) {
    Field f(128, 64);
    // 128x64 has 8 x 4 blocks of 16x16, with 8 spare records after them.
    std::vector<MvRecord> coarse(8 * 4 + 8, Vector(0x4002, 0x4004));
    for (auto& m : coarse) m.level = 0;
    f.s->motionFieldMode = 2;
    std::vector<uint8_t> bytes(700000);
    const int32_t n = EncodeMvField16x16(f.s.get(), bytes.data(), coarse.data());
    ASSERT_GT(n, 0);
    ASSERT_LT(n, qvcodec::kSectionOverflow);
    // The 8x8-grid decoder reads a level-3 code as the 64x64 block.
    std::vector<MvRecord> out(f.cells.size());
    ASSERT_EQ(qvel5::DecodeMvField(bytes.data(), n, f.map.data(), out.data(), 128, 64), n);
    EXPECT_EQ(out[0].level, 3);

    std::vector<uint8_t> saved(kSavedMotionBytes), savedSizes(256);
    f.s->savedMotion = saved.data();
    f.s->savedMotionSizes = reinterpret_cast<int32_t*>(savedSizes.data());
    EXPECT_EQ(StoreMvSection(f.s.get(), bytes.data(), n), n);
    EXPECT_EQ(std::memcmp(saved.data(), bytes.data(), static_cast<size_t>(n)), 0);
    // The saved sizes count from 0, so the first of them matches entry 16 of the slice's table.
    EXPECT_EQ(f.s->savedMotionSizes[0], f.sizes[16]);
    // The source buffer is longer than this size, so the 0 comes from a limit on the size itself.
    EXPECT_EQ(StoreMvSection(f.s.get(), bytes.data(), 524292), 0);
}
