// The toggle-button group: its buttons, the initial press, an empty group,
// and a click reaching the owner's handler with only that button changed.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "control-program/shell/radio_button_group.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

class Owner : public wxPanel {
public:
    explicit Owner(wxWindow* parent) : wxPanel(parent) {}
    void OnChoice(wxCommandEvent& e) { clicked.push_back(e.GetId()); }
    std::vector<int> clicked;
};

TEST(RadioButtonGroup, ButtonsInitialPressAndClicks) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "group");
    auto* owner = new Owner(frame);
    for (int initial : {-1, 3, 1}) {
        RadioButtonGroup group;
        wxStaticBoxSizer* box = group.Build(owner, {"Never", "Smart", "Always"}, "Restart when Streaming",
                                            &Owner::OnChoice, initial);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(group.count, 3);
        EXPECT_EQ(group.buttons.size(), 3u);
        EXPECT_EQ(group.buttons[2]->GetLabel(), "Always");
        EXPECT_EQ(group.buttons[0]->GetName(), "check");
        EXPECT_EQ(group.Selected(), initial == 1 ? 1 : -1) << initial;
        if (initial == 1) {
            owner->SetSizer(box);
            frame->Show();
            wxCommandEvent click(wxEVT_TOGGLEBUTTON, group.buttons[2]->GetId());
            click.SetEventObject(group.buttons[2]);
            group.buttons[2]->SetValue(true);
            group.buttons[2]->GetEventHandler()->ProcessEvent(click);
            EXPECT_EQ(owner->clicked, std::vector<int>{group.buttons[2]->GetId()});
            EXPECT_TRUE(group.buttons[1]->GetValue());  // the handler's work to release it
            EXPECT_EQ(group.Selected(), 1);
        } else {
            delete box;  // the caller owns a box it does not place
        }
    }
    RadioButtonGroup empty;
    wxStaticBoxSizer* none = empty.Build(owner, {}, "None", 0);
    ASSERT_NE(none, nullptr);
    delete none;
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.Selected(), -1);
    frame->Destroy();
    qvtest::PumpPending();
}

}  // namespace
