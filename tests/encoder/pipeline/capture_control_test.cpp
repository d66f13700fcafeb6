// The current capture device: opening through the selection, keeping an
// open device, starting and stopping it, and the status pictures.
#include <gtest/gtest.h>

#include "encoder/output/preview.h"
#include "encoder/pipeline/encoder_control.h"
#include "encoder/pipeline/pipeline.h"
#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

struct CanvasRgb {
    int r, g, b;
};

class CaptureControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = &TestCaptureSource();
        CodecSettingsInEffect().livePreview = 1;
    }
    void TearDown() override {
        CaptureClose();
        ResetRunStateForTest();
    }
    // The colour of the status picture's pixel (x, y) as (R, G, B).
    static CanvasRgb Pixel(int x, int y) {
        const FrameBuffer& b = PreviewLastGrab();
        return {b.Plane2Line(static_cast<uint64_t>(y))[x], b.Plane0Line(static_cast<uint64_t>(y))[x],
                b.Plane1Line(static_cast<uint64_t>(y))[x]};
    }
    ScopedProfile profile_;
    LogCapture log_;
    FakeCaptureDevice* source_ = nullptr;
};

TEST_F(CaptureControlTest, NoDriverShowsNotFound) {
    profile_->SetString("CaptureDriver", "NONE-SUCH");
    const int before = PreviewGrabCount();
    EXPECT_EQ(CaptureOpen(), 0);
    EXPECT_TRUE(log_.Contains("No StreamVideoDevice and no Driver found"));
    EXPECT_EQ(PreviewGrabCount(), before + 1);
    const FrameBuffer& b = PreviewLastGrab();
    EXPECT_EQ(b.format.width, 960u);
    EXPECT_EQ(b.format.height, 540u);
    EXPECT_DOUBLE_EQ(PreviewLastGrabRatio(), 960.0 / 540.0);
    const CanvasRgb corner = Pixel(0, 0);
    EXPECT_EQ(corner.r, 0);
    EXPECT_EQ(corner.g, 0);
    EXPECT_EQ(corner.b, 224);
    // Some text in the text colour on the word lines of an 8-line grid.
    int text = 0;
    for (int y = 135; y < 340; ++y)
        for (int x = 0; x < 960; ++x) {
            const CanvasRgb p = Pixel(x, y);
            text += p.r == 224 && p.g == 224 && p.b == 0;
        }
    EXPECT_GT(text, 100);
    EXPECT_STREQ(CaptureDeviceDescription(), "");

    CodecSettingsInEffect().livePreview = 0;
    EXPECT_EQ(CaptureOpen(), 0);
    EXPECT_EQ(PreviewGrabCount(), before + 1);  // no picture without the live preview
}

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
    EXPECT_EQ(CaptureGetInputName(text, 4), 7);
    EXPECT_STREQ(text, "DEF");
    CaptureClose();
    EXPECT_EQ(source_->closes, 2);
    EXPECT_EQ(CaptureGetInputFormat(nullptr), kCaptureDetecting);
}

TEST_F(CaptureControlTest, FailedOpenLeavesNoDevice) {
    profile_->SetString("CaptureDriver", "FAKE");
    source_->openResult = 0;
    EXPECT_EQ(CaptureOpen(), 0);
    EXPECT_TRUE(log_.Contains("Opening of device Fake 0 FAILED"));
    EXPECT_STREQ(CaptureDeviceDescription(), "");
    source_->openResult = 1;
    EXPECT_EQ(CaptureOpen(), 1);
}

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
    const int before = PreviewGrabCount();
    EXPECT_EQ(CaptureStart(), 0);
    EXPECT_TRUE(log_.Contains("CaptureStart - FAIL"));
    EXPECT_EQ(PreviewGrabCount(), before + 1);
}

}  // namespace
