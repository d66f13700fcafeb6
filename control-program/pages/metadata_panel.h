#pragma once
// The metadata page: the five metadata texts the encoder carries with the
// stream, the history of applied session tags behind "recent..", and (with
// "enable-p2p-pane") the point-to-point pull box with its registration at
// the session broker.
#include <wx/button.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>

#include "control-program/shell/base_panel.h"

struct RegistrationRun;

class MetadataPanel : public BasePanel {
public:
    MetadataPanel(wxWindow* parent, wxWindowID id);
    ~MetadataPanel() override;

    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnConfigDone(wxEvent& event) override;
    virtual void OnApply(wxCommandEvent& event);
    virtual void OnCandidateChosen(wxCommandEvent& event);
    void OnRecent(wxCommandEvent& event);
    void OnRegister(wxCommandEvent& event);
    void OnP2PStart(wxCommandEvent& event);
    void OnP2PStop(wxCommandEvent& event);
    void OnSessionIdClick(wxMouseEvent& event);
    void EnableP2PButtons(int state);

    // For the window and its tests.
    const FieldBindings& MetadataBindings() const { return metadata_; }
    const FieldBindings& P2PBindings() const { return p2p_; }
    wxTextCtrl* SessionControl() const;
    wxTextCtrl* SessionIdControl() const;
    wxSpinCtrl* LifetimeControl() const;
    wxButton* RecentButton() const { return recent_; }
    wxButton* ApplyButton() const { return apply_; }
    wxButton* NewButton() const { return new_; }
    wxButton* StartButton() const { return start_; }
    wxButton* StopButton() const { return stop_; }
    int Readings() const { return readings_; }

private:
    void OnRegisterDone(wxEvent& event);
    // The lifetime the preference file keeps (10 when it keeps none).
    int StoredLifetime();
    void StoreLifetime(int hours);

    FieldBindings metadata_;
    FieldBindings p2p_;
    wxButton* recent_ = nullptr;
    wxButton* apply_ = nullptr;
    wxButton* new_ = nullptr;
    wxButton* start_ = nullptr;
    wxButton* stop_ = nullptr;
    int watchId_ = 0;
    int registerDoneId_ = 0;
    int readings_ = 0;
    int lifetimeToStore_ = 0;
    std::shared_ptr<RegistrationRun> registration_;
};
