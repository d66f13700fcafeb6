#pragma once
// The transport page: plain UDP or the KOPL multipath transport, the
// transport's window, time-out and pacing values (by hand when "Manual KOPL
// Settings" is on), the UDP multiplexing, and a dialog that guesses the
// congestion windows from the link.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"

// The guess dialog: interfaces, packet size, bitrate and round trip in,
// the total window and the window per interface out.
class KoplGuessDialog : public wxDialog {
public:
    KoplGuessDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                    const wxSize& size, long style, const wxString& name);
    ~KoplGuessDialog() override;
    void BuildContents();
    void OnCalc(wxCommandEvent& event);
    void OnPutResults(wxCommandEvent& event);

    struct InputRow {
        std::string label;
        wxSpinCtrl* spin = nullptr;
        std::string hint;
    };
    std::vector<InputRow*> inputRows;  // interfaces, packet size, bitrate, round trip
    wxStaticText* totalLabel = nullptr;
    wxStaticText* perInterfaceLabel = nullptr;
    wxButton* calcButton = nullptr;
    wxButton* putButton = nullptr;
    int initialPacketSize = 1391;
    int initialBitrate = 4002;
};

class KOPLPanel : public BasePanel {
public:
    using BasePanel::BasePanel;
    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnConfigDone(wxEvent& event) override;
    virtual void OnProtocolChanged(wxCommandEvent& event);
    virtual void OnManualChanged(wxCommandEvent& event);
    virtual void OnApply(wxCommandEvent& event);
    virtual void ShowProtocolBoxes(int protocol);
    virtual void EnableManualFields(int manual);
    virtual void OnGuess(wxCommandEvent& event);

    FieldBindings protocolBindings;   // the transport choice
    FieldBindings transportBindings;  // the manual switch, then the eight values
    FieldBindings udpBindings;        // the multiplexing choice
    wxBoxSizer* pageColumn = nullptr;
    wxStaticBoxSizer* transportBox = nullptr;
    wxStaticBoxSizer* udpBox = nullptr;
    int polledPacketSize = 1392;
    int polledBitrate = 4001;
    wxButton* ApplyButton() const { return applyButton_; }
    wxButton* GuessButton() const { return guessButton_; }

private:
    wxButton* applyButton_ = nullptr;
    wxButton* guessButton_ = nullptr;
    int watchId_ = 0;
};
