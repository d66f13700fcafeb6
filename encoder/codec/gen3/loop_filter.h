#pragma once
// In-loop deblocking and deringing of generation 3. The filtered picture is
// the reference, so encoder and decoders filter identically: the visiting
// order, the tables, the thresholds and the rounding are part of the format.
#include <algorithm>
#include <cstdint>

#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/block_info.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/quant_tables.h"

namespace qvel3 {

// Here, not in one file, so the vector kernels can build their per-strength
// constants from them at compile time.
inline constexpr uint8_t EdgeFlatTable[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
inline constexpr uint8_t EdgeClipTable[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8};

// Portable kernels of the kernel table's filter slots. edge points at the
// first sample after the edge (q0) of the first of the 8 positions.
void EdgeFilterVertical_c(uint8_t* edge, int step, int strength, int luma);
void EdgeFilterHorizontal_c(uint8_t* edge, int step, int strength, int luma);
void EdgeFilterVertical_sse2(uint8_t* edge, int step, int strength, int luma);
void EdgeFilterHorizontal_sse2(uint8_t* edge, int step, int strength, int luma);
// The same filters after the edge's two nearest samples are pre-smoothed
// (the strong-edge and intra rule), in one pass over the loaded samples.
void EdgeSmoothFilterVertical_c(uint8_t* edge, int step, int strength, int luma);
void EdgeSmoothFilterHorizontal_c(uint8_t* edge, int step, int strength, int luma);
void EdgeSmoothFilterVertical_sse2(uint8_t* edge, int step, int strength, int luma);
void EdgeSmoothFilterHorizontal_sse2(uint8_t* edge, int step, int strength, int luma);
void EdgeFilterVertical_avx2(uint8_t* edge, int step, int strength, int luma);
void EdgeFilterHorizontal_avx2(uint8_t* edge, int step, int strength, int luma);
void EdgeSmoothFilterVertical_avx2(uint8_t* edge, int step, int strength, int luma);
void EdgeSmoothFilterHorizontal_avx2(uint8_t* edge, int step, int strength, int luma);
void DeringFilter_c(const uint8_t* bordered, int threshold, uint8_t* dst, int dstStep);
void DeringFilter_sse2(const uint8_t* bordered, int threshold, uint8_t* dst, int dstStep);
void DeringFilter_avx2(const uint8_t* bordered, int threshold, uint8_t* dst, int dstStep);

// The picture edges a block touches, for the in-place deringing kernels.
inline constexpr int kDeringLeft = 1, kDeringTop = 2, kDeringRight = 4, kDeringBottom = 8;
// The bordered 10x10 copy of a block the deringing filter reads.
void LoadDeringBorder(uint8_t* bordered, const uint8_t* block, int pitch, int edges);
void DeringBlock8x8_c(uint8_t* block, int pitch, int threshold, int edges);
void DeringBlock8x8_sse2(uint8_t* block, int pitch, int threshold, int edges);
void DeringBlock8x8_avx2(uint8_t* block, int pitch, int threshold, int edges);

// A block's steps in one call (slot DeblockBlock8x8): its flags beside the
// picture edges, and an edge's beside its strength.
inline constexpr int kDeblockDering = 16, kDeblockLuma = 32, kDeblockSmooth = 16;
void DeblockBlock8x8_c(uint8_t* block, int pitch, int threshold, int flags, int top, int left);
void DeblockBlock8x8_sse2(uint8_t* block, int pitch, int threshold, int flags, int top, int left);
void DeblockBlock8x8_avx2(uint8_t* block, int pitch, int threshold, int flags, int top, int left);

// One plane being filtered: its records and pixels (pitch 8 x cols).
struct FilterPlane {
    const BlockInfo* records;
    uint8_t* pixels;
    int cols, rows;
    int chromaFormat;
    const int32_t* refreshLimits;  // X0, X1, Y1 of the current picture
};

void DeblockLumaBlock(const FilterPlane& p, int column, int row);
void DeblockChromaBlock(const FilterPlane& p, int column, int row);
namespace deblock_detail {

// A block's flags and those of the blocks above and to its left, read once
// for the level test and the filter. An absent neighbour reads as flags 0:
// level 0, neither coded nor intra. The block above is absent in the first
// block row (an even field block there still tests its top edge).
struct BlockAround {
    uint32_t own, up, left;
    BlockAround(const FilterPlane& p, int column, int row) {
        const BlockInfo* me = p.records + row * p.cols + column;
        own = me->flags;
        up = row > 0 ? me[-p.cols].flags : 0;
        left = column > 0 ? me[-1].flags : 0;
    }
};

// Whether the block's filter can do anything, which this test finds for
// less than the filter spends finding so. A block of level 0 whose
// neighbours above and to the left are of level 0 too has T = S = 0 (most
// blocks of a finely quantised picture). A block that is not coded is not
// deringed, and its edges filter only at strengths above 3, which T and S,
// the highest of its own level and its neighbours', reach only when one of
// the three levels has bit 2 or 3 set (most uncoded blocks of a coarser
// picture find nothing to filter so).
inline bool AnyLevel(const BlockAround& b) {
    const uint32_t levels = ((b.own | b.up | b.left) >> kBlockQuantShift) & 15;
    return levels != 0 && ((b.own & kBlockActive) || (levels & 12));
}

// The picture edges a block touches. Most blocks touch none: one test each
// way finds so.
inline int DeringEdges(int column, int row, int w, int h) {
    const bool inside = static_cast<unsigned>(column - 1) < static_cast<unsigned>(w - 2) &&
                        static_cast<unsigned>(row - 1) < static_cast<unsigned>(h - 2);
    return inside ? 0
                  : (column == 0 ? kDeringLeft : 0) | (row == 0 ? kDeringTop : 0) |
                        (column == w - 1 ? kDeringRight : 0) | (row == h - 1 ? kDeringBottom : 0);
}

// Where a block's pixels start, their pitch, and the rows its upper edge
// and its deringing see: a field block of luma (coded, not progressive) is
// one of two interleaved fields, so it steps two lines and its odd row
// starts seven lines up.
struct BlockPlace {
    uint8_t* px;
    int pitch, ra, rd;
};

[[gnu::always_inline]] inline BlockPlace PlaceBlock(const FilterPlane& p, int column, int row, bool field) {
    const int P = 8 * p.cols;
    BlockPlace at{p.pixels + static_cast<ptrdiff_t>(row) * 8 * P + column * 8, P, row, row};
    if (field) {
        at.pitch = 2 * P;
        at.ra = row - 1;
        if (row & 1) {
            at.px -= 7 * P;
            at.rd = row == p.rows - 1 ? row : row - 1;
        } else {
            at.rd = p.rows - 1;
        }
    }
    return at;
}

[[gnu::always_inline]] inline void DeblockBlock(const FilterPlane& p, int column, int row, const BlockAround& b,
                                                bool luma) {
    const int cols = p.cols;
    const uint32_t F = b.own, up = b.up, left = b.left;
    const int L = BlockLevel(F);
    const BlockPlace at = PlaceBlock(p, column, row, luma && (F & (kBlockActive | kBlockProgressive)) == kBlockActive);
    uint8_t* const px = at.px;
    const int pitch = at.pitch, ra = at.ra, rd = at.rd;
    const int T = ra > 0 ? std::max(L, BlockLevel(up)) : L;
    const int S = std::max(L, BlockLevel(left));
    if ((T | S) == 0) return;
    // A coded block is deringed; an edge filters where one of its blocks is
    // coded, pre-smoothed where one is intra or the level is high.
    int flags = luma ? kDeblockLuma : 0, threshold = 0, topEdge = 0, leftEdge = 0;
    if (F & kBlockActive) {
        flags |= kDeblockDering | DeringEdges(column, rd, cols, p.rows);
        threshold = QuantLevelSteps[std::max(S, T)] >> 1;
    }
    if (rd > 0 && T > 3 && ((F | up) & kBlockActive))
        topEdge = T | (T > 10 || ((F | up) & kBlockIntra) ? kDeblockSmooth : 0);
    if (column > 0 && S > 3 && ((F | left) & kBlockActive))
        leftEdge = S | (S > 10 || ((F | left) & kBlockIntra) ? kDeblockSmooth : 0);
    if ((flags & kDeblockDering) | topEdge | leftEdge)
        Kernel(codec::DeblockBlock8x8)(px, pitch, threshold, flags, topEdge, leftEdge);
}

// DeblockBlock for a block that is coded and intra (every block of an intra
// frame): it is deringed, and an edge whose strength passes 3 filters
// pre-smoothed whatever its neighbour is, so only the levels are read
// around it. Any other block goes the whole way, through the level test.
[[gnu::always_inline]] inline void DeblockCodedIntraFirst(const FilterPlane& p, int column, int row, bool luma) {
    const BlockInfo* me = p.records + row * p.cols + column;
    const uint32_t F = me->flags;
    if ((F & (kBlockActive | kBlockIntra)) != (kBlockActive | kBlockIntra)) [[unlikely]] {
        const BlockAround b(p, column, row);
        if (AnyLevel(b)) DeblockBlock(p, column, row, b, luma);
        return;
    }
    const int cols = p.cols;
    const int L = BlockLevel(F);
    const BlockPlace at = PlaceBlock(p, column, row, luma && !(F & kBlockProgressive));
    uint8_t* const px = at.px;
    const int pitch = at.pitch, ra = at.ra, rd = at.rd;
    const int T = ra > 0 ? std::max(L, BlockLevel(me[-cols].flags)) : L;
    const int S = column > 0 ? std::max(L, BlockLevel(me[-1].flags)) : L;
    if ((T | S) == 0) return;
    const int flags = (luma ? kDeblockLuma : 0) | kDeblockDering | DeringEdges(column, rd, cols, p.rows);
    const int threshold = QuantLevelSteps[std::max(S, T)] >> 1;
    const int topEdge = rd > 0 && T > 3 ? T | kDeblockSmooth : 0;
    const int leftEdge = column > 0 && S > 3 ? S | kDeblockSmooth : 0;
    Kernel(codec::DeblockBlock8x8)(px, pitch, threshold, flags, topEdge, leftEdge);
}

// The blocks whose edges became final with block (row i, column j).
template <class F>
inline void Schedule(const FilterPlane& p, int j, int i, F&& filter) {
    if (i > 0 && j > 0) filter(j - 1, i - 1);
    if (j == p.cols - 1 && i > 0) filter(j, i - 1);
    if (i == p.rows - 1 && j > 0) filter(j - 1, i);
    if (i == p.rows - 1 && j == p.cols - 1) filter(j, i);
}

}  // namespace deblock_detail

// Schedule's blocks after the first, which only a block of the last column
// or row makes final.
void DeblockScheduleLumaLast(const FilterPlane& p, int j, int i);
void DeblockScheduleChromaLast(const FilterPlane& p, int j, int i);

// After block (row i, column j) is final. Inline, as the reconstruction
// calls them for every block and most find nothing to filter; the blocks of
// the last column and row are out of line, so the loop holds one level test.
template <bool kIntraFrame = false>
inline void DeblockScheduleLuma(const FilterPlane& p, int j, int i) {
    if (i > 0 && j > 0) {
        const deblock_detail::BlockAround b(p, j - 1, i - 1);
        if (deblock_detail::AnyLevel(b)) deblock_detail::DeblockBlock(p, j - 1, i - 1, b, true);
    }
    if (j == p.cols - 1 || i == p.rows - 1) [[unlikely]] DeblockScheduleLumaLast(p, j, i);
}
template <bool kIntraFrame = false>
inline void DeblockScheduleChroma(const FilterPlane& p, int j, int i) {
    if (i > 0 && j > 0) {
        const deblock_detail::BlockAround b(p, j - 1, i - 1);
        if (deblock_detail::AnyLevel(b)) deblock_detail::DeblockBlock(p, j - 1, i - 1, b, false);
    }
    if (j == p.cols - 1 || i == p.rows - 1) [[unlikely]] DeblockScheduleChromaLast(p, j, i);
}
// The intra frame's forms take the block to be coded and intra first, which
// is tested for. Forced inline: left to itself the compiler called the luma
// one, and the call cost more than it saved the loop's registers.
template <>
[[gnu::always_inline]] inline void DeblockScheduleLuma<true>(const FilterPlane& p, int j, int i) {
    if (i > 0 && j > 0) deblock_detail::DeblockCodedIntraFirst(p, j - 1, i - 1, true);
    if (j == p.cols - 1 || i == p.rows - 1) [[unlikely]] DeblockScheduleLumaLast(p, j, i);
}
template <>
[[gnu::always_inline]] inline void DeblockScheduleChroma<true>(const FilterPlane& p, int j, int i) {
    if (i > 0 && j > 0) deblock_detail::DeblockCodedIntraFirst(p, j - 1, i - 1, false);
    if (j == p.cols - 1 || i == p.rows - 1) [[unlikely]] DeblockScheduleChromaLast(p, j, i);
}
void RefreshDeblockScheduleLuma(const FilterPlane& p, int j, int i);
void RefreshDeblockScheduleChroma(const FilterPlane& p, int j, int i);

}  // namespace qvel3
