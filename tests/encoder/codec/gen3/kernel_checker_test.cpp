// Every installed kernel against the portable one, at every instruction-set
// level this processor has and with "CpuDisableAvx2": random and extreme
// inputs from the slot's domain, odd row steps and unaligned starts, output
// buffers with a sentinel border so a stray write or a missed sample shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/loop_filter.h"
#include "encoder/codec/gen3/quant_tables.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/core/cpu_features.h"
#include "tests/encoder/codec/gen3/kernel_levels.h"

namespace {

using namespace qvel3;

constexpr unsigned kSeed = 20261216;
constexpr int kTrials = 300;
constexpr uint8_t kSentinel = 0xA5;

// Byte fills: random, all 0, all 255, alternating.
void FillBytes(std::mt19937& rng, uint8_t* p, size_t n, int pattern) {
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
            case 0: p[i] = 0; break;
            case 1: p[i] = 255; break;
            case 2: p[i] = (i & 1) ? 255 : 0; break;
            default: p[i] = static_cast<uint8_t>(rng()); break;
        }
    }
}

void FillRange(std::mt19937& rng, int16_t* p, size_t n, int lo, int hi, int pattern) {
    std::uniform_int_distribution<int> d(lo, hi);
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
            case 0: p[i] = static_cast<int16_t>(lo); break;
            case 1: p[i] = static_cast<int16_t>(hi); break;
            case 2: p[i] = static_cast<int16_t>((i & 1) ? hi : lo); break;
            default: p[i] = static_cast<int16_t>(d(rng)); break;
        }
    }
}

int Pattern(int trial) { return trial < 3 ? trial : 3; }

// Row steps are multiples of 8; starts move by up to 15 bytes.
int RandomStep(std::mt19937& rng, int minimum) {
    int step = 8 * (1 + static_cast<int>(rng() % 6));
    while (step < minimum) step += 8;
    return step;
}

// A picture area with a margin on every side, so that half-sample kernels
// may read one sample left of and one row above the block.
struct Picture {
    std::vector<uint8_t> bytes;
    uint8_t* at;
    int step;
    Picture(std::mt19937& rng, int width, int rows, int pattern) {
        step = RandomStep(rng, width + 16);
        bytes.resize(static_cast<size_t>(step) * (rows + 4) + 64);
        FillBytes(rng, bytes.data(), bytes.size(), pattern);
        at = bytes.data() + 2 * step + 16 + rng() % 16;
    }
};

// One byte output area: a strided block inside a sentinel-filled buffer.
struct ByteOut {
    std::vector<uint8_t> bytes;
    uint8_t* at;
    int step;
    ByteOut(std::mt19937& rng, int width, int rows) {
        step = RandomStep(rng, width + 16);
        bytes.assign(static_cast<size_t>(step) * (rows + 2), kSentinel);
        at = bytes.data() + step + rng() % 8;
    }
};

template <class T>
std::string FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "first difference at element " + std::to_string(i) + ": portable " + std::to_string(a[i]) +
                   ", installed " + std::to_string(b[i]);
    return "";
}

// A slot's check: runs the portable and the installed kernel on the same
// inputs and returns a description of the first difference, or "".
using SlotCheck = std::function<std::string(const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial)>;

struct Slot {
    const char* name;
    std::function<const void*(const CodecKernels&)> pointer;
    SlotCheck check;
};

#define SLOT_PTR(member) [](const CodecKernels& t) { return reinterpret_cast<const void*>(t.member); }

template <int W, int H>
Slot SadSlot(const char* name, SadKernel CodecKernels::*member, std::function<const void*(const CodecKernels&)> p) {
    return {name, p, [member](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                Picture ref(rng, W, H, Pattern(trial));
                std::vector<uint8_t> block(W * H);
                FillBytes(rng, block.data(), block.size(), trial % 4 == 1 ? 0 : 3);
                uint32_t a = (c.*member)(ref.at, block.data(), ref.step);
                uint32_t b = (k.*member)(ref.at, block.data(), ref.step);
                return a == b ? std::string() : "portable " + std::to_string(a) + ", installed " + std::to_string(b);
            }};
}

template <int W, int H>
Slot PredSlot(const char* name, PredKernel CodecKernels::*member, std::function<const void*(const CodecKernels&)> p) {
    return {name, p, [member](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                Picture src(rng, W, H, Pattern(trial));
                ByteOut o(rng, W, H);
                ByteOut q = o;
                q.at = q.bytes.data() + (o.at - o.bytes.data());
                (c.*member)(src.at, o.at, src.step, o.step);
                (k.*member)(src.at, q.at, src.step, q.step);
                return FirstDifference(o.bytes, q.bytes);
            }};
}

template <int Rows>
Slot PackSlot(const char* name, PackKernel CodecKernels::*member, std::function<const void*(const CodecKernels&)> p) {
    return {name, p, [member](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                Picture src(rng, 16, Rows, Pattern(trial));
                std::vector<uint8_t> a(16 * Rows + 32, kSentinel), b = a;
                (c.*member)(src.at, a.data() + 16, src.step);
                (k.*member)(src.at, b.data() + 16, src.step);
                return FirstDifference(a, b);
            }};
}

// Coefficient-block slots of the form (out, A, B) or similar, checked on the
// full 16-bit range or on the slot's domain.
Slot CoeffSlot(const char* name, std::function<const void*(const CodecKernels&)> p, int lo, int hi,
               std::function<std::vector<int32_t>(const CodecKernels&, const int16_t*, const int16_t*, std::mt19937&)> run) {
    return {name, p, [lo, hi, run](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                int16_t a[64], b[64];
                FillRange(rng, a, 64, lo, hi, Pattern(trial));
                FillRange(rng, b, 64, lo, hi, trial % 5 == 4 ? 0 : 3);
                std::mt19937 r1 = rng, r2 = rng;
                return FirstDifference(run(c, a, b, r1), run(k, a, b, r2));
            }};
}

std::vector<int32_t> Widen(const int16_t* p, size_t n) { return std::vector<int32_t>(p, p + n); }

// 130 values: a sentinel either side of a 64-entry block.
struct GuardedBlock {
    int16_t v[66];
    GuardedBlock() {
        for (int16_t& x : v) x = static_cast<int16_t>(0x5A5A);
    }
    int16_t* at() { return v + 1; }
};

std::vector<Slot> Slots() {
    std::vector<Slot> s;
#define SAD(W, H, m) s.push_back(SadSlot<W, H>(#m, &CodecKernels::m, SLOT_PTR(m)))
#define PRED(W, H, m) s.push_back(PredSlot<W, H>(#m, &CodecKernels::m, SLOT_PTR(m)))
    SAD(8, 8, SadH8x8);
    PRED(16, 16, Copy16x16);
    SAD(8, 8, Sad8x8);
    PRED(8, 4, PredHV8x4);
    PRED(8, 4, PredH8x4);
    PRED(8, 8, PredH8x8);
    PRED(8, 8, Copy8x8);
    SAD(16, 16, SadV16x16);
    SAD(16, 16, SadHV16x16);
    PRED(16, 16, PredV16x16);
    PRED(16, 16, PredHV16x16);
    SAD(16, 16, Sad16x16);
    PRED(8, 8, PredHV8x8);
    PRED(4, 4, PredHV4x4);
    PRED(4, 4, PredV4x4);
    PRED(4, 4, PredH4x4);
    SAD(16, 8, SadHV16x8);
    SAD(16, 8, SadH16x8);
    SAD(16, 8, SadV16x8);
    PRED(8, 4, Copy8x4);
    PRED(8, 4, PredV8x4);
    SAD(8, 8, SadHV8x8);
    PRED(8, 8, PredV8x8);
    SAD(16, 16, SadH16x16);
    SAD(8, 8, SadV8x8);
    PRED(16, 16, PredH16x16);
    SAD(16, 8, Sad16x8);
    SAD(16, 16, SadDcRemoved16x16);
    PRED(8, 16, Copy8x16);
    s.push_back(PackSlot<8>("Copy16x8Packed", &CodecKernels::Copy16x8Packed, SLOT_PTR(Copy16x8Packed)));
    s.push_back(PackSlot<16>("Copy16x16Packed", &CodecKernels::Copy16x16Packed, SLOT_PTR(Copy16x16Packed)));

    s.push_back({"LoadBlock8x8", SLOT_PTR(LoadBlock8x8), [](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                     Picture src(rng, 8, 8, Pattern(trial));
                     GuardedBlock a, b;
                     c.LoadBlock8x8(src.at, a.at(), src.step);
                     k.LoadBlock8x8(src.at, b.at(), src.step);
                     return FirstDifference(Widen(a.v, 66), Widen(b.v, 66));
                 }});
    s.push_back({"VarianceBlock8x8", SLOT_PTR(VarianceBlock8x8), [](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                     Picture src(rng, 8, 8, Pattern(trial));
                     GuardedBlock a, b;
                     uint32_t va = c.VarianceBlock8x8(src.at, a.at(), src.step);
                     uint32_t vb = k.VarianceBlock8x8(src.at, b.at(), src.step);
                     std::vector<int32_t> ra = Widen(a.v, 66), rb = Widen(b.v, 66);
                     ra.push_back(static_cast<int32_t>(va));
                     rb.push_back(static_cast<int32_t>(vb));
                     return FirstDifference(ra, rb);
                 }});
    s.push_back({"Average8x8", SLOT_PTR(Average8x8), [](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                     uint8_t pa[64], pb[64];
                     FillBytes(rng, pa, 64, Pattern(trial));
                     FillBytes(rng, pb, 64, 3);
                     ByteOut o(rng, 8, 8);
                     ByteOut q = o;
                     q.at = q.bytes.data() + (o.at - o.bytes.data());
                     c.Average8x8(o.at, pa, pb, o.step);
                     k.Average8x8(q.at, pa, pb, q.step);
                     return FirstDifference(o.bytes, q.bytes);
                 }});
    s.push_back({"InterlaceTest16x16", SLOT_PTR(InterlaceTest16x16), [](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                     uint8_t p[256];
                     FillBytes(rng, p, 256, Pattern(trial));
                     // Rows that alternate between two levels make both answers likely.
                     if (trial % 2) for (int i = 0; i < 256; ++i) p[i] = static_cast<uint8_t>(p[i] / 4 + ((i / 16) % 2) * (rng() % 200));
                     int a = c.InterlaceTest16x16(p), b = k.InterlaceTest16x16(p);
                     return a == b ? std::string() : "portable " + std::to_string(a) + ", installed " + std::to_string(b);
                 }});
    s.push_back({"LoadBorderBlock8x8", SLOT_PTR(LoadBorderBlock8x8), [](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                     Picture src(rng, 10, 10, Pattern(trial));
                     src.at += src.step;
                     std::vector<uint8_t> a(132, kSentinel), b = a;
                     c.LoadBorderBlock8x8(a.data() + 16, src.at, src.step);
                     k.LoadBorderBlock8x8(b.data() + 16, src.at, src.step);
                     return FirstDifference(a, b);
                 }});
    s.push_back({"DeringFilter", SLOT_PTR(DeringFilter), [](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
                     // Odd trials: two flat levels split by a straight edge plus light
                     // noise, so that filtered and kept samples both occur.
                     uint8_t bordered[100];
                     FillBytes(rng, bordered, 100, Pattern(trial));
                     if (trial % 2) {
                         const int a = static_cast<int>(rng() % 256), d = static_cast<int>(rng() % 256);
                         const int noise = static_cast<int>(rng() % 4), cut = static_cast<int>(rng() % 11);
                         const bool across = rng() % 2;
                         for (int i = 0; i < 100; ++i) {
                             const int v = ((across ? i % 10 : i / 10) < cut ? a : d) + static_cast<int>(rng() % (noise + 1));
                             bordered[i] = static_cast<uint8_t>(std::min(v, 255));
                         }
                     }
                     // The loop filter's thresholds, and now and then any up to past the
                     // largest sample range.
                     const int thr = trial % 5 == 0 ? static_cast<int>(rng() % 300)
                                                    : QuantLevelSteps[rng() % kQuantLevels] >> 1;
                     // The kernel writes only the samples it filters: the others keep
                     // what the output held, here unrelated bytes.
                     ByteOut o(rng, 8, 8);
                     for (int r = 0; r < 8; ++r) FillBytes(rng, o.at + r * o.step, 8, 3);
                     ByteOut q = o;
                     q.at = q.bytes.data() + (o.at - o.bytes.data());
                     c.DeringFilter(bordered, thr, o.at, o.step);
                     k.DeringFilter(bordered, thr, q.at, q.step);
                     return FirstDifference(o.bytes, q.bytes);
                 }});
    auto edgeCheck = [](bool vertical) {
        return [vertical](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
            // A picture around the edge: 8 positions with 6 samples each side
            // (all the filter may read), inside unrelated bytes that must stay.
            const int step = RandomStep(rng, 32);
            std::vector<uint8_t> a(static_cast<size_t>(step) * 20 + 32);
            FillBytes(rng, a.data(), a.size(), 3);
            const ptrdiff_t at = static_cast<ptrdiff_t>(step) * 8 + 16 + rng() % 8;
            const int strength = 4 + static_cast<int>(rng() % 12), luma = static_cast<int>(rng() % 2);
            const int f = EdgeFlatTable[strength];
            // Odd trials share one shape on all positions, even ones draw
            // each position's own: a level each side of the edge (at times
            // 0 or 255, so the results clip), a step across it around the
            // strong smoothing's bounds, and noise around the flatness bound.
            int base = 0, jump = 0, noise = 0;
            auto draw = [&] {
                const int pick = static_cast<int>(rng() % 4);
                base = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<int>(rng() % 256);
                jump = static_cast<int>(rng() % 7) == 0 ? static_cast<int>(rng() % 511) - 255
                                                         : static_cast<int>(rng() % (6 * strength + 1)) - 3 * strength;
                const int amplitudes[] = {0, 1, f / 2, f, f + 1, 2 * f + 2, 255};
                noise = amplitudes[rng() % 7];
            };
            if (trial % 2) draw();
            for (int pos = 0; pos < 8; ++pos) {
                if (trial % 2 == 0) draw();
                for (int o = -6; o < 6; ++o) {
                    int v = (o < 0 ? base : base + jump) + static_cast<int>(rng() % (noise + 1)) - noise / 2;
                    if (trial < 3) v = trial == 0 ? 0 : trial == 1 ? 255 : ((o + pos) & 1) * 255;
                    const ptrdiff_t i = vertical ? at + static_cast<ptrdiff_t>(pos) * step + o
                                                 : at + static_cast<ptrdiff_t>(o) * step + pos;
                    a[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
            }
            std::vector<uint8_t> b = a;
            if (vertical) {
                c.EdgeFilterVertical(a.data() + at, step, strength, luma);
                k.EdgeFilterVertical(b.data() + at, step, strength, luma);
            } else {
                c.EdgeFilterHorizontal(a.data() + at, step, strength, luma);
                k.EdgeFilterHorizontal(b.data() + at, step, strength, luma);
            }
            const std::string d = FirstDifference(a, b);
            return d.empty() ? d : d + " (strength " + std::to_string(strength) + ", luma " + std::to_string(luma) + ")";
        };
    };
    s.push_back({"EdgeFilterVertical", SLOT_PTR(EdgeFilterVertical), edgeCheck(true)});
    s.push_back({"EdgeFilterHorizontal", SLOT_PTR(EdgeFilterHorizontal), edgeCheck(false)});
    auto residualCheck = [](bool energy) {
        return [energy](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
            int16_t src[64];
            FillRange(rng, src, 64, -32768, 32767, Pattern(trial));
            Picture pred(rng, 8, 8, 3);
            GuardedBlock a, b;
            uint32_t ea = 0, eb = 0;
            if (energy) {
                ea = c.ResidualEnergy8x8(src, pred.at, a.at(), pred.step);
                eb = k.ResidualEnergy8x8(src, pred.at, b.at(), pred.step);
            } else {
                c.Residual8x8(src, pred.at, a.at(), pred.step);
                k.Residual8x8(src, pred.at, b.at(), pred.step);
            }
            std::vector<int32_t> ra = Widen(a.v, 66), rb = Widen(b.v, 66);
            ra.push_back(static_cast<int32_t>(ea));
            rb.push_back(static_cast<int32_t>(eb));
            return FirstDifference(ra, rb);
        };
    };
    s.push_back({"Residual8x8", SLOT_PTR(Residual8x8), residualCheck(false)});
    s.push_back({"ResidualEnergy8x8", SLOT_PTR(ResidualEnergy8x8), residualCheck(true)});
    auto storeCheck = [](bool add) {
        return [add](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
            int16_t block[64];
            FillRange(rng, block, 64, -32768, 32767, Pattern(trial));
            if (trial % 2) FillRange(rng, block, 64, -300, 300, 3);
            ByteOut o(rng, 8, 8);
            FillBytes(rng, o.at, 8, 3);
            for (int r = 0; r < 8; ++r) FillBytes(rng, o.at + r * o.step, 8, 3);
            ByteOut q = o;
            q.at = q.bytes.data() + (o.at - o.bytes.data());
            if (add) {
                c.AddResidual8x8(o.at, block, o.step);
                k.AddResidual8x8(q.at, block, q.step);
            } else {
                c.StoreBlock8x8(block, o.at, o.step);
                k.StoreBlock8x8(block, q.at, q.step);
            }
            return FirstDifference(o.bytes, q.bytes);
        };
    };
    s.push_back({"StoreBlock8x8", SLOT_PTR(StoreBlock8x8), storeCheck(false)});
    s.push_back({"AddResidual8x8", SLOT_PTR(AddResidual8x8), storeCheck(true)});

    // Exact for every 16-bit input.
    auto pairOut = [](auto fn) {
        return [fn](const CodecKernels& t, const int16_t* a, const int16_t* b, std::mt19937&) {
            GuardedBlock out;
            fn(t, out.at(), a, b);
            return Widen(out.v, 66);
        };
    };
    s.push_back(CoeffSlot("RowDiffStride2", SLOT_PTR(RowDiffStride2), -32768, 32767,
                          pairOut([](const CodecKernels& t, int16_t* o, const int16_t* a, const int16_t* b) { t.RowDiffStride2(o, a, b); })));
    s.push_back(CoeffSlot("RowDiffAdjacent", SLOT_PTR(RowDiffAdjacent), -32768, 32767,
                          pairOut([](const CodecKernels& t, int16_t* o, const int16_t* a, const int16_t* b) { t.RowDiffAdjacent(o, a, b); })));
    s.push_back(CoeffSlot("CopyCoeffs", SLOT_PTR(CopyCoeffs), -32768, 32767,
                          pairOut([](const CodecKernels& t, int16_t* o, const int16_t* a, const int16_t*) { t.CopyCoeffs(o, a); })));
    s.push_back(CoeffSlot("OrCoeffs", SLOT_PTR(OrCoeffs), -32768, 32767,
                          pairOut([](const CodecKernels& t, int16_t* o, const int16_t* a, const int16_t* b) {
                              std::memcpy(o, b, 128);
                              t.OrCoeffs(a, o);
                          })));
    s.push_back(CoeffSlot("AccumulateCoeffMask", SLOT_PTR(AccumulateCoeffMask), -32768, 32767,
                          pairOut([](const CodecKernels& t, int16_t* o, const int16_t* a, const int16_t* b) {
                              std::memcpy(o, b, 128);
                              t.AccumulateCoeffMask(a, o);
                          })));
    s.push_back(CoeffSlot("ZeroCoeffs", SLOT_PTR(ZeroCoeffs), -32768, 32767,
                          pairOut([](const CodecKernels& t, int16_t* o, const int16_t* a, const int16_t*) {
                              std::memcpy(o, a, 128);
                              t.ZeroCoeffs(o);
                          })));
    s.push_back(CoeffSlot("SumSquares8x8", SLOT_PTR(SumSquares8x8), -32768, 32767,
                          [](const CodecKernels& t, const int16_t* a, const int16_t*, std::mt19937&) {
                              return std::vector<int32_t>{static_cast<int32_t>(t.SumSquares8x8(a))};
                          }));
    s.push_back(CoeffSlot("Variance8x8", SLOT_PTR(Variance8x8), -255, 255,
                          [](const CodecKernels& t, const int16_t* a, const int16_t*, std::mt19937&) {
                              return std::vector<int32_t>{static_cast<int32_t>(t.Variance8x8(a))};
                          }));

    // Transforms.
    auto forward = [](ForwardDctKernel CodecKernels::*member) {
        return [member](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
            int step = RandomStep(rng, 8);
            std::vector<int16_t> in(static_cast<size_t>(step) * 8 + 8);
            FillRange(rng, in.data(), in.size(), -255, 255, Pattern(trial));
            GuardedBlock a, b;
            int16_t* start = in.data() + rng() % 8;
            (c.*member)(start, step, a.at());
            (k.*member)(start, step, b.at());
            return FirstDifference(Widen(a.v, 66), Widen(b.v, 66));
        };
    };
    s.push_back({"ForwardDct8x8", SLOT_PTR(ForwardDct8x8), forward(&CodecKernels::ForwardDct8x8)});
    s.push_back({"ForwardDctScaled8x8", SLOT_PTR(ForwardDctScaled8x8), forward(&CodecKernels::ForwardDctScaled8x8)});
    auto inverse = [](InverseDctKernel CodecKernels::*member) {
        return [member](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
            int16_t in[64];
            // Dequantised magnitudes stay below 4096; every fourth block
            // also tries the saturating rules on the full range.
            bool full = trial % 4 == 3;
            FillRange(rng, in, 64, full ? -32768 : -4095, full ? 32767 : 4095, Pattern(trial));
            if (trial % 3 == 1)
                for (int i = 1; i < 64; ++i)
                    if (rng() % 4) in[i] = 0;
            GuardedBlock a, b;
            (c.*member)(in, a.at());
            (k.*member)(in, b.at());
            return FirstDifference(Widen(a.v, 66), Widen(b.v, 66));
        };
    };
    s.push_back({"InverseDct8x8", SLOT_PTR(InverseDct8x8), inverse(&CodecKernels::InverseDct8x8)});
    s.push_back({"InverseDctLowScaled", SLOT_PTR(InverseDctLowScaled), inverse(&CodecKernels::InverseDctLowScaled)});
    s.push_back({"InverseDctLow", SLOT_PTR(InverseDctLow), inverse(&CodecKernels::InverseDctLow)});
    s.push_back({"InverseDctScaled8x8", SLOT_PTR(InverseDctScaled8x8), inverse(&CodecKernels::InverseDctScaled8x8)});

    // Quantisers: thresholds and multipliers of a random set and level of
    // the quantiser set-up; coefficients above -32768.
    auto quantise = [](int kind) {
        return [kind](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
            int set = static_cast<int>(rng() % kQuantSets), level = static_cast<int>(rng() % kQuantLevels);
            int16_t x[64];
            if (trial % 2) FillRange(rng, x, 64, -32767, 32767, Pattern(trial));
            else FillRange(rng, x, 64, -400, 400, 3);
            int16_t table[192];
            std::memcpy(table, QuantMultipliers[set][level], 128);
            std::memcpy(table + 64, QuantThresholds[set][level], 128);
            // The deadzone set lies at or above the plain thresholds.
            for (int i = 0; i < 64; ++i) {
                uint32_t t = QuantThresholds[set][level][i];
                table[128 + i] = static_cast<int16_t>(t >= 0x8000 ? t : t + rng() % (0x8000 - t));
            }
            GuardedBlock la, lb, ma, mb;
            FillRange(rng, ma.at(), 64, 0, 7, 3);
            std::memcpy(mb.at(), ma.at(), 128);
            int ea, eb;
            if (kind == 0) {
                ea = c.QuantizeBlock(x, QuantThresholds[set][level], QuantMultipliers[set][level], la.at());
                eb = k.QuantizeBlock(x, QuantThresholds[set][level], QuantMultipliers[set][level], lb.at());
            } else if (kind == 1) {
                ea = c.QuantizeBlockAccumA(x, table, la.at(), ma.at());
                eb = k.QuantizeBlockAccumA(x, table, lb.at(), mb.at());
            } else {
                ea = c.QuantizeBlockAccumB(x, table, la.at(), ma.at());
                eb = k.QuantizeBlockAccumB(x, table, lb.at(), mb.at());
            }
            std::vector<int32_t> ra = Widen(la.v, 66), rb = Widen(lb.v, 66);
            std::vector<int32_t> mA = Widen(ma.v, 66), mB = Widen(mb.v, 66);
            ra.insert(ra.end(), mA.begin(), mA.end());
            rb.insert(rb.end(), mB.begin(), mB.end());
            ra.push_back(ea);
            rb.push_back(eb);
            return FirstDifference(ra, rb);
        };
    };
    s.push_back({"QuantizeBlock", SLOT_PTR(QuantizeBlock), quantise(0)});
    s.push_back({"QuantizeBlockAccumA", SLOT_PTR(QuantizeBlockAccumA), quantise(1)});
    s.push_back({"QuantizeBlockAccumB", SLOT_PTR(QuantizeBlockAccumB), quantise(2)});
    // Dequantisers: callers keep m q below 32765.
    auto dequantise = [](bool quadrant) {
        return [quadrant](const CodecKernels& c, const CodecKernels& k, std::mt19937& rng, int trial) {
            int16_t levels[64];
            uint16_t steps[64];
            for (int i = 0; i < 64; ++i) {
                steps[i] = static_cast<uint16_t>(trial % 3 == 0 ? 1 + rng() % 65535 : 1 + rng() % 2048);
                uint32_t limit = 32764 / steps[i];
                uint32_t m = trial == 0 ? limit : static_cast<uint32_t>(rng() % (limit + 1));
                levels[i] = static_cast<int16_t>(m ? m | ((rng() & 1) << 15) : 0);
            }
            GuardedBlock a, b;
            if (quadrant) {
                c.Dequantize4x4(levels, steps, a.at());
                k.Dequantize4x4(levels, steps, b.at());
            } else {
                c.Dequantize8x8(levels, steps, a.at());
                k.Dequantize8x8(levels, steps, b.at());
            }
            return FirstDifference(Widen(a.v, 66), Widen(b.v, 66));
        };
    };
    s.push_back({"Dequantize4x4", SLOT_PTR(Dequantize4x4), dequantise(true)});
    s.push_back({"Dequantize8x8", SLOT_PTR(Dequantize8x8), dequantise(false)});
    return s;
}

// Runs every slot whose installed kernel is not the portable one; returns
// how many were compared.
int CheckInstalled(const std::string& levelName) {
    const CodecKernels c = PortableKernels();
    const CodecKernels& k = gKernels;
    int compared = 0;
    for (const Slot& slot : Slots()) {
        if (slot.pointer(k) == slot.pointer(c)) continue;
        // The SSE2 level's forward DCT is an intermediate that SSSE3
        // always replaces; its arithmetic is free.
        if (!k.DctScaleTable && std::string(slot.name) == "ForwardDctScaled8x8") continue;
        ++compared;
        std::mt19937 rng(kSeed);
        for (int trial = 0; trial < kTrials; ++trial) {
            std::string diff = slot.check(c, k, rng, trial);
            if (!diff.empty()) {
                ADD_FAILURE() << levelName << ": " << slot.name << " differs (seed " << kSeed << ", trial " << trial
                              << "): " << diff;
                break;
            }
        }
    }
    return compared;
}

class KernelChecker : public ::testing::TestWithParam<codec_test::KernelLevel> {
protected:
    static void SetUpTestSuite() { CodecInitOnce(); }
};

TEST_P(KernelChecker, InstalledKernelsMatchPortable) {
    codec_test::ScopedKernelLevel level(GetParam());
    int compared = CheckInstalled(GetParam().name);
    if (!GetParam().portable) EXPECT_GT(compared, 0) << "nothing installed at this level";
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelChecker, ::testing::ValuesIn(codec_test::KernelLevels()),
                         [](const auto& info) { return info.param.name; });

TEST(KernelChecker, DisableAvx2KeepsTheSse41Kernels) {
    CodecInitOnce();
    CpuFeaturesSetDisableAvx2(true);
    ResetKernelsToPortable();
    InstallSimdKernels();
    FillHalfPelArrays();
    EXPECT_FALSE(CodecCpuLevelsOfProcessor().avx2);
    CodecKernels withoutAvx2 = gKernels;
    CheckInstalled("CpuDisableAvx2");
    CpuFeaturesSetDisableAvx2(false);
    CpuFeaturesResetForTest();
    ResetKernelsToPortable();
    InstallSimdKernels();
    FillHalfPelArrays();
    if (CodecCpuLevelsOfProcessor().avx2) {
        EXPECT_NE(withoutAvx2.Sad16x16, gKernels.Sad16x16);
        EXPECT_NE(withoutAvx2.QuantizeBlock, gKernels.QuantizeBlock);
    }
    EXPECT_EQ(withoutAvx2.InverseDct8x8, gKernels.InverseDct8x8);
}

TEST(KernelChecker, InstallingTwiceGivesTheSameTable) {
    CodecInitOnce();
    ResetKernelsToPortable();
    InstallSimdKernels();
    CodecKernels once = gKernels;
    InstallSimdKernels();
    EXPECT_EQ(0, std::memcmp(&once, &gKernels, sizeof once));
    FillHalfPelArrays();
}

}  // namespace
