#pragma once
// The monitoring-output page: the AWS CDI (or Blackmagic SDI) output's
// settings with its enable switch and status text, and, when asked for,
// the source audio box (pass-through, downmix and level).
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"

class CDIMonPanel : public BasePanel {
public:
    CDIMonPanel(wxWindow* parent, wxWindowID id);
    ~CDIMonPanel() override;

    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnConfigDone(wxEvent& event) override;
    virtual void OnStatus(wxEvent& event);
    virtual void OnEnableToggle(wxCommandEvent& event);
    virtual void OnApply(wxCommandEvent& event);
    virtual void OnAudioOption(wxCommandEvent& event);
    virtual void OnLevelMin(wxCommandEvent& event);
    virtual void OnLevelMax(wxCommandEvent& event);
    virtual void OnLevelSlider(wxScrollEvent& event);
    virtual void OnDownmixType(wxCommandEvent& event);

    // For the window and its tests.
    const FieldBindings& MonitorBindings() const { return monitor_; }
    const FieldBindings& AudioBindings() const { return audioOptions_; }
    wxCheckBox* EnableControl() const { return enable_; }
    wxStaticText* StatusText() const { return status_; }
    wxButton* ApplyButton() const { return apply_; }
    wxSlider* LevelSlider() const { return slider_; }
    wxChoice* DownmixChoice() const { return downmix_; }
    wxBitmapButton* LevelButton(bool highest) const { return highest ? levelMax_ : levelMin_; }

private:
    void SendLevel(int position);
    void RewrapStatus();
    FieldBindings monitor_;
    FieldBindings audioOptions_;
    wxCheckBox* enable_ = nullptr;
    wxStaticText* status_ = nullptr;
    wxButton* apply_ = nullptr;
    wxChoice* downmix_ = nullptr;
    wxSlider* slider_ = nullptr;
    wxBitmapButton* levelMin_ = nullptr;
    wxBitmapButton* levelMax_ = nullptr;
    std::vector<PresetField*> audioPolled_;
    std::vector<PresetField*> audioBound_;
    PresetField* levelField_ = nullptr;
    int monitorId_ = 0;
    int statusId_ = 0;
    int audioId_ = 0;
};

// One of the level buttons' built-in pictures.
wxImage LevelButtonImage(bool withWaves, bool dark);
