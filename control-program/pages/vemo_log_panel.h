#pragma once
// The log page: the tail of the encoder's log file in a read-only text,
// refreshed every two seconds while "enable fetching" is pressed.
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "control-program/shell/base_panel.h"

class VemoLogPanel : public BasePanel {
public:
    using BasePanel::BasePanel;

    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnFetchToggle(wxCommandEvent& event);
    void OnPageSize(wxSizeEvent& event);
    // Shows one delivery of log text (the GUI thread's part of a refresh).
    void ShowLogText(const char* text, size_t length);

    bool fetching = true;

    // For the tests.
    wxTextCtrl* Text() const { return text_; }
    wxToggleButton* FetchToggle() const { return toggle_; }
    int LogId() const { return logId_; }

private:
    wxToggleButton* toggle_ = nullptr;
    wxTextCtrl* text_ = nullptr;
    int logId_ = 0;
};
