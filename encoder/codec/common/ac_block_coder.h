#pragma once
// One block's AC coefficients as context-coded decisions, for both codec
// generations: per kept scan position below the extent an end flag, the
// run of zeros, the magnitude (unless the coefficient-mode map says 1) and
// the sign. The generations differ in how a coefficient holds its sign, how
// many magnitude bits it may have and where the magnitude prefix contexts
// lie: the AcTraits below.
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoder/codec/common/ac_run_block.h"
#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/zigzag.h"

namespace qvcodec {

// Generation 3: sign and magnitude (bit 15 the sign), nine magnitude bits,
// prefix contexts 256 + 8 p + n.
struct Gen3AcTraits {
    static constexpr int kMagnitudeBits = 9;
    // The bits of a coefficient that NonZero tests, in each 16-bit lane.
    static constexpr uint64_t kNonZeroLanes = 0x7FFF7FFF7FFF7FFFull;
    static int PrefixContext(int p, int n) { return 256 + 8 * p + n; }
    static bool NonZero(int16_t v) { return (v & 0x7FFF) != 0; }
    static unsigned Magnitude(int16_t v) { return static_cast<uint16_t>(v) & 0x1FF; }
    static int Negative(int16_t v) { return static_cast<uint16_t>(v) >> 15; }
    static int16_t Make(int m, int negative) { return static_cast<int16_t>(static_cast<uint16_t>(m | (negative << 15))); }
};

// Generation 5: two's complement, fifteen magnitude bits, prefix contexts
// 12 p + 256 + n taken modulo 1024.
struct Gen5AcTraits {
    static constexpr int kMagnitudeBits = 15;
    static constexpr uint64_t kNonZeroLanes = ~0ull;
    static int PrefixContext(int p, int n) { return (12 * p + 256 + n) & 1023; }
    static bool NonZero(int16_t v) { return v != 0; }
    static unsigned Magnitude(int16_t v) { return static_cast<unsigned>(v < 0 ? -v : v) & 0x7FFF; }
    static int Negative(int16_t v) { return v < 0 ? 1 : 0; }
    static int16_t Make(int m, int negative) { return static_cast<int16_t>(negative ? -m : m); }
};

namespace ac_detail {

inline int RunContext(int q, int k, int threshold) { return 2 * (q + k) + (k < threshold ? 1 : 0); }
inline int EndContext(int first, int q) { return (first + q + 128) & 1023; }
inline int RunThreshold(int extent) { return extent < 37 ? 3 : 2; }

using qvcodec::CoderSink;
using qvcodec::QueueSink;

// The decisions of a non-zero coefficient v at scan position i after j
// kept zeros since position q.
template <class Tr, class Sink>
[[gnu::always_inline]] inline void PutCoefficient(Sink& o, int first, int q, int j, int T, int i, int X, int16_t v,
                                                  const int16_t* map) {
    o.Put(EndContext(first, q), 0);
    // RunContext split at T: the first T zero bins take the odd contexts
    // and the rest the even ones, so that neither loop works out which (T
    // is a constant in the planned walk, where the first loop unrolls).
    int k = 0;
#if defined(__OPTIMIZE__)  // an unoptimised build warns that it ignores the hint
#pragma GCC unroll 3
#endif
    for (; k < j && k < T; ++k) o.Put(2 * (q + k) + 1, 0);
    for (; k < j; ++k) o.Put(2 * (q + k), 0);
    if (i != X - 1) o.Put(RunContext(q, j, T), 1);
    if (map[i] != 1) {
        // Bit 0 of bits: the next suffix bit; the prefix goes on while a
        // higher one is left (the magnitude's top bit is implied by its end).
        unsigned bits = Tr::Magnitude(v);
        int n = 0;
        while (bits > 1) {
            o.Put(Tr::PrefixContext(i, n), 0);
            o.Put(1000 + n, bits & 1);
            bits >>= 1;
            ++n;
        }
        o.Put(Tr::PrefixContext(i, n), 1);
    }
    o.Put(1023, Tr::Negative(v));
}

template <class Tr>
inline ArithSymbol* AppendCoefficient(ArithSymbol* o, int first, int q, int j, int T, int i, int X, int16_t v,
                                      const int16_t* map) {
    QueueSink sink{o};
    PutCoefficient<Tr>(sink, first, q, j, T, i, X, v, map);
    return sink.end;
}

}  // namespace ac_detail

// Decisions one block can add at most: 63 positions of end flag, run,
// 2 x 15 magnitude decisions and sign.
constexpr int kAcBlockSymbolsMax = 63 * 34;

// One block's decisions appended at *out (advanced); returns 1 + the scan
// position of the last coded coefficient (1 when none).
template <class Tr>
int BinarizeAcBlockT(int first, int X, const int16_t* block, ArithSymbol** out, const int16_t* map) {
    ArithSymbol* o = *out;
    const int T = ac_detail::RunThreshold(X);
    int q = 1, j = 0;
    for (int i = 1; i < X; ++i) {
        if (map[i] == 0) continue;
        const int16_t v = block[kInverseZigzag.v[i]];
        if (!Tr::NonZero(v)) {
            ++j;
            continue;
        }
        o = ac_detail::AppendCoefficient<Tr>(o, first, q, j, T, i, X, v, map);
        q = i + 1;
        j = 0;
    }
    if (j > 0) *o++ = MakeSymbol(ac_detail::EndContext(first, q), 1);
    *out = o;
    return q;
}

// The scan positions a section's map keeps below its extent, worked out
// once per section, so that a block's decisions come from its non-zero
// coefficients alone: the same decisions as BinarizeAcBlockT.
struct AcScanPlan {
    int extent = 0;
    int count = 0;            // positions kept, at most 63
    uint8_t scan[64] = {};    // their scan positions, rising
    uint8_t raster[64] = {};  // and raster positions
    uint8_t magnitudeFree[64] = {};  // and 1 where the map's mode is 1
    // Bit r of keptBits: raster position r is kept; entry r of
    // orderOfRaster: its index among the kept.
    uint8_t orderOfRaster[64] = {};
    uint64_t keptBits = 0;
};

inline AcScanPlan PlanAcScan(int X, const int16_t* map) {
    AcScanPlan plan;
    plan.extent = X;
    for (int i = 1; i < X && i < 64; ++i) {
        if (map[i] == 0) continue;
        const uint8_t r = kInverseZigzag.v[i];
        plan.scan[plan.count] = static_cast<uint8_t>(i);
        plan.raster[plan.count] = r;
        plan.magnitudeFree[plan.count] = map[i] == 1 ? 1 : 0;
        plan.orderOfRaster[r] = static_cast<uint8_t>(plan.count);
        plan.keptBits |= uint64_t{1} << r;
        ++plan.count;
    }
    return plan;
}

namespace ac_detail {

// Bit r: raster coefficient r is non-zero by the generation's test.
template <class Tr>
inline uint64_t NonZeroBits(const int16_t* block) {
    constexpr uint16_t kLaneBits = static_cast<uint16_t>(Tr::kNonZeroLanes);
#if defined(__SSE2__)
    // Sixteen coefficients a mask byte pair. Packing to bytes with
    // saturation keeps raster order and keeps a non-zero word non-zero, so
    // one byte compare tests both halves; where the sign does not count, a
    // word added to itself is zero exactly when its low fifteen bits are.
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int k = 0; k < 4; ++k) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k + 8));
        if constexpr (kLaneBits == 0x7FFF) {
            a = _mm_add_epi16(a, a);
            b = _mm_add_epi16(b, b);
        } else {
            static_assert(kLaneBits == 0xFFFF);
        }
        const __m128i z = _mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero);
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(z))) << (16 * k);
    }
    return ~zeros;
#else
    uint64_t bits = 0;
    for (int r = 0; r < 64; ++r)
        if ((static_cast<uint16_t>(block[r]) & kLaneBits) != 0) bits |= uint64_t{1} << r;
    return bits;
#endif
}

}  // namespace ac_detail

namespace ac_detail {

// Bit n of x set. On x86-64 the bit-set instruction, which compilers do not
// pick for this (they shift a one into place: two instructions more, and
// the count tied to the shift register).
[[gnu::always_inline]] inline void SetBit(uint64_t& x, uint64_t n) {
#if defined(__x86_64__)
    asm("btsq %1, %0" : "+r"(x) : "r"(n) : "cc");
#else
    x |= uint64_t{1} << n;
#endif
}

// The index of x's lowest set bit (x not zero), as a 64-bit index. On
// x86-64 written out: compilers widen the count from 32 bits and clear the
// destination first, two instructions of a loop of eight. Without BMI1 the
// instruction runs as bsf, the same for a non-zero x.
[[gnu::always_inline]] inline uint64_t LowestBit(uint64_t x) {
#if defined(__x86_64__)
    uint64_t n;
    asm("tzcntq %1, %0" : "=r"(n) : "r"(x) : "cc");
    return n;
#else
    return static_cast<uint64_t>(std::countr_zero(x));
#endif
}

// The walk with the run threshold T known when compiled: one form for each
// of its two values, so that the zero-run bins compare with a constant
// rather than keep T (or reload it) through the block.
template <class Tr, int T, class Sink>
[[gnu::always_inline]] inline int PutPlannedWalk(int first, const AcScanPlan& plan, const int16_t* block, Sink& o,
                                                 const int16_t* map, uint64_t nonZero) {
    const int X = plan.extent;
    int q = 1, last = -1;
    while (nonZero) {
        const int k = std::countr_zero(nonZero);
        nonZero &= nonZero - 1;
        const int j = k - last - 1;
        last = k;
        const int i = plan.scan[k];
        PutCoefficient<Tr>(o, first, q, j, T, i, X, block[plan.raster[k]], map);
        q = i + 1;
    }
    if (plan.count - last - 1 > 0) o.Put(EndContext(first, q), 1);
    return q;
}

}  // namespace ac_detail

#if defined(__x86_64__) && defined(__ELF__)
#define QV_AC_WALK_ASM 1
#else
#define QV_AC_WALK_ASM 0
#endif

namespace ac_detail {

// Bit k: the k-th kept position holds a non-zero coefficient. Most blocks
// have a few, so the walk goes from one to the next and counts the zeros
// between them instead of testing every position. From the kept
// positions' raster bits (kept: NonZeroBits & keptBits), zero exactly when
// kept is.
inline uint64_t KeptOrder(const AcScanPlan& plan, uint64_t kept) {
    uint64_t nonZero = 0;
    for (uint64_t b = kept; b; b &= b - 1) SetBit(nonZero, plan.orderOfRaster[LowestBit(b)]);
    return nonZero;
}

template <class Tr>
inline uint64_t PlannedNonZero(const AcScanPlan& plan, const int16_t* block) {
    return KeptOrder(plan, NonZeroBits<Tr>(block) & plan.keptBits);
}

}  // namespace ac_detail

template <class Tr>
inline AcRunBlock MakeRunBlock(const AcScanPlan& plan, int first, const int16_t* block) {
    return {block, ac_detail::PlannedNonZero<Tr>(plan, block), first + 129, first};
}

namespace ac_detail {

#if QV_AC_WALK_ASM
// The walk written out in assembly (ac_walk_x86_64.cpp), for a coder.
struct AsmWalkResult {
    uint64_t logRange;
    uint32_t range;
    uint32_t low;
    int32_t bitCounter;
    int32_t count;  // decisions since the last room check
    uintptr_t out;
    int32_t q;  // of the last block coded
};

// The walk's arguments: what it keeps in registers first (the first six
// go in registers), then what it reads once a coefficient or less, which
// the caller writes straight to the walk's stack, where the walk reads it
// without a register of its own. It codes the blocks from blocks to
// blocksEnd (at least one) as AcSectionCoder::Block codes them one after
// another: count is the decisions since the last room check, and where a
// block brings them to batch or more, fewer than 4 bytes of room end the
// run (it returns 1; else 0). lastPlace is the extent less 1 (the walk
// keeps q less 1); block, endBase, signOther, cursor and mask are the
// walk's own places (passed as zero). out and end are addresses rather
// than pointers: the next byte may lie past the end (bytes past the
// capacity are counted, not stored). The plan's entries follow scan:
// raster 64 and magnitudeFree 128 bytes on.
using AsmWalkFunction = int(uint16_t* contexts, const ArithStepTables* tables, const uint8_t* scan,
                            const AcRunBlock* blocks, uint32_t range, uint32_t low, uint64_t logRange,
                            int32_t bitCounter, const int16_t* block, uintptr_t out, uintptr_t end,
                            const uint8_t* scanEnd, int32_t endBase, int32_t lastPlace, int32_t count,
                            int32_t signOther, AsmWalkResult* result, const AcRunBlock* blocksEnd,
                            int32_t batch, const AcRunBlock* cursor, uint64_t mask);
extern "C" {
[[gnu::visibility("hidden")]] AsmWalkFunction qv_ac_walk_gen3_t3;
[[gnu::visibility("hidden")]] AsmWalkFunction qv_ac_walk_gen3_t2;
[[gnu::visibility("hidden")]] AsmWalkFunction qv_ac_walk_gen5_t3;
[[gnu::visibility("hidden")]] AsmWalkFunction qv_ac_walk_gen5_t2;
}

// The assembly walks both generations' blocks but one: generation 5's
// prefix contexts wrap past the last context only at scan position 63,
// from a magnitude of 4096, and the assembly's do not wrap.
template <class Tr>
inline bool AsmWalks(const AcScanPlan& plan, const int16_t* block, uint64_t nonZero) {
    if constexpr (std::is_same_v<Tr, Gen3AcTraits>) {
        return true;
    } else if constexpr (std::is_same_v<Tr, Gen5AcTraits>) {
        const int last = plan.count - 1;
        return last < 0 || plan.scan[last] != 63 || ((nonZero >> last) & 1) == 0 ||
               Tr::Magnitude(block[plan.raster[last]]) < 4096;
    } else {
        return false;
    }
}

// The blocks from blocks to end (at least one) into o; true when a room
// check at a batch point failed (as for a run, above).
template <class Tr>
inline bool PutPlannedRunAsm(const AcScanPlan& plan, const AcRunBlock* blocks, const AcRunBlock* end,
                             CoderSink& o, int32_t batch, int* q) {
    ArithCoder* coder = o.run.Coder();
    const ArithEncoderRun::Registers r = o.run.Save();
    const uintptr_t buffer = reinterpret_cast<uintptr_t>(coder->buffer);
    AsmWalkResult result;
    const bool t3 = RunThreshold(plan.extent) == 3;
    AsmWalkFunction* const walk = std::is_same_v<Tr, Gen3AcTraits> ? (t3 ? qv_ac_walk_gen3_t3 : qv_ac_walk_gen3_t2)
                                                                  : (t3 ? qv_ac_walk_gen5_t3 : qv_ac_walk_gen5_t2);
    const int full = walk(coder->contexts, &kArithStepTables, plan.scan, blocks, r.range, r.low, r.logRange,
                          r.bitCounter, nullptr, buffer + static_cast<uint32_t>(coder->position),
                          buffer + static_cast<uint32_t>(coder->capacity), plan.scan + plan.count, 0,
                          plan.extent - 1, o.count, 0, &result, end, batch, nullptr, 0);
    o.run.Restore({result.logRange, result.range, result.low, result.bitCounter});
    coder->position = static_cast<int32_t>(result.out - buffer);
    o.count = result.count;
    *q = result.q;
    return full != 0;
}

template <class Tr>
inline int PutPlannedWalkAsm(int first, const AcScanPlan& plan, const int16_t* block, CoderSink& o,
                             uint64_t nonZero) {
    const AcRunBlock one{block, nonZero, first + 129, 0};
    int q;
    PutPlannedRunAsm<Tr>(plan, &one, &one + 1, o, INT32_MAX, &q);
    return q;
}
#endif

}  // namespace ac_detail

// The planned walk in C++ into any sink (a local copy, so that a coder's
// state stays in registers through the block): the form of other targets
// and queues, and the reference of the assembly walk.
template <class Tr, class Sink>
int PutAcBlockPlannedPortable(int first, const AcScanPlan& plan, const int16_t* block, Sink& sink,
                              const int16_t* map) {
    const uint64_t nonZero = ac_detail::PlannedNonZero<Tr>(plan, block);
    Sink o = sink;
    const int q = ac_detail::RunThreshold(plan.extent) == 3
                      ? ac_detail::PutPlannedWalk<Tr, 3>(first, plan, block, o, map, nonZero)
                      : ac_detail::PutPlannedWalk<Tr, 2>(first, plan, block, o, map, nonZero);
    sink = o;
    return q;
}

// The planned walk; plan must come from map (the assembly walk reads the
// plan's copy of its modes).
template <class Tr, class Sink>
int PutAcBlockPlanned(int first, const AcScanPlan& plan, const int16_t* block, Sink& sink, const int16_t* map) {
#if QV_AC_WALK_ASM
    if constexpr (std::is_same_v<Sink, CoderSink>) {
        const uint64_t kept = ac_detail::NonZeroBits<Tr>(block) & plan.keptBits;
        // A block with no coefficient is its end flag alone, cheaper here
        // than the assembly's call (most blocks at low rates).
        if (kept == 0) {
            if (plan.count > 0) sink.Put(ac_detail::EndContext(first, 1), 1);
            return 1;
        }
        const uint64_t nonZero = ac_detail::KeptOrder(plan, kept);
        if (ac_detail::AsmWalks<Tr>(plan, block, nonZero)) [[likely]]
            return ac_detail::PutPlannedWalkAsm<Tr>(first, plan, block, sink, nonZero);
    }
#endif
    return PutAcBlockPlannedPortable<Tr>(first, plan, block, sink, map);
}

template <class Tr>
int BinarizeAcBlockPlannedT(int first, const AcScanPlan& plan, const int16_t* block, ArithSymbol** out,
                            const int16_t* map) {
    QueueSink sink{*out};
    const int q = PutAcBlockPlanned<Tr>(first, plan, block, sink, map);
    *out = sink.end;
    return q;
}

// A section's blocks coded straight into its coder, no queue between: the
// same decisions in the same order. The room check stays where a queue of
// the given batch would have been flushed: after a block that brings the
// decisions since the last check to the batch or more.
class AcSectionCoder {
public:
    AcSectionCoder(ArithCoder* coder, int32_t batch) : sink_{ArithEncoderRun(coder), 0}, coder_(coder), batch_(batch) {}

    // false when fewer than 4 bytes of room remain at a batch point.
    template <class Tr>
    bool Block(int first, const AcScanPlan& plan, const int16_t* block, const int16_t* map) {
        PutAcBlockPlanned<Tr>(first, plan, block, sink_, map);
        if (sink_.count < batch_) return true;
        sink_.count = 0;
        return coder_->capacity - coder_->position >= 4;
    }
    // The blocks of a run as Block codes them one after another, stopping
    // where it would (false then); the run in one call of the assembly
    // walk, whose call, arguments and saves, made for each block, cost
    // about 80 instructions a block. Generation 5's blocks the assembly
    // does not walk (AsmWalks) split the run: each of them by Block.
    template <class Tr>
    bool Run(const AcScanPlan& plan, const AcRunBlock* blocks, int n, const int16_t* map) {
#if QV_AC_WALK_ASM
        if constexpr (std::is_same_v<Tr, Gen3AcTraits> || std::is_same_v<Tr, Gen5AcTraits>) {
            // Only a plan whose last kept place is scan position 63 may
            // hold a block the assembly does not walk.
            const bool mayWrap = std::is_same_v<Tr, Gen5AcTraits> && plan.count > 0 && plan.scan[plan.count - 1] == 63;
            int k = 0;
            while (k < n) {
                int e = n;
                if (mayWrap) {
                    e = k;
                    while (e < n && ac_detail::AsmWalks<Tr>(plan, blocks[e].block, blocks[e].nonZero)) ++e;
                }
                int q;
                if (e > k && ac_detail::PutPlannedRunAsm<Tr>(plan, blocks + k, blocks + e, sink_, batch_, &q))
                    return false;
                if (e == n) return true;
                if (!Block<Tr>(blocks[e].first, plan, blocks[e].block, map)) return false;
                k = e + 1;
            }
            return true;
        }
#endif
        for (int k = 0; k < n; ++k)
            if (!Block<Tr>(blocks[k].first, plan, blocks[k].block, map)) return false;
        return true;
    }
    // Writes the coder's state back; before the section is finished.
    void Store() const { sink_.run.Store(); }

private:
    CoderSink sink_;
    ArithCoder* coder_;
    int32_t batch_;
};

// Decodes one block's AC into a cleared block; returns the extent class
// (1 no AC, 8 when the last coefficient sits at scan position 10 or beyond,
// else 4), or -1 when the stream breaks a bound: a magnitude prefix longer
// than the generation's magnitudes, which input that ran out (read as
// zeros) would otherwise never end.
template <class Tr>
[[gnu::always_inline]] inline int DecodeAcBlockT(int first, int X, int16_t* block, ArithDecoderRun& d,
                                               const int16_t* map) {
    const int T = ac_detail::RunThreshold(X);
    int q = 1, i = 1;
    while (i < X) {
        if (map[i] == 0) {
            ++i;
            continue;
        }
        if (d.Decode(ac_detail::EndContext(first, q))) break;
        if (i != X - 1) {
            for (int j = 0;; ++j) {
                if (d.Decode(ac_detail::RunContext(q, j, T))) break;
                ++i;
                while (i < X - 1 && map[i] == 0) ++i;
                if (i == X - 1) break;
            }
        }
        int m = 1;
        if (map[i] != 1) {
            m = 0;
            for (int n = 0;; ++n) {
                if (n >= Tr::kMagnitudeBits) return -1;
                if (d.Decode(Tr::PrefixContext(i, n))) {
                    m |= 1 << n;
                    break;
                }
                m |= d.Decode(1000 + n) << n;
            }
        }
        const int negative = d.Decode(1023);
        block[kInverseZigzag.v[i]] = Tr::Make(m, negative);
        q = i + 1;
        ++i;
    }
    return q > 10 ? 8 : (q == 1 ? 1 : 4);
}

template <class Tr>
int DecodeAcBlockT(int first, int X, int16_t* block, ArithCoder* d, const int16_t* map) {
    ArithDecoderRun run(d);
    const int cls = DecodeAcBlockT<Tr>(first, X, block, run, map);
    run.Store();
    return cls;
}

}  // namespace qvcodec
