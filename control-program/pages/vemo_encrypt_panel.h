#pragma once
// The decoder's encryption page: the decryption key in a masked entry and
// "Apply", which writes it to the decoder (no stream stop, no restart).
#include <wx/button.h>

#include <string>

#include "control-program/shell/base_panel.h"

class VemoEncryptPanel : public BasePanel {
public:
    using BasePanel::BasePanel;

    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnConfigDone(wxEvent&) override { RestartPageWatches(*this); }
    void OnApply(wxCommandEvent& event);

    // For the tests.
    FieldBindings& Bindings() { return bindings_; }
    wxButton* ApplyButton() const { return applyButton_; }

private:
    FieldBindings bindings_;
    wxButton* applyButton_ = nullptr;
};

// Writes text into the control of binding index when it is a text entry.
void SetBindingText(FieldBindings& bindings, size_t index, const std::string& text);
