#pragma once
// The decoder's output page: five groups of output settings, each change
// sent at once as one set command (in the order made, one page task after
// the other), a "restart" button whose wait runs as a task, and one watch
// that polls every field each time the page is shown. With the LUT
// configuration on, a box chooses for each of the decoder's four LUT stages
// "OFF" or one of three registered files, in one of four styles.
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"
#include "control-program/pages/lut_toggle_rows.h"
#include "control-program/shell/lut_files.h"

inline constexpr int kOutputGroups = 5;

// The fields with these ids, in order (some live outside the global list);
// ids without a field are left out.
std::vector<PresetField*> OutputPageFields(std::initializer_list<const char*> ids);

class VemoOutputPanel : public BasePanel {
public:
    VemoOutputPanel(wxWindow* parent, wxWindowID id);
    ~VemoOutputPanel() override;

    void CreatePage() override;
    void OnControlEvent(wxCommandEvent& event) override;
    void OnReceive(wxEvent& event) override;
    void OnRestartButton(wxCommandEvent& event);

    // The group's bindings (0 "General Settings" .. 4 "Override Video/Audio
    // Output") and the control of the field labelled label, null when none.
    const FieldBindings& Group(int group) const { return groups_[static_cast<size_t>(group)]; }
    wxWindow* Control(const std::string& label) const;
    wxButton* RestartButton() const { return restart_; }

    // The LUT box, into the page's lower row; the file table is read first.
    void BuildLutBox(wxSizer* row);
    // The row's choice (0 "OFF", k slot k - 1) as one page task.
    void SendLutChoice(int row, int index);
    // The decoder's current files, one result per row from first on.
    void ApplyLutResults(const EncResultList& results, int first);
    void RefreshLutButtons();
    void OnLutRadioButton(wxCommandEvent& event);
    void OnLutRadioBox(wxCommandEvent& event);
    void OnLutToggle(wxCommandEvent& event);
    void OnLutSetButton(wxCommandEvent& event);
    void OnLutFileButton(wxCommandEvent& event);

    // The selector's style (-1: no LUT box) and its controls.
    int LutStyle() const { return lutStyle_; }
    wxRadioBox* LutRadioBox(int row) const { return lutBoxes_[static_cast<size_t>(row)]; }
    LutToggleRows* LutToggles() const { return lutToggles_.get(); }
    wxRadioButton* LutRadio(int row, int item) const {
        return lutRadios_[static_cast<size_t>(row)][static_cast<size_t>(item)];
    }
    wxButton* LutSetButton(int row, int slot) const {
        return lutSetButtons_[static_cast<size_t>(row)][static_cast<size_t>(slot)];
    }
    wxButton* LutConfigButton() const { return lutConfig_; }

    // The registered LUT files, 4 stages by 3 slots (the main preference
    // file's unless the window gives another registry before CreatePage).
    LUT_man lutFiles;

protected:
    // Shows the file chooser of "Set"; OK or Yes with the chosen path.
    virtual int ChooseFile(wxFileDialog& chooser, wxString& path);

private:
    void OnRestartDone(wxEvent& event);
    bool FindLutRadio(int id, int& row, int& item) const;

    std::array<FieldBindings, kOutputGroups> groups_;
    wxButton* restart_ = nullptr;
    int watchId_ = 0;
    int restartDoneId_ = 0;

    int lutStyle_ = -1;
    std::vector<PresetField*> lutFields_;
    std::array<wxRadioBox*, kLutRows> lutBoxes_{};
    std::unique_ptr<LutToggleRows> lutToggles_;
    std::array<std::array<wxRadioButton*, kLutSlots + 1>, kLutRows> lutRadios_{};
    std::array<std::array<wxButton*, kLutSlots>, kLutRows> lutSetButtons_{};
    wxButton* lutConfig_ = nullptr;
};
