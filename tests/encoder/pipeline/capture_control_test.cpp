// The current capture device: opening through the selection, keeping an
// open device, starting and stopping it, and the status pictures.
#include <gtest/gtest.h>

#include "encoder/output/preview.h"
#include "encoder/pipeline/encoder_control.h"
#include "encoder/pipeline/pipeline.h"
#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/preview_probe.h"
#include "tests/support/scoped_profile.h"

namespace {

// The capture calls work on one current device and on settings shared by the process, so the
// fixture sets up the fake source before each test and undoes the run state after it.
class CaptureControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = &TestCaptureSource();
        CodecSettingsInEffect().livePreview = 1;
    }
    // Runs before the members are destroyed, so the device is closed while the scoped profile, the
    // preview and the log still exist.
    void TearDown() override {
        CaptureClose();
        ResetRunStateForTest();
    }
    ScopedProfile profile_;
    ScopedPreview preview_;
    LogCapture log_;
    FakeCaptureDevice* source_ = nullptr;
};

// With no matching driver the open returns 0 and paints a status picture. The picture made at
// creation is fetched first, so that the second fetch shows the one from the failed open.
TEST_F(CaptureControlTest, NoDriverShowsNotFound) {
    profile_->SetString("CaptureDriver", "NONE-SUCH");
    ScopedPreview::Fetch(0);  // the creation's status blue
    EXPECT_EQ(CaptureOpen(), 0);
    EXPECT_TRUE(log_.Contains("No StreamVideoDevice and no Driver found"));
    // The 960 x 540 status picture, at 16:9 in the BMP's 480 x 270.
    const std::vector<uint8_t> bmp = ScopedPreview::Fetch(0);
    // A 54-byte header plus 480 * 270 pixels of 3 bytes is 54 + 388800 = 388854. A row has 1440
    // bytes, a multiple of 4, and so needs no padding.
    ASSERT_EQ(bmp.size(), 388854u);
    const BmpPixel corner = ScopedPreview::Pixel(bmp, 0, 0);
    EXPECT_EQ(corner.r, 0);
    EXPECT_EQ(corner.g, 0);
    EXPECT_EQ(corner.b, 224);
    // Some text in the text colour on the word lines of an 8-line grid.
    int text = 0;
    // A grid line is 270 / 8 = 33.75 rows high, so rows 67 to 169 cover the third to the fifth
    // line.
    for (uint32_t y = 67; y < 170; ++y)
        for (uint32_t x = 0; x < 480; ++x) {
            const BmpPixel p = ScopedPreview::Pixel(bmp, x, y);
            text += p.r == 224 && p.g == 224 && p.b == 0;
        }
    EXPECT_GT(text, 25);
    EXPECT_STREQ(CaptureDeviceDescription(), "");

    CodecSettingsInEffect().livePreview = 0;
    EXPECT_EQ(CaptureOpen(), 0);
    EXPECT_EQ(PreviewRunPassForTest(), 0);  // no picture without the live preview
}

// A second CaptureOpen succeeds without touching the device. Once the device asks for a reopen,
// the same call closes it and opens it again, which makes two opens and one close; the final
// CaptureClose adds the second close.
TEST_F(CaptureControlTest, OpenDeviceIsKeptUnlessItAsksToBeReopened) {
    profile_->SetString("CaptureDriver", "FAKE");
    source_->Detect(kCaptureValid, 1920, 1080, 25000);
    ASSERT_EQ(CaptureOpen(), 1);
    EXPECT_TRUE(log_.Contains("Selected StreamVideoDevice Driver:FAKE Device:Fake 0"));
    EXPECT_TRUE(log_.Contains("Capture FAKE #0 (Fake 0) Video Input #-1 (DEFAULT) selected"));
    EXPECT_STREQ(CaptureDeviceDescription(), "Fake capture device");
    EXPECT_STREQ(CaptureDriverDisplayName(), "Fake capture");
    ASSERT_EQ(CaptureOpen(), 1);
    EXPECT_EQ(source_->opens, 1);
    EXPECT_EQ(source_->closes, 0);
    source_->needsReopen = 1;
    ASSERT_EQ(CaptureOpen(), 1);
    EXPECT_EQ(source_->opens, 2);
    EXPECT_EQ(source_->closes, 1);
    EXPECT_EQ(CaptureSdiErrors(1), -1);
    EXPECT_EQ(CaptureSdiErrors(0), 0);
    char text[32];
    EXPECT_EQ(CaptureGetName(text, sizeof text), 6);
    EXPECT_STREQ(text, "Fake 0");
    // The result is the full length of DEFAULT, 7, although only three characters and the
    // terminator fit into 4 bytes. A caller can tell from this that the text was cut.
    EXPECT_EQ(CaptureGetInputName(text, 4), 7);
    EXPECT_STREQ(text, "DEF");
    CaptureClose();
    EXPECT_EQ(source_->closes, 2);
    EXPECT_EQ(CaptureGetInputFormat(nullptr), kCaptureDetecting);
}

// A refused open must not leave a half-selected device: the description is empty, and a later
// CaptureOpen works as soon as the device accepts.
TEST_F(CaptureControlTest, FailedOpenLeavesNoDevice) {
    profile_->SetString("CaptureDriver", "FAKE");
    source_->openResult = 0;
    EXPECT_EQ(CaptureOpen(), 0);
    EXPECT_TRUE(log_.Contains("Opening of device Fake 0 FAILED"));
    EXPECT_STREQ(CaptureDeviceDescription(), "");
    source_->openResult = 1;
    EXPECT_EQ(CaptureOpen(), 1);
}

// Each of the two profile switches adds its own flag to the start call. The sequence is open,
// update the resolution, start, stop.
TEST_F(CaptureControlTest, StartFlagsAndStatusOfAFailedStart) {
    profile_->SetString("CaptureDriver", "FAKE");
    profile_->SetInt("EnableLine21", 1);
    profile_->SetInt("CaptureTimeCode", 1);
    source_->Detect(kCaptureValid, 720, 576, 25000, 1, 8, 1);
    ASSERT_EQ(CaptureOpen(), 1);
    CaptureUpdateResolution();
    EXPECT_EQ(CaptureStart(), 1);
    EXPECT_EQ(source_->startFlags, kStartLine21 | kStartTimecode);
    EXPECT_TRUE(log_.Contains("CaptureStart - SUCCESS"));
    EXPECT_EQ(CaptureStop(), 1);
    EXPECT_EQ(source_->stops, 1);
    EXPECT_TRUE(log_.Contains("CaptureStop completed"));
    source_->startResult = kCaptureNoSignal;
    // Runs a preview pass before the failing start, so that the count checked afterwards belongs
    // to the status picture of that start.
    PreviewRunPassForTest();
    EXPECT_EQ(CaptureStart(), 0);
    EXPECT_TRUE(log_.Contains("CaptureStart - FAIL"));
    EXPECT_EQ(PreviewRunPassForTest(), 3);  // the status picture reached every writer
}

}  // namespace
