/*
 * Builds WAV and AIFF images in memory, feeds them to the reader and compares the decoded samples,
 * or the error text left after a refusal. Bad inputs are made from good ones by overwriting header
 * bytes at fixed offsets or by cutting and moving pieces, so a change in the layout the builders
 * write would make those edits hit other fields. Only the last test goes through a file on disk.
 */
#include "encoder/capture/audio_file_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/temp_dir.h"
#include "tests/support/test_clip.h"

namespace {

AudioFileReader Reader() {
    AudioFileReader r;
    r.consoleMessages = false;
    return r;
}

// The length is passed on its own because the images hold zero bytes, which would end a C string
// early.
bool LoadText(AudioFileReader& r, const std::string& bytes) {
    return r.LoadBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Stores the low byte first, as WAV headers need, and drops the bits above 16; 32 becomes 0x20
// 0x00. Both bytes must already exist in the string.
void Set16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

TEST(AudioFileReader, DecodesWaveDepthsToFullScale16Bit) {
    // Each value is a multiple of 256 (32767 & ~255 is 32512), so even 8 bits lose nothing and one
    // expected vector serves the three depths.
    const std::vector<int16_t> in = {0, 256, -256, 32767 & ~255, -32768};
    for (int bits : {8, 16, 24}) {
        AudioFileReader r = Reader();
        ASSERT_TRUE(LoadText(r, MakeWavBytes(1, 48000, bits, in))) << bits << r.LastMessage();
        EXPECT_EQ(r.ChannelCount(), 1);
        EXPECT_EQ(r.SampleRate(), 48000);
        EXPECT_EQ(r.BitDepth(), bits);
        EXPECT_EQ(r.samples[0], in) << bits;
    }
    AudioFileReader r = Reader();
    ASSERT_TRUE(LoadText(r, MakeWavBytes(2, 44100, 16, {1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(r.ChannelCount(), 2);
    EXPECT_EQ(r.SamplesPerChannel(), 3);
    // Samples are interleaved, so the second channel gets every other value from 2 on.
    EXPECT_EQ(r.samples[1], (std::vector<int16_t>{2, 4, 6}));
}

TEST(AudioFileReader, RefusesBadOrLyingWaveFiles) {
    const std::string good = MakeWavBytes(2, 48000, 16, ToneSamples(2, 48000, 1000, 100));
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::string threeChannels = MakeWavBytes(3, 48000, 16, ToneSamples(3, 48000, 1000, 10));
    std::string depth32 = good;
    Set16(depth32, 34, 32);  // bits; rates then disagree too, so fix them up
    // Two channels of 4 bytes make an 8-byte sample frame, and 48000 x 8 gives the 384000 below.
    // With the rates consistent, only the depth is left to refuse.
    Set16(depth32, 32, 8);
    depth32[28] = 0; depth32[29] = static_cast<char>(0xdc); depth32[30] = 0x05; depth32[31] = 0;  // 384000
    std::string inconsistent = good;
    // Two 16-bit channels need 4 bytes per sample frame, so 3 contradicts the other fields.
    Set16(inconsistent, 32, 3);
    std::string longData = good;
    longData[41] = 0x7f;  // data size far past the end
    // Byte 30 lies inside the format chunk's byte rate field.
    std::string cutFmt = good.substr(0, 30);
    Case cases[] = {
        {"three channels", threeChannels,
         "ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)"},
        {"32 bits", depth32, "ERROR: this file has a bit depth that is not 8, 16 or 24 bits"},
        {"inconsistent", inconsistent, "ERROR: the header data in this WAV file seems to be inconsistent"},
        {"data past end", longData, "ERROR: the metadatafor this file doesn't seem right"},
        {"format cut", cutFmt, "ERROR: this doesn't seem to be a valid .WAV file"},
        {"no container", "RIFX....WAVE", "Audio File Type: Error"},
    };
    for (const Case& c : cases) {
        AudioFileReader r = Reader();
        EXPECT_FALSE(LoadText(r, c.bytes)) << c.name;
        EXPECT_EQ(r.LastMessage(), c.message) << c.name;
        EXPECT_EQ(r.Kind(), AudioFileReader::kKindError) << c.name;
    }
}

TEST(AudioFileReader, TakesTheFirstDataTextAnywhere) {
    // "data" inside a LIST chunk before the real one is what is found.
    std::string wav = MakeWavBytes(1, 48000, 16, {7, 8});
    // The text sits where the LIST chunk's size belongs, so a reader that walked chunk by chunk
    // would not take it for a chunk of its own.
    std::string list = "LISTdata";
    // A size of 2 and the sample 9. The explicit length keeps the zero bytes, at which the literal
    // would otherwise end.
    list += std::string("\x02\x00\x00\x00\x09\x00", 6);
    wav.insert(12, list);
    AudioFileReader r = Reader();
    ASSERT_TRUE(LoadText(r, wav)) << r.LastMessage();
    EXPECT_EQ(r.samples[0], (std::vector<int16_t>{9}));
}

TEST(AudioFileReader, ReadsAiffAtTableRatesOnly) {
    AudioFileReader r = Reader();
    ASSERT_TRUE(LoadText(r, MakeAiffBytes(2, 44100, {1, -2, 300, -400}))) << r.LastMessage();
    EXPECT_EQ(r.SampleRate(), 44100);
    EXPECT_EQ(r.samples[0], (std::vector<int16_t>{1, 300}));
    EXPECT_EQ(r.samples[1], (std::vector<int16_t>{-2, -400}));

    // The same reader is used again after a good load, so each failure must replace the message
    // left before it.
    EXPECT_FALSE(LoadText(r, MakeAiffBytes(1, 12000, {1, 2})));
    EXPECT_EQ(r.LastMessage(), "ERROR: this AIFF file has an unsupported sample rate");

    std::string shortSound = MakeAiffBytes(1, 48000, {1, 2, 3, 4});
    // Removes one 16-bit sample while the chunk sizes still count it.
    shortSound.resize(shortSound.size() - 2);
    EXPECT_FALSE(LoadText(r, shortSound));
    EXPECT_EQ(r.LastMessage(), "ERROR: the metadatafor this file doesn't seem right");

    // The common chunk last in the file and cut inside its fields.
    const std::string whole = MakeAiffBytes(1, 48000, {});
    // The common chunk fills bytes 12 to 37. Its first 14 bytes are the 8-byte chunk header, the
    // channel count and the frame count, so the file ends before the sample size and rate.
    const std::string cutCommon = whole.substr(0, 12) + whole.substr(38) + whole.substr(12, 14);
    EXPECT_FALSE(LoadText(r, cutCommon));
    EXPECT_EQ(r.LastMessage(), "ERROR: the metadatafor this file doesn't seem right");
}

TEST(AudioFileReader, LoadsFromRegularFilesOnly) {
    TempDir dir;
    dir.Write("a.wav", MakeWavBytes(1, 32000, 16, {5, 6, 7}));
    AudioFileReader r = Reader();
    ASSERT_TRUE(r.Load(dir.File("a.wav").c_str()));
    EXPECT_EQ(r.SamplesPerChannel(), 3);
    EXPECT_FALSE(r.Load(dir.Path().c_str()));
    // A search from position 0 that must match at 0 is a prefix test; what follows the newline is
    // left open.
    EXPECT_EQ(r.LastMessage().rfind("ERROR: File doesn't exist or otherwise can't load file\n", 0), 0u);
}
