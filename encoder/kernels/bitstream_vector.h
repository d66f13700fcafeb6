#pragma once
// The bit-stream layouts (P210, P212, PR10, R12B MSB-first; R12L LSB-first)
// in vector registers, over the register traits V of bitpacked_sse41.cpp and
// bitpacked_avx2.cpp (one 16-byte window per 128-bit half). Included only by
// those files, after bitpacked_vector.h; internal linkage.
//
// A window holds a chunk of whole groups. Every 10- or 12-bit field lies in
// two neighbouring bytes of it: a byte shuffle puts those two bytes in a
// 16-bit lane (in stream order), a multiply lifts the field to the top of the
// lane and a shift brings it down, so any bit position costs the same two
// instructions. Register A carries plane 0, register B plane 1 in lanes 0-3
// and plane 2 in lanes 4-7. Packing runs the other way: each field is moved to
// its place in its two-byte window by a multiply, and four byte shuffles (two
// per register, as a byte takes bits of at most two fields) OR the windows
// into the chunk's bytes. The tables come from the layout's field order at
// compile time.
//
// A block stores 8 samples of plane 0, 4 of planes 1 and 2 and 16 bytes per
// half, past its chunk; the next chunk overwrites them, so blocks run in place
// only while the chunks after them cover those stores (kExtra), and the rest
// of a line goes through zeroed scratch: every form reads and writes the
// bytes and samples of the portable kernel and no more.
#include <cstdint>
#include <cstring>

namespace {

struct StreamField {
    int plane, index;  // index inside the group's samples of that plane
};

// Geometry of a layout: fields of one group in stream order.
struct StreamLayout {
    int bits;
    bool lsbFirst;
    int groupBytes;
    int groupLuma, groupChroma;  // samples of plane 0 and of planes 1, 2 per group
    int chunkGroups;             // groups in one 16-byte window
    int fieldCount;
    StreamField fields[6];
};
// 4:2:2 pairs: Cb(k), Y(2k), Cr(k), Y(2k + 1).
constexpr StreamLayout kP210Stream{10, false, 5, 2, 1, 3, 4, {{1, 0}, {0, 0}, {2, 0}, {0, 1}}};
constexpr StreamLayout kP212Stream{12, false, 6, 2, 1, 2, 4, {{1, 0}, {0, 0}, {2, 0}, {0, 1}}};
// 4:4:4 triples R, G, B per pixel (plane 2, plane 0, plane 1).
constexpr StreamLayout kPR10Stream{
    10, false, 15, 4, 4, 1, 12, {{2, 0}, {0, 0}, {1, 0}, {2, 1}, {0, 1}, {1, 1}}};
constexpr StreamLayout kR12BStream{12, false, 9, 2, 2, 1, 6, {{2, 0}, {0, 0}, {1, 0}, {2, 1}, {0, 1}, {1, 1}}};
constexpr StreamLayout kR12LStream{12, true, 9, 2, 2, 1, 6, {{2, 0}, {0, 0}, {1, 0}, {2, 1}, {0, 1}, {1, 1}}};

// Field f of a group: PR10's twelve fields follow the pattern of the first six.
constexpr StreamField FieldOf(const StreamLayout& l, int f) {
    if (f < 6) return l.fields[f];
    const StreamField base = l.fields[f % 6];
    return {base.plane, base.index + 2 * (f / 6)};
}

struct alignas(16) StreamTables {
    alignas(16) int8_t unpackA[16];
    alignas(16) int8_t unpackB[16];
    alignas(16) int16_t unpackLiftA[8];
    alignas(16) int16_t unpackLiftB[8];
    alignas(16) int8_t packA[2][16];
    alignas(16) int8_t packB[2][16];
    alignas(16) int16_t packPlaceA[8];
    alignas(16) int16_t packPlaceB[8];
};

constexpr StreamTables MakeStreamTables(const StreamLayout& l) {
    StreamTables t{};
    for (int i = 0; i < 16; ++i) {
        t.unpackA[i] = t.unpackB[i] = -1;
        t.packA[0][i] = t.packA[1][i] = t.packB[0][i] = t.packB[1][i] = -1;
    }
    int usedA[16] = {}, usedB[16] = {};
    for (int g = 0; g < l.chunkGroups; ++g) {
        for (int f = 0; f < l.fieldCount; ++f) {
            const StreamField field = FieldOf(l, f);
            const int bit = 8 * g * l.groupBytes + l.bits * f;
            const int byte = bit / 8, sub = bit % 8;
            const bool inA = field.plane == 0;
            const int lane = inA ? g * l.groupLuma + field.index
                                 : (field.plane == 2 ? 4 : 0) + g * l.groupChroma + field.index;
            // The lane's low and high bytes: stream order puts the earlier byte
            // high for MSB-first layouts and low for LSB-first ones.
            const int low = l.lsbFirst ? byte : byte + 1, high = l.lsbFirst ? byte + 1 : byte;
            int8_t* un = inA ? t.unpackA : t.unpackB;
            un[2 * lane] = int8_t(low);
            un[2 * lane + 1] = int8_t(high);
            // Field at the lane's top after the lift; at its window place when packed.
            const int lift = l.lsbFirst ? 16 - l.bits - sub : sub;
            const int place = l.lsbFirst ? sub : 16 - l.bits - sub;
            (inA ? t.unpackLiftA : t.unpackLiftB)[lane] = int16_t(1 << lift);
            (inA ? t.packPlaceA : t.packPlaceB)[lane] = int16_t(1 << place);
            int* used = inA ? usedA : usedB;
            int8_t(*pack)[16] = inA ? t.packA : t.packB;
            const int outs[2][2] = {{low, 2 * lane}, {high, 2 * lane + 1}};
            for (const auto& o : outs) {
                if (used[o[0]] > 1) throw "a byte takes bits of more than two fields of one register";
                pack[used[o[0]]++][o[0]] = int8_t(o[1]);
            }
        }
    }
    return t;
}

template <const StreamLayout& L>
struct Stream {
    static constexpr int kBits = L.bits;
    static constexpr int kGroupBytes = L.groupBytes;
    static constexpr int kGroupLuma = L.groupLuma;
    static constexpr int kGroupChroma = L.groupChroma;
    static constexpr int kChunkGroups = L.chunkGroups;
    static constexpr int kChunkBytes = L.chunkGroups * L.groupBytes;
    static constexpr int kChunkLuma = L.chunkGroups * L.groupLuma;
    static constexpr int kChunkChroma = L.chunkGroups * L.groupChroma;
    static_assert(kChunkBytes <= 16 && kChunkLuma <= 8 && kChunkChroma <= 4);
    static constexpr int Ceil(int a, int b) { return (a + b - 1) / b; }
    static constexpr int Max(int a, int b) { return a > b ? a : b; }
    // Chunks that must follow a block in place: they cover its stores past it.
    static constexpr int kExtra = Max(Max(Ceil(8, kChunkLuma), Ceil(4, kChunkChroma)), Ceil(16, kChunkBytes)) - 1;
    static constexpr StreamTables kTables = MakeStreamTables(L);
};

template <class V, class S, class T, bool Chroma>
inline __attribute__((always_inline)) void UnpackStreamBlock(const uint8_t* in, T* y, T* cb, T* cr) {
    using R = typename V::R;
    constexpr int sy = S::kChunkLuma * int(sizeof(T)), sc = S::kChunkChroma * int(sizeof(T));
    const R bytes = V::Load16(in, S::kChunkBytes);
    const auto& t = S::kTables;
    auto store = [&](R top, T* a, T* b, bool planeA) {
        if constexpr (sizeof(T) == 2) {
            // 12-bit samples: a 10-bit field shifted up by 2, a 12-bit one as it is.
            R v = V::Srli16(top, 4);
            if constexpr (S::kBits == 10) v = V::And(v, V::Set16(0x0FFC));
            if (planeA) {
                V::Store16(a, sy, v);
            } else {
                V::StoreLow8(a, sc, v);
                V::StoreHigh8(b, sc, v);
            }
        } else {
            const R v = V::Packus16(V::Srli16(top, 8));
            if (planeA) {
                V::StoreLow8(a, sy, v);
            } else {
                V::StoreDword(a, sc, v, 0);
                V::StoreDword(b, sc, v, 1);
            }
        }
    };
    store(V::Mullo16(V::Shuffle(bytes, V::Const(t.unpackA)), V::Const(t.unpackLiftA)), y, nullptr, true);
    if constexpr (Chroma)
        store(V::Mullo16(V::Shuffle(bytes, V::Const(t.unpackB)), V::Const(t.unpackLiftB)), cb, cr, false);
}

template <class V, class S, class T>
inline __attribute__((always_inline)) void PackStreamBlock(uint8_t* out, const T* y, const T* cb, const T* cr) {
    using R = typename V::R;
    constexpr int sy = S::kChunkLuma * int(sizeof(T)), sc = S::kChunkChroma * int(sizeof(T));
    auto field = [](R v) {
        if constexpr (sizeof(T) == 1) return V::Slli16(v, S::kBits - 8);
        else if constexpr (S::kBits == 10) return V::And(V::Srli16(v, 2), V::Set16(0x03FF));
        else return V::And(v, V::Set16(0x0FFF));
    };
    R a, b;
    if constexpr (sizeof(T) == 2) {
        a = field(V::Load16(y, sy));
        b = field(V::Join8(cb, cr, sc));
    } else {
        a = field(V::Widen8(y, sy));
        b = field(V::WidenJoin4(cb, cr, sc));
    }
    const auto& t = S::kTables;
    a = V::Mullo16(a, V::Const(t.packPlaceA));
    b = V::Mullo16(b, V::Const(t.packPlaceB));
    const R bytes = V::Or(V::Or(V::Shuffle(a, V::Const(t.packA[0])), V::Shuffle(a, V::Const(t.packA[1]))),
                          V::Or(V::Shuffle(b, V::Const(t.packB[0])), V::Shuffle(b, V::Const(t.packB[1]))));
    V::Store16(out, S::kChunkBytes, bytes);
}

// Scratch chunks for the rest of a line: fewer than kGroups + kExtra + 1
// chunks remain, rounded up to whole blocks.
template <class V, class S>
constexpr int kScratchChunks = (V::kGroups + S::kExtra + 1 + V::kGroups - 1) / V::kGroups * V::kGroups;

template <class V, class S, class T, bool Chroma>
void UnpackStreamGroups(const uint8_t* in, T* y, T* cb, T* cr, int groups) {
    constexpr int G = V::kGroups, CB = S::kChunkBytes, CL = S::kChunkLuma, CC = S::kChunkChroma;
    if (groups <= 0) return;
    const int chunks = groups / S::kChunkGroups;
    int c = 0;
    for (; c + G + S::kExtra <= chunks; c += G)
        UnpackStreamBlock<V, S, T, Chroma>(in + CB * c, y + CL * c, cb + CC * c, cr + CC * c);
    const int rest = groups - c * S::kChunkGroups;
    if (rest <= 0) return;
    constexpr int N = kScratchChunks<V, S>;
    alignas(32) uint8_t si[CB * N + 16] = {};
    alignas(32) T sy[CL * N + 8], scb[CC * N + 4], scr[CC * N + 4];
    std::memcpy(si, in + CB * c, size_t(rest * S::kGroupBytes));
    const int restChunks = (rest + S::kChunkGroups - 1) / S::kChunkGroups;
    for (int s = 0; s < restChunks; s += G)
        UnpackStreamBlock<V, S, T, Chroma>(si + CB * s, sy + CL * s, scb + CC * s, scr + CC * s);
    std::memcpy(y + CL * c, sy, sizeof(T) * size_t(rest * S::kGroupLuma));
    if constexpr (Chroma) {
        std::memcpy(cb + CC * c, scb, sizeof(T) * size_t(rest * S::kGroupChroma));
        std::memcpy(cr + CC * c, scr, sizeof(T) * size_t(rest * S::kGroupChroma));
    }
}

template <class V, class S, class T>
void UnpackStreamLine(const void* packed, void* p0, void* p1, void* p2, int groups) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* y = static_cast<T*>(p0);
    auto* cb = static_cast<T*>(p1);
    auto* cr = static_cast<T*>(p2);
    if (!cb || !cr) UnpackStreamGroups<V, S, T, false>(in, y, nullptr, nullptr, groups);
    else UnpackStreamGroups<V, S, T, true>(in, y, cb, cr, groups);
}

template <class V, class S, class T>
void PackStreamLine(void* packed, const void* p0, const void* p1, const void* p2, int groups) {
    constexpr int G = V::kGroups, CB = S::kChunkBytes, CL = S::kChunkLuma, CC = S::kChunkChroma;
    auto* out = static_cast<uint8_t*>(packed);
    auto* y = static_cast<const T*>(p0);
    auto* cb = static_cast<const T*>(p1);
    auto* cr = static_cast<const T*>(p2);
    if (groups <= 0) return;
    const int chunks = groups / S::kChunkGroups;
    int c = 0;
    for (; c + G + S::kExtra <= chunks; c += G)
        PackStreamBlock<V, S, T>(out + CB * c, y + CL * c, cb + CC * c, cr + CC * c);
    const int rest = groups - c * S::kChunkGroups;
    if (rest <= 0) return;
    constexpr int N = kScratchChunks<V, S>;
    alignas(32) T sy[CL * N + 8] = {}, scb[CC * N + 4] = {}, scr[CC * N + 4] = {};
    alignas(32) uint8_t so[CB * N + 16];
    std::memcpy(sy, y + CL * c, sizeof(T) * size_t(rest * S::kGroupLuma));
    std::memcpy(scb, cb + CC * c, sizeof(T) * size_t(rest * S::kGroupChroma));
    std::memcpy(scr, cr + CC * c, sizeof(T) * size_t(rest * S::kGroupChroma));
    const int restChunks = (rest + S::kChunkGroups - 1) / S::kChunkGroups;
    for (int s = 0; s < restChunks; s += G)
        PackStreamBlock<V, S, T>(so + CB * s, sy + CL * s, scb + CC * s, scr + CC * s);
    std::memcpy(out + CB * c, so, size_t(rest * S::kGroupBytes));
}

// Group counts as the portable kernels take them: whole groups, except the
// R12L kernels and the R12B unpacker in luma-only mode, which round an odd
// count up to a whole pixel pair.
inline int WholeGroups(int count, int pixels) { return count > 0 ? count / pixels : 0; }
inline int RoundedGroups(int count, int pixels) { return count > 0 ? (count + pixels - 1) / pixels : 0; }

using P210Stream = Stream<kP210Stream>;
using P212Stream = Stream<kP212Stream>;
using PR10Stream = Stream<kPR10Stream>;
using R12BStream = Stream<kR12BStream>;
using R12LStream = Stream<kR12LStream>;

// The exported forms of the stream layouts for a traits type and suffix.
#define QV_STREAM_PAIR(V, suffix, name, S, T, packGroups, unpackGroups)                        \
    void Pack##name##_##suffix(void* o, const void* a, const void* b, const void* c, int n) {  \
        PackStreamLine<V, S, T>(o, a, b, c, packGroups);                                     \
    }                                                                                          \
    void Unpack##name##_##suffix(const void* i, void* a, void* b, void* c, int n) {          \
        UnpackStreamLine<V, S, T>(i, a, b, c, unpackGroups);                                 \
    }
#define QV_STREAM_LAYOUT(V, suffix, name, S, packGroups, unpackGroups)             \
    QV_STREAM_PAIR(V, suffix, name, S, uint8_t, packGroups, unpackGroups)          \
    QV_STREAM_PAIR(V, suffix, name##16, S, uint16_t, packGroups, unpackGroups)
#define QV_STREAM_KERNELS(V, suffix)                                                              \
    QV_STREAM_LAYOUT(V, suffix, P210, P210Stream, WholeGroups(n, 2), WholeGroups(n, 2))           \
    QV_STREAM_LAYOUT(V, suffix, P212, P212Stream, WholeGroups(n, 2), WholeGroups(n, 2))           \
    QV_STREAM_LAYOUT(V, suffix, PR10, PR10Stream, WholeGroups(n, 4), WholeGroups(n, 4))           \
    QV_STREAM_LAYOUT(V, suffix, R12B, R12BStream, WholeGroups(n, 2),                              \
                     (!b || !c) ? RoundedGroups(n, 2) : WholeGroups(n, 2))                        \
    QV_STREAM_LAYOUT(V, suffix, R12L, R12LStream, RoundedGroups(n, 2), RoundedGroups(n, 2))

}  // namespace
