#pragma once
// The "Source" page: the encoder's capture driver, device and video input
// chosen from the lists it offers, its restart policy for signal changes
// while streaming, and its 3D LUT with the capture range and matrix.
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/gbsizer.h>

#include <memory>
#include <string>
#include <vector>

#include "control-program/pages/capture_catalog.h"
#include "control-program/pages/lut_toggle_rows.h"
#include "control-program/shell/base_panel.h"
#include "control-program/shell/lut_files.h"
#include "control-program/shell/radio_button_group.h"

class EncWatch;

class SourcePanel : public BasePanel {
public:
    SourcePanel(wxWindow* parent, wxWindowID id);
    ~SourcePanel() override;

    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    void OnConfigDone(wxEvent& event) override;
    void OnApply(wxCommandEvent& event);
    void OnReload(wxCommandEvent& event);
    void OnDriverChoice(wxCommandEvent& event);
    void OnDeviceChoice(wxCommandEvent& event);
    void OnRestartToggle(wxCommandEvent& event);
    void SendRestartPolicy(int value);

    // The 3D LUT section.
    wxGridBagSizer* BuildLutSelector();
    void AddLutRow(wxGridBagSizer* grid, int row, const std::string& title);
    void OnLutToggle(wxCommandEvent& event);
    void SendLutChoice(int row, int position);
    void OnLutFileButton(wxCommandEvent& event);
    void RefreshLutButtons();
    void OnLutData(const EncResultList* results);
    void ConnectLutFieldChoices();
    void OnLutFieldChoice(wxCommandEvent& event);

    // For the window and its tests.
    wxChoice* DriverChoice() const { return driverChoice_; }
    wxChoice* DeviceChoice() const { return deviceChoice_; }
    wxChoice* InputChoice() const { return inputChoice_; }
    wxButton* ApplyButton() const { return applyButton_; }
    wxButton* ReloadButton() const { return reloadButton_; }
    wxButton* LutFileButton() const { return lutFileButton_; }
    RadioButtonGroup* RestartGroup() const { return restartGroup_.get(); }
    RadioButtonGroup* LutGroup(int row) const { return lutRows_.Group(row); }
    const FieldBindings& LutBindings() const { return lutBindings_; }
    LUT_man& LutRegistry() { return lut_; }
    int SourceWatchId() const { return sourceWatchId_; }
    int LutWatchId() const { return lutWatchId_; }
    int RestartWatchId() const { return restartWatchId_; }
    // The catalogue the page was last handed (never null).
    const CaptureCatalog& Catalog() const { return *catalog_; }

protected:
    // Shows the LUT file dialog; tests answer it here.
    virtual void ShowLutFileDialog();

private:
    void ShowCatalog();
    void SetChoiceItems(wxChoice* choice, const std::vector<std::string>& labels);

    wxChoice* driverChoice_ = nullptr;
    wxChoice* deviceChoice_ = nullptr;
    wxChoice* inputChoice_ = nullptr;
    wxButton* applyButton_ = nullptr;
    wxButton* reloadButton_ = nullptr;
    wxButton* lutFileButton_ = nullptr;
    std::unique_ptr<RadioButtonGroup> restartGroup_;
    SourceWatch* sourceWatch_ = nullptr;
    int sourceWatchId_ = 0;
    int lutWatchId_ = 0;
    int restartWatchId_ = 0;
    std::shared_ptr<const CaptureCatalog> catalog_;

    LUT_man lut_;
    LutToggleRows lutRows_{lut_};
    int lutRowCount_ = 1;
    int lutSlotsPerRow_ = 3;
    FieldBindings lutBindings_;
};
