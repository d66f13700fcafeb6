// AVX2 chroma split and join of the byte-pair semi-planar layouts (NV12,
// NV16, NV24 and their Cr-first twins), 32 pairs per step: byte masks and
// saturating packs apart, byte unpacking together. 16-bit planes take the
// byte times 16 and give the low byte of the sample over 16, as the portable
// kernels do, so every form gives the portable samples and bytes.
#include <immintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/vector_kernels.h"

namespace {

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// 32 pairs: the first and second byte of each pair as words, pairs 0-15 and 16-31.
template <class T>
inline void StorePlane(T* p, __m256i lo, __m256i hi) {
    if constexpr (sizeof(T) == 2) {
        Store(p, _mm256_slli_epi16(lo, 4));
        Store(p + 16, _mm256_slli_epi16(hi, 4));
    } else {
        Store(p, _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
    }
}

template <int CbAt, class T>
inline __attribute__((always_inline)) void SplitBlock(const uint8_t* in, T* cb, T* cr) {
    const __m256i low = _mm256_set1_epi16(0xFF);
    const __m256i x0 = Load(in), x1 = Load(in + 32);
    const __m256i f0 = _mm256_and_si256(x0, low), f1 = _mm256_and_si256(x1, low);
    const __m256i s0 = _mm256_srli_epi16(x0, 8), s1 = _mm256_srli_epi16(x1, 8);
    StorePlane(CbAt == 0 ? cb : cr, f0, f1);
    StorePlane(CbAt == 0 ? cr : cb, s0, s1);
}

// 32 samples of a plane as bytes, 64-bit quarters in the order 0, 2, 1, 3.
inline __m256i PlaneBytes(const uint8_t* p) { return _mm256_permute4x64_epi64(Load(p), 0xD8); }
inline __m256i PlaneBytes(const uint16_t* p) {
    const __m256i low = _mm256_set1_epi16(0xFF);
    return _mm256_packus_epi16(_mm256_and_si256(_mm256_srli_epi16(Load(p), 4), low),
                               _mm256_and_si256(_mm256_srli_epi16(Load(p + 16), 4), low));
}

template <int CbAt, class T>
inline __attribute__((always_inline)) void JoinBlock(uint8_t* out, const T* cb, const T* cr) {
    const __m256i b = PlaneBytes(cb), r = PlaneBytes(cr);
    const __m256i first = CbAt == 0 ? b : r, second = CbAt == 0 ? r : b;
    Store(out, _mm256_unpacklo_epi8(first, second));
    Store(out + 32, _mm256_unpackhi_epi8(first, second));
}

template <int CbAt, class T>
void Split(const void* c, void* p1, void* p2, int n) {
    if (!p1 || !p2) return;
    SplitPairsAnyWidth<T, 32, SplitBlock<CbAt, T>>(c, p1, p2, n);
}
template <int CbAt, class T>
void Join(void* c, const void* p1, const void* p2, int n) {
    if (!p1 || !p2) return;
    JoinPairsAnyWidth<T, 32, JoinBlock<CbAt, T>>(c, p1, p2, n);
}

}  // namespace

void SplitChromaUV_avx2(const void* c, void* p1, void* p2, int n) { Split<0, uint8_t>(c, p1, p2, n); }
void SplitChromaUV16_avx2(const void* c, void* p1, void* p2, int n) { Split<0, uint16_t>(c, p1, p2, n); }
void SplitChromaVU_avx2(const void* c, void* p1, void* p2, int n) { Split<1, uint8_t>(c, p1, p2, n); }
void SplitChromaVU16_avx2(const void* c, void* p1, void* p2, int n) { Split<1, uint16_t>(c, p1, p2, n); }
void JoinChromaUV_avx2(void* c, const void* p1, const void* p2, int n) { Join<0, uint8_t>(c, p1, p2, n); }
void JoinChromaUV16_avx2(void* c, const void* p1, const void* p2, int n) { Join<0, uint16_t>(c, p1, p2, n); }
void JoinChromaVU_avx2(void* c, const void* p1, const void* p2, int n) { Join<1, uint8_t>(c, p1, p2, n); }
void JoinChromaVU16_avx2(void* c, const void* p1, const void* p2, int n) { Join<1, uint16_t>(c, p1, p2, n); }
