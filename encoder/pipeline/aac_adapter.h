#pragma once
// AAC-LC through libavcodec's native encoder, behind calls shaped like the
// classic AAC encoder library's: open (giving the input samples per call and
// the largest output), configure, encode one block, close. Input is
// interleaved signed 16-bit sound; output is bare AAC frames (no ADTS).
#include <cstddef>
#include <cstdint>
#include <string>

struct AacEncoder;

struct AacConfig {
    unsigned long bitRatePerChannel = 64000;  // bit/s
    unsigned bandwidth = 0;                   // Hz, 0: the encoder's choice
    bool midSide = false;
    bool tns = false;
};

// Allocates an encoder for the rate and channels; null when none can be
// created. inputSamples: samples per encode call (all channels);
// maxOutputBytes: the largest frame.
AacEncoder* AacOpen(unsigned long sampleRate, unsigned channels, unsigned long* inputSamples,
                    unsigned long* maxOutputBytes);
// Opens the codec with the whole configuration; false when it refuses (a
// rate, bit rate or channel layout it does not take).
bool AacConfigure(AacEncoder* encoder, const AacConfig& config);
// Samples of delay the opened encoder adds before the first input sample.
int AacDelaySamples(const AacEncoder* encoder);
// The quantiser search the opened encoder runs, as libavcodec names it
// ("fast" from 64 kbit/s per channel, "twoloop" below); empty when closed.
std::string AacCoderInUse(const AacEncoder* encoder);
// Encodes one block of inputSamples samples (fewer at the end are padded
// with silence): bytes of the frame that came out (0 while the encoder
// fills its look-ahead), -1 on failure or when out is too small.
int AacEncode(AacEncoder* encoder, const int16_t* samples, size_t count, uint8_t* out, size_t outSize);
void AacClose(AacEncoder* encoder);
