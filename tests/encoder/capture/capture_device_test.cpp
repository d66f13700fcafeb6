/*
 * Checks the fallback capture device's fixed answers, the return of lent picture memory to its
 * device, and the limits of the driver registry. The registry is reached through free functions
 * and keeps its entries between calls, so its test clears it at both ends.
 */
#include "encoder/capture/capture_device.h"

#include <gtest/gtest.h>

#include "encoder/video/video_format.h"
#include "tests/support/fake_capture.h"

namespace {

TEST(CaptureDevice, PlaceholderAnswersTheDefaults) {
    CaptureDevice& d = PlaceholderCaptureDevice();
    ASSERT_NE(d.GetDriver(), nullptr);
    EXPECT_EQ(d.GetDriver()->DriverKind(), 2);
    EXPECT_FALSE(d.GetDriver()->IsActive());
    // Starts at a value other than the default, to prove that the call writes it.
    int input = 7;
    VideoFormat video;
    EXPECT_EQ(d.GetDetectedFormat(&input, &video, nullptr), kCaptureDetecting);
    EXPECT_EQ(input, 0);
    // Each output pointer is optional.
    EXPECT_EQ(d.GetDetectedFormat(nullptr, nullptr, nullptr), kCaptureDetecting);
    EXPECT_EQ(d.StartCapture(nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(d.OpenDevice(-1), 0);
    EXPECT_STREQ(d.GetName(), "N/A");
    EXPECT_STREQ(d.GetDescription(), "N/A");
    EXPECT_STREQ(d.GetFwVersion(), "N/A");
    EXPECT_STREQ(d.InputName(0), "DEFAULT");
    EXPECT_EQ(d.InputCount(), 1);
    EXPECT_EQ(d.IsAvailable(), 1);
    EXPECT_EQ(d.UsesSinkBuffers(), 0);
    // Old text shows that an empty status is really written; a null buffer of size 0 is accepted
    // too.
    char status[8] = "old";
    EXPECT_EQ(d.GetStatus(status, sizeof status), 0);
    EXPECT_STREQ(status, "");
    EXPECT_EQ(d.GetStatus(nullptr, 0), 0);
    // Besides input 0, only -1 is accepted; -2 shows that not every negative index passes.
    for (int index : {-1, 0, 1, 2, -2}) EXPECT_EQ(d.SelectInput(index) != 0, index == 0 || index == -1) << index;
}

// A lent view comes back to its device through the frame's owner.
TEST(CaptureDevice, LentViewsReturnThroughTheOwner) {
    FakeCaptureDriver driver("FAKE", "Fake");
    FakeCaptureDevice* dev = driver.Add("one");
    VideoFrame frame;
    // Both views name the same owner, yet each is handed back separately, hence two returns.
    frame.frameViews[0].buffer.owner = dev;
    frame.frameViews[1].buffer.owner = dev;
    EXPECT_TRUE(frame.ReleaseExternal());
    EXPECT_EQ(dev->returned, 2);
}

TEST(CaptureRegistry, HoldsThirtyTwoDrivers) {
    CaptureRegistryClear();
    std::vector<std::unique_ptr<FakeCaptureDriver>> drivers;
    // One driver more than fits, to be refused once the table is full.
    for (int i = 0; i < kMaxCaptureDrivers + 1; ++i)
        drivers.push_back(std::make_unique<FakeCaptureDriver>("D" + std::to_string(i), "Driver"));
    for (int i = 0; i < kMaxCaptureDrivers; ++i) EXPECT_EQ(RegisterCaptureDriver(drivers[static_cast<size_t>(i)].get()), 1);
    EXPECT_EQ(RegisterCaptureDriver(drivers.back().get()), 0);
    EXPECT_EQ(RegisterCaptureDriver(nullptr), 0);
    EXPECT_EQ(CaptureDriverCount(), kMaxCaptureDrivers);
    EXPECT_EQ(CaptureDriverAt(0), drivers[0].get());
    EXPECT_EQ(CaptureDriverAt(kMaxCaptureDrivers), nullptr);
    EXPECT_EQ(CaptureDriverAt(-1), nullptr);
    // The registered pointers belong to the local vector, so they must leave the registry before
    // it is destroyed.
    CaptureRegistryClear();
    EXPECT_EQ(CaptureDriverCount(), 0);
}

}  // namespace
