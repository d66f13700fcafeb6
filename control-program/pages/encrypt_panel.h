#pragma once
// The encryption page: the stream cipher and its key. The key is never
// shown: the poll does not fill it (the encoder answers a flag there, not
// the key) and it goes to the encoder only when the operator typed in it
// since the last poll.
#include <wx/button.h>

#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"

class EncryptPanel : public BasePanel {
public:
    using BasePanel::BasePanel;
    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnConfigDone(wxEvent& event) override;
    virtual void OnApply(wxCommandEvent& event);

    FieldBindings bindings;               // the mode, the key
    std::vector<std::string> modeLabels;  // the choices this run offers
    wxButton* ApplyButton() const { return applyButton_; }
    bool KeyTyped() const { return keyTyped_; }

private:
    void OnKeyText(wxCommandEvent& event);
    std::vector<int> modeValues_;
    wxButton* applyButton_ = nullptr;
    int watchId_ = 0;
    bool keyTyped_ = false;
};
