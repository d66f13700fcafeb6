#pragma once
// The network page: the stream's bitrate and buffer, its target decoder
// (address, port, TTL, packet size) with a note that names the live server
// the address belongs to, a chooser of live servers, and the forward error
// correction. Unit letters in the bitrate ("4k", "2M", "1G") are expanded
// before Apply sends it.
#include <wx/button.h>

#include <string>

#include "control-program/shell/base_panel.h"

class NetworkPanel : public BasePanel {
public:
    using BasePanel::BasePanel;
    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnConfigDone(wxEvent& event) override;
    virtual void OnApply(wxCommandEvent& event);
    void OnLiveServer(wxCommandEvent& event);
    void ExpandBitrateSuffix();
    void UpdateDecoderNote();

    FieldBindings rateBindings;     // bitrate, VBR buffer, stuffing
    FieldBindings decoderBindings;  // address, note, port, TTL, packet size
    FieldBindings fecBindings;      // FEC, shuffling
    std::string sessionText;        // the last answer for the session tag
    wxButton* ApplyButton() const { return applyButton_; }
    wxButton* LiveServerButton() const { return liveButton_; }

private:
    wxButton* applyButton_ = nullptr;
    wxButton* liveButton_ = nullptr;
    int watchId_ = 0;
};
