// The service page over the platform's service table: the states shown,
// the captions that follow them, and what a click runs (recorded, never
// started).
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <string>
#include <vector>

#include "control-program/model/names.h"
#include "control-program/pages/service_panel.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/startup_settings.h"
#include "platform/process.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

class ServicePage : public qvtest::PageTest<ServicePanel> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        plat::ClearServiceStates();
        // With the Windows flag the page asks for the Windows service names the tests set.
        // TearDown goes back to Linux so that later tests do not inherit it.
        PlatformFlags = kPlatformWindows;
        // The runner is shared by the whole process. The replacement captures this fixture, so
        // TearDown must restore the saved one before the fixture is gone.
        saved_ = ServiceCommandRunner();
        ServiceCommandRunner() = [this](const std::string& text) {
            ran_.push_back(text);
            return true;
        };
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, wxSize(500, 300));
        page_ = new ServicePanel(frame_, wxID_ANY);
        frame_->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    }
    void TearDown() override {
        PageTest::TearDown();
        ServiceCommandRunner() = saved_;
        plat::ClearServiceStates();
        PlatformFlags = kPlatformLinux;
    }
    std::string Text(int row) { return std::string(page_->StateText(row)->GetLabel().utf8_str()); }
    std::string Caption(int row) { return std::string(page_->Button(row)->GetLabel().utf8_str()); }
    void Click(int row) {
        qvtest::Fire(page_->Button(row), wxCommandEvent(wxEVT_BUTTON, page_->Button(row)->GetId()));
    }
    // The watch still, and what it posted shown: a click then meets the
    // state the page holds.
    void Quiet() {
        // The order matters: with the timers stopped no new cycle begins, the wait lets a running
        // cycle finish, and the pump then delivers what it posted. Pumping first could leave a
        // late state that changes the page after the click.
        page_->StopWatchTimers();
        ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest(); }));
        qvtest::PumpPending();
    }
    HiddenRunner saved_;
    std::vector<std::string> ran_;
};

TEST_F(ServicePage, StatesCaptionsAndClicks) {
    EXPECT_EQ(Caption(0), "start");
    EXPECT_EQ(Caption(1), "start");
    // The interval is in milliseconds; the later state changes in this test are picked up by this
    // timer.
    EXPECT_EQ(page_->watches[0]->interval, 1000);
    plat::SetServiceState("Varnock3", 4);  // generation 5 missing
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Text(0) == "RUNNING"; }));
    EXPECT_EQ(Caption(0), "stop");
    EXPECT_EQ(Text(1), "N/A");
    EXPECT_EQ(Caption(1), "start");
    frame_->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("service", "running-and-missing").empty());
    Quiet();

    // A service shown as "N/A" has a button that still says "start", so the state and not the
    // caption must decide what a click does.
    Click(1);  // the missing service: nothing
    EXPECT_TRUE(ran_.empty());
    EXPECT_EQ(Caption(1), "start");
    Click(0);  // the running one: stopped, "-" until a cycle says 1 or 4
    EXPECT_EQ(Caption(0), "-");
    // The text is compared character by character, including the two spaces after stop-service;
    // the start command further down has one.
    EXPECT_EQ(ran_, std::vector<std::string>{"powershell -WindowStyle Hidden -Command stop-service  Varnock3"});

    // Quiet() stopped the timers, so the watch has to be started again to see state 3. The change
    // to 1 below needs no new start because the timers are running by then.
    plat::SetServiceState("Varnock3", 3);
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Text(0) == "STOP_PENDING.."; }));
    EXPECT_EQ(Caption(0), "-");
    plat::SetServiceState("Varnock3", 1);
    ASSERT_TRUE(PumpUntil([&] { return Text(0) == "STOPPED"; }));
    EXPECT_EQ(Caption(0), "start");
    Quiet();
    Click(0);  // stopped: started
    EXPECT_EQ(Caption(0), "-");
    // Stops the test before ran_[1] is read if the second command is absent.
    ASSERT_EQ(ran_.size(), 2u);
    EXPECT_EQ(ran_[1], "powershell -WindowStyle Hidden -Command start-service Varnock3");
}

TEST_F(ServicePage, APendingStateLeavesTheButtonAlone) {
    // Set after SetUp has built the page, so the configured command has to be looked up at the
    // time of the click.
    Startup().cmdWsStartVarnock5 = "start-five";
    plat::SetServiceState("Varnock5", 2);
    plat::SetServiceState("Varnock3", 1);
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Text(1) == "START_PENDING.."; }));
    EXPECT_EQ(Text(0), "STOPPED");
    EXPECT_EQ(Caption(1), "start");
    Quiet();
    // In START_PENDING the click must neither run a command nor change the caption to "-", which
    // the page uses while one of its own commands is under way.
    Click(1);
    EXPECT_EQ(Caption(1), "start");
    EXPECT_TRUE(ran_.empty());
    // The same button works once the state is 1, so the pending state blocked the click and not
    // the configuration.
    plat::SetServiceState("Varnock5", 1);
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Text(1) == "STOPPED"; }));
    Quiet();
    Click(1);
    EXPECT_EQ(ran_, std::vector<std::string>{"start-five"});  // the configured line
}

TEST_F(ServicePage, OnLinuxTheStandInKnowsNoService) {
    // Switched after the page was built: the platform is looked at when the watch asks, not just
    // at construction.
    PlatformFlags = kPlatformLinux;
    plat::SetServiceState("Varnock3", 4);  // a Windows name: not asked on Linux
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Text(0) == "N/A" && Text(1) == "N/A"; }));
    Quiet();
    Click(0);
    Click(1);
    EXPECT_TRUE(ran_.empty());
    EXPECT_EQ(Caption(0), "start");
}

// SetUp has already built the page, so this is a repeated call. A second build would add another
// watch and the size would be 2.
TEST_F(ServicePage, IsBuiltOnceWhateverTheCallsToCreatePage) {
    page_->CreatePage();
    EXPECT_EQ(page_->watches.size(), 1u);
}

}  // namespace
