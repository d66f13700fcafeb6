#pragma once
// The audio/video page: the codec settings in a "Video" and an "Audio" box,
// read once each time the page's watches start, written back (with a
// restart of the encoder) by "Apply Audio/Video Settings".
#include <wx/button.h>

#include "control-program/shell/base_panel.h"

class AudioVideoPanel : public BasePanel {
public:
    using BasePanel::BasePanel;
    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnConfigDone(wxEvent& event) override;
    virtual void OnApply(wxCommandEvent& event);

    FieldBindings videoBindings;
    FieldBindings audioBindings;
    wxButton* ApplyButton() const { return applyButton_; }

private:
    wxButton* applyButton_ = nullptr;
    int watchId_ = 0;
};
