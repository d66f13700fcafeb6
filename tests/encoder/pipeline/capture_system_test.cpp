/*
 * Exercises the registry of capture drivers and the selection of driver, device and input on top
 * of it. Drivers are registered first, CaptureSystemInit then probes them, and only then do the
 * tests select, list or set anything. A choice is read from the profile under a key made of a
 * stream prefix and a name, and falls back to an automatic search when nothing usable is named.
 * The setters check a choice against the registered drivers and their devices before they write
 * the key that the selection reads.
 */
#include "encoder/pipeline/capture_system.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

// The three sources of this system, registered in the order FSRC, NDI, VARN.
class CaptureSystemTest : public ::testing::Test {
protected:
    // The registry is shared by the process, so drivers left by other tests are removed first.
    // Shutting down before that also makes the next CaptureSystemInit probe again.
    void SetUp() override {
        CaptureSystemShutdown();
        CaptureRegistryClear();
        for (FakeCaptureDriver* d : {&fsrc, &ndi, &varn}) RegisterCaptureDriver(d);
    }
    // The registry points to drivers that are members of this fixture, so it must be emptied
    // before they are destroyed.
    void TearDown() override {
        CaptureSystemShutdown();
        CaptureRegistryClear();
    }
    // Turns the output of a list function into a string. The last argument is passed on as it is;
    // the caller here gives the separator.
    std::string Text(int (*list)(char*, size_t, const char*), const char* prefix) {
        char out[512];
        list(out, sizeof out, prefix);
        return out;
    }
    ScopedProfile profile;
    LogCapture log;
    // The trailing 0 makes the probe of VARN fail, while the other drivers succeed.
    FakeCaptureDriver fsrc{"FSRC", "File"}, ndi{"NDI", "NDI_Source"}, varn{"VARN", "Varnock", 0};
    // Not registered by SetUp, so that a test can add it once the system is running.
    FakeCaptureDriver late{"LATE", "Late"};
};

// Init returns the number of drivers whose probe succeeded, 2 of 3. A second call returns 0 and
// probes nothing, so the probe count of VARN stays at 1.
TEST_F(CaptureSystemTest, InitProbesEveryDriverOnceAndKeepsTheFailedOnes) {
    varn.Add("link");
    EXPECT_EQ(CaptureSystemInit(profile.Section()), 2);
    EXPECT_EQ(CaptureSystemInit(profile.Section()), 0);
    EXPECT_EQ(varn.probes, 1);
    EXPECT_EQ(CaptureDriverCount(), 3);  // the failed probe stays registered
    EXPECT_TRUE(log.Contains("Capture driver VARN probe FAIL"));
    EXPECT_TRUE(log.Contains("Capture driver NDI probe SUCCESS"));
    EXPECT_TRUE(log.Contains("Total 2 active Drivers found"));
    // Registered once the system is up: probed and rescanned at once.
    EXPECT_EQ(RegisterCaptureDriver(&late), 1);
    EXPECT_EQ(late.probes, 1);
    EXPECT_EQ(late.rescans, 1);
}

// Devices are added one driver at a time, and each step moves the choice: FSRC, then NDI, then
// VARN. Registration order does not decide, since FSRC was registered first and comes last, and a
// failed probe does not rule VARN out.
TEST_F(CaptureSystemTest, AutomaticSelectionFollowsThePriorityList) {
    CaptureSystemInit(profile.Section());
    fsrc.Add("clip.yuv");
    EXPECT_EQ(selectStreamVideoDriver(""), &fsrc);
    EXPECT_EQ(CaptureSelectDriver(""), &fsrc);
    ndi.Add("CAM (1)");
    EXPECT_EQ(selectStreamVideoDriver(""), &ndi);
    varn.Add("link");
    EXPECT_EQ(selectStreamVideoDriver(""), &varn);
    EXPECT_STREQ(CaptureDriverName(""), "VARN");
    EXPECT_TRUE(CaptureIsDriverSelected("VARN", ""));

    // A named driver is taken even without devices; a list skips it.
    varn.devices.clear();
    ndi.devices.clear();
    profile->SetString("CaptureDriver", "NDI");
    EXPECT_EQ(selectStreamVideoDriver(""), &ndi);
    // NDI has no devices now, so the list goes on to FSRC, while NDI alone is returned as named.
    // Unknown names give null, and a null list searches automatically.
    EXPECT_EQ(SeekDriver("NDI,FSRC"), &fsrc);
    EXPECT_EQ(SeekDriver("NDI"), &ndi);
    EXPECT_EQ(SeekDriver("XYZ,ABC"), nullptr);
    EXPECT_EQ(SeekDriver(nullptr), &fsrc);
    profile->SetString("CaptureDriver", "NONE");
    EXPECT_EQ(selectStreamVideoDriver(""), nullptr);
    EXPECT_TRUE(log.Contains("Fail, no active drivers found for stream "));
    // Another stream's prefix reads its own key.
    profile->SetString("AuxCaptureDriver", "FSRC");
    EXPECT_EQ(selectStreamVideoDriver("Aux"), &fsrc);
}

// Automatic selection skips the unavailable first device, but a device named in the profile is
// taken even when it is not available. A name that no longer exists falls back to the first
// available one with a log line.
TEST_F(CaptureSystemTest, DeviceSelectionByNameOrFirstAvailable) {
    CaptureSystemInit(profile.Section());
    FakeCaptureDevice* a = fsrc.Add("a.yuv");
    FakeCaptureDevice* b = fsrc.Add("b.yuv");
    a->available = 0;
    CaptureDriver* driver = nullptr;
    CaptureDevice* device = nullptr;
    EXPECT_TRUE(SelectStreamDevice("", &driver, &device));
    EXPECT_EQ(driver, &fsrc);
    EXPECT_EQ(device, b);
    profile->SetString("CaptureDeviceFSRC", "a.yuv");
    EXPECT_TRUE(SelectStreamDevice("", &driver, &device));
    EXPECT_EQ(device, a);
    profile->SetString("CaptureDeviceFSRC", "gone.yuv");
    EXPECT_TRUE(SelectStreamDevice("", &driver, &device));
    EXPECT_EQ(device, b);
    EXPECT_TRUE(log.Contains("Specified device absent or disconnected, try any other from selected driver"));
    EXPECT_EQ(SelectedDevice("FSRC", ""), b);
    EXPECT_STREQ(CaptureDeviceName("AUTO", ""), "AUTO");
    EXPECT_STREQ(CaptureDeviceName("FSRC", ""), "b.yuv");
    fsrc.devices.clear();
    // The device pointer still holds b from the call before, so this also shows that a failed
    // selection clears it.
    EXPECT_FALSE(SelectStreamDevice("", &driver, &device));
    EXPECT_EQ(device, nullptr);
}

// Brackets and parentheses frame the description and the index, so inside a name they are written
// as %5B, %5D, %28 and %29. The driver list leaves out drivers without devices, here FSRC and
// VARN.
TEST_F(CaptureSystemTest, ListsEncodeTheirSeparators) {
    CaptureSystemInit(profile.Section());
    FakeCaptureDevice* dev = ndi.Add("CAM", "Studio [B] cam");
    dev->inputs = {"SDI (1)", "HDMI"};
    EXPECT_EQ(Text(CaptureListDrivers, ","), "AUTO[Automatic selection],NDI[NDI_Source]");
    char out[512];
    CaptureListDevices(out, sizeof out, ",", "NDI");
    EXPECT_STREQ(out, "AUTO[Automatic selection],CAM[Studio %5BB%5D cam]");
    CaptureListDevices(out, sizeof out, ",", "AUTO");
    EXPECT_STREQ(out, "AUTO[Automatic selection]");
    CaptureListDevices(out, sizeof out, ",", "FSRC");
    EXPECT_STREQ(out, "AUTO[No devices]");
    CaptureListInputs(out, sizeof out, ",", "NDI", "CAM");
    EXPECT_STREQ(out, "AUTO(-1),SDI %281%29(0),HDMI(1)");
    CaptureListInputs(out, sizeof out, ",", "AUTO", "");
    EXPECT_STREQ(out, "AUTO(-1)");
    // Cut to the room given, terminated.
    char small[10];
    // Ten bytes hold nine characters and the terminator, and the result is the length written, not
    // the length of the full list.
    EXPECT_EQ(CaptureListDevices(small, sizeof small, ",", "NDI"), 9);
    EXPECT_STREQ(small, "AUTO[Auto");
}

// A refused value must leave the stored one alone: after XYZ the driver is still AUTO. An empty
// device name is stored as AUTO, and the driver AUTO accepts no device but AUTO.
TEST_F(CaptureSystemTest, SettersStoreOnlyWhatExists) {
    CaptureSystemInit(profile.Section());
    FakeCaptureDevice* dev = ndi.Add("CAM");
    dev->inputs = {"SDI", "HDMI"};
    EXPECT_TRUE(CaptureSetDriver("AUTO", ""));
    EXPECT_EQ(profile.Get("CaptureDriver"), "AUTO");
    EXPECT_FALSE(CaptureSetDriver("XYZ", ""));
    EXPECT_EQ(profile.Get("CaptureDriver"), "AUTO");
    EXPECT_TRUE(CaptureSetDriver("NDI", ""));
    EXPECT_TRUE(CaptureSetDevice("NDI", "CAM", ""));
    EXPECT_EQ(profile.Get("CaptureDeviceNDI"), "CAM");
    EXPECT_TRUE(log.Contains("Capture Device \"CAM\" set for Driver NDI"));
    EXPECT_FALSE(CaptureSetDevice("NDI", "OTHER", ""));
    EXPECT_TRUE(CaptureSetDevice("NDI", "", ""));
    EXPECT_EQ(profile.Get("CaptureDeviceNDI"), "AUTO");
    EXPECT_TRUE(CaptureSetDevice("AUTO", "AUTO", ""));
    EXPECT_FALSE(CaptureSetDevice("AUTO", "CAM", ""));

    // The input is found without regard to case but stored in the device's own spelling, under a
    // key built from driver and device name. AUTO is stored as an empty text and reads back as
    // index -1.
    EXPECT_EQ(CaptureSetInput("NDI", "CAM", "hdmi"), 1);
    EXPECT_EQ(profile.Get("NDI_CAM_Vinp"), "HDMI");
    EXPECT_EQ(GetSelectedInput(dev), 1);
    char out[64];
    CaptureGetInput(out, sizeof out, "NDI", "CAM");
    EXPECT_STREQ(out, "HDMI(1)");
    EXPECT_EQ(CaptureSetInput("NDI", "CAM", "AUTO"), 1);
    EXPECT_EQ(profile.Get("NDI_CAM_Vinp"), "");
    CaptureGetInput(out, sizeof out, "NDI", "CAM");
    EXPECT_STREQ(out, "AUTO(-1)");
    EXPECT_EQ(CaptureSetInput("AUTO", "", "AUTO"), 1);
    EXPECT_EQ(CaptureSetInput("AUTO", "", "1"), 0);
    EXPECT_EQ(CaptureSetInput("FSRC", "", "1"), 0);
    CaptureGetDriver(out, sizeof out, "");
    EXPECT_STREQ(out, "NDI");
    // The stored device is AUTO at this point, so the getter answers with the device that
    // automatic selection finds.
    CaptureGetDevice(out, sizeof out, "NDI", "");
    EXPECT_STREQ(out, "CAM");
}

// Texts from the control port reach FindInput and the setters unchecked.
TEST_F(CaptureSystemTest, ControlPortTextsCannotNameAMissingInput) {
    CaptureSystemInit(profile.Section());
    FakeCaptureDevice* dev = ndi.Add("CAM");
    dev->inputs = {"SDI", "HDMI"};
    const std::string longText(5000, 'x');
    // A text may be an index or a name in any case, and it must match as a whole, so 1x and [SDI]
    // fail. 4294967296 and 4294967297 would become 0 and 1 if cut to 32 bits, and the twenty nines
    // do not fit 64 bits either. With two inputs, 2 is already out of range.
    struct Case {
        std::string text;
        int index;
    } cases[] = {
        {"0", 0},          {"1", 1},           {"2", -1},         {"hdmi", 1},   {"Sdi", 0},
        {"AUTO", -1},      {"-1", -1},         {"", -1},          {"[SDI]", -1}, {"4294967296", -1},
        {"4294967297", -1}, {"99999999999999999999", -1}, {longText, -1}, {"1x", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindInput(dev, c.text.c_str()), c.index) << c.text.substr(0, 20);
        // AUTO also gives -1 but is a valid setting, so it is left out here together with the
        // empty text.
        if (c.index < 0 && c.text != "AUTO" && !c.text.empty()) {
            EXPECT_EQ(CaptureSetInput("NDI", "CAM", c.text.c_str()), 0) << c.text.substr(0, 20);
        }
    }
    EXPECT_EQ(FindInput(nullptr, "0"), -1);
    EXPECT_EQ(FindInput(dev, nullptr), -1);
    EXPECT_FALSE(CaptureSetDevice("NDI", longText.c_str(), ""));
    EXPECT_FALSE(CaptureSetDriver(longText.c_str(), ""));
    // The key was never written: the setter for AUTO would have left an empty text, not an absent
    // key.
    EXPECT_EQ(profile.Get("NDI_CAM_Vinp"), "<absent>");
}

}  // namespace
