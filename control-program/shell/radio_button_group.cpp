/*
 * Creates the toggle buttons inside a titled sizer and reports which one is pressed. labelList and
 * buttons are refilled in step, so an index names the same choice in both and in Selected().
 */
#include "control-program/shell/radio_button_group.h"

#include <wx/statbox.h>

wxStaticBoxSizer* RadioButtonGroup::BuildButtons(wxWindow* parent, const std::vector<std::string>& labels,
                                                 const std::string& title, int initial) {
    labelList.clear();
    buttons.clear();
    auto* box = new wxStaticBoxSizer(wxHORIZONTAL, parent, wxString::FromUTF8(title));
    count = static_cast<int>(labels.size());
    for (const std::string& label : labels) {
        auto* button = new wxToggleButton(parent, wxID_ANY, wxString::FromUTF8(label), wxDefaultPosition,
                                          wxSize(buttonWidth, -1), 0, wxDefaultValidator, "check");
        box->Add(button, 0, wxALL, 4);
        labelList.push_back(label);
        buttons.push_back(button);
    }
    // SetValue sends no toggle event, so the owner's handler does not run for the initial choice.
    if (initial >= 0 && initial < count) buttons[static_cast<size_t>(initial)]->SetValue(true);
    return box;
}

int RadioButtonGroup::Selected() const {
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i]->GetValue()) return static_cast<int>(i);
    return -1;
}
