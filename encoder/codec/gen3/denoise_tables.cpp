/*
 * Builds the lookup tables that turn block activity into a gain for each DCT coefficient. Working
 * in logarithms makes activity / weight a sum of two indices, so one gain table serves all
 * weights. BuildDenoiseTables must run before filtering, since a zero-filled gain table would
 * erase the AC terms.
 */
#include "encoder/codec/gen3/denoise_tables.h"

#include <cmath>

namespace qvel3 {

// A weight is the scaled activity at which its coefficient is halved, so larger weights filter
// harder. Entry 0 has no effect, as the DC is not scaled.
const int16_t DenoiseWeightsChroma[64] = {
    16,   144,  100,  256,  576,  1600,  2601,  3721,   //
    121,  144,  196,  361,  676,  3364,  3600,  3025,   //
    196,  169,  256,  576,  1600, 3249,  4761,  3136,   //
    196,  289,  484,  841,  2601, 7569,  6400,  3844,   //
    324,  484,  1369, 3136, 4624, 11881, 10609, 5929,   //
    576,  1225, 3025, 4096, 6561, 10816, 12769, 8464,   //
    2401, 4096, 6084, 7569, 10609, 14641, 14400, 10609, //
    5184, 8464, 9025, 9604, 12544, 10000, 10201, 9801,
};

// The chroma weights with the low-frequency corner lowered.
const int16_t DenoiseWeightsLuma[64] = {
    9,    9,    16,   64,   576,  1600,  2601,  3721,   //
    9,    16,   196,  361,  676,  3364,  3600,  3025,   //
    16,   169,  256,  576,  1600, 3249,  4761,  3136,   //
    64,   289,  484,  841,  2601, 7569,  6400,  3844,   //
    324,  484,  1369, 3136, 4624, 11881, 10609, 5929,   //
    576,  1225, 3025, 4096, 6561, 10816, 12769, 8464,   //
    2401, 4096, 6084, 7569, 10609, 14641, 14400, 10609, //
    5184, 8464, 9025, 9604, 12544, 10000, 10201, 9801,
};

namespace {
// Weights must be positive. Weight 1600 gives offset 166; the same scaled activity gives index
// 534, and entry 700 holds 8192, one half.
void BuildOffsets(const int16_t* weights, int16_t* offsets) {
    for (int j = 0; j < 64; ++j)
        offsets[j] = static_cast<int16_t>(std::trunc((std::log10(1000.0) - std::log10(double(weights[j]))) * 166.6667 + 200.5));
}
}  // namespace

// v[r] v[c] with v = 1, 2, 3, 3, 3, 3, 2, 1: blocks every 6 samples sum to 9.
const int16_t DenoiseWindow[64] = {
    1, 2, 3, 3, 3, 3, 2, 1, 2, 4, 6, 6, 6, 6, 4, 2, 3, 6, 9, 9, 9, 9, 6, 3, 3, 6, 9, 9, 9, 9, 6, 3,
    3, 6, 9, 9, 9, 9, 6, 3, 3, 6, 9, 9, 9, 9, 6, 3, 2, 4, 6, 6, 6, 6, 4, 2, 1, 2, 3, 3, 3, 3, 2, 1,
};

int16_t DenoiseGainTable[1600];
int16_t DenoiseOffsetsLuma[64];
int16_t DenoiseOffsetsChroma[64];

void BuildDenoiseTables() {
    for (int k = 0; k < 1600; ++k) {
        double b = std::pow(10.0, (k - 200) * 0.006);
        // With k the sum of index and offset, b is about 1000 * t / weight, so this is t / (t +
        // weight) in 14 bits.
        DenoiseGainTable[k] = static_cast<int16_t>(std::trunc(16384.0 * b / (b + 1000.0) + 0.5));
    }
    BuildOffsets(DenoiseWeightsLuma, DenoiseOffsetsLuma);
    BuildOffsets(DenoiseWeightsChroma, DenoiseOffsetsChroma);
}

}  // namespace qvel3
