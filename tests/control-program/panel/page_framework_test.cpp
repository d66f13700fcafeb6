// The page framework in a window: watches started on a page with its
// timers, the message box another thread posts to, answers written into
// bound controls as a person sees them, and commands read back from them.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"
#include "control-program/shell/control_events.h"
#include "control-program/shell/page_posting.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// A watch whose step only counts and delivers an empty result.
class CountingWatch : public BaseWatch {
public:
    CountingWatch() : BaseWatch(0, 0) {}
    // Atomic so that the test can wait on the count whichever thread runs the poll.
    std::atomic<int> polls{0};

protected:
    // The count rises before the result is posted, so a test that sees the new count cannot yet
    // assume that the result has been delivered. The list is allocated here and not deleted here;
    // PostResults takes it on.
    void Poll() override {
        ++polls;
        PostResults(new EncResultList);
    }
};

// Gives each test a page in a visible frame. The tests talk to the page directly and let events
// through with PumpUntil, since timers and posted events only get their turn while the loop runs.
class PageInFrame : public testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere test", wxDefaultPosition, wxSize(640, 520));
        frame_->CreateStatusBar();
        page_ = new BasePanel(frame_, wxID_ANY);
        frame_->Show();
        // Showing a frame is a request to the window system, so the test body waits until the
        // frame is really on screen.
        ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    }
    void TearDown() override { EXPECT_TRUE(qvtest::ClosePage(page_, frame_)); }
    // The tests hand each new watch to the page and never delete it; they only keep the pointer to
    // look at its timer and count.
    CountingWatch* Watch() { return new CountingWatch; }
    wxFrame* frame_ = nullptr;
    BasePanel* page_ = nullptr;
};

TEST_F(PageInFrame, StartWatchGivesTheTimerItsPlaceAndInterval) {
    // Two registered watches take places 0 and 1, so the one started next stands at place 2 and
    // its timer must carry the id 2.
    page_->RegisterWatch(Watch());
    page_->RegisterWatch(Watch());
    CountingWatch* periodic = Watch();
    page_->StartWatch(periodic, kWatchDataId, PageDataEventType, 1000, true);
    ASSERT_NE(periodic->timer, nullptr);
    EXPECT_EQ(periodic->timer->GetId(), 2);
    EXPECT_TRUE(periodic->timer->IsRunning());
    EXPECT_FALSE(periodic->timer->IsOneShot());
    EXPECT_EQ(periodic->timer->GetInterval(), 1000);

    CountingWatch* once = Watch();
    // An interval of 0 with a last argument of true gives a single tick after 100 ms instead of a
    // repeating timer.
    page_->StartWatch(once, kWatchDataId, PageDataEventType, 0, true);
    EXPECT_TRUE(once->timer->IsOneShot());
    EXPECT_EQ(once->timer->GetInterval(), 100);
    ASSERT_TRUE(PumpUntil([&] { return once->polls == 1 && !once->timer->IsRunning(); }));
    EXPECT_EQ(periodic->polls, 0);  // its first tick is a second away
}

TEST_F(PageInFrame, TimersPollUntilStoppedAndIntervalZeroPollsOncePerStart) {
    CountingWatch* fast = Watch();
    CountingWatch* perStart = Watch();
    page_->StartWatch(fast, kWatchDataId, PageDataEventType, 20, true);
    // With interval 0 and a last argument of false nothing is scheduled yet: the count is still 0
    // after the fast watch has polled three times.
    page_->StartWatch(perStart, kWatchDataId, PageDataEventType, 0, false);
    ASSERT_TRUE(PumpUntil([&] { return fast->polls >= 3; }));
    EXPECT_EQ(perStart->polls, 0);
    page_->StopWatchTimers();
    EXPECT_FALSE(fast->timer->IsRunning());
    for (int start = 1; start <= 2; ++start) {
        // The last poll may have been counted while its result was still on the way, so the next
        // start waits until the watch is ready to be asked again. Each pass then adds exactly one
        // poll, 1 after the first start and 2 after the second.
        ASSERT_TRUE(PumpUntil([&] { return perStart->AwaitsRequest(); }));
        page_->StartWatches();
        ASSERT_TRUE(PumpUntil([&] { return perStart->polls == start; }));
        page_->StopWatchTimers();
    }
}

// Answers every modal dialog and keeps its title and texts.
class ReadDialogs : public wxModalDialogHook {
public:
    ReadDialogs() { Register(); }
    ~ReadDialogs() override { Unregister(); }
    std::vector<std::string> seen;

protected:
    // Any return value other than wxID_NONE keeps the dialog from being shown and becomes the
    // result of ShowModal, so no test blocks on a person. Title and labels are joined with a bar,
    // as in "Message|Applied: 3 values"; only direct children are looked at.
    int Enter(wxDialog* dialog) override {
        std::string texts = dialog->GetTitle().utf8_str().data();
        for (wxWindow* child : dialog->GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(child)) texts += "|" + std::string(label->GetLabel().utf8_str());
        seen.push_back(texts);
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

TEST_F(PageInFrame, PostedTextsShowInTheMessageBox) {
    ReadDialogs dialogs;
    EXPECT_TRUE(PostPageText(page_, "Applied: 3 values"));
    // An empty text still opens a box, with an empty label, which is why two entries are awaited.
    EXPECT_TRUE(PostPageText(page_, ""));
    ASSERT_TRUE(PumpUntil([&] { return dialogs.seen.size() == 2; }));
    EXPECT_EQ(dialogs.seen[0], "Message|Applied: 3 values");
    EXPECT_EQ(dialogs.seen[1], "Message|");
}

// Adds one labelled row for each kind of control, then two bindings that must be passed over: one
// without a control and one whose control does not suit its field. The tests address the bindings
// by place, 0 for Path up to 6 for Wrong class, so a new row belongs at the end.
class BoundControls : public PageInFrame {
protected:
    void SetUp() override {
        PageInFrame::SetUp();
        path_.encodeValue = true;
        level_.choiceLabels = {"Low", "Mid", "High"};
        state_.readOnly = true;
        auto* grid = new wxFlexGridSizer(2, 4, 4);
        // Returns the control it has placed, so that one expression can both lay it out and bind
        // it.
        auto row = [&](const char* label, wxWindow* control) {
            grid->Add(new wxStaticText(page_, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
            grid->Add(control, 0, wxEXPAND);
            return control;
        };
        bindings_.emplace_back("Path", &path_, row("Path", new wxTextCtrl(page_, wxID_ANY, "", wxDefaultPosition, wxSize(300, -1))));
        auto* choice = new wxChoice(page_, wxID_ANY);
        for (const std::string& l : level_.choiceLabels) choice->Append(l);
        // Starts on "Low", so that an answer of 2 is visible as a move to "High".
        choice->SetSelection(0);
        bindings_.emplace_back("Level", &level_, row("Level", choice));
        bindings_.emplace_back("Multipath", &onOff_, row("Multipath", new wxCheckBox(page_, wxID_ANY, "")));
        bindings_.emplace_back("Packet size", &size_, row("Packet size", new wxSpinCtrl(page_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 9000, 1)));
        bindings_.emplace_back("Recording", &state_, row("Recording", new wxStaticText(page_, wxID_ANY, "-")));
        // Shares its field with the Packet size row, so a command made for it would show up as a
        // fifth one in the command test.
        bindings_.emplace_back("Missing", &size_, nullptr);
        bindings_.emplace_back("Wrong class", &path_, row("Wrong class", new wxStaticText(page_, wxID_ANY, "unchanged")));
        page_->SetSizer(grid);
        page_->Layout();
    }
    // The bindings point at these fields, so the fields are declared first and outlive them.
    PresetField path_{"lut", "Path", "lut_file", ""};
    PresetField_SUB_INT level_{"lvl", "Level", "level", 0, {{0, "Low"}, {1, "Mid"}, {2, "High"}}};
    PresetField_ONOFF onOff_{"mp", "Multipath", "UseMPUDP", 0};
    PresetField_INT size_{"ps", "Packet size", "packetsize", 1392};
    PresetField_ZERO_ONE state_{"rec", "Recording", "isRecording", 0};
    FieldBindings bindings_;
};

EncResultList Results(const std::vector<std::pair<std::string, int>>& values) {
    EncResultList list;
    for (const auto& [text, number] : values) {
        EncCmd r("", text);
        r.intValue = number;
        // A text that is empty or begins with a digit is marked as a number: "1500" becomes 'i',
        // while "x" and "C%3A..." become 's'.
        r.type = text.empty() || std::isdigit(static_cast<unsigned char>(text[0])) ? 'i' : 's';
        list.entries.push_back(r);
    }
    return list;
}

TEST_F(BoundControls, AnswersShowInTheirControls) {
    // Results pair with bindings by place, so the 9 and the last "x" are there for the missing and
    // the wrong-class binding. The path arrives percent-encoded and must show decoded, because its
    // field has encodeValue set.
    const EncResultList results =
        Results({{"C%3A%2Fluts%2Fa.cube", 0}, {"2", 2}, {"1", 1}, {"1500", 1500}, {"2", 2}, {"9", 9}, {"x", 0}});
    testing::internal::CaptureStdout();
    page_->ApplyResultsToBindings(bindings_, results, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("no wxc? Missing"), std::string::npos);
    qvtest::PumpPending();
    EXPECT_EQ(static_cast<wxTextCtrl*>(bindings_[0].control)->GetValue(), "C:/luts/a.cube");
    EXPECT_EQ(static_cast<wxChoice*>(bindings_[1].control)->GetStringSelection(), "High");
    EXPECT_TRUE(static_cast<wxCheckBox*>(bindings_[2].control)->GetValue());
    EXPECT_EQ(static_cast<wxSpinCtrl*>(bindings_[3].control)->GetValue(), 1500);
    EXPECT_EQ(static_cast<wxStaticText*>(bindings_[4].control)->GetLabel(), "off");  // "2" is not on
    EXPECT_EQ(static_cast<wxStaticText*>(bindings_[6].control)->GetLabel(), "unchanged");
    EXPECT_FALSE(qvtest::SaveScreenshot("framework", "bound-controls").empty());

    // A choice value outside the field's choices leaves the selection.
    page_->ApplyResultsToBindings(bindings_, Results({{"x", 0}, {"7", 7}}), 0);
    EXPECT_EQ(static_cast<wxChoice*>(bindings_[1].control)->GetStringSelection(), "High");
}

TEST_F(BoundControls, ShortResultListsStopAtTheFirstMissingResult) {
    FieldBindings many;
    // The bindings keep plain pointers to the fields. Holding each field in its own allocation
    // keeps those pointers valid while the vector grows.
    std::vector<std::unique_ptr<PresetField_INT>> fields;
    for (int i = 0; i < 19; ++i) {
        fields.push_back(std::make_unique<PresetField_INT>("f" + std::to_string(i), "F", "k", 0));
        many.emplace_back("F", fields.back().get(), new wxSpinCtrl(page_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 100, 0));
    }
    std::vector<std::pair<std::string, int>> ten;
    // Ten results fill places 0 to 9 with the values 1 to 10. Place 10 is the first without one,
    // which the printed message names, and the controls from there to 18 keep their 0.
    for (int i = 0; i < 10; ++i) ten.push_back({std::to_string(i + 1), i + 1});
    testing::internal::CaptureStdout();
    page_->ApplyResultsToBindings(many, Results(ten), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("## Not enough result data for [10+0]"), std::string::npos);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(static_cast<wxSpinCtrl*>(many[i].control)->GetValue(), i < 10 ? i + 1 : 0) << i;
}

TEST_F(BoundControls, CommandsComeFromTheRightControlsOnly) {
    static_cast<wxTextCtrl*>(bindings_[0].control)->ChangeValue("a:b");
    static_cast<wxChoice*>(bindings_[1].control)->SetSelection(1);
    static_cast<wxCheckBox*>(bindings_[2].control)->SetValue(true);
    static_cast<wxSpinCtrl*>(bindings_[3].control)->SetValue(1200);
    const std::vector<std::string> commands = page_->CommandsOfControls(bindings_);
    // Read-only, missing and wrong-class bindings give nothing.
    ASSERT_EQ(commands.size(), 4u);
    // Compared with the field's own command, so the encoding of the colon is left to the field and
    // not repeated here.
    EXPECT_EQ(commands[0], path_.SetCommandsCStr("a:b").front());
    // The choice sends the number of the selected entry, 1 for "Mid", and not its label.
    EXPECT_EQ(commands[1], "set::level::1");
    EXPECT_EQ(commands[2], onOff_.SetCommandsInt(1).front());
    EXPECT_EQ(commands[3], "set::packetsize::1200");
}

}  // namespace
