// The preview module and its writers: the pictures right after start, the
// sizes per input, on-demand grabs, qualities, recent requests, close, the
// grab options, stacked views, colour models and depths, files and sends.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/core/command_line.h"
#include "encoder/output/grab_writer.h"
#include "encoder/output/jpeg_grab_writer.h"
#include "encoder/output/preview.h"
#include "encoder/video/video_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/owned_frame.h"
#include "tests/support/preview_probe.h"
#include "tests/support/scoped_profile.h"
#include "tests/support/scoped_task_pool.h"
#include "tests/support/temp_dir.h"

namespace {

struct Size {
    int width, height;
};

// An empty or broken JPEG gives -1 by -1, which can't match an expected size.
Size JpegSize(const std::vector<uint8_t>& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, space = 0;
    const int r = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &ht, &sub, &space);
    tjDestroy(h);
    return r == 0 ? Size{w, ht} : Size{-1, -1};
}

Size BmpSize(const std::vector<uint8_t>& bmp) {
    // The size fields lie inside the 54 header bytes, so a shorter buffer is turned away before
    // they are read.
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') return {-1, -1};
    return {static_cast<int>(ScopedPreview::Le32(bmp, 18)), static_cast<int>(ScopedPreview::Le32(bmp, 22))};
}

// views counts the views beyond the first: 0 is a single picture and 1 is a pair.
VideoFormat Format(uint32_t w, uint32_t h, uint32_t sampling = 0, uint32_t bits = 8, uint32_t mode = 0,
                   int views = 0) {
    VideoFormat f = qvtest::PictureFormat(w, h, sampling, bits, mode);
    f.views = views;
    return f;
}

// Writes every sample of a view's three planes from value(x, y, plane)
// (words above 8 bits).
template <class Value>
void FillPlanes(FrameBuffer& b, Value value) {
    const VideoFormat& f = b.format;
    const bool wide = f.bits > 8;
    // Sampling 2 has full-size chroma, 1 halves its width, and 0 halves width and height: a
    // 1920x1080 frame then has chroma planes of 960x540.
    const uint64_t cw = f.sampling == 2 ? f.width : f.width / 2;
    const uint64_t ch = f.sampling == 0 ? f.height / 2 : f.height;
    auto fill = [&](uint8_t* p, uint64_t pitch, uint64_t w, uint64_t rows, uint32_t plane) {
        for (uint64_t y = 0; y < rows; ++y)
            for (uint64_t x = 0; x < w; ++x) {
                const uint32_t v = value(x, y, plane);
                // Pitches are in bytes also for 16-bit samples, so the row offset is added before
                // the cast and only x counts in words.
                if (wide) reinterpret_cast<uint16_t*>(p + y * pitch)[x] = static_cast<uint16_t>(v);
                else p[y * pitch + x] = static_cast<uint8_t>(v);
            }
    };
    fill(b.planes.plane0, b.planes.pitch, f.width, f.height, 0);
    fill(b.planes.plane1, b.planes.chromaPitch, cw, ch, 1);
    fill(b.planes.plane2, b.planes.chromaPitch, cw, ch, 2);
}

// Fills a view's planes with one value each.
void FillView(FrameBuffer& b, int v0, int v1, int v2) {
    const int v[3] = {v0, v1, v2};
    FillPlanes(b, [&](uint64_t, uint64_t, uint32_t plane) { return static_cast<uint32_t>(v[plane]); });
}

struct Frame {
    // A constructor can't use gtest's ASSERT macros, which return from the function, so a failed
    // allocation is reported with EXPECT.
    explicit Frame(const VideoFormat& f) { EXPECT_TRUE(frame.Alloc(f, MakeFourcc("PLAN"), true)); }
    ~Frame() { frame.Free(); }
    VideoFrame frame;
};

class PreviewTest : public ::testing::Test {
protected:
    // The test clock outlives a single test, so it is taken out again; otherwise later tests would
    // run on a stopped time.
    void TearDown() override { PreviewSetClockForTest(nullptr); }
    // Both members exist before a test body creates its ScopedPreview, so the log lines written
    // during init are caught as well.
    ScopedProfile profile_;
    LogCapture log_;
};

TEST_F(PreviewTest, RightAfterStartEverySlotShowsTheStatusBlue) {
    ScopedPreview preview;
    EXPECT_EQ(preview.created, 0);
    EXPECT_TRUE(PreviewIsEnabled());
    EXPECT_TRUE(log_.Contains("Init - Lim 512x288, EVENT OK"));
    EXPECT_TRUE(log_.Contains("BMP Configured to 480x270 /1sl YCC 4:2:0 OK"));
    // The thread encodes the pending pictures as soon as it runs.
    ASSERT_EQ(PreviewModuleInstance().ModuleStart(), 0);
    ASSERT_TRUE(PreviewWaitThreadPassesForTest(1, 10000));
    // false is passed because the module's own thread has already done the encoding pass the test
    // waited for.
    const std::vector<uint8_t> bmp = ScopedPreview::Fetch(0, false);
    // 54 header bytes plus 480 * 270 * 3 pixel bytes. A row of 1440 bytes is already a multiple of
    // four, so there is no padding and the loop below can walk straight through in steps of three.
    ASSERT_EQ(bmp.size(), 388854u);
    EXPECT_EQ(ScopedPreview::Le32(bmp, 2), 388854u);
    EXPECT_EQ(ScopedPreview::Le32(bmp, 10), 54u);
    EXPECT_EQ(ScopedPreview::Le32(bmp, 14), 40u);
    EXPECT_EQ(BmpSize(bmp).width, 480);
    EXPECT_EQ(BmpSize(bmp).height, 270);
    EXPECT_EQ(bmp[26] | (bmp[27] << 8), 1);
    EXPECT_EQ(bmp[28] | (bmp[29] << 8), 24);
    EXPECT_EQ(ScopedPreview::Le32(bmp, 34), 480u * 270 * 3);
    size_t blue = 0;
    for (size_t i = 54; i + 2 < bmp.size(); i += 3) blue += bmp[i] == 224 && bmp[i + 1] == 0 && bmp[i + 2] == 0;
    EXPECT_EQ(blue, 480u * 270);
    EXPECT_EQ(JpegSize(ScopedPreview::Fetch(1, false)).width, 480);
    EXPECT_EQ(JpegSize(ScopedPreview::Fetch(1, false)).height, 270);
    const Size full = JpegSize(ScopedPreview::Fetch(2, false));
    EXPECT_EQ(full.width, 1920);
    EXPECT_EQ(full.height, 1080);
    for (int slot : {3, 4, -1}) EXPECT_TRUE(ScopedPreview::Fetch(slot, false).empty()) << slot;
    // The stop is signalled first and then waited for; only after the wait is the thread's exit
    // line certain to be in the log.
    PreviewModuleInstance().ModuleStopEvent();
    PreviewModuleInstance().ModuleStopWait();
    EXPECT_TRUE(log_.Contains("Thread Exit"));
}

TEST_F(PreviewTest, PictureSizesFollowTheInputAndTheDisplayRatio) {
    // Widths follow the display ratio, not the stored pixels: 576 * 4 / 3 gives 768 for a 720-wide
    // input. The small pictures' heights are whole fractions of the input's: 1080 / 4, 2160 / 8,
    // 720 / 3 and 576 / 2. For 720p the width would be 426.67; the BMP takes 424, and the JPEG
    // writer rounds further down to 416.
    const struct {
        uint32_t width, height;
        double ratio;
        Size bmp, jpeg, full;
    } cases[] = {
        {3840, 2160, 16.0 / 9.0, {480, 270}, {480, 270}, {1920, 1080}},
        {720, 576, 4.0 / 3.0, {384, 288}, {384, 288}, {768, 576}},
        {1280, 720, 16.0 / 9.0, {424, 240}, {416, 240}, {1280, 720}},
        {1920, 1080, 16.0 / 9.0, {480, 270}, {480, 270}, {1920, 1080}},
    };
    // One preview serves all cases, so the writers must also change their sizes between inputs.
    ScopedPreview preview;
    for (const auto& c : cases) {
        Frame f(Format(c.width, c.height));
        FillView(f.frame.frameViews[0].buffer, 100, 128, 128);
        PreviewGrabFrame(f.frame, c.ratio);
        // All three pictures are encoded. The fetches below ask for new ones, which is what lets
        // the next case's grab reach all three again.
        EXPECT_EQ(PreviewRunPassForTest(), 3) << c.width;
        const Size bmp = BmpSize(ScopedPreview::Fetch(0, false));
        const Size jpeg = JpegSize(ScopedPreview::Fetch(1, false));
        const Size full = JpegSize(ScopedPreview::Fetch(2, false));
        EXPECT_EQ(bmp.width, c.bmp.width) << c.width;
        EXPECT_EQ(bmp.height, c.bmp.height) << c.width;
        EXPECT_EQ(jpeg.width, c.jpeg.width) << c.width;
        EXPECT_EQ(jpeg.height, c.jpeg.height) << c.width;
        EXPECT_EQ(full.width, c.full.width) << c.width;
        EXPECT_EQ(full.height, c.full.height) << c.width;
    }
}

// The pipeline's road: a prepared frame, then its stripes from the
// conversion tasks. A fetch returns the last picture and asks for the next.
TEST_F(PreviewTest, AFetchReturnsThePictureGrabbedAfterThePreviousFetch) {
    ScopedPreview preview;
    ScopedPreview::Fetch(0);  // status blue; the writers want a frame now
    EXPECT_TRUE(PreviewIsFrameWanted());
    // The frame is freed when show returns, before any pass runs, so the grab must have taken its
    // pixels by then.
    auto show = [](int luma) {
        Frame f(Format(1920, 1080));
        FillView(f.frame.frameViews[0].buffer, luma, 128, 128);
        FrameWindow windows[8];
        const int n = FrameBuffer::SplitStripes(&f.frame.frameViews[0].buffer, windows, 5, 8, 0);
        // Setup comes before the stripes and gets the number the split returned, which tells the
        // preview how many to expect. The stripes then arrive last first, since conversion tasks
        // may finish in any order.
        PreviewSetupFrame(f.frame.frameViews[0].buffer.format, n, 16.0 / 9.0);
        for (int i = n - 1; i >= 0; --i) EXPECT_EQ(PreviewGrabStripe(i, windows[i]), 1);
    };
    // Reads the middle of the 480x270 picture. With both chroma planes at the neutral 128, green
    // equals the luma that was shown.
    auto grey = [](const std::vector<uint8_t>& bmp) { return ScopedPreview::Pixel(bmp, 240, 135).g; };
    show(50);
    EXPECT_FALSE(PreviewIsFrameWanted());
    EXPECT_EQ(PreviewRunPassForTest(), 1);  // only the BMP was asked for
    show(200);  // the scene changes; nobody asked for a picture
    // The stripes were accepted with 1 but nothing was stored, so there is nothing to encode and
    // the next fetch still returns 50.
    EXPECT_EQ(PreviewRunPassForTest(), 0);
    EXPECT_EQ(grey(ScopedPreview::Fetch(0)), 50);
    EXPECT_TRUE(PreviewIsFrameWanted());
    show(200);
    EXPECT_EQ(grey(ScopedPreview::Fetch(0)), 200);
}

TEST_F(PreviewTest, QualitiesAreClamped) {
    ScopedPreview preview;
    // JPEG slots 1 and 2 clamp to 1..100. Slot 0 is the BMP, which has no quality, and it reads
    // back 0 just like slots that don't exist.
    const struct {
        int slot, set, got;
    } cases[] = {{1, -5, 1}, {1, 250, 100}, {2, 0, 1}, {2, 55, 55}, {0, 50, 0}, {3, 50, 0}, {9, 50, 0}};
    for (const auto& c : cases) {
        PreviewSetQuality(c.slot, c.set);
        EXPECT_EQ(PreviewGetQuality(c.slot), c.got) << c.slot << " " << c.set;
    }
}

// The clock is handed over as the address of a function, so its time lives outside the test, where
// the test can move it on.
uint32_t testNow = 0;
uint32_t TestClock() { return testNow; }

TEST_F(PreviewTest, RecentRequestsLastTenSecondsAfterASend) {
    testNow = 50000;
    PreviewSetClockForTest(&TestClock);
    ScopedPreview preview;
    // The pass encodes the start pictures, so that there is something to send.
    PreviewRunPassForTest();
    EXPECT_EQ(PreviewRecentRequests(), 0);
    BytesSink sink;
    EXPECT_GT(PreviewSendImage(1, sink), 0);
    // The result is a bit set: the JPEG in slot 1 is bit 1 and the one in slot 2 is bit 2, so both
    // together give 3.
    EXPECT_EQ(PreviewRecentRequests(), 1);
    testNow += 9999;
    EXPECT_EQ(PreviewRecentRequests(), 1);
    EXPECT_GT(PreviewSendImage(2, sink), 0);
    EXPECT_EQ(PreviewRecentRequests(), 3);
    testNow += 1;
    // Slot 1 was sent at 50000 and now is 60000, so at exactly 10000 its bit is gone. Slot 2 was
    // sent at 59999 and keeps its bit until the next step.
    EXPECT_EQ(PreviewRecentRequests(), 2);
    testNow += 10000;
    EXPECT_EQ(PreviewRecentRequests(), 0);
    PreviewSendImage(0, sink);  // the BMP counts for neither
    EXPECT_EQ(PreviewRecentRequests(), 0);
}

TEST_F(PreviewTest, AfterCloseNothingIsSentOrStored) {
    TempDir dir;
    ScopedPreview preview;
    PreviewRunPassForTest();
    const std::string path = dir.Path() + "/snap.bmp";
    EXPECT_EQ(PreviewSaveImage(0, path.c_str()), 388854);
    EXPECT_EQ(dir.Read("snap.bmp").size(), 388854u);
    PreviewModuleInstance().ModuleClose();
    for (int slot = 0; slot < 5; ++slot) EXPECT_TRUE(ScopedPreview::Fetch(slot, false).empty()) << slot;
    // A closed preview returns 0 for a picture slot, while slot 3, which has no picture to save,
    // returns -1.
    EXPECT_EQ(PreviewSaveImage(0, path.c_str()), 0);
    EXPECT_EQ(PreviewSaveImage(3, path.c_str()), -1);
}

TEST_F(PreviewTest, GrabOptionsLogAndWriteNothing) {
    // The module is created by hand here because the options must reach ModuleCreate; the larger
    // limit in the log, 4096x2160 instead of 512x288, comes with them.
    const char* args[] = {"Brannock", "-grab", "/tmp/none", "-grabstart", "5", "-grabnum", "7"};
    CommandLine line(7, const_cast<char**>(args));
    EXPECT_EQ(PreviewModuleInstance().ModuleCreate(nullptr, &line), 0);
    EXPECT_TRUE(log_.Contains("Grab init to /tmp/none 5/7"));
    EXPECT_TRUE(log_.Contains("Init - Lim 4096x2160, EVENT OK"));
    EXPECT_EQ(PreviewSaveImage(3, "/tmp/none"), -1);
    // The module instance is shared by the tests, so what was created by hand must also be
    // destroyed by hand.
    PreviewModuleInstance().ModuleDestroy();
    EXPECT_FALSE(PreviewIsEnabled());
}

TEST_F(PreviewTest, TwoViewsAppearOneAboveTheOther) {
    ScopedPreview preview;
    Frame f(Format(1920, 1080, 0, 8, 0, 1));
    FillView(f.frame.frameViews[0].buffer, 40, 128, 128);
    FillView(f.frame.frameViews[1].buffer, 220, 128, 128);
    // The views are treated as one input of 1920x2160 squeezed into 480x270, which leaves 135 rows
    // for each: row 10 belongs to the first view and row 260 to the second.
    PreviewGrabViews(f.frame, 16.0 / 9.0);
    EXPECT_TRUE(log_.Contains("BMP Initialized to 480x270 input 1920x2160"));
    const std::vector<uint8_t> bmp = ScopedPreview::Fetch(0);
    ASSERT_EQ(BmpSize(bmp).height, 270);
    EXPECT_EQ(ScopedPreview::Pixel(bmp, 100, 10).g, 40);
    EXPECT_EQ(ScopedPreview::Pixel(bmp, 100, 260).g, 220);
}

// The BMP writer's colour road by input model and depth. Native XYZ input
// (space 7) takes the same matrix row as every other space.
TEST_F(PreviewTest, BmpPixelsByColourModelAndDepth) {
    // The wanted pixel is in the order r, g, b. For mode 1 it is planes 2, 0 and 1, and 12-bit
    // samples lose their low four bits: 0xABC becomes 0xAB.
    const struct {
        uint32_t mode, bits, space;
        int v0, v1, v2;  // planes 0, 1, 2
        BmpPixel want;
    } cases[] = {
        {1, 8, 1, 10, 20, 30, {30, 10, 20}},                 // planar RGB: G, B, R
        {1, 12, 1, 0xABC, 0x123, 0xFED, {0xFE, 0xAB, 0x12}},  // upper 8 of 12 bits
        {0, 8, 1, 128, 128, 128, {128, 128, 128}},           // grey YCbCr
        {0, 12, 1, 2048, 2048, 2048, {128, 128, 128}},
        {0, 8, 7, 128, 128, 128, {128, 128, 128}},
        {0, 12, 7, 2048, 2048, 2048, {128, 128, 128}},
    };
    for (const auto& c : cases) {
        // A new preview per case keeps one format's setup from reaching the next.
        ScopedPreview preview;
        VideoFormat format = Format(1920, 1080, c.mode == 1 ? 2 : 0, c.bits, c.mode);
        format.space = c.space;
        Frame f(format);
        FillView(f.frame.frameViews[0].buffer, c.v0, c.v1, c.v2);
        PreviewGrabFrame(f.frame, 16.0 / 9.0);
        const std::vector<uint8_t> bmp = ScopedPreview::Fetch(0);
        ASSERT_EQ(bmp.size(), 388854u);
        // The frame has one colour throughout, so an arbitrary pixel stands for the whole picture.
        const BmpPixel p = ScopedPreview::Pixel(bmp, 17, 33);
        EXPECT_EQ(p.r, c.want.r) << c.mode << "/" << c.bits << "/" << c.space;
        EXPECT_EQ(p.g, c.want.g) << c.mode << "/" << c.bits << "/" << c.space;
        EXPECT_EQ(p.b, c.want.b) << c.mode << "/" << c.bits << "/" << c.space;
        // The JPEG writers take the same frame.
        EXPECT_EQ(JpegSize(ScopedPreview::Fetch(1, false)).width, 480);
    }
}

TEST_F(PreviewTest, JpegPlanesOfTheFillersAndTheWidthRounding) {
    // The writer is driven without the preview module, in the order it needs: limits, Init, input
    // format and picture size, then Configure.
    JpegGrabWriter w;
    w.largestWidth = 512;
    w.largestHeight = 288;
    ASSERT_EQ(w.Init(), 1);
    EXPECT_TRUE(log_.Contains("JPEG Init 512x288"));
    w.inputFormat = Format(1280, 720);
    w.pictureWidth = 424;
    w.pictureHeight = 240;
    ASSERT_EQ(w.Configure(), 1);
    // Configure writes the rounded width back into the field, so callers must read the size after
    // it and not rely on what they set.
    EXPECT_EQ(w.pictureWidth, 416u);
    EXPECT_EQ(w.GetQuality(), 70);
    EXPECT_TRUE(log_.Contains("JPEG Small Initialized to 416x240 input 1280x720 4:2:0 8bits"));
    const FrameBuffer& p = w.Picture();
    w.FillStatus();
    // Row 239, column 415 is the last luma sample of 416x240, and row 119, column 207 the last
    // chroma sample of 208x120; checking the ends shows that the fill reaches the corner.
    EXPECT_EQ(p.planes.plane0[p.planes.pitch * 239 + 415], 16);
    EXPECT_EQ(p.planes.plane1[p.planes.chromaPitch * 119 + 207], 240);
    EXPECT_EQ(p.planes.plane2[0], 118);
    w.FillBlack();
    // Black is luma 0 with neutral chroma of 128, not zeros in all planes.
    EXPECT_EQ(p.planes.plane0[0], 0);
    EXPECT_EQ(p.planes.plane1[0], 128);
    EXPECT_EQ(p.planes.plane2[p.planes.chromaPitch * 119 + 207], 128);
    EXPECT_EQ(w.Encode(), 1);
    // A picture larger than the writer allows stays unconfigured.
    w.pictureWidth = 1024;
    EXPECT_EQ(w.Configure(), 0);
    EXPECT_TRUE(log_.Contains("JPEG error: W: 1024 > 512 || H 240 > 288"));
    // A stored quality out of range takes the nearest TurboJPEG accepts.
    profile_->SetInt("JpegSmallQ", 400);
    // The refused 1024 is still in the field, so a fitting width is set again. Configure is also
    // where the stored quality is read, which is why 400 shows up as 100 only after it.
    w.pictureWidth = 416;
    ASSERT_EQ(w.Configure(), 1);
    EXPECT_EQ(w.GetQuality(), 100);
    EXPECT_EQ(w.Encode(), 1);
}

// A connection that takes a few bytes at a time still gets the whole file.
TEST_F(PreviewTest, SendWritesEveryByteThroughShortWrites) {
    class Trickle : public ByteSink {
    public:
        long Write(const void* data, size_t size) override {
            // At most 1000 bytes per call means 389 calls for the 388854 bytes, so the sender has
            // to loop and advance by the returned count.
            const size_t n = std::min<size_t>(size, 1000);
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
            return static_cast<long>(n);
        }
        std::vector<uint8_t> bytes;
    };
    class Broken : public ByteSink {
    public:
        long Write(const void*, size_t) override { return -1; }
    };
    ScopedPreview preview;
    PreviewRunPassForTest();
    Trickle t;
    EXPECT_EQ(PreviewSendImage(0, t), 388854);
    EXPECT_EQ(t.bytes.size(), 388854u);
    EXPECT_EQ(t.bytes[0], 'B');
    Broken b;
    // A sink that fails makes the send return -1 rather than retry or report a partial count.
    EXPECT_EQ(PreviewSendImage(0, b), -1);
}

TEST_F(PreviewTest, StopAllShowsTheStatusBlueAndBlackFillsZeros) {
    ScopedPreview preview;
    Frame f(Format(1920, 1080));
    FillView(f.frame.frameViews[0].buffer, 90, 128, 128);
    PreviewGrabFrame(f.frame, 16.0 / 9.0);
    EXPECT_EQ(ScopedPreview::Pixel(ScopedPreview::Fetch(0), 5, 5).g, 90);
    PreviewStopAll();
    BmpPixel p = ScopedPreview::Pixel(ScopedPreview::Fetch(0), 5, 5);
    EXPECT_EQ(p.b, 224);
    EXPECT_EQ(p.g, 0);
    PreviewStopAll();  // already showing a filler: nothing new
    // The fetch above asked for a new picture, yet a second stop doesn't draw the same filler
    // again, so the pass finds no work.
    EXPECT_EQ(PreviewRunPassForTest(), 0);
    PreviewShowBlackAll();
    p = ScopedPreview::Pixel(ScopedPreview::Fetch(0), 5, 5);
    EXPECT_EQ(p.r + p.g + p.b, 0);
}

}  // namespace

namespace {

// Every sample differs from its neighbours in rows and columns, so a picture
// that took one wrong source row or column changes its digest.
void PatternView(FrameBuffer& b, uint32_t seed) {
    // Used as a mask, so it has to be a power of two minus one: 12-bit values for the deeper
    // formats and 8-bit values otherwise.
    const uint32_t top = b.format.bits > 8 ? 4095 : 255;
    FillPlanes(b, [&](uint64_t x, uint64_t y, uint32_t plane) {
        uint32_t v = static_cast<uint32_t>(x * 2654435761u ^ (y + plane * 977 + seed) * 40503u);
        // Folds the high bits into the low ones, because the mask below keeps just those.
        v ^= v >> 13;
        return v & top;
    });
}

uint64_t Digest(const std::vector<uint8_t>& bytes) {
    // This is 64-bit FNV-1a. Each byte is mixed in before the multiplication, so the order of the
    // bytes matters as well as their values.
    uint64_t h = 14695981039346656037ull;
    for (uint8_t c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

namespace {

// The three pictures of detailed frames, digested: whole frames on the
// caller's thread, the pipeline's stripes (given last first) and stacked
// views, by sampling, depth and colour model. The digests were taken from
// the writers' row-by-row form; a faster road must give the same bytes.
struct DetailedCase {
    // sampling, bits and mode have the meaning they have in VideoFormat, and views again counts
    // those beyond the first.
    uint32_t width, height, sampling, bits, mode;
    int views, stripes;  // stripes 0: the whole frame
    double ratio;
    uint64_t bmp, jpeg, full;
};

// The first two rows share their digests, as do the two 2160p rows: whole or in stripes, the bytes
// must be equal. The JPEG digests cover encoded files, so a change of quality or encoder alters
// them too, not just a change in the grab.
const DetailedCase kDetailed[] = {
    {1920, 1080, 1, 8, 0, 0, 0, 16.0 / 9.0,
     0x94e46aa92fb550f7ull, 0xf8233eefedd5ccd3ull, 0x9b46baab51b1fd15ull},
    {1920, 1080, 1, 8, 0, 0, 7, 16.0 / 9.0,
     0x94e46aa92fb550f7ull, 0xf8233eefedd5ccd3ull, 0x9b46baab51b1fd15ull},
    {1920, 1080, 0, 8, 0, 0, 5, 16.0 / 9.0,
     0x4f38c3063df74095ull, 0xd9869a3216f23e85ull, 0xeeea45bd04cfe28bull},
    {1280, 720, 0, 12, 0, 0, 0, 16.0 / 9.0,
     0xc86d814fd2a23ffcull, 0x26b403634edd6c38ull, 0xfb076074d2d6eb9full},
    {1280, 720, 1, 12, 0, 0, 3, 16.0 / 9.0,
     0x161cba3b444e40a0ull, 0x311a2dab7ae44a4eull, 0x1b0edb4568457528ull},
    {1920, 1080, 2, 8, 1, 0, 3, 16.0 / 9.0,
     0x2630575580a7f037ull, 0xf15acd6f2c65ce6bull, 0x25f9ade8bcbb5ecdull},
    {1920, 1080, 2, 12, 1, 0, 0, 16.0 / 9.0,
     0xa6abe5f19f868557ull, 0xbc1fe0dcfb5a946bull, 0xcfcf4e1b79d9d6b8ull},
    {720, 576, 1, 8, 0, 0, 0, 4.0 / 3.0,
     0x38f9d4f04b75c5f1ull, 0x6ef908baf1fb0012ull, 0x47dbccda6d6cc485ull},
    {720, 576, 0, 8, 0, 0, 6, 4.0 / 3.0,
     0xbdcee71ee3376b61ull, 0x9cff24dee4b25764ull, 0x154ebe4d48e3be3bull},
    {3840, 2160, 1, 8, 0, 0, 0, 16.0 / 9.0,
     0x6abaa7c82ceb0731ull, 0x6b7aa1377f1b2b42ull, 0x3395f4bb8b6efdceull},
    {3840, 2160, 1, 8, 0, 0, 9, 16.0 / 9.0,
     0x6abaa7c82ceb0731ull, 0x6b7aa1377f1b2b42ull, 0x3395f4bb8b6efdceull},
    {1920, 1080, 0, 8, 0, 1, 0, 16.0 / 9.0,
     0xb234132969c7b635ull, 0x30eaa4d80347479full, 0x63d6d9af5b2059feull},
};

// Grabs the case's frame on its road and digests the three pictures.
void GrabAndDigest(const DetailedCase& c, uint64_t got[3]) {
    ScopedPreview preview;
    // The status pictures are fetched first, so that all three writers want a frame and the pass
    // below can encode three.
    ScopedPreview::Fetch(0);
    ScopedPreview::Fetch(1, false);
    ScopedPreview::Fetch(2, false);
    Frame f(Format(c.width, c.height, c.sampling, c.bits, c.mode, c.views));
    // The loop includes c.views because view 0 always exists. The seed differs per view, so
    // swapped views would change the digest.
    for (int v = 0; v <= c.views; ++v) PatternView(f.frame.frameViews[v].buffer, 31u * v);
    if (c.views > 0) {
        PreviewGrabViews(f.frame, c.ratio);
    } else if (c.stripes == 0) {
        PreviewGrabFrame(f.frame, c.ratio);
    } else {
        FrameWindow windows[16];
        // The array's 16 places cover the largest count in the table, 9. The split's own count
        // goes on to the setup and the loop.
        const int n = FrameBuffer::SplitStripes(&f.frame.frameViews[0].buffer, windows, c.stripes, 8, 0);
        PreviewSetupFrame(f.frame.frameViews[0].buffer.format, n, c.ratio);
        for (int i = n - 1; i >= 0; --i) PreviewGrabStripe(i, windows[i]);
    }
    EXPECT_EQ(PreviewRunPassForTest(), 3) << c.width << "x" << c.height << "/" << c.stripes;
    got[0] = Digest(ScopedPreview::Fetch(0, false));
    got[1] = Digest(ScopedPreview::Fetch(1, false));
    got[2] = Digest(ScopedPreview::Fetch(2, false));
}

void ExpectDigests(const DetailedCase& c, const uint64_t got[3]) {
    EXPECT_EQ(got[0], c.bmp) << c.width << "x" << c.height << "/" << c.stripes;
    EXPECT_EQ(got[1], c.jpeg) << c.width << "x" << c.height << "/" << c.stripes;
    EXPECT_EQ(got[2], c.full) << c.width << "x" << c.height << "/" << c.stripes;
}

}  // namespace

TEST_F(PreviewTest, DetailedFramesGiveTheSamePicturesOnEveryRoad) {
    for (const DetailedCase& c : kDetailed) {
        uint64_t got[3];
        GrabAndDigest(c, got);
        ExpectDigests(c, got);
    }
}

// On the task pool the caller and the pool's threads share a frame's
// stripes; a thread that wakes after the grab has ended finds nothing to
// do. Whole 1080p and 2160p frames cut into stripes give the pictures the
// whole frame gives, grab after grab.
TEST_F(PreviewTest, StripesOnThePoolGiveTheWholeFramePictures) {
    // The pool stays up over all rounds while GrabAndDigest makes a new preview each time, so a
    // pool thread that wakes late can meet the end of one grab or the start of the next.
    qvtest::ScopedTaskPool pool(4);
    for (const DetailedCase& c : kDetailed) {
        // Keeps the single-view 8-bit 4:2:2 cases given as whole frames: 1080p, 720x576 and 2160p.
        // Their digests were already matched without the pool in the test above.
        if (c.stripes != 0 || c.views != 0 || c.mode != 0 || c.sampling != 1 || c.bits != 8) continue;
        for (int round = 0; round < 3; ++round) {
            uint64_t got[3];
            GrabAndDigest(c, got);
            ExpectDigests(c, got);
        }
    }
}

namespace {

// The picture a writer holds: the JPEG writer's planes, the BMP writer's
// file once encoded and published.
std::vector<uint8_t> HeldPicture(GrabWriter& w) {
    // The JPEG writer is compared by its planes before compression, where a single wrong sample is
    // visible, and row by row, so that bytes between the width and the pitch don't count.
    if (auto* jpeg = dynamic_cast<JpegGrabWriter*>(&w)) {
        const PlaneSet& p = jpeg->Picture().planes;
        std::vector<uint8_t> bytes;
        for (uint32_t r = 0; r < w.pictureHeight; ++r)
            bytes.insert(bytes.end(), p.plane0 + r * p.pitch, p.plane0 + r * p.pitch + w.pictureWidth);
        for (uint32_t r = 0; r < w.pictureHeight / 2; ++r)
            for (const uint8_t* plane : {p.plane1, p.plane2})
                bytes.insert(bytes.end(), plane + r * p.chromaPitch, plane + r * p.chromaPitch + w.pictureWidth / 2);
        return bytes;
    }
    // The BMP writer's grab leaves the colour step to Encode, and Publish then sets
    // publishedImage, so both must run before the file can be read.
    w.Encode();
    w.Publish();
    return std::vector<uint8_t>(w.publishedImage, w.publishedImage + w.publishedLength);
}

}  // namespace

// Bands of any height, taken in order, write every row of a window exactly
// as one grab of the whole window does: whole frames and a middle stripe,
// whole, halving and fractional row steps, both writers.
TEST_F(PreviewTest, BandsOfAnyHeightMakeTheWholeWindowsPicture) {
    // The row steps covered are 1080 / 1080 = 1, 576 / 288 = 2, 720 / 240 = 3, 1080 / 270 = 4 and
    // 1080 / 250 = 4.32. The last has bands starting between sampled rows.
    const struct {
        uint32_t width, height, sampling;
        uint32_t pictureWidth, pictureHeight;
        bool jpeg;
    } cases[] = {
        {1920, 1080, 1, 1920, 1080, true}, {1920, 1080, 1, 480, 270, true}, {1920, 1080, 0, 400, 250, true},
        {1280, 720, 0, 416, 240, true},    {1920, 1080, 1, 480, 270, false}, {1920, 1080, 0, 400, 250, false},
        {720, 576, 1, 384, 288, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<GrabWriter> w;
        if (c.jpeg) w = std::make_unique<JpegGrabWriter>();
        else w = std::make_unique<BmpGrabWriter>();
        w->largestWidth = 2048;
        w->largestHeight = 1080;
        ASSERT_EQ(w->Init(), 1);
        w->inputFormat = Format(c.width, c.height, c.sampling);
        w->pictureWidth = c.pictureWidth;
        w->pictureHeight = c.pictureHeight;
        ASSERT_EQ(w->Configure(), 1) << c.width << " to " << c.pictureWidth;
        Frame f(Format(c.width, c.height, c.sampling));
        FrameBuffer& b = f.frame.frameViews[0].buffer;
        PatternView(b, 5);
        FrameWindow stripes[3];
        ASSERT_EQ(FrameBuffer::SplitStripes(&b, stripes, 3, 8, 0), 3);
        FrameWindow whole;
        whole.format = b.format;
        whole.planes = b.planes;
        whole.parentWidth = c.width;
        whole.parentHeight = c.height;
        // The middle stripe starts at a row other than 0, so it shows mistakes in turning a window
        // row into a picture row, which the whole frame would hide.
        for (const FrameWindow* window : {&whole, &stripes[1]}) {
            // The place gives the parent's size and the window's offset in it; the scaling needs
            // the whole frame's size, not the stripe's.
            const StripePlace place{window->parentWidth, window->parentHeight, window->x, window->y};
            w->FillBlack();
            ASSERT_EQ(w->GrabStripe(0, *window, place), 1);
            const std::vector<uint8_t> want = HeldPicture(*w);
            for (uint32_t band : {1u, 3u, 16u, 37u}) {
                // Clearing the picture first makes a row that the bands skip come out black
                // instead of keeping the right pixels of the previous grab.
                w->FillBlack();
                const uint32_t rows = window->format.height;
                // Row numbers count from the window's own top. The last band ends at UINT32_MAX,
                // meaning the rest of the window: with 1080 rows and bands of 37 it starts at
                // 1073, and 1073 + 37 passes the end.
                for (uint32_t from = 0; from < rows; from += band)
                    ASSERT_EQ(w->GrabRows(*window, place, from, from + band >= rows ? UINT32_MAX : from + band), 1);
                EXPECT_TRUE(HeldPicture(*w) == want) << (c.jpeg ? "JPEG " : "BMP ") << c.width << "x" << c.height
                                                     << " to " << c.pictureWidth << "x" << c.pictureHeight << " window y "
                                                     << window->y << " bands of " << band;
            }
        }
    }
}

// A filler picture drawn after a grab and before the encode replaces the
// grabbed rows: the BMP writer's grab leaves its colour step to the encode,
// which must not bring the older grab back.
TEST_F(PreviewTest, FillAfterAGrabWinsOverTheGrabbedRows) {
    BmpGrabWriter w;
    w.largestWidth = 512;
    w.largestHeight = 288;
    ASSERT_EQ(w.Init(), 1);
    w.inputFormat = Format(1920, 1080, 1);
    w.pictureWidth = 480;
    w.pictureHeight = 270;
    ASSERT_EQ(w.Configure(), 1);
    Frame f(Format(1920, 1080, 1));
    FrameBuffer& b = f.frame.frameViews[0].buffer;
    PatternView(b, 3);
    FrameWindow whole;
    whole.format = b.format;
    whole.planes = b.planes;
    whole.parentWidth = 1920;
    whole.parentHeight = 1080;
    const StripePlace place{1920, 1080, 0, 0};
    const struct {
        // The two fills are called through member pointers, so both go through the same grab, fill
        // and encode steps.
        void (BmpGrabWriter::*fill)();
        uint8_t blue;
    } fills[] = {{&BmpGrabWriter::FillStatus, 224}, {&BmpGrabWriter::FillBlack, 0}};
    for (const auto& c : fills) {
        // The grab is repeated in each round, so that each filler has fresh rows waiting for the
        // colour step.
        ASSERT_EQ(w.GrabStripe(0, whole, place), 1);
        (w.*c.fill)();
        const std::vector<uint8_t> picture = HeldPicture(w);
        ASSERT_EQ(picture.size(), 54u + 480u * 270u * 3u);
        // Mismatches are counted and checked once, which gives one message instead of up to
        // 129600. Pixels are stored blue, green, red, so the status colour is 224, 0, 0.
        size_t wrong = 0;
        for (size_t i = 54; i < picture.size(); i += 3)
            wrong += picture[i] != c.blue || picture[i + 1] != 0 || picture[i + 2] != 0;
        EXPECT_EQ(wrong, 0u) << "blue " << int(c.blue);
    }
}
