#pragma once
// The sound format record as it travels through the encoder, the standard
// sample rates with their bit-mask form, and the short text forms used in
// logs and status lines ("2x48K", "6x48K-24b").
#include <cstddef>
#include <cstdint>

struct AudioFormat {
    uint32_t sampleRate;    // Hz
    uint8_t channels;
    uint8_t bitsPerSample;
    // The stream's fields: codec kind (0 AAC, 1 GSM, 2 Speex, 3 PCM) and the
    // low-rate flag.
    uint8_t codecKind = 0;
    uint8_t lowRate = 0;
};

// Bit i stands for entry i: 8000, 11025, 16000, 22050, 32000, 44100, 48000,
// 96000, 192000.
unsigned SampleRateToMask(unsigned rate);
unsigned MaskToSampleRate(unsigned mask);

int FormatAudioFormat(const AudioFormat* format, char* buffer, size_t size);
int FormatAudioFormat(char* buffer, size_t size, const AudioFormat* format);
// In a buffer of the calling thread, valid until its next call.
const char* AudioFormatText(const AudioFormat* format);

// 0 "AAC", 1 "GSM", 2 "SPX", 3 "PCM", else "N/A".
const char* AudioCodecName(int kind);
