#include "encoder/codec/common/motion_field.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "encoder/codec/common/motion_traits.h"

namespace qvcodec {

namespace {

constexpr int32_t kQueueSymbols[kMotionSections] = {1024, 512, 512, 512, 1024};
constexpr int kMaxCells = 36864;
// NextOpenCell reads a line's cells a word at a time, so up to 7 bytes past
// the field's last cell; they are kept and cleared with the map, so that
// the walk reads nothing it did not write (what they held never changed
// where it stops, but a memory checker cannot tell).
constexpr int kDoneTail = 7;
enum { kSign = 0, kFlag = 1, kX = 2, kY = 3, kShape = 4 };

bool SameMotion(const MotionRecord& a, const MotionRecord& b) { return std::memcmp(&a, &b, 10) == 0; }

// Every cell a block of span positions at (c, r) would cover inside the
// field equals its top-left cell. The edge rules pair blocks at fixed
// offsets; where a remainder column or row lies inside the span but outside
// the pairs, the block may only form when that column or row agrees too, or
// the decoder would give it the block's vector.
bool Uniform(const MotionRecord* f, int NC, int NR, int c, int r, int span) {
    const MotionRecord& t = f[r * NC + c];
    for (int j = r; j < r + span && j < NR; ++j)
        for (int i = c; i < c + span && i < NC; ++i)
            if (!SameMotion(t, f[j * NC + i])) return false;
    return true;
}

MotionRecord ZeroRecord(uint16_t bias) {
    MotionRecord z{};
    z.x0 = z.y0 = z.x1 = z.y1 = bias;
    return z;
}

struct CoderWork {
    ArithCoder coders[kMotionSections];
    ArithSymbol* queues[kMotionSections];
    uint8_t* outputs[kMotionSections];
    uint8_t* done;
};

// The bytes LayOutWork lays out on the 8x8 grid, whose sections are the larger.
constexpr size_t WorkBytes(const MvFieldFormat& f) {
    size_t n = (sizeof(CoderWork) + 63) & ~size_t{63};
    for (int32_t q : kQueueSymbols) n += static_cast<size_t>(q) * sizeof(ArithSymbol);
    n += (kMaxCells + kDoneTail + 63) & ~63;
    for (int32_t c : f.capacity8) n += static_cast<size_t>(c + f.sections.headerBytes + 63) & ~size_t{63};
    return n;
}
static_assert(WorkBytes(kGen3MvField) <= kMvCoderWorkBytes && WorkBytes(kGen5MvField) <= kMvCoderWorkBytes5,
              "the field coder's work fits the storage its callers hand in");

CoderWork* LayOutWork(uint8_t* work, const int32_t* capacity, const SectionFormat& sections) {
    auto* w = reinterpret_cast<CoderWork*>(work);
    uint8_t* p = work + ((sizeof(CoderWork) + 63) & ~size_t{63});
    for (int i = 0; i < kMotionSections; ++i) {
        w->queues[i] = reinterpret_cast<ArithSymbol*>(p);
        p += kQueueSymbols[i] * sizeof(ArithSymbol);
    }
    w->done = p;
    p += (kMaxCells + kDoneTail + 63) & ~63;
    for (int i = 0; i < kMotionSections; ++i) {
        w->outputs[i] = p;
        p += (capacity[i] + sections.headerBytes + 63) & ~63;
    }
    for (int i = 0; i < kMotionSections; ++i)
        CodedSectionInit(&w->coders[i], w->outputs[i], capacity[i] + sections.headerBytes, w->queues[i], 128,
                         sections);
    return w;
}

// Span, in grid positions, of a block of the given level.
int Span8(int level) { return 1 << (level & 3); }
int Span16(int level) { return level == 1 ? 1 : (level == 2 ? 2 : 4); }

void Mark(uint8_t* done, int columns, int rows, int i, int j, int span) {
    for (int c = i; c < i + span && c < columns; ++c)
        for (int r = j; r < j + span && r < rows; ++r) done[r * columns + c] = 1;
}

// Mark's cells of the lines after j alone.
void MarkLaterLines(uint8_t* done, int columns, int rows, int i, int j, int span) {
    for (int c = i; c < i + span && c < columns; ++c)
        for (int r = j + 1; r < j + span && r < rows; ++r) done[r * columns + c] = 1;
}

// The first cell from b on (of a line of inner) that no block coded so far
// covers, or inner or more when there is none: eight cells a step, read
// as one word (the done map has room past its last line, cleared, and
// what lies there only ends the line). A step per covered cell waited on the last
// one's store: the walk's body leaves the line's position on the stack.
[[gnu::always_inline]] inline int NextOpenCell(const uint8_t* done, int b, int inner) {
    for (; b < inner; b += 8) {
        uint64_t cells;
        std::memcpy(&cells, done + b, sizeof cells);
        // Covered cells are 1, open ones 0.
        const uint64_t open = cells ^ 0x0101010101010101ull;
        if (open != 0) return b + std::countr_zero(open) / 8;
    }
    return b;
}

// PutMagnitude's decisions with the length from a bit scan (its xor form,
// which compilers fold into the scan instruction) and the first prefix and
// suffix decisions out of their loops: most differences take no more.
template <class Sink>
[[gnu::always_inline]] inline void PutFieldMagnitude(Sink& o, unsigned n, int group) {
    const int len = std::countl_zero(n) ^ 31;
    const int prefix = 16 * group;
    if (len == 0) {
        o.Put(prefix, 1);
        return;
    }
    o.Put(prefix, 0);
    for (int k = 1; k < len; ++k) o.Put(prefix + k, 0);
    o.Put(prefix + len, 1);
    o.Put(512, static_cast<int>(n & 1));
    for (int j = 1; j < len; ++j) o.Put(512 + j, static_cast<int>((n >> j) & 1));
}

// PutVectorDifference with that binariser.
template <class Sink>
[[gnu::always_inline]] inline void PutFieldVector(Sink& sign, Sink& flag, Sink& xs, Sink& ys, int vx, int vy, int px,
                                                  int py, int bias) {
    int group;
    if (CodedAgainstNoMotion(vx, vy, px, py, bias)) {
        flag.Put(0, 1);
        px = py = bias;
        group = 1;
    } else {
        flag.Put(0, 0);
        group = (px < bias ? 4 : 0) + (py < bias ? 2 : 0);
    }
    const int dx = vx - px, dy = vy - py;
    if (dx != 0) sign.Put(group, dx < 0 ? 1 : 0);
    PutFieldMagnitude(xs, static_cast<unsigned>(dx < 0 ? -dx : dx) + 1, group);
    if (dy != 0) sign.Put(group, dy < 0 ? 1 : 0);
    PutFieldMagnitude(ys, static_cast<unsigned>(dy < 0 ? -dy : dy) + 1, group);
}

// The field walk shared by both encoders: column-major (generation 3) or
// row-major (generation 5), coded blocks marking what they cover. The
// stop flag is read before each column or row. The decisions go straight
// into the five coders: the sections have no room check, so the bytes are
// those of queues flushed at any points (each coder's state stays in this
// function's locals, and the five chains overlap). The order and the grid
// are compile-time, and the done map is kept in walk order (a cell at
// position b of line a at a * inner + b), so the walk reads it in a run.
template <bool kRowMajor, bool kCoarse>
int32_t EncodeWalkT(SliceCore* s, uint8_t* destination, const MotionRecord* field, int columns, int rows,
                    uint8_t* work, const MvFieldFormat& format, int* blocksOut) {
    const uint16_t bias = format.bias;
    CoderWork* w = LayOutWork(work, kCoarse ? format.capacity16 : format.capacity8, format.sections);
    std::memset(w->done, 0, static_cast<size_t>(columns) * rows + kDoneTail);
    const MotionRecord zero = ZeroRecord(bias);
    CoderSink shape{ArithEncoderRun(&w->coders[kShape]), 0}, sign{ArithEncoderRun(&w->coders[kSign]), 0},
        flag{ArithEncoderRun(&w->coders[kFlag]), 0}, xs{ArithEncoderRun(&w->coders[kX]), 0},
        ys{ArithEncoderRun(&w->coders[kY]), 0};
    int base = 196;
    int blocks = 0;
    const int outer = kRowMajor ? rows : columns, inner = kRowMajor ? columns : rows;
    for (int a = 0; a < outer; ++a) {
        if (SliceAbortRequested(s)) break;
        const uint8_t* done = w->done + a * inner;
        for (int b = 0;; ++b) {
            b = NextOpenCell(done, b, inner);
            if (b >= inner) break;
            const int i = kRowMajor ? b : a, j = kRowMajor ? a : b;
            const MotionRecord& m = field[j * columns + i];
            const MotionRecord& A = j > 0 ? field[(j - 1) * columns + i] : (i > 0 ? field[j * columns + i - 1] : zero);
            const MotionRecord& L = i > 0 ? field[j * columns + i - 1] : (j > 0 ? field[(j - 1) * columns + i] : zero);
            shape.Put(A.bi + L.bi, m.bi);
            shape.Put(8 + 4 * (A.ref2 + L.ref2), m.ref2);
            int level = m.level;
            if (kCoarse && (level < 1 || level > 3)) level = 3;
            if (!kCoarse) level &= 3;
            // Level 1 is a single 0; 0, 2 and 3 are 10, 110 and 111.
            if (level == 1) {
                shape.Put(base, 0);
            } else {
                shape.Put(base, 1);
                shape.Put(base + 1, level == 0 ? 0 : 1);
                if (level != 0) shape.Put(base + 2, level == 2 ? 0 : 1);
            }
            base = 64;
            // A block of one cell covers only the cell the walk has left.
            // A larger one's cells in this line are passed here, and only
            // the later lines' are marked: the run of done cells is read a
            // word at a time, and a word read over bytes just stored would
            // wait for the stores to drain.
            const int span = kCoarse ? Span16(level) : Span8(level);
            if (span > 1) MarkLaterLines(w->done, inner, outer, b, a, span);
            PutFieldVector(sign, flag, xs, ys, m.x0, m.y0, AverageBiasedInline(A.x0, L.x0, bias),
                                AverageBiasedInline(A.y0, L.y0, bias), bias);
            if (m.bi == 1)
                PutFieldVector(sign, flag, xs, ys, m.x1, m.y1, AverageBiasedInline(A.x1, L.x1, bias),
                                    AverageBiasedInline(A.y1, L.y1, bias), bias);
            ++blocks;
            b += span - 1;
        }
    }
    shape.run.Store();
    sign.run.Store();
    flag.run.Store();
    xs.run.Store();
    ys.run.Store();
    *blocksOut = blocks;

    int32_t total = 0;
    int32_t lengths[kMotionSections] = {};
    for (int k = 0; k < kMotionSections; ++k) {
        CodedSectionFinish(&w->coders[k]);
        const int32_t n = CodedSectionCopy(&w->coders[k], destination + total, &lengths[k]);
        if (k == 0 && n >= kSectionOverflow) return kSectionOverflow;
        total += n;
        if (total >= kSectionOverflow) return total;
    }
    if (s->sectionSizes)
        for (int k = 0; k < kMotionSections; ++k) s->sectionSizes[kMotionSectionIdBase + k] = lengths[k];
    return total;
}

int32_t EncodeWalk(SliceCore* s, uint8_t* destination, const MotionRecord* field, int columns, int rows,
                   bool coarse, uint8_t* work, const MvFieldFormat& format, int* blocksOut) {
    if (format.rowMajor)
        return coarse ? EncodeWalkT<true, true>(s, destination, field, columns, rows, work, format, blocksOut)
                      : EncodeWalkT<true, false>(s, destination, field, columns, rows, work, format, blocksOut);
    return coarse ? EncodeWalkT<false, true>(s, destination, field, columns, rows, work, format, blocksOut)
                  : EncodeWalkT<false, false>(s, destination, field, columns, rows, work, format, blocksOut);
}

}  // namespace

int AverageBiased(int a, int b, int bias) { return AverageBiasedInline(a, b, bias); }

void MergeMotionLevels8x8(MotionRecord* f, int NC, int NR) {
    auto at = [&](int c, int r) -> MotionRecord& { return f[r * NC + c]; };
    auto inside = [&](int c, int r) { return c >= 0 && r >= 0 && c < NC && r < NR; };
    // Level 1: complete 2x2 groups.
    for (int r = 0; r + 1 < NR; r += 2)
        for (int c = 0; c + 1 < NC; c += 2) {
            MotionRecord& t = at(c, r);
            if (t.level == 0 && SameMotion(t, at(c + 1, r)) && SameMotion(t, at(c, r + 1)) &&
                SameMotion(t, at(c + 1, r + 1)))
                t.level = 1;
        }
    // Raises the block at (c, r) to level `to` when every other named block
    // is inside, at level `from` and equal to it.
    auto raise = [&](int c, int r, int from, int to, std::initializer_list<std::pair<int, int>> others) {
        if (!inside(c, r) || at(c, r).level != from) return;
        for (auto [oc, orow] : others)
            if (!inside(oc, orow) || at(oc, orow).level != from || !SameMotion(at(c, r), at(oc, orow))) return;
        if (!Uniform(f, NC, NR, c, r, Span8(to))) return;
        at(c, r).level = static_cast<uint8_t>(to);
    };
    // Level 2: 4x4 groups, then the half groups of a partial last column and row.
    const int nc4 = NC & ~3, nr4 = NR & ~3;
    for (int r = 0; r < nr4; r += 4)
        for (int c = 0; c < nc4; c += 4) raise(c, r, 1, 2, {{c + 2, r}, {c, r + 2}, {c + 2, r + 2}});
    if (NC % 4)
        for (int r = 0; r < nr4; r += 4) raise(nc4, r, 1, 2, {{nc4, r + 2}});
    if (NR % 4)
        for (int c = 0; c < nc4; c += 4) raise(c, nr4, 1, 2, {{c + 2, nr4}});
    // Level 3: 8x8 groups; a last group short by one to three columns still
    // counts when its right quadrants were raised by the half-group rule.
    const int nc8 = (NC % 8 >= 5) ? NC : (NC & ~7), nr8 = (NR % 8 >= 5) ? NR : (NR & ~7);
    for (int r = 0; r < nr8; r += 8)
        for (int c = 0; c < nc8; c += 8) raise(c, r, 2, 3, {{c + 4, r}, {c, r + 4}, {c + 4, r + 4}});
    if (NC % 8 >= 1 && NC % 8 <= 4)
        for (int r = 0; r < nr8; r += 8) raise(NC & ~7, r, 2, 3, {{NC & ~7, r + 4}});
    if (NR % 8 >= 1 && NR % 8 <= 4)
        for (int c = 0; c < nc8; c += 8) raise(c, NR & ~7, 2, 3, {{c + 4, NR & ~7}});
    if (NC % 8 >= 6 && NR % 8 >= 6) {
        const int c = NC - 6, r = NR - 6;
        if (at(c, r).level == 2 && at(NC - 2, r).level == 2 && at(c, NR - 2).level == 2 &&
            at(NC - 2, NR - 2).level == 1 && SameMotion(at(c, r), at(NC - 2, r)) &&
            SameMotion(at(c, r), at(c, NR - 2)) && SameMotion(at(c, r), at(NC - 2, NR - 2)) &&
            Uniform(f, NC, NR, c, r, 8))
            at(c, r).level = 3;
    }
}

void MergeMotionLevels16x16(MotionRecord* f, int NC, int NR, int mode) {
    auto at = [&](int c, int r) -> MotionRecord& { return f[r * NC + c]; };
    auto inside = [&](int c, int r) { return c >= 0 && r >= 0 && c < NC && r < NR; };
    auto raise = [&](int c, int r, int from, int to, std::initializer_list<std::pair<int, int>> others) {
        if (!inside(c, r) || at(c, r).level != from) return;
        for (auto [oc, orow] : others)
            if (!inside(oc, orow) || !SameMotion(at(c, r), at(oc, orow))) return;
        for (auto [oc, orow] : others)
            if (at(oc, orow).level != from) return;
        if (!Uniform(f, NC, NR, c, r, Span16(to))) return;
        at(c, r).level = static_cast<uint8_t>(to);
    };
    if (mode < 2) {
        const int nc2 = NC & ~1, nr2 = NR & ~1;
        for (int r = 0; r < nr2; r += 2)
            for (int c = 0; c < nc2; c += 2) raise(c, r, 1, 2, {{c + 1, r}, {c, r + 1}, {c + 1, r + 1}});
        if (NC & 1)
            for (int r = 0; r < nr2; r += 2) raise(NC - 1, r, 1, 2, {{NC - 1, r + 1}});
        if (NR & 1)
            for (int c = 0; c < nc2; c += 2) raise(c, NR - 1, 1, 2, {{c + 1, NR - 1}});
    }
    const int nc4 = (NC % 4 == 3) ? NC : (NC & ~3), nr4 = (NR % 4 == 3) ? NR : (NR & ~3);
    for (int r = 0; r < nr4; r += 4)
        for (int c = 0; c < nc4; c += 4) raise(c, r, 2, 3, {{c + 2, r}, {c, r + 2}, {c + 2, r + 2}});
    if (NC % 4 == 1 || NC % 4 == 2)
        for (int r = 0; r < nr4; r += 4) raise(NC & ~3, r, 2, 3, {{NC & ~3, r + 2}});
    if (NR % 4 == 1 || NR % 4 == 2)
        for (int c = 0; c < nc4; c += 4) raise(c, NR & ~3, 2, 3, {{c + 2, NR & ~3}});
    if (NC % 4 == 3 && NR % 4 == 3) {
        const int c = NC - 3, r = NR - 3;
        if (at(c, r).level == 2 && at(NC - 1, r).level == 2 && at(c, NR - 1).level == 2 &&
            at(NC - 1, NR - 1).level == 1 && SameMotion(at(c, r), at(NC - 1, r)) &&
            SameMotion(at(c, r), at(c, NR - 1)) && SameMotion(at(c, r), at(NC - 1, NR - 1)) &&
            Uniform(f, NC, NR, c, r, 4))
            at(c, r).level = 3;
    }
}

const MvFieldFormat& MvFieldFormatForBias(uint16_t bias) {
    return bias == kGen5MvField.bias ? kGen5MvField : kGen3MvField;
}

int32_t EncodeMvField8x8(SliceCore* s, uint8_t* destination, MotionRecord* field, uint8_t* work, uint16_t bias) {
    return EncodeMvField8x8(s, destination, field, work, MvFieldFormatForBias(bias));
}

int32_t EncodeMvField16x16(SliceCore* s, uint8_t* destination, MotionRecord* coarseField, uint8_t* work,
                           uint16_t bias) {
    return EncodeMvField16x16(s, destination, coarseField, work, MvFieldFormatForBias(bias));
}

int32_t EncodeMvField8x8(SliceCore* s, uint8_t* destination, MotionRecord* field, uint8_t* work,
                         const MvFieldFormat& format) {
    const int columns = s->width / 8, rows = s->height / 8;
    MergeMotionLevels8x8(field, columns, rows);
    int blocks = 0;
    return EncodeWalk(s, destination, field, columns, rows, false, work, format, &blocks);
}

int32_t EncodeMvField16x16(SliceCore* s, uint8_t* destination, MotionRecord* coarseField, uint8_t* work,
                           const MvFieldFormat& format) {
    const int columns = s->width / 16, rows = s->height / 16;
    MergeMotionLevels16x16(coarseField, columns, rows, s->motionFieldMode);
    int blocks = 0;
    const int32_t total = EncodeWalk(s, destination, coarseField, columns, rows, true, work, format, &blocks);
    if (!SliceAbortRequested(s) && s->motionFieldMode == 1) {
        s->mvBlocksCoded = blocks;
        s->mvBytesCoded = total;
    }
    return total;
}

int DecodeVectorComponent(int prediction, ArithCoder* magnitude, ArithCoder* sign, int group, bool* broken,
                          uint16_t bias) {
    return DecodeVectorComponent(prediction, magnitude, sign, group, broken, MvFieldFormatForBias(bias));
}

namespace {

[[gnu::always_inline]] inline int DecodeComponent(int prediction, ArithDecoderRun& magnitude, ArithDecoderRun& sign,
                                                  int group, bool* broken, const MvFieldFormat& format) {
    // The prefix of the largest difference a legal vector can have (13
    // zeros for |d| <= 8191, 15 for |d| <= 0x7FFF); input that ran out
    // reads as zeros and would otherwise never end the prefix.
    const uint16_t bias = format.bias;
    const int kMaxPrefix = BitLengthTable[format.componentMax + 1];
    int len = 0;
    while (magnitude.Decode((16 * group + len) & 1023) == 0) {
        if (++len > kMaxPrefix) {
            *broken = true;
            return bias;
        }
    }
    int n = 1 << len;
    for (int j = 0; j < len; ++j)
        if (magnitude.Decode(512 + j)) n |= 1 << j;
    int m = n - 1;
    if (m != 0 && sign.Decode(group)) m = -m;
    const int v = prediction + m;
    return (v >= 0 && v <= format.componentMax) ? v : bias;
}

}  // namespace

int DecodeVectorComponent(int prediction, ArithCoder* magnitude, ArithCoder* sign, int group, bool* broken,
                          const MvFieldFormat& format) {
    ArithDecoderRun m(magnitude);
    // One coder may serve both.
    int v;
    if (magnitude == sign) {
        v = DecodeComponent(prediction, m, m, group, broken, format);
    } else {
        ArithDecoderRun s(sign);
        v = DecodeComponent(prediction, m, s, group, broken, format);
        s.Store();
    }
    m.Store();
    return v;
}

int32_t DecodeMvField(const uint8_t* data, int32_t available, const uint8_t* refreshMap, MotionRecord* field,
                      int width, int height, uint16_t bias) {
    return DecodeMvField(data, available, refreshMap, field, width, height, MvFieldFormatForBias(bias));
}

int32_t DecodeMvField(const uint8_t* data, int32_t available, const uint8_t* refreshMap, MotionRecord* field,
                      int width, int height, const MvFieldFormat& format) {
    const uint16_t bias = format.bias;
    const SectionFormat& sf = format.sections;
    const int32_t hb = sf.headerBytes;
    ArithCoder d[kMotionSections];
    int32_t used = 0;
    int32_t shapeBytes = 0;
    for (int k = 0; k < kMotionSections; ++k) {
        const int32_t left = available - used;
        if (left < hb) return 0;
        const uint32_t h = sf.ReadHeader(data + used);
        const int32_t n = sf.PayloadOf(h);
        // The payload must lie inside the frame, not merely inside what its
        // header claims.
        if (!sf.Stored(h) || n > left - hb) return 0;
        ArithDecoderInit(&d[k], data + used + hb, n, true);
        used += n + hb;
        if (k == kShape) shapeBytes = n;
    }
    const int columns = width / 8, rows = height / 8;
    const int rows16 = height / 16;
    const MotionRecord zero = ZeroRecord(bias);
    if (columns <= 0 || rows <= 0 || columns * rows > kMaxCells) return 0;
    if (shapeBytes == 0) {
        for (int i = 0; i < columns * rows; ++i) field[i] = zero;
        return used;
    }
    uint8_t done[kMaxCells];
    std::memset(done, 0, static_cast<size_t>(columns) * rows);
    auto refreshOf = [&](int c, int r) { return refreshMap ? refreshMap[(r / 2) + rows16 * (c / 2)] : uint8_t{0}; };
    // The coders' states are kept apart from them through the walk.
    ArithDecoderRun shape(&d[kShape]), flag(&d[kFlag]), xs(&d[kX]), ys(&d[kY]), sign(&d[kSign]);
    int base = 196;
    bool broken = false;
    const int outer = format.rowMajor ? rows : columns, inner = format.rowMajor ? columns : rows;
    for (int a = 0; a < outer && !broken; ++a) {
        for (int b = 0; b < inner && !broken; ++b) {
            const int i = format.rowMajor ? b : a, j = format.rowMajor ? a : b;
            if (done[j * columns + i]) continue;
            const MotionRecord A = j > 0 ? field[(j - 1) * columns + i] : (i > 0 ? field[j * columns + i - 1] : zero);
            const MotionRecord L = i > 0 ? field[j * columns + i - 1] : (j > 0 ? field[(j - 1) * columns + i] : zero);
            MotionRecord m{};
            m.bi = static_cast<uint8_t>(shape.Decode(A.bi + L.bi));
            m.ref2 = static_cast<uint8_t>(shape.Decode(8 + 4 * (A.ref2 + L.ref2)));
            m.refresh = refreshOf(i, j);
            auto vector = [&](int ax, int lx, int ay, int ly, uint16_t* x, uint16_t* y) {
                int px, py, group;
                if (flag.Decode(0)) {
                    px = py = bias;
                    group = 1;
                } else {
                    px = AverageBiased(ax, lx, bias);
                    py = AverageBiased(ay, ly, bias);
                    group = 4 * (px < bias) + 2 * (py < bias);
                }
                *x = static_cast<uint16_t>(DecodeComponent(px, xs, sign, group, &broken, format));
                *y = static_cast<uint16_t>(DecodeComponent(py, ys, sign, group, &broken, format));
            };
            vector(A.x0, L.x0, A.y0, L.y0, &m.x0, &m.y0);
            if (m.bi == 1) {
                vector(A.x1, L.x1, A.y1, L.y1, &m.x1, &m.y1);
            } else {
                m.x1 = m.x0;
                m.y1 = m.y0;
            }
            int level;
            if (!shape.Decode(base)) level = 1;
            else if (!shape.Decode(base + 1)) level = 0;
            else level = shape.Decode(base + 2) ? 3 : 2;
            base = 64;
            if (level == 0) {
                m.level = 0;
                field[j * columns + i] = m;
                done[j * columns + i] = 1;
                continue;
            }
            // Blocks of 2x2 cells, the top-left one with the block's level,
            // each with the refresh value of its own 16x16 block. A 2x2 group
            // is written whole; the field's storage has room for the cells
            // of a group that reaches past an odd last column or row.
            const int span = 1 << level;
            for (int gc = 0; gc < span; gc += 2)
                for (int gr = 0; gr < span; gr += 2) {
                    const int c = i + gc, r = j + gr;
                    if (c >= columns || r >= rows) continue;
                    MotionRecord q = m;
                    q.refresh = refreshOf(c, r);
                    MotionRecord* cell = &field[r * columns + c];
                    if (c + 1 < columns && r + 1 < rows) {
                        CopyMv2x2(&q, cell, columns, gc == 0 && gr == 0 ? level : 0);
                    } else {
                        for (int dc = 0; dc < 2 && c + dc < columns; ++dc)
                            for (int dr = 0; dr < 2 && r + dr < rows; ++dr) {
                                cell[dr * columns + dc] = q;
                                cell[dr * columns + dc].level = 0;
                            }
                        if (gc == 0 && gr == 0) cell->level = static_cast<uint8_t>(level);
                    }
                }
            Mark(done, columns, rows, i, j, span);
        }
    }
    for (ArithDecoderRun* run : {&shape, &flag, &xs, &ys, &sign}) run->Store();
    if (broken) return 0;
    for (int k = 0; k < kMotionSections; ++k)
        if (d[k].overread != 0) return 0;
    return used;
}

void ExpandMotionField16x16(SliceCore* s) {
    const int cols16 = s->width / 16, rows16 = s->height / 16, cols = s->width / 8;
    for (int r = 0; r < rows16; ++r)
        for (int c = 0; c < cols16; ++c)
            SetMv2x2(&s->motionField16[r * cols16 + c], &s->motionField[2 * r * cols + 2 * c], cols, 1);
    s->motionFieldMode = 1;
}

void SpreadMotionField(SliceCore* s, int firstRow, int endRow) {
    const int columns = s->width / 8, rows = s->height / 8;
    if (endRow > rows) endRow = rows;
    if (firstRow < 0) firstRow = 0;
    if (firstRow >= endRow) return;
    // Blocks start on rows aligned to their size, so a band cut at a
    // multiple of 8 rows holds whole blocks; the walk still writes nothing
    // past its band's rows, so that two bands never share a cell.
    static thread_local uint8_t marked[kMaxCells];
    std::memset(marked, 0, static_cast<size_t>(columns) * (endRow - firstRow));
    for (int r = firstRow; r < endRow; ++r)
        for (int c = 0; c < columns; ++c) {
            MotionRecord& t = s->motionField[r * columns + c];
            if (marked[(r - firstRow) * columns + c]) continue;
            if (t.level == 0) {
                if (t.bi == 0) {
                    t.x1 = t.x0;
                    t.y1 = t.y0;
                }
                continue;
            }
            const int span = Span8(t.level);
            for (int dr = 0; dr < span && r + dr < endRow; ++dr)
                for (int dc = 0; dc < span && c + dc < columns; ++dc) {
                    MotionRecord& o = s->motionField[(r + dr) * columns + c + dc];
                    if (dr || dc) std::memcpy(&o, &t, 10);
                    marked[(r + dr - firstRow) * columns + c + dc] = 1;
                }
        }
}

namespace {

struct SpreadJobArg {
    SliceCore* s;
    int firstRow, endRow;
};

int SpreadJob(SpreadJobArg* a) {
    SpreadMotionField(a->s, a->firstRow, a->endRow);
    return 0;
}

}  // namespace

void SpreadMotionFieldJobs(SliceCore* s, int parallel) {
    const int rows = s->height / 8;
    if (!parallel || s->workerCount <= 1) {
        SpreadMotionField(s, 0, rows);
        return;
    }
    const int split = (s->height / 128) * 8;
    SpreadJobArg args[2] = {{s, 0, split}, {s, split, rows}};
    RunMotionJobs(args, 2, &SpreadJob);
}

}  // namespace qvcodec
