#pragma once
// The presets page: named sets of encoder settings the operator saves,
// applies, overwrites and removes. They live in the encoder's 40 numbered
// slots, or (with "use-preset-xml-file") in the user presets file; the
// system presets file is listed read-only beside them.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>

#include <deque>
#include <memory>
#include <string>

#include "control-program/shell/base_panel.h"
#include "control-program/shell/presets.h"

// The category dialog: a mask of PresetCategory bits, 0 when cancelled or
// nothing was checked. With name, the typed name (cut to kPresetNameLimit
// bytes) goes into name.
int AskPresetCategories(wxWindow* parent, const char* title, bool withName, std::string& name);

class PresetPanel : public BasePanel {
public:
    PresetPanel(wxWindow* parent, wxWindowID id);
    ~PresetPanel() override;

    void CreatePage() override;
    void OnConfigDone(wxEvent& event) override;
    // File mode: the user presets file read again, its rows rebuilt.
    void OnReceive(wxEvent& event) override;

    void StartNameFetch();
    void onFetchPrtEvent(wxEvent& event);
    void BuildEncoderPresetRows();
    void BuildFilePresetRows();
    void BuildSystemPresetRows();
    void OnAddNew(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnRemove(wxCommandEvent& event);
    void OnOverwrite(wxCommandEvent& event);
    void OnSystemApply(wxEvent& event);
    void OnShowSystemPresets(wxCommandEvent& event);
    void SavePresetToSlot(int slot, const std::string& name, int categories);
    void PostStatusText(const std::string& text);

    // For the window and its tests.
    bool FileMode() const { return fileMode_; }
    const PresetFile& UserPresets() const { return userPresets_; }
    const PresetFile& SystemPresets() const { return systemPresets_; }
    const EncCmdList& EncoderPresets() const { return encoderPresets_; }
    // The names shown in the user or system rows, top first.
    std::vector<std::string> RowNames(bool system) const;
    wxButton* RowButton(int row, const char* label) const;
    wxButton* AddNewButton() const { return addNew_; }
    wxCheckBox* ShowSystemBox() const { return showSystem_; }
    bool SystemBoxShown() const;
    // How often the user rows were rebuilt from a reading.
    int Readings() const { return readings_; }
    static constexpr int kRowIdStep = 256;

private:
    struct RefreshJob {
        PresetFile file;
        int index = -1;
        RefreshOutcome outcome = RefreshOutcome::kNoPreset;
    };
    void BuildRows(wxGridBagSizer* grid, const std::vector<std::string>& names, bool user);
    void StartRefresh(PresetFile copy, int index);
    void OnRefreshDone(wxEvent& event);
    // Of the user rows: the slot (encoder mode) and the name of row r.
    bool EncoderRow(int row, int& slot, std::string& name) const;
    void RunList(std::vector<std::string> commands);

    PresetFile userPresets_;
    PresetFile systemPresets_;
    wxGridBagSizer* userGrid_ = nullptr;
    wxGridBagSizer* systemGrid_ = nullptr;
    wxStaticBoxSizer* userBox_ = nullptr;
    wxStaticBoxSizer* systemBox_ = nullptr;
    wxBoxSizer* mainSizer_ = nullptr;
    wxCheckBox* showSystem_ = nullptr;
    wxButton* addNew_ = nullptr;
    std::string presetName_;
    EncCmdList encoderPresets_;
    bool systemShown_ = false;
    bool fileMode_ = false;
    bool userFileFailed_ = false;
    int fetchId_ = 0;
    int receiveId_ = 0;
    int refreshDoneId_ = 0;
    int readings_ = 0;
    std::deque<std::shared_ptr<RefreshJob>> refreshJobs_;
};
