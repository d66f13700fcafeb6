#pragma once
// The decoder's network page: how the decoder receives (IP mode, multicast
// address, jitter buffer and its automatic mode, port), the pull stream
// with which it fetches a stream itself, and the port selector, a list of
// named ports kept in the data folder's "portlist.xml".
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"
#include "control-program/shell/live_servers.h"
#include "control-program/shell/port_list.h"
#include "control-program/shell/xml_conf.h"

class wxFlexGridSizer;

class VemoNetworkPanel : public BasePanel {
public:
    using BasePanel::BasePanel;

    void CreatePage() override;
    void OnReceive(wxEvent& event) override;
    // The end of an Apply or of the auto-jitter send: the page polls again.
    void OnConfigDone(wxEvent&) override { RestartPageWatches(*this); }
    void OnControlEvent(wxCommandEvent& event) override;
    void OnApplyNetwork(wxCommandEvent& event);
    void OnAutoJitter(wxCommandEvent& event);

    // Port selector.
    void LoadPortList();
    void RebuildPortRows();
    void OnPortApply(wxCommandEvent& event);
    void OnPortRemove(wxCommandEvent& event);
    void OnPortAdd(wxCommandEvent& event);

    // Pull stream.
    void ApplyPullPresets();
    void OnPullMode(wxCommandEvent& event);
    void OnPullStart(wxCommandEvent& event);
    void OnPullStop(wxCommandEvent& event);
    void ShowLiveConnection(const std::string& answer);

    // For the tests.
    FieldBindings& NetworkBindings() { return network_; }
    FieldBindings& PullBindings() { return pull_; }
    wxWindow* NetworkControl(const std::string& label) const { return Control(network_, label); }
    wxWindow* PullControl(const std::string& label) const { return Control(pull_, label); }
    wxButton* ApplyButton() const { return apply_; }
    wxButton* StartButton() const { return start_; }
    wxButton* StopButton() const { return stop_; }
    wxButton* AddButton() const { return add_; }
    const std::vector<PortEntry>& Ports() const { return ports_; }

private:
    static wxWindow* Control(const FieldBindings& bindings, const std::string& label);
    void OnPullDone(wxEvent& event);
    // The server's address and port into the pull controls, both disabled.
    void UseServer(const LiveServer& server);
    void RunPullCommands(std::vector<std::string> commands, std::string doneText);

    FieldBindings network_;
    FieldBindings pull_;
    wxCheckBox* autoJitter_ = nullptr;
    wxWindow* jitter_ = nullptr;
    wxWindow* jitter2_ = nullptr;
    wxButton* apply_ = nullptr;
    wxButton* start_ = nullptr;
    wxButton* stop_ = nullptr;
    wxButton* add_ = nullptr;
    wxChoice* mode_ = nullptr;
    wxTextCtrl* ipv4_ = nullptr;
    wxSpinCtrl* port_ = nullptr;
    wxFlexGridSizer* portGrid_ = nullptr;
    std::vector<PortEntry> ports_;
    PersistentPref portFile_;
    int pullDoneId_ = 0;
    std::string pullDoneText_;
};
