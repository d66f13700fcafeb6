/*
 * Checks how a picture path and an index become planes in a FrameBuffer, or a result code for the
 * refusal. Small helpers build BMP and PNG files in memory, so a test knows the pixel values and
 * can patch header bytes or cut a file short. Some bytes go through LoadImageFile by way of a
 * folder, which exercises the path and extension rules; others go straight to a decoder. The tests
 * that load a picture reuse one FrameBuffer for several loads and free its planes at the end.
 */
#include "encoder/output/overlay_loader.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "encoder/video/frame_buffer.h"
#include "platform/fs.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clip.h"

namespace {

// Stores v lowest byte first, the order BMP headers use. It doesn't grow the string, so at + 4
// must lie within it.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// A bottom-up BMP whose pixel (x, y) of the picture is (blue x, green y, red 7).
std::string Bmp(int width, int height, int bits, uint32_t imageSizeField) {
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes, and (120 +
    // 31) / 32 * 4 gives 16.
    const int stride = (bits * width + 31) / 32 * 4;
    std::string s(54 + static_cast<size_t>(stride) * static_cast<size_t>(height), '\0');
    s[0] = 'B';
    s[1] = 'M';
    Put32(s, 10, 54);
    Put32(s, 14, 40);
    Put32(s, 18, static_cast<uint32_t>(width));
    Put32(s, 22, static_cast<uint32_t>(height));
    s[26] = 1;
    s[28] = static_cast<char>(bits);
    Put32(s, 34, imageSizeField);
    // At 16 bits the pixel area stays zero, because that file serves only to have its depth
    // refused.
    for (int r = 0; r < height && bits >= 24; ++r)
        for (int x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(r) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 3;
            s[at] = static_cast<char>(x);
            // File row 0 is the bottom of the picture: with height 3 it gets green 2, and file row
            // 2 gets green 0.
            s[at + 1] = static_cast<char>(height - 1 - r);
            s[at + 2] = 7;
        }
    return s;
}

// Makes an RGBA PNG where a colour sample is the pixel's index plus its channel number and alpha
// is 200, so swapped channels or shifted pixels show up as wrong values.
std::string Png(unsigned width, unsigned height) {
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i % 4 == 3 ? 200 : i / 4 + i % 4);
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&out, &size, rgba.data(), width, height), 0u);
    std::string s(reinterpret_cast<char*>(out), size);
    // lodepng hands over a malloc'd buffer, so it is released with free once its bytes are copied
    // into the string.
    std::free(out);
    return s;
}

}  // namespace

// The files hold four dots and no picture, so the codes come from the path alone. Extensions are
// case sensitive: x.tiff is known but unsupported, while x.TIFF is unknown. A missing a.b reports
// not readable, so the file is opened before its type is judged. With index 1 a path without
// usable digits is refused as such even though no such file exists; a run of 22 digits counts as
// unusable, while the next test accepts 20.
TEST(OverlayLoader, PathAndExtensionRules) {
    TempDir dir;
    dir.Write("x.TIFF", "....");
    dir.Write("x.tiff", "....");
    dir.Write("x.gif", "....");
    dir.Write("nodot", "....");
    FrameBuffer p;
    struct Case {
        std::string path;
        int index;
        int code;
    } cases[] = {
        {dir.File("missing.png"), 0, kOverlayNotReadable},
        {"a.b", 0, kOverlayNotReadable},
        {dir.File("x.TIFF"), 0, kOverlayUnknownType},
        {dir.File("x.tiff"), 0, kOverlayUnsupported},
        {dir.File("x.gif"), 0, kOverlayUnknownType},
        {dir.File("nodot"), 0, kOverlayNoDot},
        {"/nodigits/x.png", 1, kOverlayNoDigits},
        {"/a1234567890123456789012/x.png", 1, kOverlayNoDigits},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadImageFile(c.path.c_str(), p, c.index), c.code) << c.path;
    EXPECT_EQ(LoadImageFile(nullptr, p, 0), kOverlayNoPath);
}

// The index is added to the first run of digits in the whole path, folders included, and the run
// keeps its length: 0007 + 5 gives 0012, and 9999 + 1 wraps to 0000.
TEST(OverlayLoader, NumberedNamesStepTheFirstDigitRun) {
    struct Case {
        const char* path;
        int index;
        const char* name;
    } cases[] = {
        {"clip0007.png", 5, "clip0012.png"},
        {"clip9999.png", 1, "clip0000.png"},
        {"/shots2/a001.bmp", 1, "/shots3/a001.bmp"},
        {"x99999999999999999999.png", 1, "x00000000000000000000.png"},  // 20 digits add without overflow
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(NumberedImageName(c.path, c.index, out)) << c.path;
        EXPECT_EQ(out, c.name);
    }
    // A relative folder without digits, so that the file name's run counts
    // (a temporary folder's own name may hold digits).
    const std::string folder = "overlay_numbered_files";
    plat::MakeDirectory(folder.c_str());
    std::ofstream(folder + "/clip0012.png", std::ios::binary) << Png(4, 2);
    // The file actually named in the call has no valid picture, so the load below succeeds only if
    // the index really moves on to clip0012.png.
    std::ofstream(folder + "/clip0007.png", std::ios::binary) << "not loaded";
    FrameBuffer p;
    const std::string first = folder + "/clip0007.png";
    EXPECT_EQ(LoadImageFile(first.c_str(), p, 5), kOverlayLoaded);
    EXPECT_EQ(p.format.width, 4u);
    // Index 6 asks for clip0013.png, which was never written.
    EXPECT_EQ(LoadImageFile(first.c_str(), p, 6), kOverlayNotReadable);
    plat::RemoveFile((folder + "/clip0012.png").c_str());
    plat::RemoveFile(first.c_str());
    // rmdir removes only an empty folder, so both files have to go first.
    rmdir(folder.c_str());
    p.planes.Free();
}

TEST(OverlayLoader, BmpRowsAndRefusals) {
    TempDir dir;
    FrameBuffer p;
    // Image size 0 is common and not trusted; rows go bottom-up.
    dir.Write("a.bmp", Bmp(5, 3, 24, 0));
    // The picture is 5 pixels wide so that its rows carry a padding byte; a reader that ignored
    // the padding would shift the later rows.
    ASSERT_EQ(LoadImageFile(dir.File("a.bmp").c_str(), p, 0), kOverlayLoaded);
    EXPECT_EQ(p.format.width, 5u);
    EXPECT_EQ(p.format.mode, 1u);
    EXPECT_EQ(p.format.space, 1u);
    // Sampling 2 means the second and third planes are as large as the first, so all three can be
    // read at the same x and y.
    EXPECT_EQ(p.format.sampling, 2u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            EXPECT_EQ(p.Plane1Line(y)[x], x);  // blue
            EXPECT_EQ(p.Plane0Line(y)[x], y);  // green
            EXPECT_EQ(p.Plane2Line(y)[x], 7);  // red
        }
    dir.Write("b32.bmp", Bmp(4, 2, 32, 0));
    EXPECT_EQ(LoadImageFile(dir.File("b32.bmp").c_str(), p, 0), kOverlayLoaded);

    // Four refusals: pixel data one byte short, a width of 9000 with data for one pixel, 16 bits
    // per pixel, and a file shorter than the 54 header bytes.
    std::string cut = Bmp(5, 3, 24, 60);
    cut.resize(cut.size() - 1);
    std::string wide = Bmp(1, 1, 24, 0);
    Put32(wide, 18, 9000);
    std::string low = Bmp(4, 2, 16, 0);
    for (const std::string& bytes : {cut, wide, low, std::string("BM short")})
        EXPECT_EQ(DecodeBmpBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), p, "t.bmp"),
                  kOverlayBadPicture);
    p.planes.Free();
}

TEST(OverlayLoader, PngSplitsIntoPlanesAndRefusesHugeOrBroken) {
    TempDir dir;
    dir.Write("a.png", Png(3, 2));
    FrameBuffer p;
    ASSERT_EQ(LoadImageFile(dir.File("a.png").c_str(), p, 0), kOverlayLoaded);
    EXPECT_EQ(p.format.alpha, 1);
    EXPECT_EQ(p.format.space, 0u);
    // pixel 1: r = 1, g = 2, b = 3, a = 200
    EXPECT_EQ(p.Plane2Line(0)[1], 1);
    EXPECT_EQ(p.Plane0Line(0)[1], 2);
    EXPECT_EQ(p.Plane1Line(0)[1], 3);
    EXPECT_EQ(p.Plane3Line(0)[1], 200);

    std::string huge = Png(1, 1);
    // IHDR width at byte 16, its CRC follows the 13 data bytes.
    huge[16] = 0;
    huge[17] = 0;
    huge[18] = 0x20;
    huge[19] = 0x01;  // 8193
    // The checksum is renewed after the patch; otherwise the file would be refused for a bad CRC
    // and the width would go untested.
    lodepng_chunk_generate_crc(reinterpret_cast<unsigned char*>(&huge[8]));
    EXPECT_EQ(DecodePngBytes(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), p, "h.png"), kOverlayUnsupported);
    // The signature and IHDR take 33 bytes, so a cut at 40 leaves the size readable but ends seven
    // bytes into the next chunk.
    const std::string broken = Png(2, 2).substr(0, 40);
    EXPECT_EQ(DecodePngBytes(reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), p, "b.png"),
              kOverlayUnsupported);
    p.planes.Free();
}

TEST(OverlayLoader, YuvFramesHeaderAndRate) {
    TempDir dir;
    std::string clip = MakeYuvHeader(320, 240, 1, 2997);
    for (int f = 0; f < 4; ++f) {
        // Sampling 1 has half-width chroma at full height: 320 * 240 luma bytes plus two planes of
        // 160 * 240, together two bytes per pixel. Frame f is filled with 10 + f.
        std::string frame(320 * 240 * 2, static_cast<char>(10 + f));
        clip += frame;
    }
    dir.Write("c.yuv", clip);
    FrameBuffer p;
    // For a yuv file the index picks a frame inside the file instead of stepping the name. Frame 3
    // holds 13, and the last sample of plane 2 is checked too, so that the whole frame comes from
    // the right offset.
    ASSERT_EQ(LoadImageFile(dir.File("c.yuv").c_str(), p, 3), kOverlayLoaded);
    EXPECT_EQ(p.Plane0Line(100)[7], 13);
    EXPECT_EQ(p.Plane2Line(239)[159], 13);
    // The loaded rate is in thousandths of a frame per second: header value 2997 becomes 29970
    // here, and 25 becomes 25000 below.
    EXPECT_EQ(p.format.rate, 29970);
    EXPECT_EQ(p.format.sampling, 1u);
    EXPECT_EQ(p.format.mode, 0u);
    // The clip ends after frame 3, and an index past the end gives the same code as a null path.
    EXPECT_EQ(LoadImageFile(dir.File("c.yuv").c_str(), p, 4), kOverlayNoPath);

    struct Case {
        std::string header;
        int code;
    } cases[] = {{MakeYuvHeader(2000, 240, 0, 25), 1},
                 {MakeYuvHeader(0, 0, 0, 25), 2},
                 {MakeYuvHeader(320, 240, 2, 7000), 2},
                 {MakeYuvHeader(320, 240, 0, 25).substr(0, 6), 3}};
    for (const Case& c : cases)
        EXPECT_EQ(DecodeYuvBytes(reinterpret_cast<const uint8_t*>(c.header.data()), c.header.size(), 0, p), c.code);
    const std::string one = MakeYuvHeader(320, 240, 0, 25) + MakeBarsFrame(320, 240, 0, 0);
    ASSERT_EQ(DecodeYuvBytes(reinterpret_cast<const uint8_t*>(one.data()), one.size(), 0, p), kOverlayLoaded);
    EXPECT_EQ(p.format.rate, 25000);

    // A UHD 4:2:2 clip is outside what the header takes: the log says which
    // fields and what they may hold.
    LogCapture log;
    dir.Write("uhd.yuv", MakeYuvHeader(3840, 2160, 1, 25) + std::string(64, '\0'));
    EXPECT_EQ(LoadImageFile(dir.File("uhd.yuv").c_str(), p, 0), 2);
    EXPECT_TRUE(log.Contains("uhd.yuv: 3840x2160, sampling 1, rate 25 refused: the header takes 320..1920 x 240..1080"));
    p.planes.Free();
}
