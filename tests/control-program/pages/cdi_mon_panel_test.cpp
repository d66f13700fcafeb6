// The monitoring-output page against the scripted peer: answers into the
// controls, the level answer's reading (odd numbers included), every send
// through the page's order, the two variants, the page without the audio
// box, and the level buttons' pictures by the desktop's theme.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "control-program/pages/cdi_mon_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/machine_page_texts.h"
#include "control-program/shell/page_helpers.h"
#include "control-program/shell/startup_settings.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/stream_capture.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::Fire;
using qvtest::PumpUntil;

// A test changes the scripted answers while the peer may be replying, so both sides take mutex_
// before they touch answers_. The page sees a changed answer when it next asks for it.
class MonitorPage : public qvtest::PageTest<CDIMonPanel> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        answers_ = {{"get::AudioPassThrough", "1"}, {"get::DisableDownmix", "0"}, {"get::DownmixForce", "1"},
                    {"get::DownmixType", "2"},      {"get::AudioPassLevel", "0.25"},
                    {"get::VideoMonitor", "1"},     {"get::CdiDstAddr", "192.0.2.50"},
                    {"get::CdiDstPort", "5004"},    {"get::VideoMonitorSpace", "-1"},
                    {"get::CdiAddr", "192.0.2.2"},  {"get::CdiChanLimit", "8"},
                    {"get::SDILink", "1"},          {"get::videooutbits", "10"},
                    {"get::VideoMonitorStatus", "CDI: sending 1920x1080"}};
        Listen([this](const std::string& request) {
            std::lock_guard<std::mutex> hold(mutex_);
            auto it = answers_.find(request);
            if (it != answers_.end()) return FakeReply::Answer("result=" + it->second);
            // Requests without a scripted answer still succeed: a set is confirmed with DONE and a
            // get reads 0, so a test scripts just the values it cares about.
            return FakeReply::Answer(request.rfind("set::", 0) == 0 ? "result=DONE" : "result=0");
        });
    }
    void Open() { PageTest::Open(wxSize(700, 640)); }
    // The page's watches started again once each awaits its request (a
    // request made while a watch finishes its cycle is lost, and the
    // interval-0 watches have no timer to make up for it).
    void Restart() {
        ASSERT_TRUE(PumpUntil([&] {
            for (BaseWatch* w : page_->watches)
                if (!w->AwaitsRequest()) return false;
            return true;
        }));
        page_->StartWatches();
    }
    void Answer(const std::string& request, const std::string& value) {
        std::lock_guard<std::mutex> hold(mutex_);
        answers_[request] = value;
    }
    // The texts keep the order in which the peer lists its requests, which the order checks below
    // rely on.
    std::vector<std::string> AskedStartingWith(const char* prefix) {
        std::vector<std::string> texts;
        for (const auto& r : peer_->Requests())
            if (r.text.rfind(prefix, 0) == 0) texts.push_back(r.text);
        return texts;
    }
    // Null when the page as built has no such field; the variant without an address uses that as
    // its check.
    wxWindow* ControlOf(const std::string& id) {
        for (const FieldBinding& b : page_->MonitorBindings())
            if (b.field->fieldId == id) return b.control;
        return nullptr;
    }
    // Box 0 belongs to AudioPassThrough, 1 to DisableDownmix and 2 to DownmixForce. An index
    // beyond the bindings throws, and a control that is no check box gives null.
    wxCheckBox* AudioBox(size_t i) { return dynamic_cast<wxCheckBox*>(page_->AudioBindings().at(i).control); }
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
};

TEST_F(MonitorPage, AnswersFillTheControlsOddAnswersLeaveThem) {
    Open();
    ASSERT_NE(page_->LevelSlider(), nullptr);
    EXPECT_EQ(page_->watches.size(), 3u);
    EXPECT_EQ(page_->watches[1]->interval, 2000);
    page_->StartWatches();
    // The slider runs in hundredths of the level, so the answer 0.25 becomes 25.
    ASSERT_TRUE(PumpUntil([&] { return page_->LevelSlider()->GetValue() == 25; }));
    EXPECT_TRUE(AudioBox(0)->GetValue());
    EXPECT_FALSE(AudioBox(1)->GetValue());
    EXPECT_TRUE(AudioBox(2)->GetValue());
    EXPECT_EQ(page_->DownmixChoice()->GetStringSelection(), "PC/DTS");
    ASSERT_TRUE(PumpUntil([&] { return page_->EnableControl()->GetValue(); }));
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(ControlOf("CDIMonIP"))->GetValue(), "192.0.2.50");
    EXPECT_EQ(page_->StatusText()->GetLabel(), "CDI: sending 1920x1080");
    // Among the requests that start with "get::Audio" the level is the last, so the pass-through
    // question has gone out before it.
    EXPECT_EQ(AskedStartingWith("get::Audio").back(), "get::AudioPassLevel");
    frame_->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("monitor", DarkModeLevel() > 0 ? "cdi-audio-dark" : "cdi-audio-light").empty());

    // Answers that are no level, a downmix beyond the items, a long status.
    for (const char* level : {"nan", "inf", "1e400", ""}) {
        SCOPED_TRACE(level);
        const int before = Asked("get::AudioPassLevel");
        Answer("get::AudioPassLevel", level);
        Answer("get::DownmixType", "7");
        // Pass-through is flipped as a marker. The slider and the choice are expected not to move,
        // so their standing still proves nothing until a visible change shows that the new answers
        // have arrived.
        Answer("get::AudioPassThrough", "0");
        Restart();
        ASSERT_TRUE(PumpUntil([&] { return Asked("get::AudioPassLevel") > before && !AudioBox(0)->GetValue(); }));
        EXPECT_EQ(page_->LevelSlider()->GetValue(), 25);
        EXPECT_EQ(page_->DownmixChoice()->GetSelection(), 2);
        // Put back and awaited, so that the next round starts from a checked box and can see the
        // flip again.
        Answer("get::AudioPassThrough", "1");
        Restart();
        ASSERT_TRUE(PumpUntil([&] { return AudioBox(0)->GetValue(); }));
    }
    const std::string longStatus(2999, 's');
    Answer("get::VideoMonitorStatus", longStatus);
    Restart();
    // Shown as far as the watch's answer buffer reaches.
    ASSERT_TRUE(PumpUntil([&] { return page_->StatusText()->GetLabel().StartsWith("ssssssssss"); }));
    // A good cycle shows normally again.
    Answer("get::AudioPassLevel", "0.999");
    Answer("get::VideoMonitorStatus", "idle");
    Restart();
    ASSERT_TRUE(PumpUntil([&] { return page_->LevelSlider()->GetValue() == 99; }));
    ASSERT_TRUE(PumpUntil([&] { return page_->StatusText()->GetLabel() == "idle"; }));
}

// The watches are not started here, so no answer from the peer can move a control between two
// actions, and the sends come from the fired events alone.
TEST_F(MonitorPage, SendsGoOutInTheOrderMade) {
    Open();
    wxSlider* slider = page_->LevelSlider();
    // The button made with true jumps to the top of the slider, the one with false to the bottom.
    // Each sends its level at once, with four decimals.
    Fire(page_->LevelButton(true), wxCommandEvent(wxEVT_BUTTON, page_->LevelButton(true)->GetId()));
    EXPECT_EQ(slider->GetValue(), 100);
    Fire(page_->LevelButton(false), wxCommandEvent(wxEVT_BUTTON, page_->LevelButton(false)->GetId()));
    EXPECT_EQ(slider->GetValue(), 0);
    slider->SetValue(50);
    Fire(slider, wxScrollEvent(wxEVT_SCROLL_THUMBRELEASE, slider->GetId(), 50));
    slider->SetValue(30);
    // A send for this position would appear as a level of 0.3000 between 0.5000 and the
    // VideoMonitor entry and break the comparison below.
    Fire(slider, wxScrollEvent(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), 30));  // dragging: nothing
    page_->EnableControl()->SetValue(true);
    Fire(page_->EnableControl(), wxCommandEvent(wxEVT_CHECKBOX, page_->EnableControl()->GetId()));
    AudioBox(1)->SetValue(true);
    Fire(AudioBox(1), wxCommandEvent(wxEVT_CHECKBOX, AudioBox(1)->GetId()));
    page_->DownmixChoice()->SetSelection(1);
    Fire(page_->DownmixChoice(), wxCommandEvent(wxEVT_CHOICE, page_->DownmixChoice()->GetId()));
    const std::vector<std::string> expected = {"set::AudioPassLevel::1.0000", "set::AudioPassLevel::0.0000",
                                               "set::AudioPassLevel::0.5000", "set::VideoMonitor::1",
                                               "set::DisableDownmix::1",      "set::DownmixType::1"};
    // Reaching the expected count is not enough: the page must also have no task left, so that a
    // surplus send is in the list when it is compared.
    ASSERT_TRUE(PumpUntil([&] { return AskedStartingWith("set::").size() >= expected.size() && !page_->TasksBusy(); }));
    EXPECT_EQ(AskedStartingWith("set::"), expected);
}

TEST_F(MonitorPage, TheAddressWaitsForApplyWhichRestartsNothing) {
    Open();
    auto* address = dynamic_cast<wxTextCtrl*>(ControlOf("CDIMonIP"));
    ASSERT_NE(address, nullptr);
    // SetValue() raises a text event, as typing does. The pending events are run next, so a page
    // that sent on each change would be caught by the empty request list.
    address->SetValue("198.51.100.20");
    qvtest::PumpPending();
    EXPECT_TRUE(peer_->Requests().empty());
    Fire(page_->ApplyButton(), wxCommandEvent(wxEVT_BUTTON, page_->ApplyButton()->GetId()));
    ASSERT_TRUE(PumpUntil([&] { return !AskedStartingWith("set::").empty() && !page_->TasksBusy(); }));
    const std::vector<std::string> sets = AskedStartingWith("set::");
    EXPECT_NE(std::find(sets.begin(), sets.end(), "set::CdiDstAddr::198.51.100.20"), sets.end());
    // The port goes out along with the changed address. It is 5000 and not the peer's 5004,
    // because no watch has read the peer yet and the field still holds what the page opened with.
    EXPECT_NE(std::find(sets.begin(), sets.end(), "set::CdiDstPort::5000"), sets.end());
    // The status is something the page reads, so Apply must not write it back.
    for (const std::string& s : sets) EXPECT_EQ(s.find("VideoMonitorStatus"), std::string::npos) << s;
    // The complete request list equals the sets, so Apply asked no get and sent no other command.
    EXPECT_EQ(Requests(), sets) << "no restart, no stream question, no reading again";
}

TEST_F(MonitorPage, DeckLinkVariantWithoutAudio) {
    // Both settings have to be in place before Open(), because they decide which controls and
    // watches the page is built with.
    Startup().enableBmdMonCtls = true;
    Startup().enableSourceAudioMonitor = 0;
    Answer("get::VideoMonitorStatus", "SDI: 1080p50");
    Open();
    EXPECT_EQ(page_->LevelSlider(), nullptr);
    EXPECT_EQ(page_->DownmixChoice(), nullptr);
    EXPECT_EQ(ControlOf("CDIMonIP"), nullptr);
    ASSERT_NE(page_->EnableControl(), nullptr);
    EXPECT_EQ(page_->EnableControl()->GetLabel(), "Enable BMD Output");
    // One watch fewer than with the audio box, and the questions about audio and downmix disappear
    // with it, as checked at the end.
    EXPECT_EQ(page_->watches.size(), 2u);
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return page_->StatusText()->GetLabel() == "SDI: 1080p50"; }));
    // Wait for the answer 1 to check the box first; otherwise a late reading could overwrite the
    // unchecking that follows.
    ASSERT_TRUE(PumpUntil([&] { return page_->EnableControl()->GetValue(); }));
    page_->EnableControl()->SetValue(false);
    Fire(page_->EnableControl(), wxCommandEvent(wxEVT_CHECKBOX, page_->EnableControl()->GetId()));
    ASSERT_TRUE(PumpUntil([&] { return !AskedStartingWith("set::").empty() && !page_->TasksBusy(); }));
    EXPECT_EQ(AskedStartingWith("set::"), std::vector<std::string>{"set::VideoMonitor::0"});
    EXPECT_TRUE(AskedStartingWith("get::Audio").empty());
    EXPECT_TRUE(AskedStartingWith("get::Downmix").empty());
    frame_->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("monitor", "bmd").empty());
}

// Run once as it is and once more under GTK_THEME=Adwaita:dark (a ctest
// entry of its own).
TEST_F(MonitorPage, LevelButtonsFollowTheDesktopTheme) {
    // Set up before the page is built and before the theme is asked, so the line with the level is
    // caught whichever of the two prints it.
    StreamCapture capture;
    Open();
    const int dark = DarkModeLevel();
    EXPECT_NE(capture.Out().find("IsDarkMode? " + std::to_string(dark) + "\n"), std::string::npos);
    const char* theme = std::getenv("GTK_THEME");
    // The level is pinned down only when the environment names a dark theme. Without that, the
    // desktop decides, and the test takes the reported level as given.
    if (theme && std::string(theme).find(":dark") != std::string::npos) {
        EXPECT_GT(dark, 0);
    }
    for (bool waves : {false, true}) {
        const wxImage shown = page_->LevelButton(waves)->GetBitmap().ConvertToImage();
        const wxImage expected = LevelButtonImage(waves, dark > 0);
        // For a level of 0 or above this is the picture of the opposite theme. It shows that the
        // pixel compared below really differs between the variants, so a match with the expected
        // one means something.
        const wxImage other = LevelButtonImage(waves, dark == 0);
        ASSERT_EQ(shown.GetSize(), wxSize(36, 36));
        ASSERT_TRUE(expected.IsOk());
        // A pixel of the loudspeaker's box: the variant's colour.
        EXPECT_EQ(shown.GetRed(8, 17), expected.GetRed(8, 17));
        EXPECT_NE(shown.GetRed(8, 17), other.GetRed(8, 17));
        // Sound waves only on the highest-level button.
        EXPECT_EQ(expected.GetAlpha(29, 17) > 0, waves);
    }
    page_->StartWatches();
    // Waits for a live answer, so the saved picture shows the slider at the scripted level and not
    // at its starting place.
    ASSERT_TRUE(PumpUntil([&] { return page_->LevelSlider()->GetValue() == 25; }));
    frame_->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("monitor", dark > 0 ? "theme-dark" : "theme-light").empty());
}

}  // namespace
