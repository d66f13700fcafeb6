// Rows built from settings fields, read back from the window: which
// control each kind gets, where it sits in the grid, the spin ranges, the
// check box's own label, a blank row, and the change notification.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/gbsizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

// Counts the control events that reach the page, whatever control they come from.
class CountingPage : public BasePanel {
public:
    using BasePanel::BasePanel;
    void OnControlEvent(wxCommandEvent&) override { ++changes; }
    int changes = 0;
};

// The parameter is the set of build flags, so each test runs once for every combination listed at
// the end.
class Builder : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere builder", wxDefaultPosition, wxSize(700, 400));
        page_ = new CountingPage(frame_, wxID_ANY);
        text_.defaultText = "";
        blank_.blankRow = true;
        status_.readOnly = true;
        // The position in this list is the grid row, and bindings_ keeps the same indices: the
        // choice is number 4 in both.
        fields_ = {&text_, &count_, &ranged_, &blank_, &choice_, &check_, &status_};
        for (PresetField* f : fields_) bindings_.emplace_back(f->label, f, nullptr);
        bindings_[0].width = 220;
        bindings_[0].hint = "Shown to the decoder as the stream's name";
        bindings_[5].label = "";  // the check box carries the field's label
        grid_ = page_->BuildFieldControls("test", fields_, bindings_, GetParam());
        page_->SetSizer(grid_);
        frame_->Show();
        page_->Layout();
        ASSERT_TRUE(qvtest::PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    }
    void TearDown() override {
        // Destroy only marks the frame for deletion; handling the pending events lets it go before
        // the next test builds its own.
        frame_->Destroy();
        qvtest::PumpPending();
    }
    wxGBPosition Where(wxWindow* w) { return grid_->GetItemPosition(w); }
    wxGBSpan Span(wxWindow* w) { return grid_->GetItemSpan(w); }

    PresetField text_{"Meta_Slug", "Slug", "Meta_Slug", ""};
    PresetField_INT count_{"packets", "Packets", "packetsize", 1392};
    PresetField_INT_RANGE ranged_{"delay", "Delay", "delay", 2, 0, 10};
    PresetField_SPACE blank_{"space", "", "", ""};
    PresetField_SUB_INT choice_{"vbr", "Rate control", "VBR", 0, {{0, "CBR"}, {1, "VBR"}}};
    PresetField_ONOFF check_{"mp", "Use two paths", "UseMPUDP", 0};
    PresetField_RO status_{"sig", "Input", "inputsignal", "N/A"};
    // Points at the members above, so the fixture keeps ownership of the fields.
    std::vector<PresetField*> fields_;
    FieldBindings bindings_;
    // These belong to wxWidgets: the frame deletes the page, and the page deletes its sizer, so
    // the fixture must not delete them.
    wxFrame* frame_ = nullptr;
    CountingPage* page_ = nullptr;
    wxGridBagSizer* grid_ = nullptr;
};

TEST_P(Builder, EachKindGetsItsControlInItsRow) {
    // A cast to the wrong kind gives null, so the single check below covers the kind of all six
    // controls.
    auto* text = dynamic_cast<wxTextCtrl*>(bindings_[0].control);
    auto* count = dynamic_cast<wxSpinCtrl*>(bindings_[1].control);
    auto* ranged = dynamic_cast<wxSpinCtrl*>(bindings_[2].control);
    auto* choice = dynamic_cast<wxChoice*>(bindings_[4].control);
    auto* check = dynamic_cast<wxCheckBox*>(bindings_[5].control);
    auto* status = dynamic_cast<wxStaticText*>(bindings_[6].control);
    ASSERT_TRUE(text && count && ranged && choice && check && status);
    // The blank row has a binding but no control, so code that walks the bindings must allow for
    // null.
    EXPECT_EQ(bindings_[3].control, nullptr);
    EXPECT_EQ(text->GetName(), "text");
    EXPECT_EQ(text->GetMinSize().x, 220);
    EXPECT_EQ(count->GetName(), "wxSpinCtrl");
    EXPECT_EQ(count->GetValue(), 1392);
    EXPECT_EQ(choice->GetCount(), 2u);
    EXPECT_EQ(choice->GetString(1), "VBR");
    EXPECT_EQ(check->GetLabel(), "Use two paths");
    // The read-only row starts empty; the field's default "N/A" is not shown.
    EXPECT_EQ(status->GetLabel(), "");

    // Rows keep the fields' places across the blank row.
    EXPECT_EQ(Where(text), wxGBPosition(0, 1));
    EXPECT_EQ(Where(choice), wxGBPosition(4, 1));
    EXPECT_EQ(Where(check), wxGBPosition(5, 1));
    // The check box carries its own text and so takes the hint's column as well; the choice keeps
    // to one.
    EXPECT_EQ(Span(check).GetColspan(), 2);
    EXPECT_EQ(Span(choice).GetColspan(), 1);
    // The blank row's label cell is free, yet the choice after it still sits in row 4.
    EXPECT_FALSE(grid_->CheckForIntersection(wxGBPosition(3, 0), wxDefaultSpan));
    ASSERT_NE(grid_->FindItemAtPosition(wxGBPosition(0, 2)), nullptr);  // the hint
    // The label cell of the check box exists but is empty, because its binding's label was cleared
    // in SetUp.
    auto* label = dynamic_cast<wxStaticText*>(grid_->FindItemAtPosition(wxGBPosition(5, 0))->GetWindow());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetLabel(), "");

    // Spin controls refuse values below 1 unless ranged.
    count->SetValue(0);
    EXPECT_EQ(count->GetValue(), 1);
    ranged->SetValue(0);
    EXPECT_EQ(ranged->GetValue(), 0);
    // The range is 0 to 10, so 11 is brought down to 10, while the 0 that the plain spin control
    // refuses is accepted.
    ranged->SetValue(11);
    EXPECT_EQ(ranged->GetValue(), 10);
    qvtest::SaveScreenshot("framework", GetParam() & kBuildNotify ? "builder-notify" : "builder");
}

TEST_P(Builder, ChangesReachThePageOnlyWithTheNotifyFlag) {
    auto* text = static_cast<wxTextCtrl*>(bindings_[0].control);
    text->SetValue("news desk");  // a change event, as typing gives
    // The check box and the choice are not changed here; their events are made by hand and sent
    // through each control's own handler, where the builder's connection would pick them up.
    wxCommandEvent click(wxEVT_CHECKBOX, bindings_[5].control->GetId());
    click.SetEventObject(bindings_[5].control);
    bindings_[5].control->GetEventHandler()->ProcessEvent(click);
    wxCommandEvent pick(wxEVT_CHOICE, bindings_[4].control->GetId());
    pick.SetEventObject(bindings_[4].control);
    bindings_[4].control->GetEventHandler()->ProcessEvent(pick);
    qvtest::PumpPending();
    // One change each from the text, the check box and the choice. Without the flag the same
    // events must leave the page untouched.
    EXPECT_EQ(page_->changes, GetParam() & kBuildNotify ? 3 : 0);
}

// No flags, the notification alone, and the notification with left labels, so the row checks also
// hold for the other label layout.
INSTANTIATE_TEST_SUITE_P(Flags, Builder, testing::Values(0, kBuildNotify, kBuildNotify | kBuildLeftLabels));

}  // namespace
