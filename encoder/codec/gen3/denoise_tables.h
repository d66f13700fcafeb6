#pragma once
// Tables of the transform-domain noise-reduction prefilter, built once at
// codec initialisation.
#include <cstdint>

namespace qvel3 {

extern int16_t DenoiseGainTable[1600];
extern int16_t DenoiseOffsetsLuma[64];
extern int16_t DenoiseOffsetsChroma[64];
extern const int16_t DenoiseWeightsLuma[64];
extern const int16_t DenoiseWeightsChroma[64];
extern const int16_t DenoiseWindow[64];

void BuildDenoiseTables();

}  // namespace qvel3
