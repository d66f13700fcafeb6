// The decoder's output page against the fake decoder: the groups the
// start-up switches give and the poll in field order, each change sent at
// once and in the order made (also when the decoder is slow), the master
// levels sent back after every poll, the restart wait off the GUI thread,
// hostile answers followed by a good poll; the LUT box in its styles: the
// command of a choice, the polled file shown in its own row only, file
// names on the toggles, and "Set" registering a file without sending.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "control-program/pages/vemo_output_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/lut_file_dialog.h"
#include "tests/support/fake_decoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// The poll of the page with both switches off, in field order.
const std::vector<std::string> kPoll = {
    "get::standby_video", "get::action::4036",   "get::latency",         "get::SDILink",
    "get::videooutbits",  "get::forcergb",       "get::HDR_HDMI",        "get::DolbyTunneling",
    "get::ForceNoMeta",   "get::DolbyUHDonly",   "get::ForceColorSpace", "get::ForceRangeInput",
    "get::ForceTransFunc", "get::ForceMasterMin", "get::ForceMasterMax", "get::ForceResolution",
    "get::ForceFPS",      "get::ForceLaced",     "get::OutputScaling",   "get::DisableDownmix",
    "get::DownmixForce",  "get::DownmixType"};

// Answers the "Set" button's file chooser as the operator would.
class AnsweredPage : public VemoOutputPanel {
public:
    using VemoOutputPanel::VemoOutputPanel;
    // The tests set these before a click; ChooseFile copies answerPath out and returns answer. The
    // default is a cancel, so a "Set" click in a test that prepared nothing is a cancelled choice.
    wxString answerPath;
    int answer = wxID_CANCEL;
    int asked = 0;
    wxString startedIn;

protected:
    // Stands in for the modal chooser, which would block the test. It keeps the folder the page
    // prepared in the chooser, so a test can check where the operator would have started.
    int ChooseFile(wxFileDialog& chooser, wxString& path) override {
        ++asked;
        startedIn = chooser.GetDirectory();
        path = answerPath;
        return answer;
    }
};

// Holds a page wired to a fake decoder on the local host and to a preference file in a temporary
// folder. The helpers name controls by their row label and LUT choices by row and item, so one
// test body can run in several LUT styles.
class OutputPage : public qvtest::PageTest<AnsweredPage> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
        // Raw values whose shown form differs from the text sent: "-1" is shown as "4:2:2",
        // "12800720" as "HD720", "2" as "PC/DTS" and "5" as "5 seconds". A poll that skipped the
        // conversion, or put a value on a wrong row, would fail the text checks.
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"forcergb", "-1"},
                                         {"ForceResolution", "12800720"},
                                         {"DownmixType", "2"},
                                         {"action::4036", "5"}})
            decoder_.SetValue(key, value);
        SetEncoderPort(decoder_.Port());
        ASSERT_TRUE(prefs_.Load(dir_.File("vemo_pref.xml"), true));
    }
    void Open() {
        PageTest::Open(wxSize(1000, 760), false, [this](wxWindow* frame) {
            auto* page = new AnsweredPage(frame, wxID_ANY);
            // The page's registry works on the fixture's prefs_, the same object Register writes
            // to, so files registered before Open are known to the page.
            page->lutFiles = LUT_man(&prefs_);
            return page;
        });
    }
    // One poll of the page, until its results (and their echo) are in.
    void Poll() {
        // DownmixType is the last entry of kPoll, so a higher count for it means that the whole
        // field list has been asked in this round.
        const int before = decoder_.Asked("get::DownmixType");
        // The watch has to be idle first, or StartWatches would meet a poll that is still under
        // way.
        ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest(); }));
        page_->StartWatches();
        ASSERT_TRUE(PumpUntil([&] { return decoder_.Asked("get::DownmixType") > before; }));
        // The LUT files are asked after DownmixType, so the count alone does not mark the end of a
        // poll; the idle watch does.
        ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest() && !page_->TasksBusy(); }));
        // Delivers the events still queued on the GUI thread. These can start the tasks that send
        // the master levels back, hence the second wait for idle tasks.
        qvtest::PumpPending();
        ASSERT_TRUE(PumpUntil([&] { return !page_->TasksBusy(); }));
    }
    std::string Text(const char* label) {
        return std::string(dynamic_cast<wxTextCtrl*>(page_->Control(label))->GetValue().utf8_str());
    }
    std::string Chosen(const char* label) {
        return std::string(dynamic_cast<wxChoice*>(page_->Control(label))->GetStringSelection().utf8_str());
    }
    std::vector<std::string> Labels(int group) {
        std::vector<std::string> labels;
        for (const FieldBinding& b : page_->Group(group)) labels.push_back(b.label);
        return labels;
    }
    void Choose(const char* label, int index) {
        auto* choice = dynamic_cast<wxChoice*>(page_->Control(label));
        ASSERT_NE(choice, nullptr) << label;
        choice->SetSelection(index);
        // SetSelection raises no event in wxWidgets, so the one an operator's choice would give is
        // built by hand. ProcessEvent runs the handlers before it returns, so calls to Choose
        // reach the page in the order written.
        wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
        e.SetEventObject(choice);
        e.SetInt(index);
        choice->GetEventHandler()->ProcessEvent(e);
    }
    void Tick(const char* label) {
        auto* check = dynamic_cast<wxCheckBox*>(page_->Control(label));
        ASSERT_NE(check, nullptr) << label;
        check->SetValue(true);
        // As with a choice, setting the value from code raises no event, so the click's event is
        // sent by hand.
        wxCommandEvent e(wxEVT_CHECKBOX, check->GetId());
        e.SetEventObject(check);
        e.SetInt(1);
        check->GetEventHandler()->ProcessEvent(e);
    }
    std::vector<std::string> SetsAfter(size_t from) {
        // The index from counts all requests, not only the sets: take the decoder's request count
        // before an action and pass it here. Polls in between are filtered out and the order of
        // the sets is kept.
        const auto all = decoder_.Requests();
        std::vector<std::string> sets;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].rfind("set::", 0) == 0) sets.push_back(all[i]);
        return sets;
    }

    // The LUT box in style with the registry as the preference file holds it.
    void OpenLut(int style) {
        // The switches must be set before Open, because the page chooses its LUT controls while it
        // is built.
        Startup().enable3dLutConfig = true;
        Startup().useRadio3dLutConf = style;
        Open();
        ASSERT_EQ(page_->LutStyle(), style);
    }
    // Goes through a registry object of its own over the shared prefs_, so it can be used before a
    // page exists.
    void Register(int row, int slot, const std::string& path) { LUT_man(&prefs_).SetFile(row, slot, path); }
    // The operator picks item (0 "OFF", k slot k - 1) of row in the style's control.
    void PickLut(int row, int item) {
        wxEventType type;
        wxControl* control = nullptr;
        switch (page_->LutStyle()) {
            case 1: {
                wxRadioBox* box = page_->LutRadioBox(row);
                box->SetSelection(item);
                type = wxEVT_RADIOBOX;
                control = box;
                break;
            }
            case 2:
            case 3: {
                // The buttons are numbered like the items: index 0 is "OFF" and index k is slot k
                // - 1.
                wxToggleButton* toggle = page_->LutToggles()->Group(row)->buttons[static_cast<size_t>(item)];
                toggle->SetValue(true);
                type = wxEVT_TOGGLEBUTTON;
                control = toggle;
                break;
            }
            default: {
                wxRadioButton* radio = page_->LutRadio(row, item);
                radio->SetValue(true);
                type = wxEVT_RADIOBUTTON;
                control = radio;
                break;
            }
        }
        wxCommandEvent e(type, control->GetId());
        // A radio box event carries the chosen item; a toggle or radio button event carries only
        // its on state, 1. For item 3 the page gets 3 in style 1 and 1 in the other styles, where
        // the control itself tells which item was meant.
        e.SetInt(page_->LutStyle() == 1 ? item : 1);
        e.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(e);
    }
    // Gives the item number in every style, the same numbering PickLut takes, so slot 2 is read
    // back as 3.
    int ShownLut(int row) {
        switch (page_->LutStyle()) {
            case 1: return page_->LutRadioBox(row)->GetSelection();
            case 2:
            case 3: return page_->LutToggles()->Pressed(row);
            default:
                // The upper bound is included because "OFF" takes item 0 ahead of the kLutSlots
                // slots. With no button set the result is -1.
                for (int k = 0; k <= kLutSlots; ++k)
                    if (page_->LutRadio(row, k)->GetValue()) return k;
                return -1;
        }
    }
    void Click(wxButton* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    // Members are destroyed in reverse order, so prefs_ goes before dir_, whose folder holds its
    // file.
    FakeDecoder decoder_;
    TempDir dir_;
    PersistentPref prefs_;
};

TEST_F(OutputPage, TheSwitchesChooseTheRowsAndThePollFollowsThem) {
    // The list general is compared with group 0 and hdmi with group 2, the two groups that the
    // switches change.
    struct Case {
        bool audioTimer;
        bool hideDolby;
        std::vector<std::string> general;
        std::vector<std::string> hdmi;
    };
    const Case cases[] = {
        {false, false, {"Standby Video", "Standby Delay", "Latency Control"},
         {"Dolby Vision Output", "Show No Meta", "DCI 4K to UHD"}},
        {true, false, {"Standby Video", "Standby Delay", "Latency Control", "Show Audio", "Show Timer"},
         {"Dolby Vision Output", "Show No Meta", "DCI 4K to UHD"}},
        {false, true, {"Standby Video", "Standby Delay", "Latency Control"}, {"DCI 4K to UHD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.audioTimer << c.hideDolby);
        // Set anew for each case and before Open, since the rows are fixed when the page is built.
        Startup().enableShowAudioTimerSwitch = c.audioTimer;
        Startup().hideDolbyVisionOutput = c.hideDolby;
        const size_t before = decoder_.Requests().size();
        Open();
        EXPECT_EQ(Labels(0), c.general);
        EXPECT_EQ(Labels(1), (std::vector<std::string>{"SDI Output", "SDI Bit Depth", "Force Color", "HDR over HDMI"}));
        EXPECT_EQ(Labels(2), c.hdmi);
        EXPECT_EQ(Labels(4).size(), 7u);
        Poll();
        std::vector<std::string> expected = kPoll;
        // The two extra rows end the first group, so their requests follow the three general ones,
        // at index 3.
        if (c.audioTimer) expected.insert(expected.begin() + 3, {"get::show_audio", "get::show_timer"});
        // Indices 7 and 8 are DolbyTunneling and ForceNoMeta; DolbyUHDonly at 9 stays, as does its
        // row "DCI 4K to UHD". The offsets hold because no case turns both switches on: the
        // insertion above would move them by two.
        if (c.hideDolby) expected.erase(expected.begin() + 7, expected.begin() + 9);
        const auto all = decoder_.Requests();
        // The master levels are sent back after the gets, so more requests than expected are
        // normal. This check also keeps the iterator range below inside the list.
        ASSERT_GE(all.size(), before + expected.size());
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before),
                                           all.begin() + static_cast<long>(before + expected.size())),
                  expected);
        // Results land on their own rows whatever the rows before them.
        EXPECT_EQ(Text("Master Min"), "0.005");
        EXPECT_EQ(Text("Master Max"), "500");
        // From here on the texts come from the raw values set in SetUp, for example "5" under
        // action::4036.
        EXPECT_EQ(Chosen("Standby Delay"), "5 seconds");
        EXPECT_EQ(Chosen("Force Color"), "4:2:2");
        EXPECT_EQ(Chosen("Resolution"), "HD720");
        EXPECT_EQ(Chosen("Downmix Type"), "PC/DTS");
        if (!c.audioTimer && !c.hideDolby) {
            frame_->Layout();
            EXPECT_FALSE(qvtest::SaveScreenshot("output", "plain").empty());
        }
        // The next case needs a page built afresh with its own switches.
        ClosePage();
    }
}

TEST_F(OutputPage, ChangesGoOutAtOnceInTheOrderMadeAlsoToASlowDecoder) {
    Open();
    // With every answer held back, later changes are made while earlier ones still wait for
    // theirs. Changes sent side by side could overtake each other, and merged ones would be
    // missing from the list.
    decoder_.StallEveryAnswer(300);
    const size_t before = decoder_.Requests().size();
    Choose("Force Color", 2);     // "4:2:2"
    Choose("Resolution", 2);      // "HD720"
    Tick("HDR over HDMI");
    Choose("Standby Delay", 2);   // "5 seconds"
    Choose("Standby Delay", 8);   // "60 seconds": the converter knows 1 to 30 only
    // Typing "0.01" into an empty "Master Min".
    auto* min = dynamic_cast<wxTextCtrl*>(page_->Control("Master Min"));
    ASSERT_NE(min, nullptr);
    // No poll has run yet, so the field is empty and the four keys below give exactly the texts
    // "0", "0.", "0.0" and "0.01".
    ASSERT_TRUE(min->IsEmpty());
    // WriteText raises a text event for each call, so every key counts as a change of its own.
    for (const char* key : {"0", ".", "0", "1"}) min->WriteText(key);
    // Nine sets are due: three from the first controls, two delays and four keys. The longer limit
    // leaves room for the stalled answers.
    ASSERT_TRUE(PumpUntil([&] { return SetsAfter(before).size() >= 9 && !page_->TasksBusy(); }, 20000));
    // The whole list is compared, so a lost, repeated or reordered change fails. The "60 seconds"
    // choice is sent too, as action 5303, where "5 seconds" gives 5306.
    EXPECT_EQ(SetsAfter(before),
              (std::vector<std::string>{"set::forcergb::-1", "set::ForceResolution::12800720", "set::HDR_HDMI::1",
                                        "set::action::5306", "set::action::5303", "set::ForceMasterMin::0",
                                        "set::ForceMasterMin::0.", "set::ForceMasterMin::0.0",
                                        "set::ForceMasterMin::0.01"}));
}

TEST_F(OutputPage, EveryPollSendsTheMasterLevelsItRead) {
    Open();
    // Both rounds expect the same two sets, so the levels are sent back even when the poll read
    // what the window already shows.
    for (int round = 0; round < 2; ++round) {  // the second time nothing changed
        SCOPED_TRACE(round);
        const size_t before = decoder_.Requests().size();
        Poll();
        // The choices and check boxes the poll wrote send nothing.
        EXPECT_EQ(SetsAfter(before),
                  (std::vector<std::string>{"set::ForceMasterMin::0.005", "set::ForceMasterMax::500"}));
    }
    EXPECT_EQ(Chosen("Force Color"), "4:2:2");
}

TEST_F(OutputPage, AFailedOrHostilePollKeepsTheLastGoodValues) {
    Open();
    Poll();
    ASSERT_EQ(Text("Master Max"), "500");
    // Serves as a marker: if a broken poll were applied even in part, "Master Max" would turn from
    // 500 to 600.
    decoder_.SetValue("ForceMasterMax", "600");  // what a good poll would show
    struct Case {
        const char* name;
        const char* request;
        FakeReply reply;
    };
    const Case cases[] = {
        {"empty answer of a choice", "get::SDILink", FakeReply::Answer("result=")},
        {"closed at once", "get::forcergb", FakeReply::CloseWithoutAnswer()},
        {"silent", "get::ForceFPS", FakeReply::Silence()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted reply replaces the stored value for this one request until ClearScript; the
        // other requests are answered as usual.
        decoder_.Script(c.request, c.reply);
        const size_t before = decoder_.Requests().size();
        // Poll() cannot be used here: it waits for DownmixType, which a poll that fails on the way
        // need not reach.
        ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest(); }));
        page_->StartWatches();
        // Waits for the first request, so that the idle check below sees the end of this poll and
        // not the state before its start.
        ASSERT_TRUE(PumpUntil([&] { return decoder_.Requests().size() > before; }));
        ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest(); }, 20000));
        qvtest::PumpPending();
        // In the ForceFPS case the decoder has already answered 600, because ForceMasterMax comes
        // two requests earlier. The window still shows 500, so results are not applied one by one
        // as they arrive.
        EXPECT_EQ(Text("Master Max"), "500");
        // With nothing applied there is nothing to send back either.
        EXPECT_TRUE(SetsAfter(before).empty());
        decoder_.ClearScript(c.request);
    }
    // Long and odd texts are texts like any other: shown, and sent back as
    // the field model cleans texts.
    decoder_.Script("get::ForceMasterMax", FakeReply::Answer("result=" + std::string(2999, '9')));
    // The characters ";" and "&" each become "_" on the way back, so "0.1;&x" is expected as
    // "0.1__x".
    decoder_.Script("get::ForceMasterMin", FakeReply::Answer("result=0.1;&x"));
    size_t before = decoder_.Requests().size();
    Poll();
    const std::string longText = Text("Master Max");
    // The test leaves open whether the long text is cut: it must not be empty, must not grow and
    // must hold nothing but nines.
    EXPECT_FALSE(longText.empty());
    EXPECT_LE(longText.size(), 2999u);
    EXPECT_EQ(longText.find_first_not_of('9'), std::string::npos);
    ASSERT_FALSE(SetsAfter(before).empty());
    EXPECT_EQ(SetsAfter(before).front(), "set::ForceMasterMin::0.1__x");
    decoder_.ClearScript("get::ForceMasterMax");
    decoder_.ClearScript("get::ForceMasterMin");
    // Replaces what the last poll sent back, as the fake decoder stores the sets it gets.
    // ForceMasterMin is left alone, which is why "0.1__x" is read and sent again below.
    decoder_.SetValue("ForceMasterMax", "500");
    before = decoder_.Requests().size();
    Poll();
    EXPECT_EQ(Text("Master Max"), "500");
    EXPECT_EQ(Chosen("Force Color"), "4:2:2");
    EXPECT_EQ(SetsAfter(before), (std::vector<std::string>{"set::ForceMasterMin::0.1__x", "set::ForceMasterMax::500"}));
}

TEST_F(OutputPage, RestartWaitsInATaskWhileTheWindowAnswers) {
    Open();
    decoder_.Script("isrestarting", FakeReply::Answer("result=1"));  // "1" for ever: 16 checks, then on
    testing::internal::CaptureStdout();
    wxCommandEvent click(wxEVT_BUTTON, page_->RestartButton()->GetId());
    click.SetEventObject(page_->RestartButton());
    page_->RestartButton()->GetEventHandler()->ProcessEvent(click);
    // Once the first check has arrived, the restart task is running and the window can be tested
    // during its wait.
    ASSERT_TRUE(PumpUntil([&] { return decoder_.Asked("isrestarting") >= 1; }));
    bool handled = false;
    bool busyWhenHandled = false;
    // CallAfter queues the function for the GUI thread. It can only run while the task is busy if
    // that thread is not itself waiting for the decoder.
    page_->CallAfter([&] {
        handled = true;
        busyWhenHandled = page_->TasksBusy();
    });
    ASSERT_TRUE(PumpUntil([&] { return handled; }));
    EXPECT_TRUE(busyWhenHandled);
    ASSERT_TRUE(PumpUntil([&] { return !page_->TasksBusy(); }, 20000));
    qvtest::PumpPending();
    const std::string out = testing::internal::GetCapturedStdout();
    // One restart and 16 checks, 17 requests in all. Comparing the full list also shows that
    // nothing else was sent meanwhile.
    std::vector<std::string> expected{"restart"};
    expected.insert(expected.end(), 16, "isrestarting");
    EXPECT_EQ(decoder_.Requests(), expected);
    EXPECT_NE(out.find("## restart command issued\n"), std::string::npos);
}

// The rows map to LUT_3d1_file, LUT_3d2_file, LUT_1d_file and LUT_fc_file, from row 0 to row 3;
// the picks below cover the first three.
TEST_F(OutputPage, ALutChoiceSendsTheRowsCommandInEveryStyle) {
    for (int style : {1, 2, 0}) {
        SCOPED_TRACE(style);
        Register(0, 1, "C:\\luts\\a.cube");
        OpenLut(style);
        const size_t before = decoder_.RequestCount();
        // The picks are made in a different order from the rows, so the expected list shows that
        // commands follow the operator and not the layout.
        PickLut(2, 0);  // "OFF"
        PickLut(0, 2);  // "LUT #2": slot 1
        PickLut(1, 3);  // an empty slot: the prefix alone
        ASSERT_TRUE(PumpUntil([&] { return SetsAfter(before).size() >= 3 && !page_->TasksBusy(); }));
        // In the path only the colon is escaped, to "%3A", as the command uses colons to part its
        // fields; the backslashes go out unchanged.
        EXPECT_EQ(SetsAfter(before), (std::vector<std::string>{"set::LUT_1d_file::", "set::LUT_3d1_file::C%3A\\luts\\a.cube",
                                                               "set::LUT_3d2_file::"}));
        EXPECT_EQ(ShownLut(0), 2);
        ClosePage();
    }
}

TEST_F(OutputPage, APolledLutFileIsShownInItsOwnRowOnly) {
    const std::string calibration = "/luts/calibration.cube";
    for (int style : {1, 3, 0}) {
        SCOPED_TRACE(style);
        // The same file is registered in two rows, at different slots, so a search across rows
        // would mark the wrong control.
        Register(1, 2, calibration);
        Register(2, 0, calibration);
        Register(0, 0, "/luts/look.cube");
        OpenLut(style);
        PickLut(0, 1);
        PickLut(3, 0);
        // The picks must have reached the decoder before the values below are set, or a late set
        // would overwrite them.
        ASSERT_TRUE(PumpUntil([&] { return !page_->TasksBusy(); }));
        decoder_.SetValue("LUT_3d1_file", "/luts/elsewhere.cube");  // not registered: row 0 stays
        decoder_.SetValue("LUT_3d2_file", calibration);
        decoder_.SetValue("LUT_1d_file", "/luts/other.cube");
        // A very long path that is not registered: row 3 has to keep the "OFF" picked above.
        decoder_.SetValue("LUT_fc_file", std::string(2000, 'p'));
        const size_t before = decoder_.RequestCount();
        Poll();
        EXPECT_EQ(ShownLut(0), 1);
        // The file sits in slot 2 of row 1, which is item 3.
        EXPECT_EQ(ShownLut(1), 3);
        // Row 2 has the calibration file in slot 0, but the decoder named it for row 1 only, so
        // item 1 must stay unset here.
        EXPECT_NE(ShownLut(2), 1);
        EXPECT_EQ(ShownLut(3), 0);
        const auto asked = decoder_.RequestsSince(before);
        // The last six requests are the four LUT files in row order and then the two master levels
        // sent back, which are left out of the comparison.
        EXPECT_EQ(std::vector<std::string>(asked.end() - 6, asked.end() - 2),
                  (std::vector<std::string>{"get::LUT_3d1_file", "get::LUT_3d2_file", "get::LUT_1d_file",
                                            "get::LUT_fc_file"}));
        // An escaped answer names the same file.
        decoder_.SetValue("LUT_1d_file", "%2Fluts%2Fcalibration.cube");
        decoder_.SetValue("LUT_3d1_file", "/luts/look.cube");
        Poll();
        EXPECT_EQ(ShownLut(2), 1);
        if (style != 0) {
            frame_->Layout();
            EXPECT_FALSE(qvtest::SaveScreenshot("output", "lut-style" + std::to_string(style)).empty());
        }
        ClosePage();
    }
}

TEST_F(OutputPage, TogglesNameTheirFilesAndFollowTheFileDialog) {
    Register(0, 0, "/luts/warm look.cube");
    OpenLut(3);
    // References to the groups' own button lists, so the checks after the dialog read the labels
    // as they are then.
    const auto& row0 = page_->LutToggles()->Group(0)->buttons;
    const auto& row3 = page_->LutToggles()->Group(3)->buttons;
    // The label is the file name without folder and extension; a slot with no file shows "-".
    EXPECT_EQ(row0[1]->GetLabel(), "warm look");
    EXPECT_EQ(row0[2]->GetLabel(), "-");
    EXPECT_EQ(row3[0]->GetLabel(), "OFF");
    EXPECT_EQ(row3[3]->GetLabel(), "-");
    // A file registered through "config" shows when the dialog closes.
    page_->lutFiles.SetFile(3, 2, "/luts/false.cube");
    // Registering alone does not touch the labels; they are renewed once the dialog has closed.
    EXPECT_EQ(row3[3]->GetLabel(), "-");
    // The hook answers the modal dialog with OK without showing it, and the test fails if the
    // click opens no LUTFileDialog.
    wxTEST_DIALOG(Click(page_->LutConfigButton()), wxExpectDismissableModal<LUTFileDialog>(wxID_OK));
    EXPECT_EQ(row3[3]->GetLabel(), "false");
    EXPECT_EQ(decoder_.RequestCount(), 0u);
}

TEST_F(OutputPage, SetRegistersAFileAndSendsNothing) {
    dir_.Write("b.cube", "LUT_3D_SIZE 2\n");
    // A registered file that has gone: the chooser starts in the remembered
    // folder, not in the gone file's own.
    TempDir remembered;
    // The file gone.cube is never written, so its path is registered but does not exist.
    Register(1, 2, dir_.File("gone.cube"));
    LUT_man(&prefs_).SetConfigDir(remembered.Path() + "/");
    OpenLut(0);
    // Style 0 has a "Set" button for each slot in place of the dialog's button.
    EXPECT_EQ(page_->LutConfigButton(), nullptr);
    testing::internal::CaptureStdout();
    Click(page_->LutSetButton(1, 2));  // cancelled
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(page_->asked, 1);
    // Only the start of the path is compared, so a trailing separator makes no difference.
    EXPECT_EQ(std::string(page_->startedIn.utf8_str()).rfind(remembered.Path(), 0), 0u);
    EXPECT_NE(out.find("canceled"), std::string::npos);
    EXPECT_EQ(page_->lutFiles.GetFile(1, 2), dir_.File("gone.cube"));
    page_->answer = wxID_OK;
    page_->answerPath = wxString::FromUTF8(dir_.File("b.cube"));
    Click(page_->LutSetButton(1, 2));
    EXPECT_EQ(page_->lutFiles.GetFile(1, 2), dir_.File("b.cube"));
    // A second object reads the file from disk, which shows that the choice was saved and not just
    // kept in memory.
    PersistentPref reread;
    ASSERT_TRUE(reread.Load(dir_.File("vemo_pref.xml"), false));
    EXPECT_EQ(reread.GetText("LUT_conf", "file_1_2", ""), dir_.File("b.cube"));
    // The folder of the chosen file replaces the remembered one, with its trailing slash.
    EXPECT_EQ(reread.GetText("LUT_conf", "config-dir", ""), dir_.Path() + "/");
    // Lets a send that was put off until later come to light before the two checks below.
    qvtest::PumpPending();
    EXPECT_FALSE(page_->TasksBusy());
    EXPECT_EQ(decoder_.RequestCount(), 0u);
}

}  // namespace
