// Image conversion: dispatch and its messages, the stripe split, and the
// packed and three-plane YCbCr routines on small pictures.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/video_frame.h"
#include "encoder/video/image_converter.h"
#include "tests/support/owned_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_task_pool.h"

using namespace fourcc;

namespace {

using Picture = qvtest::OwnedFrame;

using qvtest::PictureFormat;

// The picture has a valid size and only its fourcc is zero, so the refusal comes from the empty
// code and not from the dimensions.
TEST(ImageConverter, NullFormatIsRefusedWithBothMessages) {
    ImageConverter converter;
    Picture input;
    input.format = PictureFormat(16, 16, 1);
    input.fourcc = 0;
    VideoFrame frame;
    LogCapture log;
    EXPECT_FALSE(converter.ConvertFrame(&frame, &input, nullptr));
    // Find returns a position, negative when the text is absent. The ASSERT has to come first:
    // with a missing first message (-1), a second message at position 0 would still pass the order
    // check below.
    const int empty = log.Find("VIDEO_EMPTY format!");
    ASSERT_GE(empty, 0);
    EXPECT_GT(log.Find("UNSUPPORTED input Fmt"), empty);
    EXPECT_FALSE(converter.ConvertFrame(&frame, nullptr, nullptr));
    EXPECT_TRUE(log.Contains("MISSED Input frame"));
    EXPECT_FALSE(converter.LoadLutFile("/nonexistent.cube"));  // no look-up engine yet
}

// Checks how many stripes a picture is cut into for a given thread count, height and view count.
// The checks share one converter and run from default settings to changed ones, so their order
// matters.
TEST(ImageConverter, StripePlans) {
    ImageConverter converter;
    // In each case tasks times rows equals the height, for example 8 * 540 = 4320, so the stripes
    // cover the picture with no rows left over. The two-view case gets 8 stripes from 12 threads.
    struct Case {
        unsigned threads;
        uint32_t height;
        bool twoViews;
        int tasks, rows;
    } cases[] = {
        {4, 1080, false, 4, 270}, {32, 2160, false, 8, 270}, {32, 4320, false, 16, 270},
        {12, 4320, true, 8, 540}, {1, 1080, false, 1, 1080}, {8, 576, false, 2, 288},
    };
    for (const Case& c : cases) {
        // Multiplying before dividing keeps the 16:9 width exact in integers: 1080 * 16 / 9 = 1920
        // and 576 * 16 / 9 = 1024.
        const StripePlan plan = converter.PlanStripes(c.threads, PictureFormat(c.height * 16 / 9, c.height, 1), int(c.height),
                                                      c.twoViews);
        EXPECT_EQ(plan.tasks, c.tasks) << c.threads << " " << c.height;
        EXPECT_EQ(plan.rows, c.rows) << c.threads << " " << c.height;
    }
    // One cap for both: callers that build their own tasks get every thread
    // for the tallest pictures, ConvertFrame at most 16 stripes.
    EXPECT_EQ(converter.StripeCap(32, PictureFormat(7680, 4320, 1)), 32);
    EXPECT_EQ(converter.PlanStripes(32, PictureFormat(7680, 4320, 1), 4320, false).tasks, 16);
    EXPECT_EQ(converter.StripeCap(1, PictureFormat(7680, 4320, 1)), 1);
    // The HD down-conversion keeps to 4 stripes, 2 for the row-skipping codes.
    converter.Downconvert = true;
    // The height passed is that of the 576-row output, while the format describes the 1080-row
    // source.
    EXPECT_EQ(converter.PlanStripes(16, PictureFormat(1920, 1080, 1), 576, false).tasks, 4);
    // Downconvert is still set here, so the sub-resolution code lowers the limit from 4 stripes to
    // 2 on top of it.
    converter.SetSubRes(4);
    EXPECT_EQ(converter.PlanStripes(16, PictureFormat(1920, 1080, 1), 576, false).tasks, 2);
}

// Both rows carry the same luma, 1 to 4, but the chroma of row 1 is one higher than that of row 0.
// Expecting 10 and 30 therefore rules out the lower row, which would give 11 and 31.
TEST(ImageConverter, PackedRowsTo420TakeChromaFromTheUpperRow) {
    ImageConverter converter;
    Picture input, output;
    ASSERT_TRUE(input.AllocPacked(PictureFormat(4, 2, 1), UYVY));
    for (int r = 0; r < 2; ++r) {
        uint8_t* p = input.Plane0Line(r);
        // UYVY puts chroma in the even bytes and luma in the odd ones: 10 and 30 are U, 20 and 40
        // are V, and 1 to 4 are the four luma samples.
        const uint8_t row[8] = {uint8_t(10 + r), 1, uint8_t(20 + r), 2, uint8_t(30 + r), 3, uint8_t(40 + r), 4};
        std::copy(row, row + 8, p);
    }
    ASSERT_TRUE(output.AllocPlanar(PictureFormat(4, 2, 0), true));
    EXPECT_TRUE(converter.ConvertRows(&output, 0, 2, &input));
    const PlaneSet& o = output.planes;
    EXPECT_EQ(std::vector<uint8_t>(o.plane0, o.plane0 + 4), std::vector<uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(o.plane1, o.plane1 + 2), std::vector<uint8_t>({10, 30}));
    EXPECT_EQ(std::vector<uint8_t>(o.plane2, o.plane2 + 2), std::vector<uint8_t>({20, 40}));
}

// The third argument of PictureFormat sets the chroma sampling: 0 for 4:2:0, 1 for 4:2:2 and 2 for
// 4:4:4. Going from 0 to 1 would need chroma rows the input lacks, and that is reported in the
// log.
TEST(ImageConverter, PlanarSamplingRules) {
    ImageConverter converter;
    Picture i420, i444, out422;
    ASSERT_TRUE(i420.AllocPlanar(PictureFormat(8, 2, 0), true));
    i420.fourcc = I420;
    ASSERT_TRUE(out422.AllocPlanar(PictureFormat(8, 2, 1), true));
    LogCapture log;
    converter.ConvertRows(&out422, 0, 2, &i420);
    EXPECT_TRUE(log.Contains("ConvertBufferPlanar Bad conversion, out sampling > inp"));

    // 4:4:4 to 4:2:2 of equal width: every second chroma sample.
    if (!Kernel(convert::Down2To1Pick8)) GTEST_SKIP() << "no 2:1 decimation kernel installed";
    // Reached only with the decimation kernel installed. The refusal above needs no kernel, so it
    // is checked even when the rest is skipped.
    ASSERT_TRUE(i444.AllocPlanar(PictureFormat(8, 2, 2), true));
    i444.fourcc = I444;
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 8; ++x) {
            // Luma depends on the row and chroma does not, so the last luma sample of row 1 must
            // be 7 + 10 = 17, while its chroma is 100 plus the even columns.
            i444.planes.plane0[r * i444.planes.pitch + x] = uint8_t(x + 10 * r);
            i444.planes.plane1[r * i444.planes.chromaPitch + x] = uint8_t(100 + x);
        }
    converter.ConvertRows(&out422, 0, 2, &i444);
    const PlaneSet& o = out422.planes;
    EXPECT_EQ(o.plane0[o.pitch + 7], 17);
    EXPECT_EQ(std::vector<uint8_t>(o.plane1 + o.chromaPitch, o.plane1 + o.chromaPitch + 4),
              std::vector<uint8_t>({100, 102, 104, 106}));
}

// Stripes on the task pool: the output's scan flag follows the input once
// every stripe is done, and no stripe writes the format the others read
// (ThreadSanitizer sees the stripes of the threaded run).
TEST(ImageConverter, StripesOnThePoolGiveTheOutputTheInputsScan) {
    qvtest::ScopedTaskPool pool(4);
    ImageConverter converter;
    // The pool and the converter are kept between rounds, so going from 1 to 0 and back to 1 would
    // reveal a scan flag left over from an earlier picture.
    for (const uint8_t interlaced : {1, 0, 1}) {
        SCOPED_TRACE(int(interlaced));
        VideoFormat f = PictureFormat(640, 720, 1);
        f.interlaced = interlaced;
        Picture input;
        ASSERT_TRUE(input.AllocPlanar(f, true));
        // Marks the very last sample of the picture. It lies in the last stripe, so finding 77 in
        // the output shows that this stripe had finished when ConvertFrame returned.
        input.planes.plane0[719 * input.planes.pitch + 639] = 77;
        VideoFrame output;
        ASSERT_TRUE(output.frameViews[0].buffer.AllocPlanar(PictureFormat(640, 720, 1), true));
        // Starts the output with the opposite flag, so the test cannot pass unless the conversion
        // writes it.
        output.frameViews[0].buffer.format.interlaced = !interlaced;
        // With a single stripe the test would pass without running anything in parallel, so more
        // than one is required first.
        ASSERT_GT(converter.PlanStripes(SmpNormalThreadCount(), f, 720, false).tasks, 1);
        ASSERT_TRUE(converter.ConvertFrame(&output, &input, nullptr));
        const FrameBuffer& o = output.frameViews[0].buffer;
        EXPECT_EQ(o.format.interlaced, interlaced);
        EXPECT_EQ(o.planes.plane0[719 * o.planes.pitch + 639], 77);
    }
}

}  // namespace
