#pragma once
// The encoder status page: the status grid and the stream button, the
// preview pane with its format and rate choices, the sound level meter, and
// the watches that feed them.
#include <wx/button.h>
#include <wx/grid.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

#include "control-program/pages/preview_pane.h"
#include "control-program/pages/sound_level.h"
#include "control-program/shell/base_panel.h"

class EncInfoWatch;
class PreviewWatch;
class SoundLevelWatch;

struct StatusRow {
    std::string label;
    std::string initial;
    wxStaticText* value = nullptr;
};

class InfoPanel : public BasePanel {
public:
    InfoPanel(wxWindow* parent, wxWindowID id);
    ~InfoPanel() override;

    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    virtual void OnPreviewData(wxEvent& event);
    void OnAudioLevels(wxEvent& event);
    void OnKoplStats(wxEvent& event);
    void OnPreviewFormat(wxCommandEvent& event);
    void OnPreviewRate(wxCommandEvent& event);
    void OnStreamButton(wxCommandEvent& event);
    void ShowStatus(const EncResultList& results);
    // No text: the service message, in app mode 1 while no encoder runs.
    void ShowPreviewMessage(const char* text);

    // For the window and its tests.
    wxStaticText* Value(const std::string& label) const;
    wxButton* StreamButton() const { return streamButton_; }
    PreviewPane* Pane() const { return pane_; }
    SoundLevel* Meter() const { return meter_; }
    wxRadioBox* RateChoice() const { return rateChoice_; }
    wxRadioBox* FormatChoice() const { return formatChoice_; }
    wxGrid* StatisticsGrid() const { return statGrid_; }

protected:  // the decoder's status page builds on these
    // The preview watch (place 1) at the rate's interval and the level
    // watch (place 2) every 350 ms, on previewId_ and levelId_.
    void StartPreviewAndLevelWatches(float rate);
    std::vector<StatusRow> videoRows_;
    std::vector<StatusRow> networkRows_;
    wxButton* streamButton_ = nullptr;
    wxRadioBox* formatChoice_ = nullptr;
    wxRadioBox* rateChoice_ = nullptr;
    PreviewPane* pane_ = nullptr;
    SoundLevel* meter_ = nullptr;
    wxGrid* statGrid_ = nullptr;
    std::vector<std::string> statKeys_;
    std::vector<std::string> statTitles_;
    int infoId_ = 0;
    int previewId_ = 0;
    int levelId_ = 0;
    int statId_ = 0;
};
