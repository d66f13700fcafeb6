#pragma once
// The decoder's output page: five groups of output settings, each change
// sent at once as one set command (in the order made, one page task after
// the other), a "restart" button whose wait runs as a task, and one watch
// that polls every field each time the page is shown.
#include <wx/button.h>

#include <array>
#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"
#include "control-program/shell/lut_files.h"

inline constexpr int kOutputGroups = 5;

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

    // The registered LUT files, 4 stages by 3 slots.
    LUT_man lutFiles;

private:
    void OnRestartDone(wxEvent& event);

    std::array<FieldBindings, kOutputGroups> groups_;
    wxButton* restart_ = nullptr;
    int watchId_ = 0;
    int restartDoneId_ = 0;
};
