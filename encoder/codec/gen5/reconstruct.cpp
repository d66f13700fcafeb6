/*
 * Turns quantised 8x8 blocks back into picture samples and extends the reference planes beyond
 * their top and bottom edges. The extent class in a block's flags picks the inverse, its level and
 * bank pick the steps, and the result either overwrites the plane (intra) or is added to what the
 * plane already holds (inter), so a prediction must be in place first. The row functions walk a
 * range of 16-line luma rows and join two blocks into one kernel call when both take the same
 * inverse. Padding reads pictureB of the slice and its neighbours, so those samples must be final
 * by then.
 */
#include "encoder/codec/gen5/reconstruct.h"

#include <algorithm>

#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/kernels/kernel_slots.h"

namespace qvel5 {

namespace {

// The inverse a block's extent class asks for: the 8x8 one, the one limited
// to the top-left 4x4, or none (the DC alone spread flat).
enum InverseKind { kInverseNone, kInverse4x4, kInverse8x8 };

InverseKind InverseOf(const BlockInfo& info) {
    const int cls = BlockClass(info.flags);
    // Classes 0 and 1 take no inverse, 2 to 4 the limited one and 5 upwards the full one, so the
    // values 1, 4 and 8 that DecoderExtentClass yields each reach a different inverse.
    return cls >= 5 ? kInverse8x8 : cls >= 2 ? kInverse4x4 : kInverseNone;
}

// The dequantised coefficients of a block that takes an inverse, its DC
// moved by offset.
void Dequantised(const uint16_t* steps, InverseKind kind, const int16_t* c, int offset, int16_t* d) {
    if (kind == kInverse8x8) {
        Kernel(codec5::DequantizeBlock8x8)(c, steps, d);
    } else {
        // The caller's array is uninitialised and this path dequantises only the low-frequency
        // corner, so the rest must be cleared first.
        std::fill(d, d + 64, int16_t{0});
        Kernel(codec5::DequantizeBlock4x4)(c, steps, d);
    }
    // The offset is added after dequantisation, so it counts in dequantised units and does not
    // scale with the block's step.
    d[0] = static_cast<int16_t>(d[0] + offset);
}

// The residual of one block by its extent class.
void Residual(const uint16_t* steps, const BlockInfo& info, const int16_t* c, int offset, int16_t* out) {
    const InverseKind kind = InverseOf(info);
    if (kind == kInverseNone) {
        // The product is cut to 16 bits and may wrap: 300 * 200 = 60000 becomes -5536. The flat
        // value is then a quarter of the DC, rounded: a coefficient of 5 with step 16 gives 80,
        // and (80 + 0 + 2) >> 2 = 20 in all 64 samples.
        const int16_t dc = static_cast<int16_t>(static_cast<uint16_t>(c[0] * steps[0]));
        const int v = (dc + offset + 2) >> 2;
        std::fill(out, out + 64, static_cast<int16_t>(v));
        return;
    }
    int16_t d[64];
    Dequantised(steps, kind, c, offset, d);
    if (kind == kInverse8x8) Kernel(codec5::InverseTransform8x8)(d, out);
    else Kernel(codec5::InverseTransform4x4Limited)(d, out);
}

// The kernel that rebuilds two blocks of the given inverse in one call.
RebuildPairKernel PairKernel(InverseKind kind) {
    // One kernel serves both blocks, so a caller must first check that their inverses agree;
    // steps, pitch, offset and the choice to add or store travel in each RebuildBlock.
    return kind == kInverse8x8   ? Kernel(codec5::ReconstructPair8x8)
           : kind == kInverse4x4 ? Kernel(codec5::ReconstructPair4x4Limited)
                                 : Kernel(codec5::ReconstructPairDc);
}

}  // namespace

// Overwrites dst, whatever it held. The caller passes the steps of one bank, and the block's level
// selects the row within it.
void ReconstructIntraBlock(const uint16_t (*steps)[64], const BlockInfo& info, const int16_t* c, uint16_t* dst,
                           int pitch) {
    int16_t r[64];
    Residual(steps[BlockLevel(info.flags)], info, c, 0, r);
    Kernel(codec5::ClampStoreBlock)(r, dst, pitch);
}

// Adds to dst, which must already hold the prediction; running it twice would add the residual
// twice.
void ReconstructInterBlock(const uint16_t (*steps)[64], const BlockInfo& info, const int16_t* c, uint16_t* dst,
                           int pitch) {
    int16_t r[64];
    Residual(steps[BlockLevel(info.flags)], info, c, 0, r);
    Kernel(codec5::AddClampBlock)(dst, r, pitch);
}

void ReconstructIntraChromaBlock(const uint16_t (*steps)[64], const BlockInfo& info, const int16_t* c,
                                 uint16_t* dst, int pitch, int offset) {
    int16_t r[64];
    Residual(steps[BlockLevel(info.flags)], info, c, offset, r);
    Kernel(codec5::ClampStoreBlock)(r, dst, pitch);
}

// An intra block counts as chroma here by its non-zero offset; with offset 0 it takes the luma
// intra bank.
void ReconstructBlock(const CSlice* s, const BlockInfo& info, const int16_t* c, uint16_t* dst, int pitch,
                      int offset) {
    const StepTables& steps = SliceSteps(s);
    if (!(info.flags & kBlockIntra)) ReconstructInterBlock(steps[kBankInter], info, c, dst, pitch);
    else if (offset != 0) ReconstructIntraChromaBlock(steps[kBankChromaIntra], info, c, dst, pitch, offset);
    else ReconstructIntraBlock(steps[kBankLumaIntra], info, c, dst, pitch);
}

// Takes a DC that is already dequantised, so no steps are involved: 10 gives (10 + 2) >> 2 = 3 in
// every sample.
void PutDcBlock(int dc, uint16_t* dst, int pitch) {
    int16_t r[64];
    std::fill(r, r + 64, static_cast<int16_t>((static_cast<int16_t>(dc) + 2) >> 2));
    Kernel(codec5::ClampStoreBlock)(r, dst, pitch);
}

void AddDcBlock(int dc, uint16_t* dst, int pitch) {
    int16_t r[64];
    std::fill(r, r + 64, static_cast<int16_t>((static_cast<int16_t>(dc) + 2) >> 2));
    Kernel(codec5::AddClampBlock)(dst, r, pitch);
}

void ReconstructNothing0(CSlice*) {}
void ReconstructNothing1(CSlice*) {}
void ReconstructNothing2(CSlice*) {}
void ReconstructNothing3(CSlice*) {}

// The range counts rows of 16 lines, end excluded, and coefficients starts at the first block of
// row first, not of the slice. An abort request returns at once and leaves the remaining blocks as
// they were.
void ReconstructLumaRows(CSlice* s, uint16_t* plane, const int16_t* coefficients, int first, int end) {
    const int columns = s->width / 8, P = s->width & ~7;
    const bool intraFrame = s->frameType == qvcodec::kFrameI;
    const StepTables& steps = SliceSteps(s);
    const PictureSet& set = s->pictureA;
    // The 8-bit copy follows only when the target is picture A's own luma plane; a rebuild into
    // another plane must not overwrite it.
    const bool keep8 = set.luma8Base != nullptr && plane == set.y;
    // A block of the column pair at `at` (the pair's top-left sample) as one
    // block of a reconstruction: a field line of the pair when the pair is
    // field coded.
    auto blockOf = [&](const BlockInfo& b, const int16_t* c, uint16_t* at, bool lower) {
        const bool progressive = (b.flags & kBlockProgressive) != 0;
        const bool intra = intraFrame || (b.flags & kBlockIntra) != 0;
        return RebuildBlock{c, steps[intra ? kBankLumaIntra : kBankInter][BlockLevel(b.flags)],
                            lower ? at + (progressive ? 8 * P : P) : at, progressive ? P : 2 * P, 0, !intra};
    };
    auto coded = [&](const BlockInfo& b) { return intraFrame || (b.flags & kBlockActive) != 0; };
    // With 10 columns and first = 2 the base is 40, so row 2 reads from coefficient 0 and row 3
    // from 64 * 20 = 1280.
    const int base = 2 * first * columns;  // the block coefficients[0] belongs to
    for (int row16 = first; row16 < end; ++row16) {
        const BlockInfo* upper = s->blockInfo[0] + 2 * row16 * columns;
        const BlockInfo* lower = upper + columns;
        const int16_t* cu = coefficients + 64 * (2 * row16 * columns - base);
        const int16_t* cl = cu + 64 * columns;
        uint16_t* at = plane + static_cast<int64_t>(16 * row16) * P;
        for (int x = 0; x < columns; ++x, cu += 64, cl += 64, at += 8) {
            if (qvcodec::SliceAbortRequested(s)) return;
            const BlockInfo& bu = upper[x];
            const BlockInfo& bl = lower[x];
            // Most pairs of a predicted picture carry no residual.
            if (!intraFrame && !((bu.flags | bl.flags) & kBlockActive)) continue;
            const RebuildBlock ru = blockOf(bu, cu, at, false), rl = blockOf(bl, cl, at, true);
            const bool codedU = coded(bu), codedL = coded(bl);
            const InverseKind kind = InverseOf(bu);
            if (codedU && codedL && kind == InverseOf(bl)) {
                // The two blocks of the column pair take one call.
                PairKernel(kind)(ru, rl);
                continue;
            }
            // Reached when only one block is coded or the two inverses differ; each coded block is
            // then rebuilt by its own class.
            for (int half = 0; half < 2; ++half) {
                if (half == 1 && qvcodec::SliceAbortRequested(s)) return;
                if (!(half ? codedL : codedU)) continue;
                const RebuildBlock& r = half ? rl : ru;
                int16_t residual[64];
                Residual(r.steps, half ? bl : bu, r.c, 0, residual);
                if (r.adds) Kernel(codec5::AddClampBlock)(r.at, residual, r.pitch);
                else Kernel(codec5::ClampStoreBlock)(residual, r.at, r.pitch);
            }
        }
        // Runs after the whole 16-line row, since field-coded blocks leave each line complete only
        // once both blocks of a pair are done.
        if (keep8)
            for (int line = 16 * row16; line < 16 * row16 + 16; ++line)
                Kernel(codec5::ReduceRowToBytes)(set.luma8 + static_cast<int64_t>(line) * P,
                                                 plane + static_cast<int64_t>(line) * P, s->width);
    }
}

void ReconstructChromaRows(CSlice* s, int component, uint16_t* plane, const int16_t* coefficients, int first,
                           int end) {
    const int columns = s->chromaWidth / 8, P = s->chromaWidth & ~7;
    // Chroma as tall as luma has two block rows for each 16 luma lines, otherwise one.
    const int perRow = s->chromaHeight == s->height ? 2 : 1;
    const int rows = s->chromaHeight / 8;
    const bool intraFrame = s->frameType == qvcodec::kFrameI;
    const StepTables& steps = SliceSteps(s);
    const BlockInfo* info = s->blockInfo[component];
    const int base = first * perRow * columns;  // the block coefficients[0] belongs to
    const int dcBias = s->dcBias;
    // A block of the row as one block of a reconstruction.
    auto blockOf = [&](const BlockInfo& b, const int16_t* c, uint16_t* at) {
        const bool intra = intraFrame || (b.flags & kBlockIntra) != 0;
        // Only intra blocks take the bias; an inter residual is a difference added to a prediction
        // that already has its level.
        return RebuildBlock{c, steps[intra ? kBankChromaIntra : kBankInter][BlockLevel(b.flags)], at, P,
                            intra ? dcBias : 0, !intra};
    };
    auto coded = [&](const BlockInfo& b) { return intraFrame || (b.flags & kBlockActive) != 0; };
    // The bound on rows stops the last 16-line row from running past the chroma plane's whole
    // blocks.
    for (int y = first * perRow; y < end * perRow && y < rows; ++y) {
        const BlockInfo* b = info + y * columns;
        const int16_t* c = coefficients + 64 * (y * columns - base);
        uint16_t* at = plane + static_cast<int64_t>(8 * y) * P;
        for (int x = 0; x < columns; ++x, c += 64, at += 8) {
            if (qvcodec::SliceAbortRequested(s)) return;
            if (!coded(b[x])) continue;
            const InverseKind kind = InverseOf(b[x]);
            const RebuildBlock r = blockOf(b[x], c, at);
            // Pairs form greedily from the left within one row: three blocks of the same inverse
            // become a pair and a single. An intra and an inter block may share a call, as each
            // carries its own steps and mode.
            if (x + 1 < columns && coded(b[x + 1]) && InverseOf(b[x + 1]) == kind) {
                // Two neighbours of the same inverse take one call.
                PairKernel(kind)(r, blockOf(b[x + 1], c + 64, at + 8));
                // Skips the partner just rebuilt; the loop's own step then moves past it to the
                // next block.
                ++x, c += 64, at += 8;
            } else if (r.adds) {
                ReconstructInterBlock(steps[kBankInter], b[x], c, at, P);
            } else {
                ReconstructIntraChromaBlock(steps[kBankChromaIntra], b[x], c, at, P, dcBias);
            }
        }
    }
}

namespace {

// Equals the deepest margin, so a neighbour that passes has enough luma rows to fill it; a shorter
// one is treated as absent and the edge is mirrored.
constexpr int kMinNeighbourRows = 31;

const CSlice* Usable(const CSlice* n) { return n && n->height >= kMinNeighbourRows ? n : nullptr; }

// The margins of one 16-bit plane of W x H samples (pitch W): depth rows
// above from the upper neighbour's last rows, or mirrored (row -k := row
// k); depth rows below from the lower neighbour's first rows, or mirrored
// (row H + k := row H - 2 - k).
void PadPlane(uint16_t* p, int W, int H, int depth, const uint16_t* upper, int upperH, const uint16_t* lower) {
    auto copy = Kernel(line::CopyWords);
    auto row = [&](uint16_t* base, int r) { return base + static_cast<int64_t>(r) * W; };
    for (int k = 1; k <= depth; ++k) {
        // The edge row itself is not repeated: row -1 copies row 1. In a plane shorter than the
        // margin the source stays at the last row, so with H = 16 row -20 copies row 15.
        const uint16_t* from = upper ? upper + static_cast<int64_t>(upperH - k) * W : row(p, std::min(k, H - 1));
        copy(row(p, -k), from, W);
    }
    for (int k = 0; k < depth; ++k) {
        // With H = 16, row 16 copies row 14 and row 20 copies row 10; beyond that the source stops
        // at row 0.
        const uint16_t* from = lower ? lower + static_cast<int64_t>(k) * W : row(p, std::max(H - 2 - k, 0));
        copy(row(p, H + k), from, W);
    }
}

}  // namespace

// Writes 31 rows before and after the plane, so the buffers need that room around them. Neighbour
// rows are addressed with this slice's width, which the neighbours must share.
void PadReferenceLuma(CSlice* s) {
    const int W = s->width, H = s->height;
    if (W <= 0 || H <= 1) return;
    const CSlice* up = Usable(s->sliceAbove);
    const CSlice* down = Usable(s->sliceBelow);
    PictureSet& ref = s->pictureB;
    PadPlane(ref.y, W, H, 31, up ? up->pictureB.y : nullptr, up ? up->height : 0, down ? down->pictureB.y : nullptr);
    if (!ref.luma8Base) return;
    auto reduce = Kernel(codec5::ReduceRowToBytes);
    auto row8 = [&](int r) { return ref.luma8 + static_cast<int64_t>(r) * W; };
    // Must come before the margins, because mirrored 8-bit rows are copied from the 8-bit plane
    // itself and would otherwise repeat stale samples.
    if (s->luma8RefreshPending) {
        s->luma8RefreshPending = 0;
        for (int r = 0; r < H; ++r) reduce(row8(r), ref.y + static_cast<int64_t>(r) * W, W);
    }
    auto copy = Kernel(line::CopyBytes);
    for (int k = 1; k <= 31; ++k) {
        // Reduced from the neighbour's 16-bit plane, so it does not matter whether the neighbour's
        // own 8-bit copy is still waiting for its refresh.
        if (up) reduce(row8(-k), up->pictureB.y + static_cast<int64_t>(up->height - k) * W, W);
        else copy(row8(-k), row8(std::min(k, H - 1)), W);
    }
    for (int k = 0; k < 31; ++k) {
        if (down) reduce(row8(H + k), down->pictureB.y + static_cast<int64_t>(k) * W, W);
        else copy(row8(H + k), row8(std::max(H - 2 - k, 0)), W);
    }
}

// The planes to pad are passed in, but neighbour rows come from pictureB regardless: u for the
// first and v for the second, so the order of the arguments matters.
void PadReferenceChroma(CSlice* s, uint16_t* first, uint16_t* second) {
    const int W = s->chromaWidth, H = s->chromaHeight;
    if (W <= 0 || H <= 1) return;
    const int depth = s->chromaFormat == 1 ? 31 : 15;
    const CSlice* up = Usable(s->sliceAbove);
    const CSlice* down = Usable(s->sliceBelow);
    PadPlane(first, W, H, depth, up ? up->pictureB.u : nullptr, up ? up->chromaHeight : 0,
             down ? down->pictureB.u : nullptr);
    PadPlane(second, W, H, depth, up ? up->pictureB.v : nullptr, up ? up->chromaHeight : 0,
             down ? down->pictureB.v : nullptr);
}

void PadReference(CSlice* s) {
    PadReferenceLuma(s);
    PadReferenceChroma(s, s->pictureB.u, s->pictureB.v);
}

}  // namespace qvel5
