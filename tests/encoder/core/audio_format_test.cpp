/*
 * Checks the text form of audio formats, the conversion between sample rates and mask bits in both
 * directions, and codec names by index.
 */
#include "encoder/core/audio_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AudioFormatTest, TextForms) {
    struct Case {
        AudioFormat f;
        const char* text;
    } cases[] = {
        {{48000, 2, 16}, "2x48K"},
        {{44100, 2, 16}, "2x44K"},  // truncated, not rounded
        {{48000, 6, 24}, "6x48K-24b"},
        {{12000, 1, 16}, "1x12000Hz"},
        {{192000, 8, 32}, "8x192K-32b"},
    };
    for (const auto& c : cases) EXPECT_STREQ(AudioFormatText(&c.f), c.text);

    // "6x48K-24b" takes ten bytes with its terminator, so four cannot hold it.
    char small[4];
    AudioFormat f{48000, 6, 24};
    FormatAudioFormat(small, sizeof small, &f);
    EXPECT_STREQ(small, "");  // the bounded formatter gives nothing rather than a cut text
}

TEST(AudioFormatTest, RateMasks) {
    struct Case {
        // 44000 shares bit 5 with 44100, and 200000 lies above the 192000 of bit 8, so it gets no
        // bit.
        unsigned rate, mask;
    } cases[] = {{0, 0}, {1, 1}, {8000, 1}, {44100, 32}, {44000, 32}, {48000, 64}, {192000, 256}, {200000, 0}};
    for (const auto& c : cases) EXPECT_EQ(SampleRateToMask(c.rate), c.mask) << c.rate;
    // With several bits set the highest decides: bits 1 and 6 give 48000.
    EXPECT_EQ(MaskToSampleRate((1u << 1) | (1u << 6)), 48000u);
    EXPECT_EQ(MaskToSampleRate(1u << 9), 0u);  // beyond the table
    EXPECT_EQ(MaskToSampleRate(0x1ffu), 192000u);
}

TEST(AudioFormatTest, CodecNames) {
    const char* names[] = {"AAC", "GSM", "SPX", "PCM"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(AudioCodecName(i), names[i]);
    EXPECT_STREQ(AudioCodecName(4), "N/A");
    EXPECT_STREQ(AudioCodecName(-1), "N/A");
}

}  // namespace
