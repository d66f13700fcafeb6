// AVX2 block kernels and quantisers: two rows of 8 samples per register
// (row 2k in the low lane, 2k + 1 in the high one).
#include <immintrin.h>

#include <cstddef>

#include "encoder/codec/common/zigzag.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/pair_activity_avx2.h"
#include "encoder/codec/gen5/quant_kernels.h"

namespace qvel5 {

namespace {

using Y = __m256i;
using V = __m128i;

inline Y Load2(const void* row0, const void* row1) { return _mm256_loadu2_m128i(static_cast<const __m128i*>(row1), static_cast<const __m128i*>(row0)); }
inline void Store2(void* row0, void* row1, Y v) {
    _mm256_storeu2_m128i(static_cast<__m128i*>(row1), static_cast<__m128i*>(row0), v);
}
inline Y LoadY(const void* p) { return _mm256_loadu_si256(static_cast<const Y*>(p)); }
inline void StoreY(void* p, Y v) { _mm256_storeu_si256(static_cast<Y*>(p), v); }

inline uint32_t SumLanes32(Y v) {
    V s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

inline Y SumLanes16(Y v) {
    V s = _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi16(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi16(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    s = _mm_add_epi16(s, _mm_shufflelo_epi16(_mm_shufflehi_epi16(s, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm256_broadcastsi128_si256(s);
}

[[gnu::always_inline]] inline uint32_t ActivityOf(const Y pair[4]) {
    Y s = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) s = _mm256_add_epi16(s, _mm256_srai_epi16(pair[i], 4));
    s = SumLanes16(s);
    Y groups = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) {
        const Y d = _mm256_sub_epi16(s, _mm256_slli_epi16(pair[i], 2));
        groups = _mm256_add_epi32(groups, _mm256_madd_epi16(d, d));
    }
    // Both halves hold the same four column pairs (even and odd rows): each
    // group is their 32-bit sum, quartered before the groups are added.
    V g = _mm_add_epi32(_mm256_castsi256_si128(groups), _mm256_extracti128_si256(groups, 1));
    g = _mm_srli_epi32(g, 2);
    g = _mm_add_epi32(g, _mm_shuffle_epi32(g, _MM_SHUFFLE(1, 0, 3, 2)));
    g = _mm_add_epi32(g, _mm_shuffle_epi32(g, _MM_SHUFFLE(2, 3, 0, 1)));
    const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(g));
    return static_cast<uint16_t>((sum + 0x8000u) >> 16) + 1u;
}

uint32_t EnergyOf(const Y pair[4]) {
    Y sum = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pair[i], pair[i]));
    return SumLanes32(sum) >> 8;
}

void LoadPairs(const void* src, int pitch, Y pair[4]) {
    const uint16_t* s = static_cast<const uint16_t*>(src);
    for (int i = 0; i < 4; ++i) pair[i] = Load2(s + 2 * i * pitch, s + (2 * i + 1) * pitch);
}

inline Y Clamp12(Y v) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(4095));
}

inline Y Reduce(Y a) { return _mm256_srli_epi16(_mm256_add_epi16(a, _mm256_set1_epi16(8)), 4); }

// Rows of 16 samples to 16 bytes: one row per register, packed within lanes.
void Reduce16(const uint16_t* src, int pitch, uint8_t* dst, int rows) {
    for (int r = 0; r < rows; r += 2) {
        const Y a = Reduce(LoadY(src + r * pitch)), b = Reduce(LoadY(src + (r + 1) * pitch));
        const Y packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        StoreY(dst + 16 * r, packed);
    }
}

int ExtentClass(const Y pair[4]) {
    // pair[i] holds rows 2i and 2i + 1: rows 0-3 are pair 0 and 1; the DC
    // (row 0, lane 0) is tested on its own.
    const Y noDc = _mm256_and_si256(pair[0], _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const Y top = _mm256_or_si256(noDc, pair[1]);
    const Y bottom = _mm256_or_si256(pair[2], pair[3]);
    const Y zero = _mm256_setzero_si256();
    const uint32_t topNonZero = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(top, zero)));
    const uint32_t bottomNonZero = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(bottom, zero)));
    if (bottomNonZero || (topNonZero & 0xFF00FF00u)) return 8;
    if (topNonZero & 0x00FF00FFu) return 4;
    return _mm256_extract_epi16(pair[0], 0) != 0 ? 1 : 0;
}

int Quantize(const int16_t* c, const uint16_t* thresholds, const uint16_t* reciprocals, int16_t* out, int16_t* acc) {
    Y pair[4];
    for (int i = 0; i < 4; ++i) {
        const Y x = LoadY(c + 16 * i);
        Y m = _mm256_abs_epi16(x);
        m = _mm256_andnot_si256(_mm256_cmpgt_epi16(LoadY(thresholds + 16 * i), m), m);
        pair[i] = _mm256_sign_epi16(_mm256_mulhrs_epi16(m, LoadY(reciprocals + 16 * i)), x);
        StoreY(out + 16 * i, pair[i]);
        if (acc) StoreY(acc + 16 * i, _mm256_or_si256(LoadY(acc + 16 * i), _mm256_abs_epi16(pair[i])));
    }
    return ExtentClass(pair);
}

// Lanes of a contiguous block at scan position 10 or beyond, and the AC
// lanes: the class a decoder derives from the last non-zero position.
struct ScanLaneMasks {
    alignas(32) int16_t late[64];
    alignas(32) int16_t ac[64];
    constexpr ScanLaneMasks() : late(), ac() {
        for (int raster = 0; raster < 64; ++raster) {
            late[raster] = qvcodec::kZigzagScan[raster] >= 10 ? -1 : 0;
            ac[raster] = raster != 0 ? -1 : 0;
        }
    }
};
constexpr ScanLaneMasks kScanLanes{};

// The class of a quantised block, from its signed values or its magnitudes.
int ScanExtentClass(const Y q[4]) {
    // Rows 4-7 (pairs 2 and 3) are all at position 10 or beyond.
    const Y late = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(q[0], LoadY(kScanLanes.late)),
                                                   _mm256_and_si256(q[1], LoadY(kScanLanes.late + 16))),
                                   _mm256_or_si256(q[2], q[3]));
    if (!_mm256_testz_si256(late, late)) return 8;
    // Scan positions before 10 lie in rows 0-3 (pairs 0 and 1).
    const Y ac = _mm256_or_si256(_mm256_and_si256(q[0], LoadY(kScanLanes.ac)), q[1]);
    if (!_mm256_testz_si256(ac, ac)) return 4;
    return _mm256_extract_epi16(q[0], 0) != 0 ? 1 : 0;
}

// The quantised block: the signed block to out, the magnitudes returned. A
// magnitude below its threshold is cleared before the multiply, so every
// magnitude left is at most 0x7FFF and its product with a reciprocal (at
// most 0x7FFF) is the quantised magnitude itself, never negative. A
// quantised coefficient is non-zero exactly where its magnitude is, so the
// class comes from the magnitudes.
[[gnu::always_inline]] inline void QuantizeMagnitudes(const int16_t* c, const uint16_t* thresholds,
                                                      const uint16_t* reciprocals, int16_t* out, Y magnitude[4]) {
    for (int i = 0; i < 4; ++i) {
        const Y x = LoadY(c + 16 * i);
        Y m = _mm256_abs_epi16(x);
        m = _mm256_andnot_si256(_mm256_cmpgt_epi16(LoadY(thresholds + 16 * i), m), m);
        magnitude[i] = _mm256_mulhrs_epi16(m, LoadY(reciprocals + 16 * i));
        StoreY(out + 16 * i, _mm256_sign_epi16(magnitude[i], x));
    }
}

// An inter block is left out when every magnitude is at most 1 and at most
// one of them is in the AC part: the AC magnitudes then add up to at most
// 1. The magnitudes are never negative, so their OR is at most 1 exactly
// when each of them is.
[[gnu::always_inline]] inline bool InterLeftOut(const Y magnitude[4]) {
    const Y one = _mm256_set1_epi16(1);
    const Y any = _mm256_or_si256(_mm256_or_si256(magnitude[0], magnitude[1]),
                                  _mm256_or_si256(magnitude[2], magnitude[3]));
    const Y larger = _mm256_cmpgt_epi16(any, one);
    if (!_mm256_testz_si256(larger, larger)) return false;
    const Y sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_and_si256(magnitude[0], LoadY(kScanLanes.ac)), magnitude[1]),
                                   _mm256_add_epi16(magnitude[2], magnitude[3]));
    // Every lane of sum is at most 4: their total fits a 32-bit lane.
    return SumLanes32(_mm256_madd_epi16(sum, one)) <= 1;
}

void Accumulate(int16_t* acc, const Y magnitude[4]) {
    for (int i = 0; i < 4; ++i) StoreY(acc + 16 * i, _mm256_or_si256(LoadY(acc + 16 * i), magnitude[i]));
}

// Two 8x8 luma blocks side by side, a row of 16 samples to a register:
// the horizontal value (the sample, or the mean with the one before), then
// for the vertical and diagonal positions the mean with the row above's,
// each row's value formed once. Reads the samples the two blocks read.
// With Average, each result is the rounded mean with a first prediction of
// 16 samples a row.
template <int HX, int HY, bool Average = false>
[[gnu::always_inline]] inline void LumaPair(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch,
                                            const uint16_t* first = nullptr) {
    auto row = [&](int k) {
        const uint16_t* s = ref + static_cast<ptrdiff_t>(k) * refPitch;
        if constexpr (HX != 0) return _mm256_avg_epu16(LoadY(s - 1), LoadY(s));
        return LoadY(s);
    };
    Y above{};
    if constexpr (HY != 0) above = row(-1);
    for (int r = 0; r < 8; ++r) {
        const Y here = row(r);
        uint16_t* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        Y x = here;
        if constexpr (HY != 0) x = _mm256_avg_epu16(above, here);
        if constexpr (Average) x = _mm256_avg_epu16(x, LoadY(first + 16 * r));
        StoreY(d, x);
        above = here;
    }
}

}  // namespace

int QuantizeIntraB_avx2(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    Y magnitude[4];
    QuantizeMagnitudes(c, tables + 128, tables, out, magnitude);
    Accumulate(acc, magnitude);
    return ScanExtentClass(magnitude);
}

int QuantizeInterB_avx2(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    Y magnitude[4];
    QuantizeMagnitudes(c, tables + 128, tables, out, magnitude);
    if (InterLeftOut(magnitude)) {
        out[0] = 0;
        return 0;
    }
    Accumulate(acc, magnitude);
    return ScanExtentClass(magnitude);
}

namespace {

// One active block of a stretch, intra or inter as compiled, with the
// accumulator in registers.
template <bool kIntraBlock>
__attribute__((always_inline)) inline void SettleInStretch(BlockInfo* info, uint32_t flags, const int16_t* transform,
                                                           const uint16_t* t, int16_t* out, Y a[4]) {
    using namespace quant_stretch;
    Y magnitude[4];
    QuantizeMagnitudes(transform, t + 128, t, out, magnitude);
    if constexpr (!kIntraBlock) {
        if (InterLeftOut(magnitude)) {
            out[0] = 0;
            info->dc = 0;
            info->flags = flags & ~(kActive | (15u << kClassShift));
            return;
        }
    }
    for (int i = 0; i < 4; ++i) a[i] = _mm256_or_si256(a[i], magnitude[i]);
    int cls = ScanExtentClass(magnitude);
    if constexpr (kIntraBlock) {
        // Only an intra block can be left with nothing: an inter block that
        // is not left out has something left.
        if (cls == 0) {
            cls = 1;
            a[0] = _mm256_insert_epi16(a[0], 1, 0);
        }
    }
    info->dc = out[0];
    info->flags = (flags & ~(15u << kClassShift)) | (static_cast<uint32_t>(cls) << kClassShift);
}

}  // namespace

// The stretch with the accumulator in registers from its first block to
// its last.
void QuantizeStretchB_avx2(const QuantStretchJob& job, BlockInfo* info, const int16_t* transform, int16_t* out,
                           int count, int16_t* acc) {
    using namespace quant_stretch;
    Y a[4];
    for (int i = 0; i < 4; ++i) a[i] = LoadY(acc + 16 * i);
    const uint32_t levelBits = static_cast<uint32_t>(job.level & 15) << kLevelShift;
    const uint16_t* const intraTables = job.intraTables;
    const uint16_t* const interTables = job.interTables;
    for (BlockInfo* const end = info + count; info != end; ++info, transform += 64, out += 64) {
        const uint32_t flags = (info->flags & ~(15u << kLevelShift)) | levelBits;
        if (!(flags & kActive)) info->flags = flags;
        else if (flags & kIntra) SettleInStretch<true>(info, flags, transform, intraTables, out, a);
        else SettleInStretch<false>(info, flags, transform, interTables, out, a);
    }
    for (int i = 0; i < 4; ++i) StoreY(acc + 16 * i, a[i]);
}

void ReduceRowToBytes_avx2(uint8_t* dst, const uint16_t* src, int count) {
    int i = 0;
    // One group of 16 first when the destination is not 32-byte aligned,
    // then groups of 32.
    if ((reinterpret_cast<uintptr_t>(dst) & 31) != 0 && count >= 16) {
        const Y a = Reduce(LoadY(src));
        _mm_storeu_si128(reinterpret_cast<V*>(dst),
                         _mm_packus_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
        i = 16;
    }
    for (; i + 32 <= count; i += 32) {
        const Y a = Reduce(LoadY(src + i)), b = Reduce(LoadY(src + i + 16));
        StoreY(dst + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    if (i < count) ReduceRowToBytes_sse2(dst + i, src + i, count - i);
}

void ReduceBlock16x16_avx2(const uint16_t* src, uint8_t* dst, int pitch) { Reduce16(src, pitch, dst, 16); }
void ReduceBlock16x8_avx2(const uint16_t* src, uint8_t* dst, int pitch) { Reduce16(src, pitch, dst, 8); }

void ReduceBlock8x8_avx2(const uint16_t* src, uint8_t* dst, int pitch) {
    for (int r = 0; r < 8; r += 4) {
        const Y a = Reduce(Load2(src + r * pitch, src + (r + 1) * pitch));
        const Y b = Reduce(Load2(src + (r + 2) * pitch, src + (r + 3) * pitch));
        // Within each lane: row r (r + 1) bytes, then row r + 2 (r + 3).
        StoreY(dst + 8 * r, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

// Rows of 8 contiguous samples to rows of a byte plane, four rows a step:
// the pack leaves rows r and r + 2 in the low lane, r + 1 and r + 3 in the
// high one.
void ReduceRowsToPlane8x16_avx2(const uint16_t* src, uint8_t* dst, int pitch) {
    for (int r = 0; r < 16; r += 4) {
        const Y packed = _mm256_packus_epi16(Reduce(LoadY(src + 8 * r)), Reduce(LoadY(src + 8 * (r + 2))));
        const V even = _mm256_castsi256_si128(packed), odd = _mm256_extracti128_si256(packed, 1);
        uint8_t* row = dst + static_cast<ptrdiff_t>(r) * pitch;
        _mm_storel_epi64(reinterpret_cast<V*>(row), even);
        _mm_storel_epi64(reinterpret_cast<V*>(row + pitch), odd);
        _mm_storel_epi64(reinterpret_cast<V*>(row + 2 * pitch), _mm_unpackhi_epi64(even, even));
        _mm_storel_epi64(reinterpret_cast<V*>(row + 3 * pitch), _mm_unpackhi_epi64(odd, odd));
    }
}

uint32_t BlockEnergy_avx2(const int16_t* block) {
    Y pair[4];
    for (int i = 0; i < 4; ++i) pair[i] = LoadY(block + 16 * i);
    return EnergyOf(pair);
}

uint32_t BlockActivity8x8_avx2(const int16_t* block) {
    Y pair[4];
    for (int i = 0; i < 4; ++i) pair[i] = LoadY(block + 16 * i);
    return ActivityOf(pair);
}

void CopyBlock8x8_avx2(const uint16_t* src, int16_t* dst, int pitch) {
    Y pair[4];
    LoadPairs(src, pitch, pair);
    for (int i = 0; i < 4; ++i) StoreY(dst + 16 * i, pair[i]);
}

uint32_t CopyBlockActivity8x8_avx2(const uint16_t* src, int16_t* dst, int pitch) {
    Y pair[4];
    LoadPairs(src, pitch, pair);
    for (int i = 0; i < 4; ++i) StoreY(dst + 16 * i, pair[i]);
    return ActivityOf(pair);
}

void ResidualBlock8x8_avx2(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch) {
    Y p[4];
    LoadPairs(pred, pitch, p);
    for (int i = 0; i < 4; ++i) StoreY(dst + 16 * i, _mm256_sub_epi16(LoadY(src + 16 * i), p[i]));
}

uint32_t ResidualEnergy8x8_avx2(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch) {
    Y p[4];
    LoadPairs(pred, pitch, p);
    for (int i = 0; i < 4; ++i) {
        p[i] = _mm256_sub_epi16(LoadY(src + 16 * i), p[i]);
        StoreY(dst + 16 * i, p[i]);
    }
    return EnergyOf(p);
}

uint32_t CopyResidualMeasures8x8_avx2(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                      int16_t* block, int16_t* residual, uint32_t* energy) {
    Y s[4], p[4];
    LoadPairs(src, srcPitch, s);
    LoadPairs(pred, predPitch, p);
    for (int i = 0; i < 4; ++i) {
        StoreY(block + 16 * i, s[i]);
        p[i] = _mm256_sub_epi16(s[i], p[i]);
        StoreY(residual + 16 * i, p[i]);
    }
    *energy = EnergyOf(p);
    return ActivityOf(s);
}

// One row of each block per register (the left block in the low lane): the
// sums ActivityOf and EnergyOf take over a whole block are taken within each
// lane. The 16- and 32-bit sums wrap as theirs do, in another order.
void CopyResidualMeasuresPair8x8_avx2(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                      int16_t* blockLeft, int16_t* blockRight, int16_t* residualLeft,
                                      int16_t* residualRight, uint32_t measures[4]) {
    Y s[8];
    Y energy = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) {
        s[r] = LoadY(src + static_cast<ptrdiff_t>(r) * srcPitch);
        const Y d = _mm256_sub_epi16(s[r], LoadY(pred + static_cast<ptrdiff_t>(r) * predPitch));
        _mm256_storeu2_m128i(reinterpret_cast<V*>(blockRight + 8 * r), reinterpret_cast<V*>(blockLeft + 8 * r), s[r]);
        _mm256_storeu2_m128i(reinterpret_cast<V*>(residualRight + 8 * r), reinterpret_cast<V*>(residualLeft + 8 * r),
                             d);
        energy = _mm256_add_epi32(energy, _mm256_madd_epi16(d, d));
    }
    PairActivities(s, &measures[0], &measures[1]);
    energy = SumWithinLanes32(energy);
    measures[2] = static_cast<uint32_t>(_mm256_extract_epi32(energy, 0)) >> 8;
    measures[3] = static_cast<uint32_t>(_mm256_extract_epi32(energy, 4)) >> 8;
}

void ClampStoreBlock_avx2(const int16_t* src, uint16_t* dst, int pitch) {
    for (int i = 0; i < 4; ++i) Store2(dst + 2 * i * pitch, dst + (2 * i + 1) * pitch, Clamp12(LoadY(src + 16 * i)));
}

void AddClampBlock_avx2(uint16_t* plane, const int16_t* src, int pitch) {
    for (int i = 0; i < 4; ++i) {
        uint16_t* r0 = plane + 2 * i * pitch;
        uint16_t* r1 = r0 + pitch;
        Store2(r0, r1, Clamp12(_mm256_add_epi16(Load2(r0, r1), LoadY(src + 16 * i))));
    }
}

void DequantizeBlock8x8_avx2(const int16_t* c, const uint16_t* steps, int16_t* out) {
    for (int i = 0; i < 64; i += 16) StoreY(out + i, _mm256_mullo_epi16(LoadY(c + i), LoadY(steps + i)));
}

void DequantizeBlock4x4_avx2(const int16_t* c, const uint16_t* steps, int16_t* out) {
    // Only the top-left 4x4 is written: the other entries stay as they are.
    for (int u = 0; u < 4; ++u) {
        const V p = _mm_mullo_epi16(_mm_loadl_epi64(reinterpret_cast<const V*>(c + 8 * u)),
                                    _mm_loadl_epi64(reinterpret_cast<const V*>(steps + 8 * u)));
        _mm_storel_epi64(reinterpret_cast<V*>(out + 8 * u), p);
    }
}

int QuantizeBlock_avx2(const int16_t* c, const uint16_t* thresholds, const uint16_t* reciprocals, int16_t* out) {
    return Quantize(c, thresholds, reciprocals, out, nullptr);
}

int QuantizeAccumulateA_avx2(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    return Quantize(c, tables + 64, tables, out, acc);
}

int QuantizeAccumulateB_avx2(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc) {
    return Quantize(c, tables + 128, tables, out, acc);
}

// pmaddwd sums two squares of 16-bit differences, at most 2^31: exact as an
// unsigned lane, widened to 64 bits before it adds up.
uint64_t SumSquaredDiff_avx2(const uint16_t* a, const uint16_t* b, int count) {
    Y sum = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const Y d = _mm256_sub_epi16(LoadY(a + i), LoadY(b + i));
        const Y q = _mm256_madd_epi16(d, d);
        sum = _mm256_add_epi64(sum, _mm256_unpacklo_epi32(q, _mm256_setzero_si256()));
        sum = _mm256_add_epi64(sum, _mm256_unpackhi_epi32(q, _mm256_setzero_si256()));
    }
    alignas(32) uint64_t lanes[4];
    StoreY(lanes, sum);
    uint64_t total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < count; ++i) {
        const int16_t d = static_cast<int16_t>(a[i] - b[i]);
        total += static_cast<uint64_t>(static_cast<int64_t>(d) * d);
    }
    return total;
}

// The compensation's chroma predictions: four rows of 4 samples to a
// register (row r + k in quarter k). Every load covers exactly the samples
// the portable kernel reads: the row's own and, at a half position, the one
// before them and the row above. (For luma rows of 8, a register of two
// rows costs more instructions than the SSE2 form's one row a register: the
// table keeps those.)
namespace {

inline V LoadRow4(const uint16_t* s) { return _mm_loadl_epi64(reinterpret_cast<const V*>(s)); }
inline void StoreRow4(uint16_t* d, V v) { _mm_storel_epi64(reinterpret_cast<V*>(d), v); }

// Four rows of four samples, quarters from first to last.
inline Y Quad(V a, V b, V c, V d) { return _mm256_set_m128i(_mm_unpacklo_epi64(c, d), _mm_unpacklo_epi64(a, b)); }

// A register's two halves to two rows (or planes), the high one straight
// from the register.
inline void StoreHalves(uint16_t* first, uint16_t* second, V x) {
    StoreRow4(first, x);
    _mm_storeh_pi(reinterpret_cast<__m64*>(second), _mm_castsi128_ps(x));
}

inline void StoreQuad(uint16_t* dst, int pitch, Y v) {
    StoreHalves(dst, dst + pitch, _mm256_castsi256_si128(v));
    StoreHalves(dst + 2 * pitch, dst + 3 * pitch, _mm256_extracti128_si256(v, 1));
}

// Chroma rounding: a pair's sum halved with ties away from mid-grey, and a
// quarter of four samples' sum the same way.
inline Y ChromaHalf(Y t) { return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 12)), 1); }
inline Y ChromaQuarter(Y c) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c, _mm256_srli_epi16(c, 13)), _mm256_set1_epi16(1)), 2);
}

// Rows -1 .. Rows - 1 of the block: each row's samples (HX 0) or sums of
// horizontal neighbours (HX 1) are formed once, for the rows below and above.
// The whole-sample position is a copy, row by row.
template <int Rows, int HX, int HY>
[[gnu::always_inline]] inline void PredictChroma(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch) {
    if constexpr (HX == 0 && HY == 0) {
        for (int r = 0; r < Rows; ++r, ref += refPitch, dst += dstPitch) StoreRow4(dst, LoadRow4(ref));
    } else {
        constexpr int first = HY != 0 ? -1 : 0;
        V row[Rows + 1] = {};
        for (int k = first; k < Rows; ++k) {
            const uint16_t* s = ref + k * refPitch;
            row[k + 1] = HX != 0 ? _mm_add_epi16(LoadRow4(s - 1), LoadRow4(s)) : LoadRow4(s);
        }
        for (int r = 0; r < Rows; r += 4) {
            const V* h = row + r + 1;
            Y v = Quad(h[0], h[1], h[2], h[3]);
            if constexpr (HY != 0) v = _mm256_add_epi16(v, Quad(h[-1], h[0], h[1], h[2]));
            if constexpr (HX != 0 && HY != 0) v = ChromaQuarter(v);
            else v = ChromaHalf(v);
            StoreQuad(dst + r * dstPitch, dstPitch, v);
        }
    }
}

}  // namespace

void PredictChroma4x4Full_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { PredictChroma<4, 0, 0>(r, d, rp, dp); }
void PredictChroma4x4H_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { PredictChroma<4, 1, 0>(r, d, rp, dp); }
void PredictChroma4x4V_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { PredictChroma<4, 0, 1>(r, d, rp, dp); }
void PredictChroma4x4HV_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { PredictChroma<4, 1, 1>(r, d, rp, dp); }
void PredictChroma4x8Full_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { PredictChroma<8, 0, 0>(r, d, rp, dp); }
void PredictChroma4x8H_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { PredictChroma<8, 1, 0>(r, d, rp, dp); }
void PredictChroma4x8V_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { PredictChroma<8, 0, 1>(r, d, rp, dp); }
void PredictChroma4x8HV_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { PredictChroma<8, 1, 1>(r, d, rp, dp); }

// Both chroma planes of a 4:2:2 block share the vector: a register holds a
// row of U in its low half and the same row of V in its high one, and a
// ymm two such rows (r in the low lane, r + 1 in the high one). The loads
// are the one-plane kernel's, one plane into each half.
namespace {

inline V RowPair(const uint16_t* u, const uint16_t* v) {
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(LoadRow4(u)), reinterpret_cast<const __m64*>(v)));
}

// With Average, each result is the rounded mean with a first prediction
// of both planes (contiguous, U first).
template <int HX, int HY, bool Average = false>
[[gnu::always_inline]] inline void ChromaPair(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv,
                                              int rp, int dp, const uint16_t* first = nullptr) {
    if constexpr (HX == 0 && HY == 0 && !Average) {
        PredictChroma<8, 0, 0>(ru, du, rp, dp);
        PredictChroma<8, 0, 0>(rv, dv, rp, dp);
    } else {
        // Row by row, each row's value kept only for the row below.
        auto rowAt = [&](int k) {
            const ptrdiff_t o = static_cast<ptrdiff_t>(k) * rp;
            return HX != 0 ? _mm_add_epi16(RowPair(ru + o - 1, rv + o - 1), RowPair(ru + o, rv + o))
                           : RowPair(ru + o, rv + o);
        };
        V above = HY != 0 ? rowAt(-1) : V{};
        for (int r = 0; r < 8; r += 2) {
            const V h0 = rowAt(r), h1 = rowAt(r + 1);
            Y x = _mm256_set_m128i(h1, h0);
            if constexpr (HY != 0) x = _mm256_add_epi16(x, _mm256_set_m128i(h0, above));
            if constexpr (HX != 0 && HY != 0) x = ChromaQuarter(x);
            else if constexpr (HX != 0 || HY != 0) x = ChromaHalf(x);
            if constexpr (Average) {
                const uint16_t* f = first + 4 * r;
                x = _mm256_avg_epu16(x, _mm256_set_m128i(RowPair(f + 4, f + 36), RowPair(f, f + 32)));
            }
            above = h1;
            const ptrdiff_t o = static_cast<ptrdiff_t>(r) * dp;
            StoreHalves(du + o, dv + o, _mm256_castsi256_si128(x));
            StoreHalves(du + o + dp, dv + o + dp, _mm256_extracti128_si256(x, 1));
        }
    }
}

}  // namespace

// The two-plane kernels of a size by phase from their template.
#define QV5_PAIR16_PHASES(size, Form)                                                                        \
    void PredictChromaPair##size##Full_avx2(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, \
                                            int rp, int dp) {                                                \
        Form<0, 0>(ru, rv, du, dv, rp, dp);                                                                  \
    }                                                                                                        \
    void PredictChromaPair##size##H_avx2(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv,    \
                                         int rp, int dp) {                                                   \
        Form<1, 0>(ru, rv, du, dv, rp, dp);                                                                  \
    }                                                                                                        \
    void PredictChromaPair##size##V_avx2(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv,    \
                                         int rp, int dp) {                                                   \
        Form<0, 1>(ru, rv, du, dv, rp, dp);                                                                  \
    }                                                                                                        \
    void PredictChromaPair##size##HV_avx2(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv,   \
                                          int rp, int dp) {                                                  \
        Form<1, 1>(ru, rv, du, dv, rp, dp);                                                                  \
    }
QV5_PAIR16_PHASES(4x8, ChromaPair)

// Two rows of eight to a register: the predictions lie back to back.
void AveragePredictions8x8_avx2(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch) {
    for (int r = 0; r < 8; r += 2)
        Store2(dst + r * pitch, dst + (r + 1) * pitch, _mm256_avg_epu16(LoadY(a + 8 * r), LoadY(b + 8 * r)));
}

// The two-plane averaging kernels of a size by phase from their template.
#define QV5_PAIR_AVERAGE_PHASES(size, Form)                                                                      \
    void PredictChromaPairAverage##size##Full_avx2(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, \
                                                   uint16_t* du, uint16_t* dv, int rp, int dp) {                 \
        Form<0, 0, true>(ru, rv, du, dv, rp, dp, first);                                                        \
    }                                                                                                            \
    void PredictChromaPairAverage##size##H_avx2(const uint16_t* ru, const uint16_t* rv, const uint16_t* first,    \
                                                uint16_t* du, uint16_t* dv, int rp, int dp) {                    \
        Form<1, 0, true>(ru, rv, du, dv, rp, dp, first);                                                        \
    }                                                                                                            \
    void PredictChromaPairAverage##size##V_avx2(const uint16_t* ru, const uint16_t* rv, const uint16_t* first,    \
                                                uint16_t* du, uint16_t* dv, int rp, int dp) {                    \
        Form<0, 1, true>(ru, rv, du, dv, rp, dp, first);                                                        \
    }                                                                                                            \
    void PredictChromaPairAverage##size##HV_avx2(const uint16_t* ru, const uint16_t* rv, const uint16_t* first,   \
                                                 uint16_t* du, uint16_t* dv, int rp, int dp) {                   \
        Form<1, 1, true>(ru, rv, du, dv, rp, dp, first);                                                        \
    }
QV5_PAIR_AVERAGE_PHASES(4x8, ChromaPair)

// Four rows of four to a register, as the predictions lie in the scratch.
void AveragePredictionsPair4x8_avx2(uint16_t* dstU, uint16_t* dstV, const uint16_t* a, const uint16_t* b, int pitch) {
    uint16_t* dst[2] = {dstU, dstV};
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 8; r += 4) {
            const int i = 32 * k + 4 * r;
            StoreQuad(dst[k] + r * pitch, pitch, _mm256_avg_epu16(LoadY(a + i), LoadY(b + i)));
        }
}

namespace {
// Two 4:2:2 neighbours' planes as 8x8 blocks: a register holds a row of 8
// U samples in its low lane and the same row of V in its high one. Each
// row's value (the samples, or the sums of horizontal neighbours) is formed
// once, for the row below and above; the loads are the two blocks'. With
// Average, each result is the rounded mean with a first prediction of both
// planes (U as an 8x8 block, then V).
template <int HX, int HY, bool Average = false>
[[gnu::always_inline]] inline void ChromaWidePair(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv,
                                                  int rp, int dp, const uint16_t* first = nullptr) {
    auto rowAt = [&](int k) {
        const ptrdiff_t o = static_cast<ptrdiff_t>(k) * rp;
        if constexpr (HX != 0) return _mm256_add_epi16(Load2(ru + o - 1, rv + o - 1), Load2(ru + o, rv + o));
        return Load2(ru + o, rv + o);
    };
    Y above{};
    if constexpr (HY != 0) above = rowAt(-1);
    for (int r = 0; r < 8; ++r) {
        const Y here = rowAt(r);
        Y x = here;
        if constexpr (HY != 0) x = _mm256_add_epi16(above, here);
        if constexpr (HX != 0 && HY != 0) x = ChromaQuarter(x);
        else if constexpr (HX != 0 || HY != 0) x = ChromaHalf(x);
        if constexpr (Average) x = _mm256_avg_epu16(x, Load2(first + 8 * r, first + 64 + 8 * r));
        const ptrdiff_t o = static_cast<ptrdiff_t>(r) * dp;
        Store2(du + o, dv + o, x);
        above = here;
    }
}
}  // namespace

QV5_PAIR16_PHASES(8x8, ChromaWidePair)

QV5_PAIR_AVERAGE_PHASES(8x8, ChromaWidePair)

void PredictLumaPair16x8Full_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { LumaPair<0, 0>(r, d, rp, dp); }
void PredictLumaPair16x8H_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { LumaPair<1, 0>(r, d, rp, dp); }
void PredictLumaPair16x8V_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { LumaPair<0, 1>(r, d, rp, dp); }
void PredictLumaPair16x8HV_avx2(const uint16_t* r, uint16_t* d, int rp, int dp) { LumaPair<1, 1>(r, d, rp, dp); }
void PredictLumaPairAverage16x8Full_avx2(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    LumaPair<0, 0, true>(r, d, rp, dp, f);
}
void PredictLumaPairAverage16x8H_avx2(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    LumaPair<1, 0, true>(r, d, rp, dp, f);
}
void PredictLumaPairAverage16x8V_avx2(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    LumaPair<0, 1, true>(r, d, rp, dp, f);
}
void PredictLumaPairAverage16x8HV_avx2(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, int dp) {
    LumaPair<1, 1, true>(r, d, rp, dp, f);
}

}  // namespace qvel5
