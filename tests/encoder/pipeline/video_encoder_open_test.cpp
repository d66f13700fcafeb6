/*
 * Opens the driver with many sizes, rates, view counts and bad formats, and checks the slice
 * layout or the refusal code that results. The target rate is set before each open that depends on
 * it, because the slice count is derived from it. One encoder is opened again and again within a
 * test with no close between, so each open must replace the layout left by the last. The closing
 * tests check the codec's fixed figures and the arithmetic of the CPU shares.
 */
#include <gtest/gtest.h>

#include "tests/encoder/pipeline/driver_fixture.h"

namespace drivertest {
namespace {

using OpenTest = DriverTest;

TEST_F(OpenTest, SliceLayoutFollowsSizeAndRate) {
    struct Case {
        uint32_t w, h;
        int kbps, slices;
    } cases[] = {{720, 576, 10000, 1}, {960, 540, 10000, 2}, {1920, 1080, 10000, 4},
                 {3840, 2160, 10000, 8}, {1920, 1080, 61000, 8}};
    for (const Case& c : cases) {
        SetTargetBitrateInEffect(c.kbps);
        // This format is shared state outside the encoder. It follows each case and is reset at
        // the end so that it does not outlast the test.
        CaptureFormat() = Format(c.w, c.h);
        ASSERT_EQ(venc().Open(Format(c.w, c.h), 8, 0), 0) << c.w << "x" << c.h;
        EXPECT_EQ(venc().NumSlices(), c.slices) << c.w << "x" << c.h << " at " << c.kbps;
    }
    // 1920x1080 has 4 slices at 10000 kbit/s and 8 at 61000, the step this line reports.
    EXPECT_TRUE(log_.Contains("Increase count of slices for better bitrate 4 -> 8"));
    CaptureFormat().Reset();
}

TEST_F(OpenTest, SlicesCoverTheViewInOrder) {
    ASSERT_EQ(venc().Open(Format(1920, 1080), 8, 0), 0);
    int line = 0;
    for (int i = 0; i < venc().NumSlices(); ++i) {
        const qvcodec::SliceCore* c = venc().Slice(i)->codec;
        EXPECT_EQ(c->sliceIndex, i);
        EXPECT_EQ(c->firstLine, line);
        EXPECT_EQ(c->width, 1920);
        line += c->height;
    }
    // Slice heights are aligned, so their sum may pass the picture: four slices of 272 lines make
    // 1088, while the coded height stays 1080.
    EXPECT_GE(line, 1080);
    EXPECT_EQ(venc().CodedHeight(), 1080);
}

// A view count that is no power of two: the slice count (a power of two)
// is cut to whole sets of slices per view, so every slice the driver runs
// is laid out in a view. The slices past the last whole set ran without
// being set up (no block records for their chroma planes).
TEST_F(OpenTest, EverySliceRunIsLaidOutInAView) {
    // The views field counts those beyond the first, so 2 means three views. Eight slices over
    // three views give two whole sets, hence 6, and four give one set, hence 3. The rate is in
    // thousandths of a picture per second.
    struct Case {
        int views, rate, slices;
    } cases[] = {{2, 32, 6}, {2, 25000, 3}, {5, 25000, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.views + 1);
        SetTargetBitrateInEffect(3000);
        const VideoFormat f = Format(720, 576, 1, c.rate, c.views);
        ASSERT_EQ(venc().Open(f, 8, 0), 0);
        EXPECT_EQ(venc().NumSlices(), c.slices);
        for (int i = 0; i < venc().NumSlices(); ++i) {
            const qvcodec::SliceCore* s = venc().Slice(i)->codec;
            // With 6 slices over three views each view has two, so slices 0 to 5 belong to views
            // 0, 0, 1, 1, 2, 2.
            EXPECT_EQ(s->viewIndex, i / (c.slices / (c.views + 1))) << i;
            EXPECT_EQ(s->width, 720) << i;
        }
        // Six views are more than a frame holds: coded only as fields.
        if (c.views + 1 > VideoFrame::kMaxViews) continue;
        VideoFrame frame;
        ASSERT_TRUE(frame.Alloc(f, fourcc::PLAN, false));
        for (int v = 0; v <= c.views; ++v) qvtest::CopyRawToFrame(TestPicture(f, v), &frame, v);
        // The frame is filled view by view here, not by FillPicture, so it has to be marked ready
        // by hand.
        frame.state = kFrameReady;
        EXPECT_GT(Picture(&frame, 1000), 0);
    }
}

TEST_F(OpenTest, HigherBitDepthIsCodedAtEightBits) {
    ASSERT_EQ(venc().Open(Format(1280, 720), 10, 0), 0);
    EXPECT_TRUE(log_.Contains("requested 10bit precision unsupported by QvelCodecLib, 8bit selected"));
}

// Formats may come from another process: every bad one gets its code.
TEST_F(OpenTest, BadFormatsAreRefusedWithTheirCodes) {
    // Code 2 stands for too many slices or planes, 3 for the sampling and 5 for a zero size or a
    // rate that is not positive. Seven extra views make eight, and two slices for each make the 16
    // in the first line. A sampling of 0xFFFFFFFF would be -1 in a signed comparison and slip
    // under an upper limit.
    struct Case {
        VideoFormat f;
        int code;
        const char* line;
    } cases[] = {
        {Format(1920, 1080, 0, 25000, 7), 2, "Required number of slices (16) more than QVEL limit (8)"},
        {Format(720, 576, 0, 25000, 8), 2, "Required Stereo planes (9) more than QVEL limit (8)"},
        {Format(0, 1080), 5, "exceeds built-in limit"},
        {Format(65535, 1080), 2, "Required number of slices"},
        {Format(65535, 65535), 2, "Required number of slices"},
        {Format(1920, 0), 5, "exceeds built-in limit"},
        {Format(1920, 1080, 0, 0), 5, "gives no pictures per second"},
        {Format(1920, 1080, 0, -25000), 5, "gives no pictures per second"},
        {Format(1920, 1080, 3), 3, "Required Color Sampling"},
        {Format(1920, 1080, 0xFFFFFFFFu), 3, "Required Color Sampling"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since several share the same text and an earlier line would hide
        // a missing one.
        log_.Clear();
        EXPECT_EQ(venc().Open(c.f, 8, 0), c.code) << c.line;
        EXPECT_EQ(venc().NumSlices(), 0);
        EXPECT_TRUE(log_.Contains(c.line)) << c.line;
    }
    // Still usable afterwards.
    EXPECT_EQ(venc().Open(Format(720, 576), 8, 0), 0);
}

TEST_F(OpenTest, CodecGenerationThree) {
    EXPECT_EQ(CodecVersionNumber(3), 3205);
    EXPECT_EQ(CodecVersionNumber(5), 3205);
    EXPECT_EQ(CodecVersionNumber(0), 3205);
    EXPECT_EQ(CodecGeneration(), 3);
    EXPECT_EQ(CodecMaxBits(), 8);
    EXPECT_EQ(CodecMaxSampling(), 2);
    EXPECT_EQ(CodecMaxPackets(), 255);
    EXPECT_EQ(CodecAlignWidth(1920), 1920);
    // 270 is 14 more than a multiple of 16, so it cannot come back unchanged.
    EXPECT_EQ(CodecAlignHeight(270) % 16, 0);
}

TEST(CpuShare, Table) {
    EXPECT_EQ(CpuSliceShare(16, 2), 4);
    EXPECT_EQ(CpuSliceShare(8, 4), 2);
    // The share does not simply grow with the first argument: 7 gives 4 here where 8 gives 2.
    EXPECT_EQ(CpuSliceShare(7, 4), 1 + 3);
    EXPECT_EQ(CpuSliceShare(8, 8), 4 / 4 + 0);
    // A zero second argument must still yield a share, so it cannot be used as a divisor
    // unchecked.
    EXPECT_EQ(CpuSliceShare(5, 0), 4);
    EXPECT_EQ(CpuShareRemaining(16, 2), 8);
    EXPECT_DOUBLE_EQ(FrameRateFromMilli(25000), 25);
    EXPECT_NEAR(FrameRateFromMilli(29970), 29.97, 0.001);
}

}  // namespace
}  // namespace drivertest
