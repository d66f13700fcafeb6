// The decoder's output page against the fake decoder: the groups the
// start-up switches give and the poll in field order, each change sent at
// once and in the order made (also when the decoder is slow), the master
// levels sent back after every poll, the restart wait off the GUI thread,
// and hostile answers followed by a good poll.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "control-program/pages/vemo_output_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/startup_settings.h"
#include "tests/support/fake_decoder.h"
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

class OutputPage : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SocketsStart(), 0);
        ResetStartupSettings();
        ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"forcergb", "-1"},
                                         {"ForceResolution", "12800720"},
                                         {"DownmixType", "2"},
                                         {"action::4036", "5"}})
            decoder_.SetValue(key, value);
        SetEncoderPort(decoder_.Port());
    }
    void TearDown() override {
        Close();
        SetEncoderPort(1802);
        ResetStartupSettings();
        SocketsStop();
    }
    void Open() {
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, wxSize(1000, 760));
        page_ = new VemoOutputPanel(frame_, wxID_ANY);
        page_->CreatePage();
        frame_->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    }
    void Close() {
        if (frame_ == nullptr) return;
        page_->StopWatches();
        EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
        EXPECT_TRUE(PageTaskQueue::WaitAllEnded(20000));
        frame_->Destroy();
        qvtest::PumpPending();
        frame_ = nullptr;
    }
    // One poll of the page, until its results (and their echo) are in.
    void Poll() {
        const int before = decoder_.Asked("get::DownmixType");
        ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest(); }));
        page_->StartWatches();
        ASSERT_TRUE(PumpUntil([&] { return decoder_.Asked("get::DownmixType") > before; }));
        ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest() && !page_->TasksBusy(); }));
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
        wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
        e.SetEventObject(choice);
        e.SetInt(index);
        choice->GetEventHandler()->ProcessEvent(e);
    }
    void Tick(const char* label) {
        auto* check = dynamic_cast<wxCheckBox*>(page_->Control(label));
        ASSERT_NE(check, nullptr) << label;
        check->SetValue(true);
        wxCommandEvent e(wxEVT_CHECKBOX, check->GetId());
        e.SetEventObject(check);
        e.SetInt(1);
        check->GetEventHandler()->ProcessEvent(e);
    }
    std::vector<std::string> SetsAfter(size_t from) {
        const auto all = decoder_.Requests();
        std::vector<std::string> sets;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].rfind("set::", 0) == 0) sets.push_back(all[i]);
        return sets;
    }

    FakeDecoder decoder_;
    wxFrame* frame_ = nullptr;
    VemoOutputPanel* page_ = nullptr;
};

TEST_F(OutputPage, TheSwitchesChooseTheRowsAndThePollFollowsThem) {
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
        if (c.audioTimer) expected.insert(expected.begin() + 3, {"get::show_audio", "get::show_timer"});
        if (c.hideDolby) expected.erase(expected.begin() + 7, expected.begin() + 9);
        const auto all = decoder_.Requests();
        ASSERT_GE(all.size(), before + expected.size());
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before),
                                           all.begin() + static_cast<long>(before + expected.size())),
                  expected);
        // Results land on their own rows whatever the rows before them.
        EXPECT_EQ(Text("Master Min"), "0.005");
        EXPECT_EQ(Text("Master Max"), "500");
        EXPECT_EQ(Chosen("Standby Delay"), "5 seconds");
        EXPECT_EQ(Chosen("Force Color"), "4:2:2");
        EXPECT_EQ(Chosen("Resolution"), "HD720");
        EXPECT_EQ(Chosen("Downmix Type"), "PC/DTS");
        if (!c.audioTimer && !c.hideDolby) {
            frame_->Layout();
            EXPECT_FALSE(qvtest::SaveScreenshot("output", "plain").empty());
        }
        Close();
    }
}

TEST_F(OutputPage, ChangesGoOutAtOnceInTheOrderMadeAlsoToASlowDecoder) {
    Open();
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
    ASSERT_TRUE(min->IsEmpty());
    for (const char* key : {"0", ".", "0", "1"}) min->WriteText(key);
    ASSERT_TRUE(PumpUntil([&] { return SetsAfter(before).size() >= 9 && !page_->TasksBusy(); }, 20000));
    EXPECT_EQ(SetsAfter(before),
              (std::vector<std::string>{"set::forcergb::-1", "set::ForceResolution::12800720", "set::HDR_HDMI::1",
                                        "set::action::5306", "set::action::5303", "set::ForceMasterMin::0",
                                        "set::ForceMasterMin::0.", "set::ForceMasterMin::0.0",
                                        "set::ForceMasterMin::0.01"}));
}

TEST_F(OutputPage, EveryPollSendsTheMasterLevelsItRead) {
    Open();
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
        decoder_.Script(c.request, c.reply);
        const size_t before = decoder_.Requests().size();
        ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest(); }));
        page_->StartWatches();
        ASSERT_TRUE(PumpUntil([&] { return decoder_.Requests().size() > before; }));
        ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest(); }, 20000));
        qvtest::PumpPending();
        EXPECT_EQ(Text("Master Max"), "500");
        EXPECT_TRUE(SetsAfter(before).empty());
        decoder_.ClearScript(c.request);
    }
    // Long and odd texts are texts like any other: shown, and sent back as
    // the field model cleans texts.
    decoder_.Script("get::ForceMasterMax", FakeReply::Answer("result=" + std::string(2999, '9')));
    decoder_.Script("get::ForceMasterMin", FakeReply::Answer("result=0.1;&x"));
    size_t before = decoder_.Requests().size();
    Poll();
    const std::string longText = Text("Master Max");
    EXPECT_FALSE(longText.empty());
    EXPECT_LE(longText.size(), 2999u);
    EXPECT_EQ(longText.find_first_not_of('9'), std::string::npos);
    ASSERT_FALSE(SetsAfter(before).empty());
    EXPECT_EQ(SetsAfter(before).front(), "set::ForceMasterMin::0.1__x");
    decoder_.ClearScript("get::ForceMasterMax");
    decoder_.ClearScript("get::ForceMasterMin");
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
    ASSERT_TRUE(PumpUntil([&] { return decoder_.Asked("isrestarting") >= 1; }));
    bool handled = false;
    bool busyWhenHandled = false;
    page_->CallAfter([&] {
        handled = true;
        busyWhenHandled = page_->TasksBusy();
    });
    ASSERT_TRUE(PumpUntil([&] { return handled; }));
    EXPECT_TRUE(busyWhenHandled);
    ASSERT_TRUE(PumpUntil([&] { return !page_->TasksBusy(); }, 20000));
    qvtest::PumpPending();
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> expected{"restart"};
    expected.insert(expected.end(), 16, "isrestarting");
    EXPECT_EQ(decoder_.Requests(), expected);
    EXPECT_NE(out.find("## restart command issued\n"), std::string::npos);
}

}  // namespace
