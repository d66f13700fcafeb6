#pragma once
// The decoder's status page: 24 status rows in three columns, the session
// entry with its start and stop buttons, the preview with its rate choice
// and the sound level meter.
#include <wx/button.h>
#include <wx/combobox.h>

#include <string>

#include "control-program/pages/info_panel.h"

class VemoInfoPanel : public InfoPanel {
public:
    using InfoPanel::InfoPanel;

    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void StartSession(wxCommandEvent& event);
    void StopSession(wxCommandEvent& event);
    void OnSessionEnter(wxCommandEvent& event);

    // For the tests.
    wxStaticText* StatusValue(const std::string& label) const;
    wxComboBox* SessionBox() const { return sessionBox_; }
    wxButton* StartButton() const { return startButton_; }
    wxButton* StopButton() const { return stopButton_; }
    int IpMode() const { return ipMode_; }

private:
    void ShowSessionButtons();
    void FillSessionBox();

    FieldBindings statusBindings_;
    FieldBindings columns_[3];
    wxComboBox* sessionBox_ = nullptr;
    wxButton* startButton_ = nullptr;
    wxButton* stopButton_ = nullptr;
    int ipMode_ = 0;
    int statusId_ = 0;
};
