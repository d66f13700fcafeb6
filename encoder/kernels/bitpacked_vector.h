#pragma once
// V210 lines in vector registers, written once over a register traits type
// V (bitpacked_sse41.cpp: one 16-byte group per step; bitpacked_avx2.cpp: two, one in
// each 128-bit half). Included only by those files; internal linkage.
//
// Unpacking: every 10-bit field lies inside two bytes of its group, at bit 0,
// 2 or 4 of them. A byte shuffle gathers each field's two bytes into a 16-bit
// lane and a multiply by 64, 16 or 4 lifts the field to bits 6..15, which
// leaves the bits below it in the low lane bits and drops the bits above it.
// Packing: the samples are shuffled into the 32-bit lanes of the four words
// of a group, field 0, 1 and 2 apart, and joined with shifts.
//
// Lanes the shuffles leave unused give two luma and one chroma sample past a
// group; each block's extra samples are overwritten by the next block, and
// the last groups of a line (and a partial group of one or two pixel pairs)
// run through zeroed scratch, so every form reads and writes the bytes of
// the portable kernel and no more.
#include <cstdint>
#include <cstring>

#include "encoder/kernels/any_width.h"

namespace {

// Byte shuffles, the same in every 128-bit half.
alignas(16) constexpr int8_t kUnpackLuma[16] = {1, 2, 4, 5, 6, 7, 9, 10, 12, 13, 14, 15, -1, -1, -1, -1};
alignas(16) constexpr int16_t kUnpackLumaLift[8] = {16, 64, 4, 16, 64, 4, 0, 0};
// Cb 0..2 in lanes 0..2, Cr 0..2 in lanes 4..6.
alignas(16) constexpr int8_t kUnpackChroma[16] = {0, 1, 5, 6, 10, 11, -1, -1, 2, 3, 8, 9, 13, 14, -1, -1};
alignas(16) constexpr int16_t kUnpackChromaLift[8] = {64, 16, 4, 0, 4, 64, 16, 0};

// Words a | b << 10 | c << 20 of a group: a = Cb0 Y1 Cr1 Y4, b = Y0 Cb1 Y3 Cr2,
// c = Cr0 Y2 Cb2 Y5, from luma words Y0..Y7 and chroma words Cb0..Cb3 Cr0..Cr3.
alignas(16) constexpr int8_t kPackLumaA[16] = {-1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, 8, 9, -1, -1};
alignas(16) constexpr int8_t kPackChromaA[16] = {0, 1, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1};
alignas(16) constexpr int8_t kPackLumaB[16] = {0, 1, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1};
alignas(16) constexpr int8_t kPackChromaB[16] = {-1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, 12, 13, -1, -1};
alignas(16) constexpr int8_t kPackLumaC[16] = {-1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1};
alignas(16) constexpr int8_t kPackChromaC[16] = {8, 9, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1};

// One block: V::kGroups groups, group g at packed + 16 g, luma + 6 g,
// chroma + 3 g.
template <class V, class T, bool Chroma>
inline __attribute__((always_inline)) void UnpackV210Block(const uint8_t* in, T* y, T* cb, T* cr) {
    using R = typename V::R;
    const R bytes = V::Load16(in, 16);
    const R luma = V::Mullo16(V::Shuffle(bytes, V::Const(kUnpackLuma)), V::Const(kUnpackLumaLift));
    const R chroma = V::Mullo16(V::Shuffle(bytes, V::Const(kUnpackChroma)), V::Const(kUnpackChromaLift));
    if constexpr (sizeof(T) == 2) {
        // 12-bit samples: the field shifted up by 2.
        const R mask = V::Set16(0x0FFC);
        V::Store16(y, 12, V::And(V::Srli16(luma, 4), mask));
        if constexpr (Chroma) {
            const R c = V::And(V::Srli16(chroma, 4), mask);
            V::StoreLow8(cb, 6, c);
            V::StoreHigh8(cr, 6, c);
        }
    } else {
        // Luma rounds to nearest, (f + 2) >> 2, the pack saturates 256 to
        // 255; chroma is the field's top eight bits.
        const R l = V::Srli16(V::Add16(V::Srli16(luma, 6), V::Set16(2)), 2);
        V::StoreLow8(y, 6, V::Packus16(l));
        if constexpr (Chroma) {
            const R c = V::Packus16(V::Srli16(chroma, 8));
            V::StoreDword(cb, 3, c, 0);
            V::StoreDword(cr, 3, c, 1);
        }
    }
}

template <class V, class T>
inline __attribute__((always_inline)) void PackV210Block(uint8_t* out, const T* y, const T* cb, const T* cr) {
    using R = typename V::R;
    R luma, chroma;
    if constexpr (sizeof(T) == 2) {
        const R mask = V::Set16(0x03FF);
        luma = V::And(V::Srli16(V::Load16(y, 12), 2), mask);
        chroma = V::And(V::Srli16(V::Join8(cb, cr, 6), 2), mask);
    } else {
        luma = V::Slli16(V::Widen8(y, 6), 2);
        chroma = V::Slli16(V::WidenJoin4(cb, cr, 3), 2);
    }
    const R a = V::Or(V::Shuffle(luma, V::Const(kPackLumaA)), V::Shuffle(chroma, V::Const(kPackChromaA)));
    const R b = V::Or(V::Shuffle(luma, V::Const(kPackLumaB)), V::Shuffle(chroma, V::Const(kPackChromaB)));
    const R c = V::Or(V::Shuffle(luma, V::Const(kPackLumaC)), V::Shuffle(chroma, V::Const(kPackChromaC)));
    V::Store16(out, 16, V::Or(a, V::Or(V::Slli32(b, 10), V::Slli32(c, 20))));
}

struct V210Span {
    int groups, pairs;  // whole groups, then pixel pairs of a partial one
};
inline V210Span V210SpanOf(int count) {
    if (count <= 0) return {0, 0};
    return {count / 6, (count - count / 6 * 6) / 2};
}
// Bytes of the partial group that the portable kernels touch: words 0..pairs.
inline int PartialBytes(int pairs) { return pairs > 0 ? 4 * (pairs + 1) : 0; }

// The line through Block, G groups a step. A block may write up to four
// luma and two chroma words past its groups (the shared block two and one);
// the whole blocks stop Tail groups before the line's last whole group, so
// that those words are rewritten later. With an Exact block (one that writes
// its own groups' samples only) the last whole groups run through it, the
// final one ending at the line's last whole group over samples already
// written; the rest, with a partial group, runs through scratch.
template <int G, class T, bool Chroma, void (*Block)(const uint8_t*, T*, T*, T*), int Tail = 1,
          void (*Exact)(const uint8_t*, T*, T*, T*) = nullptr>
void UnpackV210Lines(const uint8_t* in, T* y, T* cb, T* cr, int count) {
    const V210Span span = V210SpanOf(count);
    int g = 0;
    for (; g + G + Tail <= span.groups; g += G) Block(in + 16 * g, y + 6 * g, cb + 3 * g, cr + 3 * g);
    if constexpr (Exact != nullptr) {
        if (span.groups >= G) {
            for (; g + G <= span.groups; g += G) Exact(in + 16 * g, y + 6 * g, cb + 3 * g, cr + 3 * g);
            if (g < span.groups) {
                g = span.groups - G;
                Exact(in + 16 * g, y + 6 * g, cb + 3 * g, cr + 3 * g);
                g = span.groups;
            }
        }
    }
    const int rest = span.groups - g;
    if (rest <= 0 && span.pairs == 0) return;
    constexpr int S = 2 * G;  // groups of scratch: the rest, a partial group, rounded to blocks
    static_assert(Tail <= G, "the rest and a partial group fit the scratch");
    alignas(32) uint8_t si[16 * S] = {};
    alignas(32) T sy[6 * S + 4], scb[3 * S + 4], scr[3 * S + 4];
    std::memcpy(si, in + 16 * g, size_t(16 * rest + PartialBytes(span.pairs)));
    for (int s = 0; s < rest + (span.pairs > 0 ? 1 : 0); s += G)
        Block(si + 16 * s, sy + 6 * s, scb + 3 * s, scr + 3 * s);
    std::memcpy(y + 6 * g, sy, sizeof(T) * size_t(6 * rest + 2 * span.pairs));
    if constexpr (Chroma) {
        std::memcpy(cb + 3 * g, scb, sizeof(T) * size_t(3 * rest + span.pairs));
        std::memcpy(cr + 3 * g, scr, sizeof(T) * size_t(3 * rest + span.pairs));
    }
}

template <class V, class T>
void UnpackV210AnyWidth(const void* packed, void* p0, void* p1, void* p2, int count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* y = static_cast<T*>(p0);
    auto* cb = static_cast<T*>(p1);
    auto* cr = static_cast<T*>(p2);
    if (!cb || !cr)
        UnpackV210Lines<V::kGroups, T, false, UnpackV210Block<V, T, false>>(in, y, nullptr, nullptr, count);
    else UnpackV210Lines<V::kGroups, T, true, UnpackV210Block<V, T, true>>(in, y, cb, cr, count);
}

template <class V, class T>
void PackV210AnyWidth(void* packed, const void* p0, const void* p1, const void* p2, int count) {
    constexpr int G = V::kGroups;
    auto* out = static_cast<uint8_t*>(packed);
    auto* y = static_cast<const T*>(p0);
    auto* cb = static_cast<const T*>(p1);
    auto* cr = static_cast<const T*>(p2);
    const V210Span span = V210SpanOf(count);
    int g = 0;
    for (; g + G < span.groups; g += G) PackV210Block<V, T>(out + 16 * g, y + 6 * g, cb + 3 * g, cr + 3 * g);
    const int rest = span.groups - g;
    if (rest <= 0 && span.pairs == 0) return;
    constexpr int S = 2 * G;
    alignas(32) T sy[6 * S + 2] = {}, scb[3 * S + 1] = {}, scr[3 * S + 1] = {};
    alignas(32) uint8_t so[16 * S];
    std::memcpy(sy, y + 6 * g, sizeof(T) * size_t(6 * rest + 2 * span.pairs));
    std::memcpy(scb, cb + 3 * g, sizeof(T) * size_t(3 * rest + span.pairs));
    std::memcpy(scr, cr + 3 * g, sizeof(T) * size_t(3 * rest + span.pairs));
    for (int s = 0; s < rest + (span.pairs > 0 ? 1 : 0); s += G)
        PackV210Block<V, T>(so + 16 * s, sy + 6 * s, scb + 3 * s, scr + 3 * s);
    std::memcpy(out + 16 * g, so, size_t(16 * rest + PartialBytes(span.pairs)));
}

// ---- One 32-bit word per pixel: R10L, R10B, R210, AR30, AB30 ----------------
// Fields are taken out with shifts and masks in 32-bit lanes and joined back
// the same way; big-endian words are byte-swapped on the way.

struct WordFields {
    int r, g, b;
    uint32_t fixedBits;
    bool bigEndian;
};
constexpr WordFields kR10LFields{22, 12, 2, 0, false};
constexpr WordFields kR10BFields{22, 12, 2, 0, true};
constexpr WordFields kR210Fields{20, 10, 0, 0, true};
constexpr WordFields kAR30Fields{20, 10, 0, 0, false};
constexpr WordFields kAB30Fields{0, 10, 20, 3u << 30, false};

alignas(16) constexpr int8_t kSwap32[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

// A block: two registers of words, 8 V::kGroups pixels.
template <class V, class T, WordFields F, bool Chroma>
inline __attribute__((always_inline)) void UnpackWordsBlock(const uint8_t* in, T* g, T* b, T* r) {
    using R = typename V::R;
    constexpr int kHalf = 16 * V::kGroups;  // bytes of one register of words
    R w0 = V::Load16(in, 16), w1 = V::Load16(in + kHalf, 16);
    if constexpr (F.bigEndian) {
        w0 = V::Shuffle(w0, V::Const(kSwap32));
        w1 = V::Shuffle(w1, V::Const(kSwap32));
    }
    const R mask = V::Set32(0x3FF);
    auto plane = [&](T* out, int shift) {
        const R v = V::Words16(V::And(V::Srli32(w0, shift), mask), V::And(V::Srli32(w1, shift), mask));
        if constexpr (sizeof(T) == 2) V::Store16(out, 16, V::Slli16(v, 2));
        else V::StoreLow8(out, 8, V::Packus16(V::Srli16(v, 2)));
    };
    plane(g, F.g);
    if constexpr (Chroma) {
        plane(b, F.b);
        plane(r, F.r);
    }
}

template <class V, class T, WordFields F>
inline __attribute__((always_inline)) void PackWordsBlock(uint8_t* out, const T* g, const T* b, const T* r) {
    using R = typename V::R;
    constexpr int kHalf = 16 * V::kGroups;
    auto field = [](const T* p) {
        if constexpr (sizeof(T) == 2) return V::And(V::Srli16(V::Load16(p, 16), 2), V::Set16(0x03FF));
        else return V::Slli16(V::Widen8(p, 8), 2);
    };
    R g0, g1, b0, b1, r0, r1;
    V::Lanes32(field(g), &g0, &g1);
    V::Lanes32(field(b), &b0, &b1);
    V::Lanes32(field(r), &r0, &r1);
    const R fixed = V::Set32(int(F.fixedBits));
    auto word = [&](R rr, R gg, R bb) {
        R w = V::Or(V::Or(V::Slli32(rr, F.r), V::Slli32(gg, F.g)), V::Or(V::Slli32(bb, F.b), fixed));
        if constexpr (F.bigEndian) w = V::Shuffle(w, V::Const(kSwap32));
        return w;
    };
    V::Store16(out, 16, word(r0, g0, b0));
    V::Store16(out + kHalf, 16, word(r1, g1, b1));
}

template <class V, class T, WordFields F>
void UnpackWordsAnyWidth(const void* packed, void* p0, void* p1, void* p2, int count) {
    UnpackQuadsAnyWidth<T, 8 * V::kGroups, UnpackWordsBlock<V, T, F, true>, UnpackWordsBlock<V, T, F, false>>(
        packed, p0, p1, p2, count);
}

template <class V, class T, WordFields F>
void PackWordsAnyWidth(void* packed, const void* p0, const void* p1, const void* p2, int count) {
    PackQuadsAnyWidth<T, 8 * V::kGroups, PackWordsBlock<V, T, F>>(packed, p0, p1, p2, count);
}

// The exported forms of every word layout for a traits type and suffix.
#define QV_WORD_LAYOUT_PAIR(V, suffix, name, fields)                                         \
    void Pack##name##_##suffix(void* o, const void* g, const void* b, const void* r, int n) { \
        PackWordsAnyWidth<V, uint8_t, fields>(o, g, b, r, n);                                 \
    }                                                                                         \
    void Pack##name##16_##suffix(void* o, const void* g, const void* b, const void* r, int n) { \
        PackWordsAnyWidth<V, uint16_t, fields>(o, g, b, r, n);                                \
    }                                                                                         \
    void Unpack##name##_##suffix(const void* i, void* g, void* b, void* r, int n) {           \
        UnpackWordsAnyWidth<V, uint8_t, fields>(i, g, b, r, n);                               \
    }                                                                                         \
    void Unpack##name##16_##suffix(const void* i, void* g, void* b, void* r, int n) {         \
        UnpackWordsAnyWidth<V, uint16_t, fields>(i, g, b, r, n);                              \
    }
#define QV_WORD_LAYOUT_KERNELS(V, suffix)                  \
    QV_WORD_LAYOUT_PAIR(V, suffix, R10L, kR10LFields)      \
    QV_WORD_LAYOUT_PAIR(V, suffix, R10B, kR10BFields)      \
    QV_WORD_LAYOUT_PAIR(V, suffix, R210, kR210Fields)      \
    QV_WORD_LAYOUT_PAIR(V, suffix, AR30, kAR30Fields)      \
    QV_WORD_LAYOUT_PAIR(V, suffix, AB30, kAB30Fields)

}  // namespace
