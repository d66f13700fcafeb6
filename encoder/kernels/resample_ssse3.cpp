// SSSE3 line doublers for 12-bit samples in 16-bit words (average form; see
// resample_wide.h). Eight source samples per step.
#include <tmmintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/resample_kernels.h"
#include "encoder/kernels/resample_wide.h"

namespace {

inline __m128i Load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <bool Limited> inline __attribute__((always_inline)) void DoubleBlock(const uint16_t* p, uint16_t* out) {
    const __m128i a = Load(p - 1);  // p[-1] .. p[6]
    const __m128i b = Load(p);      // p[0] .. p[7]
    const __m128i c = Load(p + 1);
    const __m128i d = Load(p + 2);  // p[2] .. p[9]
    const __m128i v = WideHalf<WideForm::Doubler, Limited>(a, b, c, d);
    Store(out, _mm_unpacklo_epi16(b, v));
    Store(out + 8, _mm_unpackhi_epi16(b, v));
}

}  // namespace

void* Double4Tap16_ssse3(void* d, int dl, const void* s, int sl) {
    return DoubleAnyWidth<uint16_t, 8, DoubleBlock<false>>(d, dl, s, sl);
}
void* Double4TapLimited16_ssse3(void* d, int dl, const void* s, int sl) {
    return DoubleAnyWidth<uint16_t, 8, DoubleBlock<true>>(d, dl, s, sl);
}
