/*
 * Converts sample rates to and from single-bit masks and builds short format texts. One ascending
 * rate table serves both directions and also decides whether a rate is printed in K or in Hz.
 */
#include "encoder/core/audio_format.h"

#include "encoder/core/text.h"

namespace {

constexpr unsigned kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000};
constexpr int kRateCount = sizeof kRates / sizeof kRates[0];

bool IsTableRate(unsigned rate) {
    for (unsigned r : kRates)
        if (r == rate) return true;
    return false;
}

}  // namespace

unsigned SampleRateToMask(unsigned rate) {
    if (rate == 0) return 0;
    // Rounds up to the next table rate: 44000 stops at 44100, entry 5, and gives 32. A rate above
    // 192000 has no entry and gives 0.
    for (int i = 0; i < kRateCount; ++i)
        if (kRates[i] >= rate) return 1u << i;
    return 0;
}

unsigned MaskToSampleRate(unsigned mask) {
    // Searching from the top makes the highest rate win when several bits are set: 96 has bits 5
    // and 6, and gives 48000.
    for (int i = kRateCount - 1; i >= 0; --i)
        if (mask & (1u << i)) return kRates[i];
    return 0;
}

int FormatAudioFormat(const AudioFormat* f, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    if (!f) {
        buffer[0] = 0;
        return 0;
    }
    char rate[32];
    // The division drops the remainder, so 44100 prints as "44K" and 11025 as "11K". A rate
    // outside the table, such as 12000, prints exactly, as "12000Hz".
    if (IsTableRate(f->sampleRate))
        splprintf(rate, sizeof rate, "%uK", f->sampleRate / 1000);
    else
        splprintf(rate, sizeof rate, "%uHz", f->sampleRate);
    // 16 bits is the unmarked case; other depths are appended, as in "2x44K-24b".
    if (f->bitsPerSample == 16) return splprintf(buffer, size, "%hhux%s", f->channels, rate);
    return splprintf(buffer, size, "%hhux%s-%hhub", f->channels, rate, f->bitsPerSample);
}

int FormatAudioFormat(char* buffer, size_t size, const AudioFormat* format) {
    return FormatAudioFormat(format, buffer, size);
}

const char* AudioFormatText(const AudioFormat* format) {
    // Two calls in one log statement would both show the text written last, because they share
    // this buffer.
    thread_local char text[64];
    FormatAudioFormat(format, text, sizeof text);
    return text;
}

const char* AudioCodecName(int kind) {
    switch (kind) {
        case 0: return "AAC";
        case 1: return "GSM";
        case 2: return "SPX";
        case 3: return "PCM";
        default: return "N/A";
    }
}
