// SSE3 four-line filters for 12-bit samples in 16-bit words (average form;
// see resample_wide.h). Eight samples per step.
#include <pmmintrin.h>

#include "encoder/kernels/any_width.h"
#include "encoder/kernels/resample_kernels.h"
#include "encoder/kernels/resample_wide.h"

namespace {

// Both entry points hand their lines to one any-width loop, which runs a block of unaligned loads,
// the shared half-sample filter and one store.
inline __m128i Load(const uint16_t* p) { return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Touches eight words at every pointer whatever the line length, so counts that are not multiples
// of eight are the calling loop's concern.
template <bool Limited>
inline __attribute__((always_inline)) void FourBlock(const uint16_t* a, const uint16_t* b, const uint16_t* c, const uint16_t* d,
               uint16_t* out) {
    Store(out, WideHalf<WideForm::Interpolator, Limited>(Load(a), Load(b), Load(c), Load(d)));
}

}  // namespace

void Interpolate4Lines16_sse3(const void* a, const void* b, const void* c, const void* d, void* o,
                              int n) {
    // The 8 must match the samples FourBlock stores per call.
    FourLinesAnyWidth<uint16_t, 8, FourBlock<false>>(a, b, c, d, o, n);
}
void Interpolate4LinesLimited16_sse3(const void* a, const void* b, const void* c, const void* d,
                                     void* o, int n) {
    // Limiting is chosen at compile time, so the loop carries no test for it.
    FourLinesAnyWidth<uint16_t, 8, FourBlock<true>>(a, b, c, d, o, n);
}
