// The sender's pure parts: timecode words, the sound buffer's conversions,
// the crossfade drop and the sync decision.
#include "plugins/openfx/sound_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// The time counts frames. The low 5 bits of the word hold the frame, followed by the seconds from
// bit 5, the minutes from bit 11 and the hours from bit 17. At 50 and 120 frames a second the
// frame number is halved and the odd one sets 0x00400000: 75 at 50 is second 1, frame 25, stored
// as 12 with that bit set.
TEST(MakeTimecode, FieldsByRate) {
    struct Case {
        double time, rate;
        uint32_t word;
    } cases[] = {
        {75, 50, 0x8042002Cu},                        // 1 s, frame 25 -> 12, second field, hour 1
        {0, 25, 0x80020000u},                         // 01:00:00:00
        {24, 25, 0x80020018u},                        // frame 24
        {25 * 61, 25, 0x80020000u | 1u << 11 | 1u << 5},  // 00:01:01
        {25 * 3600 * 23, 25, 0x80000000u},            // hour 23 + 1 wraps to 0
        {119, 120, 0x8042001Fu},                      // frame 119 -> 59, clamped to 31; seconds 0
        {std::numeric_limits<double>::quiet_NaN(), 25, 0x80020000u},
        {-5, 25, 0x80020000u},
        {10, 0, 0x80020000u | 10u << 5},              // no rate: one frame a second
    };
    for (const Case& c : cases) EXPECT_EQ(MakeTimecode(c.time, c.rate), c.word) << c.time << " @" << c.rate;
}

// The last argument of Append is the sample type, 0 to 3 in the order used here. 32-bit integers
// keep their upper half, so 0x12345678 becomes 0x1234. Floats are limited to -1..1, multiplied by
// 32767 and cut towards zero: 0.5 gives 16383.5, stored as 16383. NaN becomes 0.
TEST(SoundBuffer, ConvertsEveryTypeAndStagesSixteenChannels) {
    SoundBuffer b;
    b.SetChannels(2);
    const int16_t s16[4] = {1, -2, 3, -4};
    EXPECT_EQ(b.Append(s16, sizeof s16, 2, 0), 2);
    const int32_t s32[2] = {0x12345678, -65536};
    EXPECT_EQ(b.Append(s32, sizeof s32, 2, 1), 1);
    const float f32[4] = {0.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
    EXPECT_EQ(b.Append(f32, sizeof f32, 2, 2), 2);
    const double f64[2] = {-0.25, 3.0};
    EXPECT_EQ(b.Append(f64, sizeof f64, 2, 3), 1);
    EXPECT_EQ(b.Append(nullptr, 8, 2, 0), 2);  // silent packet: zeros of its length
    const std::vector<int16_t> want = {1, -2, 3, -4, 0x1234, -1, 16383, -32767, 0, 32767, -8191, 32767, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<int16_t>(b.Samples(), b.Samples() + b.Frames() * 2), want);

    // 20 channels in: the first 16 staged, the rest dropped.
    SoundBuffer wide;
    wide.SetChannels(20);
    EXPECT_EQ(wide.Channels(), 16);
    std::vector<int16_t> in(20 * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i);
    EXPECT_EQ(wide.Append(in.data(), uint32_t(in.size() * 2), 20, 0), 3);
    // Each input sample holds its own index. Staged frames are 16 samples long, so sample 16 is
    // the first channel of the second frame, which was number 20 in the input.
    EXPECT_EQ(wide.Samples()[16], 20);
    EXPECT_EQ(wide.Samples()[15], 15);
}

// Append returns the frames it took. The buffer holds 48000 frames, so after 30000 the second
// block gets 18000 in and the rest of it is dropped; a full buffer takes neither sound nor
// silence.
TEST(SoundBuffer, NeverTakesMoreThanOneSecond) {
    SoundBuffer b;
    b.SetChannels(16);
    std::vector<int16_t> block(16 * 30000, 7);
    EXPECT_EQ(b.Append(block.data(), uint32_t(block.size() * 2), 16, 0), 30000);
    EXPECT_EQ(b.Append(block.data(), uint32_t(block.size() * 2), 16, 0), 18000);
    EXPECT_EQ(b.Append(block.data(), uint32_t(block.size() * 2), 16, 0), 0);
    EXPECT_EQ(b.AppendSilence(100), 0);
    EXPECT_EQ(b.Frames(), SoundBuffer::kFrames);
    SoundBuffer none;  // no channels: nothing staged
    EXPECT_EQ(none.Append(block.data(), 64, 16, 0), 0);
    EXPECT_EQ(none.Append(block.data(), 64, 0, 0), 0);
}

TEST(SoundBuffer, CrossfadeDropKeepsTheEndBlendedIn) {
    SoundBuffer b;
    b.SetChannels(1);
    std::vector<int16_t> ramp(100);
    for (int i = 0; i < 100; ++i) ramp[i] = static_cast<int16_t>(i * 100);
    b.Append(ramp.data(), 200, 1, 0);
    b.CrossfadeDrop(40);
    ASSERT_EQ(b.Frames(), 60);
    // fade = 30: sample (keep - fade) + i = 30 + i blends a = (30 + i) * 100
    // towards b = (70 + i) * 100.
    for (int i = 0; i < 30; ++i) {
        // Both products are divided separately, so the truncation of each is part of the expected
        // value. For i = 29 that is 29 * 9900 / 30 = 9570 plus 5900 / 30 = 196, together 9766. For
        // i = 0 it is 3000, which follows on from the unchanged 2900.
        const int64_t a = (30 + i) * 100, bb = (70 + i) * 100;
        EXPECT_EQ(b.Samples()[30 + i], static_cast<int16_t>(i * bb / 30 + a * (30 - i) / 30)) << i;
    }
    EXPECT_EQ(b.Samples()[29], 2900);  // before the fade: unchanged
    // The buffer holds 60 frames here. Dropping all of them or more empties it, and so does a
    // count of zero or less.
    for (int n : {0, 60, 61, -1}) {
        SoundBuffer c;
        c.SetChannels(1);
        c.Append(ramp.data(), 120, 1, 0);
        c.CrossfadeDrop(n);
        EXPECT_EQ(c.Frames(), 0) << n;
    }
}

// The position of the sound is (sum + frames) / rate, compared with v: 48000 + 9600 frames at
// 48000 are 1.2 s, which against 1.0 is 0.2 s or 9600 frames too many. In the second row v and e
// differ, and the 4800 follows from v.
TEST(SoundSync, UnderflowAddsSilenceAndOverflowCuts) {
    struct Case {
        int64_t sum;
        int frames;
        double v, e;
        SoundSyncDecision::Kind kind;
        int amount;
    } cases[] = {
        {48000, 4800, 1.1, 1.1, SoundSyncDecision::kNone, 0},         // on time
        {48000, 0, 1.1, 1.2, SoundSyncDecision::kUnderflow, 4800},    // 0.1 s behind
        {48000, 4800, 1.11, 1.11, SoundSyncDecision::kNone, 0},       // within 1/60
        {48000, 9600, 1.0, 1.0, SoundSyncDecision::kOverflow, 9600},  // 0.2 s ahead
        {0, 0, 100.0, 100.0, SoundSyncDecision::kUnderflow, 48000},   // at most the buffer
    };
    for (const Case& c : cases) {
        const SoundSyncDecision d = DecideSoundSync(c.sum, c.frames, 48000, c.v, c.e);
        EXPECT_EQ(d.kind, c.kind) << c.sum << " " << c.frames << " " << c.v;
        // One frame of tolerance, since a difference such as 1.1 - 1.0 is not exact in a double
        // before it is turned into frames.
        EXPECT_NEAR(d.frames, c.amount, 1) << c.sum << " " << c.frames << " " << c.v;
    }
}
