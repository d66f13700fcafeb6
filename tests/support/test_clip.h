#pragma once
// Sound and picture files for the file source and overlay tests, and the
// test clip that the program runs play: a raw ".yuv" of moving colour bars
// and a ".wav" tone of the same base name.
#include <cstdint>
#include <string>
#include <vector>

// A RIFF/WAVE file of interleaved samples (8, 16 or 24 bits; the values are
// 16-bit and widened or narrowed).
std::string MakeWavBytes(int channels, int rate, int bits, const std::vector<int16_t>& interleaved);
// A FORM/AIFF file of 16-bit big-endian samples at an integer rate.
std::string MakeAiffBytes(int channels, int rate, const std::vector<int16_t>& interleaved);
// n samples per channel of a full-scale-ish sine tone, interleaved.
std::vector<int16_t> ToneSamples(int channels, int rate, double frequency, int count);

// Raw YUV file: 16-byte header (width, height, sampling 0 = 4:2:0 or
// 1 = 4:2:2, rate), then frames of Y, Cb, Cr.
std::string MakeYuvHeader(uint32_t width, uint32_t height, uint32_t sampling, uint32_t rate);
// Frame f of moving colour bars at that size and sampling.
std::string MakeBarsFrame(uint32_t width, uint32_t height, uint32_t sampling, int frame);

// Writes base + ".yuv" (720 x 576, 4:2:0, 25 frames/s, 75 frames of bars)
// and base + ".wav" (16-bit stereo 48000 Hz, 1000 Hz, as long as the
// pictures). false when a file cannot be written.
bool WriteTestClip(const std::string& base);
