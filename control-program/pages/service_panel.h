#pragma once
// The service page: the states of the two encoder services, read once a
// second, and one button each that starts a stopped or stops a running
// service through its configured command line.
#include <wx/button.h>
#include <wx/stattext.h>

#include "control-program/shell/base_panel.h"

class ServicePanel : public BasePanel {
public:
    // Built in place: the contents exist when the constructor returns.
    ServicePanel(wxWindow* parent, wxWindowID id);
    ~ServicePanel() override;

    // Builds the contents once; later calls do nothing.
    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnButton(wxCommandEvent& event);

    // For the window and its tests: 0 the generation-3 row, 1 the generation-5 row.
    wxButton* Button(int row) const { return row == 0 ? button3_ : button5_; }
    wxStaticText* StateText(int row) const { return row == 0 ? text3_ : text5_; }
    int State(int row) const { return row == 0 ? state3_ : state5_; }

private:
    wxButton* button3_ = nullptr;
    wxButton* button5_ = nullptr;
    wxStaticText* text3_ = nullptr;
    wxStaticText* text5_ = nullptr;
    int state3_ = 0;
    int state5_ = 0;
    int watchId_ = 0;
};
