// The source page against the scripted peer, read from its controls and
// the peer's request log: the capture choices from the catalogue, "Apply"
// and "Reload", the restart policy buttons, the 3D LUT section, and
// hostile answers followed by a good refresh.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control-program/model/downmix_lut_fields.h"
#include "control-program/model/field_registry.h"
#include "control-program/pages/source_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/xml_conf.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/program_run.h"
#include "tests/support/test_clip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;
using Strings = std::vector<std::string>;

// The peer's default answers, keyed by the full request. Drivers and devices are "name[label]"
// pieces and inputs are "name(number)", separated by ":", so a colon inside a name travels as
// "%3A". The current state is driver DLNK, device card0 and input SDI 2. FSRC has one device
// without inputs and NONE has no device, which gives the tests the two kinds of empty list.
std::map<std::string, std::string> CaptureAnswers() {
    return {
        {"get::CaptureDriverList", "AUTO[Automatic selection]:FSRC[File source]:DLNK[Deck%3ALink]:NONE[Nothing]"},
        {"get::CaptureDeviceList::NONE", ""},
        {"get::CaptureDeviceList::AUTO", "AUTO[Automatic selection]"},
        {"get::CaptureDeviceList::FSRC", "AUTO[No devices]"},
        {"get::CaptureDeviceList::DLNK", "AUTO[Automatic selection]:card0[Card A]:card1[Card B]"},
        {"get::CaptureInputList::AUTO::AUTO", "AUTO(-1)"},
        {"get::CaptureInputList::FSRC::AUTO", ""},
        {"get::CaptureInputList::DLNK::AUTO", "AUTO(-1)"},
        {"get::CaptureInputList::DLNK::card0", "AUTO(-1):SDI 1(0):SDI 2(1)"},
        {"get::CaptureInputList::DLNK::card1", "AUTO(-1):HDMI%3A1(0)"},
        {"get::CaptureDriver", "DLNK"},
        {"get::CaptureDevice", "card0"},
        {"get::CaptureInputName", "SDI 2(1)"},
        {"get::encoder_restart_sync_loss", "1"},
        {"get::LUT_3d_file", ""},
        {"get::INFO::VERSION", "3.205.52"},
        {"get::CaptureRange", "-1"},
        {"get::CaptureMatrix", "0"},
    };
}

// The page with a count of the events each watch delivered.
class CountingSourcePanel : public SourcePanel {
public:
    using SourcePanel::SourcePanel;
    // The page handles the event before the counter rises, so a test that waits for a count finds
    // the controls already updated. An event that is neither the LUT nor the restart watch's
    // counts as a source event.
    void OnReceive(wxEvent& event) override {
        SourcePanel::OnReceive(event);
        const int id = event.GetId();
        ++(id == LutWatchId() ? lutEvents : id == RestartWatchId() ? restartEvents : sourceEvents);
    }
    // Tests wait for exact totals: RunWatches adds one on a fresh page, and a completed Apply or
    // Reload adds one more.
    int sourceEvents = 0;
    int lutEvents = 0;
    int restartEvents = 0;
};

// The page answering the LUT file dialog itself: the dialog registers a file.
class SourcePanelWithDialog : public CountingSourcePanel {
public:
    using CountingSourcePanel::CountingSourcePanel;
    int dialogs = 0;

protected:
    // Takes the place of the modal dialog, which would block the test. It fills slot 2 of kind 0,
    // the slot behind the fourth button of the row.
    void ShowLutFileDialog() override {
        ++dialogs;
        LutRegistry().PutFile(0, 2, "/srv/luts/cold.cube");
    }
};

class SourcePage : public qvtest::PageTest<SourcePanelWithDialog> {
protected:
    // The options are set before a test calls Open() because they decide which sections the page
    // builds. The range labels and values are saved because they sit in a table shared by the
    // whole process, which the page may shorten.
    void SetUp() override {
        PageTest::SetUp();
        Startup().enableRestartWhenStreamUi = true;
        Startup().enable3dLutConfig = true;
        savedRange_ = DownmixLutTable().capRange.choiceLabels;
        savedRangeValues_ = DownmixLutTable().capRange.choiceValues;
        answers_ = CaptureAnswers();
        // A request missing from the table gets "DONE", which covers the sets. The table does not
        // follow them: after a set::CaptureDevice the peer goes on answering card0 until the test
        // changes it.
        Listen([this](const std::string& request) {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = answers_.find(request);
            const std::string text = it == answers_.end() ? "DONE" : it->second;
            return FakeReply::Pieces({"result=" + text}, {stallMs_.load()});
        });
    }
    // Puts the shared tables back. The name of LUT kind 0 is among them, since it is empty while a
    // page is open.
    void TearDown() override {
        PageTest::TearDown();
        DownmixLutTable().capRange.choiceLabels = savedRange_;
        DownmixLutTable().capRange.choiceValues = savedRangeValues_;
        LutKindNames()[0] = "Look 3D LUT";
    }
    void Open() { PageTest::Open(wxSize(760, 560)); }
    // Every watch of the page once, and their events in.
    void RunWatches() {
        // A watch still finishing its last round would lose this start's
        // request: wait until each waits for one.
        ASSERT_TRUE(PumpUntil([&] {
            // The list can hold null entries, which count as ready.
            return std::all_of(page_->watches.begin(), page_->watches.end(),
                               [](BaseWatch* w) { return w == nullptr || w->AwaitsRequest(); });
        }));
        // Counted before the start so that an event from an earlier round cannot end the wait.
        const int source = page_->sourceEvents, lut = page_->lutEvents, restart = page_->restartEvents;
        page_->StartWatches();
        // Without the restart buttons no restart event is waited for. The LUT event is expected in
        // both cases, as that watch reports even when its section is switched off.
        const bool restarts = page_->RestartGroup() != nullptr;
        ASSERT_TRUE(PumpUntil([&] {
            return page_->sourceEvents > source && page_->lutEvents > lut &&
                   (!restarts || page_->restartEvents > restart);
        }));
    }
    // The key is the whole request with its "get::", unlike in SettingsPageTest, where the prefix
    // is left off.
    void Answer(const std::string& request, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[request] = text;
    }
    // Leaves out set::CaptureDriverList, which a refresh sends by itself, so that the list holds
    // just what a user's action caused, in the order the peer received it.
    Strings SetsSent() const {
        Strings sets;
        for (const std::string& s : Requests())
            if (s.rfind("set::", 0) == 0 && s != "set::CaptureDriverList") sets.push_back(s);
        return sets;
    }
    static Strings Items(wxChoice* choice) {
        Strings items;
        for (unsigned i = 0; i < choice->GetCount(); ++i) items.emplace_back(choice->GetString(i).utf8_str());
        return items;
    }
    // Selecting from code raises no event, so one is sent afterwards to run the page's handler as
    // a user's choice would.
    static void Choose(wxChoice* choice, int n) {
        choice->SetSelection(n);
        wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
        e.SetEventObject(choice);
        e.SetInt(n);
        choice->GetEventHandler()->ProcessEvent(e);
    }
    static void Click(wxButton* button) {
        wxCommandEvent e(wxEVT_BUTTON, button->GetId());
        e.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(e);
    }
    // The button is flipped before the event goes out, because a real toggle button has changed
    // its state by the time its handler runs. The handler can thus tell a press from a release.
    static void Toggle(wxToggleButton* b) {
        b->SetValue(!b->GetValue());
        wxCommandEvent e(wxEVT_TOGGLEBUTTON, b->GetId());
        e.SetEventObject(b);
        e.SetInt(b->GetValue() ? 1 : 0);
        b->GetEventHandler()->ProcessEvent(e);
    }
    static std::vector<bool> Pressed(RadioButtonGroup* group) {
        std::vector<bool> pressed;
        for (wxToggleButton* b : group->buttons) pressed.push_back(b->GetValue());
        return pressed;
    }
    // Gives null when no LUT field has the label or its control is not a choice. The tests use the
    // result directly, so the labels must match the field table.
    wxChoice* FieldChoice(const std::string& label) {
        for (const FieldBinding& b : page_->LutBindings())
            if (b.label == label) return dynamic_cast<wxChoice*>(b.control);
        return nullptr;
    }
    // Needs an open page. Slot n belongs to button n + 1, since button 0 is "OFF": warm is on
    // button 1, a.cube on button 2, and button 3 stays empty. The captions change with the refresh
    // call, not with PutFile.
    void RegisterLuts() {
        page_->LutRegistry().PutFile(0, 0, "/srv/luts/warm.cube");
        page_->LutRegistry().PutFile(0, 1, "C:\\luts\\a.cube");
        page_->RefreshLutButtons();
    }

    // Guards answers_, which the peer's listener reads while a test changes it. stallMs_ is atomic
    // because tests set it without the lock.
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::atomic<int> stallMs_{0};
    std::vector<std::string> savedRange_;
    std::vector<int> savedRangeValues_;
};

TEST_F(SourcePage, TheChoicesShowTheCatalogueAndApplySendsTheChosenNames) {
    Open();
    // The choices stay empty until the first answers arrive.
    EXPECT_EQ(page_->DriverChoice()->GetCount(), 0u);
    RunWatches();
    // Drivers show their label as received, "%3A" included. Devices show "label [name]", and
    // inputs lose the number in parentheses.
    EXPECT_EQ(Items(page_->DriverChoice()), (Strings{"Automatic selection", "File source", "Deck%3ALink", "Nothing"}));
    EXPECT_EQ(Items(page_->DeviceChoice()), (Strings{"Automatic selection [AUTO]", "Card A [card0]", "Card B [card1]"}));
    EXPECT_EQ(Items(page_->InputChoice()), (Strings{"AUTO", "SDI 1", "SDI 2"}));
    // DLNK is the third driver, card0 the second device and "SDI 2" the third input, matching the
    // current values the peer reports.
    EXPECT_EQ(page_->DriverChoice()->GetSelection(), 2);
    EXPECT_EQ(page_->DeviceChoice()->GetSelection(), 1);
    EXPECT_EQ(page_->InputChoice()->GetSelection(), 2);

    // Choosing a driver selects its first device and that device's first
    // input; choosing a device selects its first input.
    Choose(page_->DriverChoice(), 1);
    EXPECT_EQ(Items(page_->DeviceChoice()), (Strings{"No devices [AUTO]"}));
    EXPECT_EQ(page_->DeviceChoice()->GetSelection(), 0);
    // The single FSRC device has an empty input list, so the input choice must be cleared and not
    // keep the entries of DLNK.
    EXPECT_EQ(Items(page_->InputChoice()), Strings{});
    Choose(page_->DriverChoice(), 2);
    EXPECT_EQ(page_->DeviceChoice()->GetSelection(), 0);
    EXPECT_EQ(page_->InputChoice()->GetSelection(), 0);
    Choose(page_->DeviceChoice(), 2);
    EXPECT_EQ(Items(page_->InputChoice()), (Strings{"AUTO", "HDMI%3A1"}));
    EXPECT_EQ(page_->InputChoice()->GetSelection(), 0);
    // No event is sent here: Apply has to read the input from the control itself.
    page_->InputChoice()->SetSelection(1);
    Click(page_->ApplyButton());
    // The first event came from RunWatches and the second comes from the refresh that follows
    // Apply.
    ASSERT_TRUE(PumpUntil([&] { return page_->sourceEvents == 2; }));
    // Driver, device and input go in this order, and each command repeats the names chosen before
    // it. The input name goes back with its "%3A" untouched.
    EXPECT_EQ(SetsSent(), (Strings{"set::CaptureDriver::DLNK", "set::CaptureDevice::DLNK::card1",
                                   "set::CaptureInputName::DLNK::card1::HDMI%3A1"}));
    // The encoder still says card0: the choice not applied... was applied,
    // but what the encoder answers is what the page shows.
    EXPECT_EQ(page_->DeviceChoice()->GetSelection(), 1);

    // A driver without devices: Apply sends only the driver, then refreshes.
    Choose(page_->DriverChoice(), 3);
    EXPECT_EQ(page_->DeviceChoice()->GetCount(), 0u);
    EXPECT_EQ(page_->InputChoice()->GetCount(), 0u);
    Click(page_->ApplyButton());
    ASSERT_TRUE(PumpUntil([&] { return page_->sourceEvents == 3; }));
    EXPECT_EQ(SetsSent().back(), "set::CaptureDriver::NONE");
    // Three sets from the first Apply and one from this one; with no device there is nothing more
    // to send.
    EXPECT_EQ(SetsSent().size(), 4u);
    // One for each refresh so far: the first poll and the two applies.
    EXPECT_EQ(Asked("set::CaptureDriverList"), 3);

    // A choice not applied is replaced at the next refresh.
    Choose(page_->DriverChoice(), 0);
    Click(page_->ReloadButton());
    ASSERT_TRUE(PumpUntil([&] { return page_->sourceEvents == 4; }));
    // Reload brings back DLNK and "SDI 2" from the peer, and the unchanged number of sets shows
    // that the dropped choice was not sent.
    EXPECT_EQ(page_->DriverChoice()->GetSelection(), 2);
    EXPECT_EQ(page_->InputChoice()->GetSelection(), 2);
    EXPECT_EQ(SetsSent().size(), 4u);
}

TEST_F(SourcePage, WithoutAnEncoderTheChoicesEmptyAndApplySendsNothing) {
    Open();
    RunWatches();
    ASSERT_EQ(page_->DriverChoice()->GetCount(), 4u);
    {
        // Empties every answer whose request contains "Capture", so the peer still replies but
        // names no drivers, devices or inputs.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [request, text] : answers_)
            if (request.find("Capture") != std::string::npos) text.clear();
    }
    Click(page_->ReloadButton());
    ASSERT_TRUE(PumpUntil([&] { return page_->sourceEvents == 2; }));
    EXPECT_EQ(page_->DriverChoice()->GetCount(), 0u);
    EXPECT_EQ(page_->DeviceChoice()->GetCount(), 0u);
    EXPECT_EQ(page_->InputChoice()->GetCount(), 0u);
    EXPECT_EQ(page_->Catalog().driverIndex, -1);
    EXPECT_EQ(page_->Catalog().currentInput, "SDI 2");  // kept from the refresh before
    Click(page_->ApplyButton());
    // Even with nothing to send, Apply ends in a refresh, which gives the test an event to wait
    // for before it checks that no set went out.
    ASSERT_TRUE(PumpUntil([&] { return page_->sourceEvents == 3; }));
    EXPECT_EQ(SetsSent(), Strings{});
}

TEST_F(SourcePage, TheRestartButtonsFollowAndSendThePolicy) {
    Open();
    ASSERT_NE(page_->RestartGroup(), nullptr);
    RadioButtonGroup* group = page_->RestartGroup();
    ASSERT_EQ(group->labelList, (Strings{"Never", "Smart", "Always"}));
    // No button is pressed until the encoder's policy is known.
    EXPECT_EQ(Pressed(group), (std::vector<bool>{false, false, false}));
    ASSERT_NE(group->buttons[2]->GetToolTip(), nullptr);
    EXPECT_EQ(group->buttons[2]->GetToolTip()->GetTip(), "restart streaming for any signal change or loss");
    RunWatches();
    // The answer is the button's index, so "1" presses "Smart".
    EXPECT_EQ(Pressed(group), (std::vector<bool>{false, true, false}));

    // A click on the pressed "Smart" presses "Never" and sends 0, no refresh.
    const int asked = Asked("get::encoder_restart_sync_loss");
    // The release of a pressed button falls back to the first one, so the group is not left
    // without a selection.
    Toggle(group->buttons[1]);
    EXPECT_EQ(Pressed(group), (std::vector<bool>{true, false, false}));
    ASSERT_TRUE(PumpUntil([&] { return SetsSent().size() == 1; }));
    // Waiting for the tasks to end and pumping their events gives an unwanted refresh the time to
    // show up in the count.
    EXPECT_TRUE(PageTaskQueue::WaitAllEnded(10000));
    EXPECT_EQ(SetsSent(), (Strings{"set::encoder_restart_sync_loss::0"}));
    qvtest::PumpPending();
    EXPECT_EQ(Asked("get::encoder_restart_sync_loss"), asked);
    Toggle(group->buttons[2]);
    EXPECT_EQ(Pressed(group), (std::vector<bool>{false, false, true}));
    ASSERT_TRUE(PumpUntil([&] { return SetsSent().size() == 2; }));
    EXPECT_EQ(SetsSent().back(), "set::encoder_restart_sync_loss::2");

    // Values outside the buttons leave them.
    for (const char* value : {"3", "-1"}) {
        Answer("get::encoder_restart_sync_loss", value);
        RunWatches();
        EXPECT_EQ(Pressed(group), (std::vector<bool>{false, false, true})) << value;
    }
}

TEST_F(SourcePage, AnUnreachableEncoderEmptiesTheChoicesAndLeavesTheButtons) {
    Open();
    RegisterLuts();
    Answer("get::LUT_3d_file", "/srv/luts/warm.cube");
    RunWatches();
    ASSERT_EQ(Pressed(page_->LutGroup(0)), (std::vector<bool>{false, true, false, false}));
    ASSERT_EQ(Pressed(page_->RestartGroup()), (std::vector<bool>{false, true, false}));
    // The page has shown good answers first, so the test can tell controls that are emptied from
    // those that keep their state. RunWatches still returns because the watches report a failed
    // round as well.
    SetEncoderPort(qvtest::FreeLoopbackPort());  // nobody listens there
    RunWatches();
    EXPECT_EQ(page_->DriverChoice()->GetCount(), 0u);
    EXPECT_EQ(Pressed(page_->LutGroup(0)), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(Pressed(page_->RestartGroup()), (std::vector<bool>{false, true, false}));
}

TEST_F(SourcePage, WithoutTheOptionNoRestartButtonsAndNoPolicyRequest) {
    // Both options have to be cleared before Open(), as the sections are built there or not at
    // all.
    Startup().enableRestartWhenStreamUi = false;
    Startup().enable3dLutConfig = false;
    Open();
    EXPECT_EQ(page_->RestartGroup(), nullptr);
    EXPECT_EQ(page_->LutGroup(0), nullptr);
    EXPECT_TRUE(page_->LutBindings().empty());
    // Returns although the LUT section is absent; the counts below show that this round sent no
    // LUT or policy request.
    RunWatches();
    EXPECT_EQ(Asked("get::encoder_restart_sync_loss"), 0);
    EXPECT_EQ(Asked("get::LUT_3d_file"), 0);
    EXPECT_EQ(page_->DriverChoice()->GetCount(), 4u);
}

TEST_F(SourcePage, TheLutSectionSendsTheChosenSlotAndShowsTheEncodersFile) {
    Open();
    RegisterLuts();
    ASSERT_NE(page_->LutGroup(0), nullptr);
    RadioButtonGroup* row = page_->LutGroup(0);
    EXPECT_EQ(LutKindNames()[0], "");
    EXPECT_EQ(row->labelList, (Strings{"OFF", "LUT #1", "LUT #2", "LUT #3"}));
    // The caption is the file name without folder and extension, and an empty slot shows "-".
    EXPECT_EQ(row->buttons[1]->GetLabel(), "warm");
    ASSERT_NE(row->buttons[1]->GetToolTip(), nullptr);
    EXPECT_EQ(row->buttons[1]->GetToolTip()->GetTip(), "warm");
    EXPECT_EQ(row->buttons[3]->GetLabel(), "-");
    ASSERT_NE(page_->LutFileButton(), nullptr);
    EXPECT_EQ(page_->LutFileButton()->GetLabel(), "Load LUT file");

    // The LUT watch's requests, in order.
    RunWatches();
    // Picks the four requests of the LUT watch out of the log, because the other watches may send
    // theirs in between.
    Strings lutAsked;
    for (const std::string& s : Requests())
        if (s == "get::LUT_3d_file" || s == "get::INFO::VERSION" || s == "get::CaptureRange" ||
            s == "get::CaptureMatrix")
            lutAsked.push_back(s);
    EXPECT_EQ(lutAsked, (Strings{"get::LUT_3d_file", "get::INFO::VERSION", "get::CaptureRange", "get::CaptureMatrix"}));
    EXPECT_EQ(Pressed(row), (std::vector<bool>{true, false, false, false}));  // "" is "OFF"

    // Answers: the escaped path presses its slot, an unregistered one changes nothing.
    Answer("get::LUT_3d_file", "C%3A\\luts\\a.cube");
    Answer("get::CaptureRange", "1");
    Answer("get::CaptureMatrix", "2");
    RunWatches();
    EXPECT_EQ(Pressed(row), (std::vector<bool>{false, false, true, false}));
    // The answer is a value and not an index: in the range list "Auto" is -1, so 1 is the third
    // entry.
    EXPECT_EQ(FieldChoice("Range")->GetStringSelection(), "Legal Range (256-3760)");
    EXPECT_EQ(FieldChoice("Matrix")->GetStringSelection(), "Rec.601");
    Answer("get::LUT_3d_file", "/srv/luts/unknown.cube");
    RunWatches();
    // A path that is not registered does not fall back to "OFF"; the earlier selection stays.
    EXPECT_EQ(Pressed(row), (std::vector<bool>{false, false, true, false}));

    // Toggles: "LUT #1", released "LUT #1" ("OFF"), the empty "LUT #3".
    Toggle(row->buttons[1]);
    // Pressing one button releases the others in the row, here the one the last answer had
    // pressed.
    EXPECT_EQ(Pressed(row), (std::vector<bool>{false, true, false, false}));
    Toggle(row->buttons[1]);
    // Releasing the pressed button selects "OFF", which is sent as an empty path.
    EXPECT_EQ(Pressed(row), (std::vector<bool>{true, false, false, false}));
    Toggle(row->buttons[3]);
    Toggle(row->buttons[2]);
    // The third of the four commands is also empty, because "LUT #3" has no file yet. The last one
    // carries the colon of the drive letter as "%3A".
    ASSERT_TRUE(PumpUntil([&] { return SetsSent().size() == 4; }));
    EXPECT_EQ(SetsSent(), (Strings{"set::LUT_3d_file::/srv/luts/warm.cube", "set::LUT_3d_file::",
                                   "set::LUT_3d_file::", "set::LUT_3d_file::C%3A\\luts\\a.cube"}));

    // A path with ':' goes escaped, and a first answer with "%3A" finds it.
    page_->LutRegistry().PutFile(0, 2, "/srv/luts/a:b.cube");
    // The captions were not refreshed after PutFile, so the path must come from the registry at
    // the time of the click.
    Toggle(row->buttons[3]);
    ASSERT_TRUE(PumpUntil([&] { return SetsSent().size() == 5; }));
    EXPECT_EQ(SetsSent().back(), "set::LUT_3d_file::/srv/luts/a%3Ab.cube");
    // Going back to "OFF" first makes sure that button 3 is pressed by the next answer and not
    // left over from the toggle.
    Answer("get::LUT_3d_file", "");
    RunWatches();
    EXPECT_EQ(Pressed(row), (std::vector<bool>{true, false, false, false}));
    Answer("get::LUT_3d_file", "/srv/luts/a%3Ab.cube");
    RunWatches();
    EXPECT_EQ(Pressed(row), (std::vector<bool>{false, false, false, true}));

    // The range and matrix choices send their field's command.
    Choose(FieldChoice("Range"), 2);
    // Index 2 sends the value 1, since the range values start at -1; for the matrix below, index
    // and value are the same.
    ASSERT_TRUE(PumpUntil([&] { return SetsSent().size() == 6; }));
    EXPECT_EQ(SetsSent().back(), "set::CaptureRange::1");
    Choose(FieldChoice("Matrix"), 3);
    ASSERT_TRUE(PumpUntil([&] { return SetsSent().size() == 7; }));
    EXPECT_EQ(SetsSent().back(), "set::CaptureMatrix::3");

    // The file button's dialog, then the captions follow the registry.
    Click(page_->LutFileButton());
    EXPECT_EQ(page_->dialogs, 1);
    EXPECT_EQ(row->buttons[3]->GetLabel(), "cold");
}

TEST_F(SourcePage, TheRangeChoiceIsCutUnlessExtended) {
    Startup().extend3dLutRange = 1;
    Open();
    EXPECT_EQ(FieldChoice("Range")->GetCount(), 5u);
    // The option is changed between two pages, since the choice is filled when the page is built.
    ClosePage();
    Startup().extend3dLutRange = 0;
    Open();
    // The first three entries remain of the five, and the matrix list is not affected by the
    // option.
    EXPECT_EQ(Items(FieldChoice("Range")), (Strings{"Auto", "Full Range (0-4095)", "Legal Range (256-3760)"}));
    EXPECT_EQ(Items(FieldChoice("Matrix")), (Strings{"Auto", "Rec.709", "Rec.601", "Rec.2020"}));
}

TEST_F(SourcePage, TheLutFileButtonFollowsItsOption) {
    // 0 and the unknown 7 give no button, 1 gives the loading caption, and 2 and 3 share "config".
    const std::pair<int, const char*> cases[] = {{0, nullptr}, {1, "Load LUT file"}, {2, "config"}, {3, "config"}, {7, nullptr}};
    for (const auto& [style, label] : cases) {
        Startup().useRadio3dLutConf = style;
        Open();
        if (label == nullptr) {
            EXPECT_EQ(page_->LutFileButton(), nullptr) << style;
        } else {
            ASSERT_NE(page_->LutFileButton(), nullptr) << style;
            EXPECT_EQ(page_->LutFileButton()->GetLabel(), label);
        }
        // A page takes the option when it is built, so each style needs its own page, closed
        // before the next one opens.
        ClosePage();
    }
}

TEST_F(SourcePage, TheRegistryIsReadFromThePreferenceFile) {
    // The two numbers in an element name are kind and slot: file_0_2 is kind 0, slot 2, which is
    // button 3. Slot 1 is left out to show that a gap stays a gap and does not shift later files
    // down.
    TempDir dir;
    dir.Write("varnock_pref.xml",
              "<?xml version=\"1.0\"?>\n<root><LUT_conf><file_0_0>/srv/luts/warm.cube</file_0_0>"
              "<file_0_2>/srv/luts/cold.cube</file_0_2></LUT_conf></root>\n");
    // Must come before Open(), because the page fills its registry from the preferences while it
    // is built.
    ASSERT_TRUE(MainPreferences().Load(dir.File("varnock_pref.xml"), false));
    Open();
    EXPECT_EQ(page_->LutRegistry().GetFile(0, 0), "/srv/luts/warm.cube");
    EXPECT_EQ(page_->LutGroup(0)->buttons[1]->GetLabel(), "warm");
    EXPECT_EQ(page_->LutGroup(0)->buttons[2]->GetLabel(), "-");
    EXPECT_EQ(page_->LutGroup(0)->buttons[3]->GetLabel(), "cold");
    Answer("get::LUT_3d_file", "/srv/luts/cold.cube");
    Answer("get::CaptureMatrix", "1");
    RunWatches();
    EXPECT_TRUE(page_->LutGroup(0)->buttons[3]->GetValue());
    frame_->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("source", "lut-registered").empty());
    ClosePage();
    // MainPreferences() is shared by the process and is not reset in this fixture's own TearDown,
    // so the test deals with it here, after the page is closed.
    MainPreferences().Load(dir.File("none.xml"), false);
}

TEST_F(SourcePage, ChoicesReachThePeerInTheOrderMadeWhileItStalls) {
    Open();
    RegisterLuts();
    RunWatches();
    // Set after the first poll, so that it delays the replies to the choices and not the
    // preparation. With 300 ms for a reply, the later choices are made while earlier ones are
    // still waiting.
    stallMs_ = 300;
    RadioButtonGroup* row = page_->LutGroup(0);
    Toggle(row->buttons[1]);
    Toggle(row->buttons[2]);
    Choose(FieldChoice("Range"), 2);
    Toggle(page_->RestartGroup()->buttons[0]);
    // The second click on this button releases it, so the last command is the empty path of "OFF".
    Toggle(row->buttons[2]);
    // LUT, range and restart commands are mixed on purpose: the order has to hold across the
    // sections of the page, not just within one of them.
    const Strings expected = {"set::LUT_3d_file::/srv/luts/warm.cube", "set::LUT_3d_file::C%3A\\luts\\a.cube",
                              "set::CaptureRange::1", "set::encoder_restart_sync_loss::0", "set::LUT_3d_file::"};
    ASSERT_TRUE(PumpUntil([&] { return SetsSent().size() == expected.size(); }, 30000));
    EXPECT_EQ(SetsSent(), expected);
}

TEST_F(SourcePage, HostileAnswersLeaveTheWindowAnsweringAndAGoodRefreshShowsNormally) {
    Open();
    std::string many;
    while (many.size() + 5 <= 196607) many += "x[y]:";
    struct Case {
        const char* what;
        std::map<std::string, std::string> answers;
    };
    const std::string longName(2000, 'n');
    // The last but one case gives the string's length explicitly, because a plain literal would
    // end at its NUL byte. In the first case, many holds 39321 pieces of 5 bytes, 196605 in total,
    // just within the loop's limit.
    const Case cases[] = {
        {"many drivers", {{"get::CaptureDriverList", many}}},
        {"pieces without brackets, open only, nested",
         {{"get::CaptureDriverList", "plain:[open:a[b[c]:]close["}, {"get::CaptureDeviceList::b", "[[[:]]]"}}},
        {"long device names",
         {{"get::CaptureDeviceList::DLNK", longName + "[x]:" + "d[" + longName + "]:ok[Fine]"}}},
        {"odd input numbers", {{"get::CaptureInputList::DLNK::card0", "a(99999999999):b(-):c(()):SDI 1(0)"}}},
        {"control bytes and NUL",
         {{"get::CaptureDriverList", std::string("\x01\x02[\x7f]:D\0LNK[x]:AUTO[\x1b[0m]", 24)}}},
        {"a current driver naming no listed driver", {{"get::CaptureDriver", "GONE"}}},
    };
    for (const Case& c : cases) {
        const std::map<std::string, std::string> good = CaptureAnswers();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Starts from the good answers in each case, so that one odd answer is tested at a
            // time and the rest of the catalogue stays known.
            answers_ = good;
            for (const auto& [request, text] : c.answers) answers_[request] = text;
        }
        const size_t before = peer_->Requests().size();
        RunWatches();
        const size_t requests = peer_->Requests().size() - before;
        // The number of requests has to be bound by kCaptureMaxDrivers and not by the length of
        // the list. Without such a cap, 39321 drivers would mean tens of thousands of requests in
        // one refresh.
        EXPECT_LE(requests, 2u + kCaptureMaxDrivers + 3u + 4u + 1u + 20u) << c.what;
        EXPECT_LE(page_->DriverChoice()->GetCount(), kCaptureMaxDrivers) << c.what;
        const int selection = page_->DriverChoice()->GetSelection();
        // Whatever the answer, the selection is either none or an existing entry.
        EXPECT_TRUE(selection == wxNOT_FOUND || selection < static_cast<int>(page_->DriverChoice()->GetCount()));

        {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_ = good;
        }
        // A round with the good answers on the same page shows that nothing of the odd ones is
        // kept: four drivers, DLNK and "SDI 2" are back.
        RunWatches();
        EXPECT_EQ(page_->DriverChoice()->GetCount(), 4u) << c.what;
        EXPECT_EQ(page_->DriverChoice()->GetSelection(), 2) << c.what;
        EXPECT_EQ(page_->InputChoice()->GetSelection(), 2) << c.what;
    }
}

// Against Brannock playing the test clip from its file source.
TEST_F(SourcePage, AgainstBrannockTheChoicesAndButtonsShowItsAnswers) {
    // Declared before the process, so the directory with the clip and settings outlives it.
    TempDir dir;
    ASSERT_TRUE(WriteTestClip(dir.Path() + "/clip"));
    const int port = qvtest::FreeLoopbackPort();
    // The settings tell Brannock which port to listen on, so the port is chosen first. The clip's
    // relative name refers to the file written into the same directory.
    dir.Write("settings.xml", "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER CaptureDriver=\"FSRC\" "
                              "FileSource=\"clip.yuv\" video_type=\"7200576\" video_rate=\"25000\" file422=\"1\" "
                              "PHPENCODER=\"" + std::to_string(port) + "\" EnableAutoStart=\"0\"/></root>\n");
    qvtest::ProgramProcess encoder(QV_BRANNOCK_PATH, dir, {"-ttl", "600", "-logfile", "x.txt"});
    ASSERT_TRUE(encoder.Started());
    // Waits until Brannock answers; without it the page's first poll could come too early and show
    // empty choices.
    ASSERT_FALSE(qvtest::AskWhenListening(port, "get::port").empty());
    // Turns the page away from the scripted peer that SetUp started, and has to happen before
    // Open().
    SetEncoderPort(port);
    auto ask = [&](const std::string& request) {
        char reply[2048];
        const int n = ControlPortClient(request.c_str(), "127.0.0.1", port, reply, sizeof reply, kOnlyResult);
        // The buffer is not initialised, so it is read only when the client reports a length above
        // 0.
        return n > 0 ? std::string(reply) : std::string();
    };
    // The expected driver list is built from a direct answer and not from fixed names, since the
    // drivers Brannock offers can differ between machines. Pieces that do not fit "name[label]"
    // are skipped.
    CaptureCatalog direct;
    for (const std::string& piece : SplitText(ask("get::CaptureDriverList"), ":", true)) {
        CaptureEntry e;
        if (MatchBracketPiece(piece, e.name, e.label)) direct.drivers.push_back(e);
    }
    // Without FSRC the selection checks below would compare -1 with -1 and pass for nothing, so
    // the test stops here and prints both answers.
    ASSERT_GE(direct.FindDriver("FSRC"), 0) << ask("get::CaptureDriverList") << " / " << ask("get::CaptureDriver");

    Open();
    RunWatches();
    EXPECT_EQ(Items(page_->DriverChoice()), direct.DriverLabels());
    EXPECT_EQ(page_->DriverChoice()->GetSelection(), direct.FindDriver("FSRC"));
    EXPECT_EQ(Pressed(page_->RestartGroup()), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(Pressed(page_->LutGroup(0)), (std::vector<bool>{true, false, false, false}));
    frame_->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("source", "brannock").empty());

    Click(page_->ReloadButton());
    // The first event belongs to RunWatches, so Reload brings the second and Apply the third.
    ASSERT_TRUE(PumpUntil([&] { return page_->sourceEvents == 2; }, 30000));
    EXPECT_EQ(Items(page_->DriverChoice()), direct.DriverLabels());
    Click(page_->ApplyButton());
    ASSERT_TRUE(PumpUntil([&] { return page_->sourceEvents == 3; }, 30000));
    EXPECT_EQ(ask("get::CaptureDriver"), "FSRC");
    EXPECT_EQ(page_->DriverChoice()->GetSelection(), direct.FindDriver("FSRC"));

    Toggle(page_->RestartGroup()->buttons[2]);
    // The click only queues the command; asking before the queue has ended could still return the
    // old policy.
    EXPECT_TRUE(PageTaskQueue::WaitAllEnded(10000));
    EXPECT_EQ(ask("get::encoder_restart_sync_loss"), "2");

    // The page is closed before Brannock quits, so no watch is left asking a process that has
    // gone.
    ClosePage();
    EXPECT_EQ(ask("quit"), "1");
    EXPECT_EQ(encoder.Wait().status, 0);
}

}  // namespace
