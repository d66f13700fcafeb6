#pragma once
// Channel remapping of interleaved signed 16-bit sound, shared by the audio
// encoder and the sound outputs.
#include <cstddef>
#include <cstdint>

// count samples per channel from in (inChannels) to out (outChannels):
// equal counts are copied; to one channel the first two are averaged as
// (a + b + 1) >> 1; to fewer channels the first ones are taken; from one
// channel the sample goes into the first two and the others are 0; from
// fewer channels the rest are 0.
void RemapChannels(int16_t* out, int outChannels, const int16_t* in, int inChannels, size_t count);
