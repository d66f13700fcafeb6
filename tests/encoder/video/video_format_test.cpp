/*
 * Fixes the texts, validators and wire bytes that a video format description produces. A small
 * builder sets the fields that vary between cases and leaves the others at their defaults, and the
 * results are compared as whole strings, so spacing and separators count as well. Several text
 * functions return a pointer to a shared buffer that a later call overwrites, while the print
 * functions write to a buffer of the caller and return the length. The last test compares the
 * packed form of two formats byte by byte.
 */
#include "encoder/video/video_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The rate is in thousandths of a frame per second: 25000 is 25 fps and 29970 is 29.97.
VideoFormat Format(uint32_t w, uint32_t h, int rate, bool interlaced, int views = 0, uint32_t mode = 0) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.rate = rate;
    f.interlaced = interlaced;
    f.views = views;
    f.mode = mode;
    return f;
}

TEST(VideoFormat, ShortNames) {
    // Interlaced rates are shown as fields, so 25000 reads "1080i50", except 24000, which reads
    // "psf24". Interlaced SD gets its PAL or NTSC name without a rate. The views field counts the
    // extra views: 1 gives "-3D" and 3 gives "-X4". A rate of 0 prints as "XX".
    struct Case {
        VideoFormat f;
        const char* name;
    } cases[] = {
        {Format(0, 1080, 25000, false), "Undefined"},
        {Format(1920, 0, 25000, false), "Undefined"},
        {Format(720, 483, 29970, true), "NTSC-480i"},
        {Format(720, 486, 29970, false), "480p29.97"},
        {Format(720, 486, 30000, false), "480p30"},
        {Format(720, 576, 25000, true), "PAL-576i"},
        {Format(720, 576, 25000, true, 1), "PAL-576i-3D"},
        {Format(720, 576, 25000, true, 0, 1), "PAL-576i RGB"},
        {Format(720, 576, 50000, false), "576p50"},
        {Format(1920, 1080, 24000, true), "1080psf24"},
        {Format(1920, 1080, 25000, true), "1080i50"},
        {Format(1920, 1080, 29970, true), "1080i59.94"},
        {Format(1920, 1080, 25000, false), "1080p25"},
        {Format(2048, 1080, 24000, false), "2Kp24"},
        {Format(1280, 720, 59940, false), "720p59.94"},
        {Format(1280, 720, 50000, false, 1, 1), "720p50-3D RGB"},
        {Format(3840, 2160, 50000, false), "4KUHD50"},
        {Format(3840, 2160, 59940, false), "4KUHD59.94"},
        {Format(4096, 2160, 50000, false), "4KDCI50"},
        {Format(8192, 4320, 24000, false), "8KDCI24"},
        {Format(7680, 4320, 25000, true), "8KUHDi50"},
        {Format(3000, 2000, 30000, false), "3000x2000p30"},
        {Format(1920, 1080, 0, false), "1080pXX"},
        {Format(1920, 1080, 23976, false, 3), "1080p23.98-X4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(VideoFormatName(c.f)), c.name) << c.name;
        char buffer[64];
        EXPECT_EQ(c.f.PrintName(buffer, sizeof buffer), static_cast<int>(std::string(c.name).size()));
        EXPECT_STREQ(buffer, c.name);
    }
}

TEST(VideoFormat, FullBriefAndFieldsTexts) {
    VideoFormat hd = Format(1920, 1080, 25000, true);
    hd.sampling = 1;
    hd.bits = 10;
    hd.space = 1;
    hd.range = 1;
    hd.otf = 0;
    EXPECT_STREQ(VideoFormatFullText(hd), "1920x1080i50 4:2:2 YCC Rec.709 10b NARR SDR");
    VideoFormat stereo = Format(1920, 1080, 25000, false, 1);
    stereo.space = 1;
    stereo.range = 1;
    EXPECT_STREQ(VideoFormatFullText(stereo), "1920x1080p25-3D 4:2:0 YCC Rec.709 8b NARR SDR");
    // The brief text leaves out colour space and range, and puts the view count last instead of
    // next to the rate.
    EXPECT_STREQ(VideoFormatBriefText(stereo), "1920x1080p25 4:2:0 YCC 8b SDR 3D");
    VideoFormat uhd = Format(3840, 2160, 50000, false);
    uhd.sampling = 1;
    uhd.bits = 10;
    uhd.otf = 3;
    EXPECT_STREQ(VideoFormatBriefText(uhd), "3840x2160p50 4:2:2 YCC 10b HLG");
    // The full text always shows the scan, also for 4K.
    EXPECT_STREQ(VideoFormatFullText(uhd), "3840x2160p50 4:2:2 YCC Unknown 10b FULL HLG");
    VideoFormat many = Format(1920, 1080, 0, false, 3);
    EXPECT_STREQ(VideoFormatFullText(many), "1920x1080pXX-X4 4:2:0 YCC Unknown 8b FULL SDR");
    EXPECT_STREQ(VideoFormatBriefText(many), "1920x1080pXX 4:2:0 YCC 8b SDR X4");
    EXPECT_STREQ(VideoFormatFullText(Format(0, 0, 0, false)), "Undefined");
    EXPECT_STREQ(VideoFormatBriefText(Format(1920, 0, 0, false)), "Undefined");
    char buffer[128];
    PrintVideoFormatFields(buffer, sizeof buffer, hd, "&");
    EXPECT_STREQ(buffer, "1920x1080i50&4:2:2&YCC&Rec.709&10b&NARR&SDR");
    // The field list has no "Undefined" shortcut: an empty format still prints each field, so the
    // number of separators stays the same.
    PrintVideoFormatFields(buffer, sizeof buffer, Format(0, 0, 0, false), ",");
    EXPECT_STREQ(buffer, "0x0pXX,4:2:0,YCC,Unknown,8b,FULL,SDR");
    // A short buffer keeps whole pieces and stays terminated.
    char small[13];
    const int n = PrintVideoFormatFull(small, sizeof small, hd);
    EXPECT_EQ(n, static_cast<int>(std::string(small).size()));
    EXPECT_STREQ(small, "1920x1080i50");
    // Even "1080" needs 5 bytes with its terminator, so nothing fits and the result is an empty
    // string.
    char tiny[4];
    PrintVideoFormatName(tiny, sizeof tiny, hd);
    EXPECT_STREQ(tiny, "");
}

TEST(VideoFormat, PerThreadBuffers) {
    const char* first = VideoFormatFullText(Format(1280, 720, 50000, false));
    const char* second = VideoFormatFullText(Format(1920, 1080, 25000, false));
    // The second call has overwritten the text behind the first pointer. A caller that needs both
    // texts must copy the first before asking for the next.
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(first).substr(0, 9), "1920x1080");
    EXPECT_EQ(VideoFormatName(Format(1, 1, 0, false)), first);  // shared with the other texts
    EXPECT_STREQ(VideoSizeText(Format(1920, 1080, 0, false)), "1920x1080");
    EXPECT_STREQ(VideoRatioText(Format(16, 9, 0, false)), "16:9");
    // Size and ratio texts live in different buffers, so both can be used in one expression.
    EXPECT_NE(VideoSizeText(Format(1, 1, 0, false)), VideoRatioText(Format(1, 1, 0, false)));
}

TEST(VideoFormat, NamesOfEnumerationsAndOutOfRange) {
    // Each name table has its own fallback for values out of range, and the one for ranges ends in
    // a space.
    EXPECT_STREQ(VideoRangeName(2), "N/A ");
    EXPECT_STREQ(VideoRangeName(-1), "N/A ");
    EXPECT_STREQ(VideoOtfName(-1), "UNKN");
    EXPECT_STREQ(VideoOtfName(6), "2.6");
    EXPECT_STREQ(VideoSamplingName(3), "UNKNOWN");
    EXPECT_STREQ(VideoModeName(2), "N/A");
    EXPECT_STREQ(VideoSpaceName(9), "Dolby IPT");
    EXPECT_STREQ(VideoSpaceName(10), "N/A");
    EXPECT_STREQ(NativeColorSpaceName(11), "Rec.2020 HGL");
    EXPECT_STREQ(NativeColorSpaceName(17), "UNDEFINED");
    EXPECT_STREQ(ResolutionName(ResolutionIndex(2048, 1080)), "DCI2K");
    // 720x487 still counts as SD although the usual heights are 486 and 576, while one extra row
    // on 1920x1080 already falls outside the known sizes.
    EXPECT_STREQ(ResolutionName(ResolutionIndex(720, 487)), "SD");
    EXPECT_STREQ(ResolutionName(ResolutionIndex(1920, 1081)), "TV-N/A");
    EXPECT_STREQ(ResolutionName(-1), "TV-N/A");
}

TEST(VideoFormat, ValidatorsAndComparisons) {
    // Invalid input becomes 0 in the unsigned columns but -1 for range and transfer function,
    // where 0 is a real value (FULL and SDR). The basic space check keeps 0 to 3 and turns the
    // higher codes tried here into 0. The mapped column renumbers: 4 becomes 5 and 5 becomes 6.
    struct Case {
        int32_t in;
        uint32_t sampling, mode, space, basic;
        int32_t range, otf;
        uint32_t mapped;
    } cases[] = {
        {-1, 0, 0, 0, 0, -1, -1, 0}, {0, 0, 0, 0, 0, 0, 0, 0},  {1, 1, 1, 1, 1, 1, 1, 1},
        {2, 2, 0, 2, 2, -1, 2, 2},   {3, 0, 0, 3, 3, -1, 3, 3}, {4, 0, 0, 4, 0, -1, 4, 5},
        {5, 0, 0, 5, 0, -1, 5, 6},   {7, 0, 0, 7, 0, -1, -1, 0}, {10, 0, 0, 0, 0, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ValidVideoSampling(c.in), c.sampling);
        EXPECT_EQ(ValidVideoMode(c.in), c.mode);
        EXPECT_EQ(ValidVideoSpace(c.in), c.space);
        EXPECT_EQ(ValidBasicVideoSpace(c.in), c.basic);
        EXPECT_EQ(ValidVideoRange(c.in), c.range);
        EXPECT_EQ(ValidVideoOtf(c.in), c.otf);
        EXPECT_EQ(MapVideoSpaceCode(c.in), c.mapped);
    }
    VideoFormat a = Format(1920, 1080, 25000, false), b = a;
    // Alpha does not take part in the comparison, while range does.
    b.alpha = 1;
    EXPECT_TRUE(VideoFormatEqual(a, b));
    b.range = 1;
    EXPECT_FALSE(VideoFormatEqual(a, b));
    const VideoFormat small = Format(1280, 720, 50000, false);
    // Same kind ignores size and rate: 720p50 and 1080p25 match because their remaining fields are
    // equal.
    EXPECT_TRUE(VideoFormatSameKind(small, a));
    EXPECT_FALSE(VideoFormatEqual(small, a));
    VideoFormat reset;
    reset.width = 5;
    reset.Reset();
    EXPECT_EQ(reset.bits, 8u);
    EXPECT_EQ(reset.width, 0u);
}

}  // namespace

TEST(VideoFormatWire, PackPairWritesStreamThenNativeRecord) {
    VideoFormat stream;
    stream.width = 1920;
    stream.height = 1080;
    stream.rate = 25000;
    stream.bits = 10;
    stream.interlaced = 1;
    stream.views = 1;
    stream.sampling = 1;
    stream.range = -1;  // unknown: all three range bits set
    stream.space = 0x25;
    stream.otf = 3;
    VideoFormat native;  // undefined: sizes wrap to 0xFFFF, depth 8
    native.views = 2;
    native.alpha = 1;  // not carried
    uint8_t out[24];
    // The filler makes a write past the 20 bytes visible at out[20].
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(VideoFormat::PackPair(stream, native, out), 20);
    // Each record is 10 bytes, low byte first. Sizes are stored less one: 1920 becomes 0x077F. The
    // 32-bit word 0xC79061A8 has the rate 25000 (0x61A8) at the bottom and the depth less one, 9,
    // from bit 20. The last field, 0x2835, splits space 0x25: its low digit 5 is in bits 0 to 3
    // and the 2 starts at bit 12, with transfer function 3 from bit 4. In the native record, views
    // 2 shows up as bit 9 of the last field.
    const uint8_t expected[20] = {0x7F, 0x07, 0x37, 0x04, 0xA8, 0x61, 0x90, 0xC7, 0x35, 0x28,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x70, 0x00, 0x00, 0x02};
    EXPECT_EQ(0, std::memcmp(out, expected, 20));
    EXPECT_EQ(out[20], 0xEE);
    // Range -1: bits 30 and 31 of the word, and bit 11 of the last field.
    EXPECT_EQ(out[7] >> 6, 3);
    EXPECT_EQ((out[9] >> 3) & 1, 1);
}
