#pragma once
// The system page: the machine, the encoder's (or decoder's) version and
// build date, the processor and memory load, the stay-on-top switch, the
// update check and guide buttons, and the chooser of the encoder started as
// the background service, whose change switches the running service.
#include <wx/checkbox.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>

#include <string>

#include "control-program/shell/base_panel.h"

class SystemPanel : public BasePanel {
public:
    SystemPanel(wxWindow* parent, wxWindowID id);
    ~SystemPanel() override;

    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnConfigDone(wxEvent& event) override;
    void OnCpuStatus(wxEvent& event);
    void OnStayOnTop(wxCommandEvent& event);
    void OnEncoderChoice(wxCommandEvent& event);
    void OnCheckForUpdate(wxCommandEvent& event);
    void OnGuide(wxCommandEvent& event);

    // For the window and its tests: the value shown in a row by its label.
    wxStaticText* Value(const std::string& label) const;
    wxRadioBox* Chooser() const { return chooser_; }
    wxCheckBox* StayOnTop() const { return stayOnTop_; }

private:
    FieldBindings info_;
    FieldBindings status_;
    wxCheckBox* stayOnTop_ = nullptr;
    wxRadioBox* chooser_ = nullptr;
    int infoId_ = 0;
    int cpuId_ = 0;
};
