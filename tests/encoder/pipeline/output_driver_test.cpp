/*
 * Exercises the registry of output drivers with fakes that report a chosen number of devices.
 * Drivers are registered first, then probed by the init call, then found by tag, setting or stream
 * name, and forgotten at shutdown. The registry keeps plain pointers while the tests own the
 * fakes, so it must be emptied before a registered fake is destroyed.
 */
#include "encoder/pipeline/output_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_output.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

// Each test starts from an empty registry and leaves one behind.
class OutputRegistry : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the registry lets go of the fakes while
    // they still exist.
    void TearDown() override { Forget(); }
    FakeOutputDriver* Add(const char* tag, int devices) {
        drivers_.push_back(std::make_unique<FakeOutputDriver>(tag, devices));
        EXPECT_EQ(RegisterOutputDriver(drivers_.back().get()), 1);
        return drivers_.back().get();
    }
    void SetUp() override { Forget(); }
    // Shutdown forgets only a running registry: start it so it is emptied.
    static void Forget() {
        OutputSystemInit(nullptr);
        OutputSystemShutdown();
    }
    ScopedProfile profile_;
    std::vector<std::unique_ptr<FakeOutputDriver>> drivers_;
};

TEST_F(OutputRegistry, SelectionFollowsTheSettingAndTheDevices) {
    // AUTO and an empty setting take the first registered driver that has a device: CDI, or NDI
    // when CDI has none. A list is tried in order and skips tags nobody registered, so "BM,NDI"
    // gives NDI. It does not fall back to drivers outside the list: with NDI idle the result is
    // none, although CDI has a device. A semicolon separates as well as a comma.
    struct Case {
        const char* setting;
        int cdiDevices, ndiDevices;
        const char* expected;  // nullptr: none
    } cases[] = {
        {"AUTO", 1, 1, "CDI"}, {"", 1, 1, "CDI"},   {"AUTO", 0, 1, "NDI"}, {"", 0, 0, nullptr},
        {"NDI", 1, 0, "NDI"},  {"BM,NDI", 1, 1, "NDI"}, {"BM,NDI", 1, 0, nullptr}, {"BM", 1, 1, nullptr},
        {"DRM;CDI", 2, 0, "CDI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.setting + "\"");
        // The shutdown at the end of the previous row has already dropped these pointers.
        drivers_.clear();
        Add("CDI", c.cdiDevices);
        Add("NDI", c.ndiDevices);
        profile_->SetString("MonDriver", c.setting);
        // Counts the drivers whose probe succeeded, so it is 2 even in rows where a driver has no
        // device.
        ASSERT_EQ(OutputSystemInit(profile_.Section()), 2);
        LogCapture log;
        OutputDriver* d = OutputSelectDriver("Mon");
        if (c.expected) {
            ASSERT_NE(d, nullptr);
            EXPECT_STREQ(d->Tag(), c.expected);
            EXPECT_TRUE(log.Contains(std::string("OutputDriver selected: ") + c.expected + " for stream Mon"));
        } else {
            EXPECT_EQ(d, nullptr);
            EXPECT_TRUE(log.Contains("Fail, no active drivers found for stream Mon"));
        }
        // Looking up the setting directly must agree with the selection, null included, and has to
        // happen before the shutdown.
        EXPECT_EQ(OutputFindDriver(c.setting), d);
        OutputSystemShutdown();
    }
}

// The driver has a device, but without an init call it is neither found nor listed. The list holds
// just the 25 characters of the automatic entry, and a buffer of size 0 yields 0.
TEST_F(OutputRegistry, NothingIsFoundBeforeTheSystemRuns) {
    Add("NDI", 1);
    EXPECT_EQ(OutputFindDriver("NDI"), nullptr);
    EXPECT_EQ(OutputSelectDriver(nullptr), nullptr);
    char list[64];
    EXPECT_EQ(OutputListDrivers(list, sizeof list, "|"), 25u);
    EXPECT_STREQ(list, "AUTO[Automatic selection]");
    EXPECT_EQ(OutputListDrivers(list, 0, "|"), 0u);
}

TEST_F(OutputRegistry, ListLeavesHiddenAndIdleDriversOutAndEscapesDescriptions) {
    FakeOutputDriver* hidden = Add("CDI", 1);
    hidden->hidden = true;
    Add("XYZ", 0);
    // The description has 201 characters and is cut to 128, so its closing bracket never reaches
    // the list.
    drivers_.push_back(std::make_unique<FakeOutputDriver>("NDI", 1, 1, std::string(200, 'd').append("]").c_str()));
    RegisterOutputDriver(drivers_.back().get());
    // Brackets and the bar delimit the list itself, so inside a description they are written as
    // %5B, %5D and %7C.
    drivers_.push_back(std::make_unique<FakeOutputDriver>("BM", 1, 1, "a[b]c|d"));
    RegisterOutputDriver(drivers_.back().get());
    OutputSystemInit(profile_.Section());
    char list[1024];
    const size_t n = OutputListDrivers(list, sizeof list, "|");
    EXPECT_EQ(n, std::strlen(list));
    EXPECT_EQ(std::string(list), "AUTO[Automatic selection]|NDI[" + std::string(128, 'd') + "]|BM[a%5Bb%5Dc%7Cd]");
}

// Filling the registry with one repeated tag shows that duplicates are accepted; only the count
// and a null pointer lead to a refusal.
TEST_F(OutputRegistry, ThirtyThirdRegistrationIsRefused) {
    for (int i = 0; i < kMaxOutputDrivers; ++i) Add("NDI", 0);
    FakeOutputDriver extra("CDI", 1);
    EXPECT_EQ(RegisterOutputDriver(&extra), 0);
    EXPECT_EQ(RegisterOutputDriver(nullptr), 0);
}

TEST_F(OutputRegistry, InitProbesOnceAndLateDriversAtOnce) {
    FakeOutputDriver* early = Add("NDI", 0);
    early->devicesAfterUpdate = 1;
    // The failing probe leaves this driver out of the count, so init returns 1. It lives on the
    // stack and must outlast the shutdown below.
    FakeOutputDriver failing("CDI", 1, 0);
    RegisterOutputDriver(&failing);
    LogCapture log;
    EXPECT_EQ(OutputSystemInit(profile_.Section()), 1);
    // A second init returns 0 and does not probe again, as the probe count of 1 shows.
    EXPECT_EQ(OutputSystemInit(profile_.Section()), 0);
    EXPECT_EQ(early->probes, 1);
    EXPECT_TRUE(log.Contains("Output driver NDI Device Count changed 0 -> 1"));
    EXPECT_TRUE(log.Contains("Output driver CDI probe FAIL"));
    EXPECT_TRUE(log.Contains("Total 1 active Drivers found"));

    // Registering while the system runs probes and updates the driver straight away, with no
    // further init call.
    FakeOutputDriver* late = Add("CDI", 2);
    EXPECT_EQ(late->probes, 1);
    EXPECT_EQ(late->updates, 1);
    EXPECT_TRUE(log.Contains("Output driver CDI Device Count 2 has not changed"));

    OutputSystemShutdown();
    EXPECT_EQ(early->shutdowns, 1);
    EXPECT_EQ(late->shutdowns, 1);
    EXPECT_TRUE(log.Contains("Output system shutdown"));
    EXPECT_EQ(OutputSystemInit(profile_.Section()), 0);  // the registry was forgotten
    EXPECT_EQ(OutputFindByTag("NDI"), nullptr);
}

}  // namespace
