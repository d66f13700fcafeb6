#pragma once
// A row of toggle buttons in a titled box for a few exclusive choices; the
// owner's handler keeps one pressed.
#include <wx/sizer.h>
#include <wx/tglbtn.h>

#include <string>
#include <vector>

class RadioButtonGroup {
public:
    virtual ~RadioButtonGroup() = default;
    using Handler = void (wxEvtHandler::*)(wxCommandEvent&);
    // The buttons, children of parent, each click sent to handler on parent
    // (none: not connected); initial outside 0..count-1 presses none.
    template <class Owner>
    wxStaticBoxSizer* Build(Owner* parent, const std::vector<std::string>& labels, const std::string& title,
                            void (Owner::*handler)(wxCommandEvent&), int initial) {
        wxStaticBoxSizer* box = BuildButtons(parent, labels, title, initial);
        if (handler)
            for (wxToggleButton* b : buttons) b->Bind(wxEVT_TOGGLEBUTTON, handler, parent, b->GetId());
        return box;
    }
    wxStaticBoxSizer* Build(wxWindow* parent, const std::vector<std::string>& labels, const std::string& title,
                            int initial) {
        return BuildButtons(parent, labels, title, initial);
    }
    // The first pressed button, -1 when none.
    int Selected() const;

    int count = 0;
    int buttonWidth = 80;
    std::vector<std::string> labelList;
    std::vector<wxToggleButton*> buttons;

private:
    wxStaticBoxSizer* BuildButtons(wxWindow* parent, const std::vector<std::string>& labels, const std::string& title,
                                   int initial);
};
