/*
 * Builds the decoder's network settings, the pull-stream form and a selector of stored ports.
 * CreatePage makes the controls, loads the port list and the pull presets, and then starts one
 * poll, whose answers OnReceive spreads over network_ and pull_ by fixed position. Pull start and
 * stop go through RunPullCommands and report back in OnPullDone. Port edits change ports_, which
 * is the master copy: the rows are rebuilt from it and the file is saved from it.
 */
#include "control-program/pages/vemo_network_panel.h"

#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "control-program/model/decoder_network_fields.h"
#include "control-program/model/field_registry.h"
#include "control-program/model/trace_text.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/live_connection.h"
#include "control-program/shell/live_servers.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/prints.h"

namespace {
constexpr int kIpv4Width = 110;
constexpr int kPortButtonWidth = 80;
// Positions in the poll that CreatePage puts together: the seven network fields take 0 to 6, then
// the IP mode is 7 and the live connection 8, which makes nine results. A field added to the
// network list moves the ones behind it and the total.
constexpr int kAutoJitterResult = 2;
constexpr int kIpModeResult = 7;
constexpr int kLiveConnectionResult = 8;
constexpr int kPollResults = 9;
constexpr int kDefaultPort = 1770;
// Rows built at most: a file of thousands of ports would freeze the window
// while its buttons are made. The list and the file keep every entry.
constexpr size_t kMaxPortRows = 256;

// Pull-stream bindings: Mode, IPv4, Port, Login, Password, Group/DRM,
// Reporter, Producer. The wire order of the values differs.
enum PullPlace { kMode, kIpv4, kPort, kLogin, kPassword, kDrm, kReporter, kProducer };
// Wire place i -> binding place.
constexpr PullPlace kWireToBinding[kLiveConnectionFields] = {kIpv4, kPort, kLogin, kPassword, kReporter, kDrm, kProducer};

// Gives an empty text for a place out of range and for a control that is not a text entry. The
// port is a spin control, so it reads as empty here and OnPullStart fills it in separately.
std::string TextOf(const FieldBindings& bindings, int place) {
    if (place < 0 || place >= static_cast<int>(bindings.size())) return "";
    if (auto* text = dynamic_cast<wxTextCtrl*>(bindings[static_cast<size_t>(place)].control))
        return std::string(text->GetValue().utf8_str());
    return "";
}

void SetText(const FieldBindings& bindings, int place, const std::string& value) {
    if (place < 0 || place >= static_cast<int>(bindings.size())) return;
    if (auto* text = dynamic_cast<wxTextCtrl*>(bindings[static_cast<size_t>(place)].control)) {
        wxString shown = wxString::FromUTF8(value);
        // An empty conversion of a non-empty value means the bytes were not valid UTF-8; they are
        // then shown byte by byte instead of vanishing.
        if (shown.empty() && !value.empty()) shown = wxString::From8BitData(value.data(), value.size());
        text->ChangeValue(shown);
    }
}

// A choice shows its field's default until the first poll.
void SelectDefaults(const FieldBindings& bindings) {
    for (const FieldBinding& b : bindings) {
        auto* choice = dynamic_cast<wxChoice*>(b.control);
        // A choice that already has a selection keeps it.
        if (choice == nullptr || choice->GetSelection() != wxNOT_FOUND) continue;
        const int index = b.field->ChoiceIndex(b.field->defaultInt, 0);
        if (index >= 0 && index < static_cast<int>(choice->GetCount())) choice->SetSelection(index);
    }
}

void Confirm(wxWindow* parent, const std::string& text) {
    wxMessageBox(wxString::FromUTF8(text), "- Confirm -", wxOK | wxICON_INFORMATION | wxCENTRE, parent);
}
}  // namespace

// Returns the control of the first binding with this label, or null when there is none.
wxWindow* VemoNetworkPanel::Control(const FieldBindings& bindings, const std::string& label) {
    for (const FieldBinding& b : bindings)
        if (b.label == label) return b.control;
    return nullptr;
}

void VemoNetworkPanel::CreatePage() {
    InitFieldTables();
    DecoderNetworkFields& f = DecoderNetworkTable();
    auto* page = new wxGridBagSizer(8, 8);

    // The order is relied on elsewhere: places 2, 4 and 5 are picked out below as the automatic
    // jitter switch and the two jitter fields, and the poll results are matched to the bindings by
    // the same places.
    const FieldList networkFields = {&f.decNet,       &f.multicastIP,   &f.autojitter, &f.autojitterTo,
                                     &f.decNetJitter, &f.decNetJitter2, &f.decPort};
    f.autojitter.pageApplied = true;  // sent by its own handler, never by Apply
    for (PresetField* field : networkFields) network_.emplace_back(field->label, field, nullptr);
    auto* settings = new wxStaticBoxSizer(wxVERTICAL, this, "Network Settings");
    settings->Add(BuildFieldControls("dec_network", networkFields, network_, kBuildNotify));
    SelectDefaults(network_);
    apply_ = new wxButton(this, wxWindow::NewControlId(), "Apply");
    apply_->Bind(wxEVT_BUTTON, &VemoNetworkPanel::OnApplyNetwork, this);
    settings->Add(apply_, 0, wxALL, 4);
    page->Add(settings, wxGBPosition(0, 0), wxDefaultSpan, wxEXPAND);
    // These pointers can be taken only after BuildFieldControls has filled in the bindings. The
    // cast gives null for another kind of control, and the handler is then not bound.
    autoJitter_ = dynamic_cast<wxCheckBox*>(network_[2].control);
    jitter_ = network_[4].control;
    jitter2_ = network_[5].control;
    if (autoJitter_) autoJitter_->Bind(wxEVT_CHECKBOX, &VemoNetworkPanel::OnAutoJitter, this);

    // Must stay in the order of PullPlace, because pull_ is indexed with those names.
    const FieldList pullFields = {&f.pulldecSv,   &f.pulldecIpv4, &f.pulldecPort, &f.pulldecUser,
                                  &f.pulldecPwd,  &f.pulldecDrm,  &f.pulldecRep,  &f.pulldecProd};
    for (PresetField* field : pullFields) pull_.emplace_back(field->label, field, nullptr);
    // Width and style are set before the controls are built from the bindings.
    pull_[kIpv4].width = kIpv4Width;
    pull_[kPassword].style = wxTE_PASSWORD;
    auto* pull = new wxStaticBoxSizer(wxVERTICAL, this, "Pull Stream");
    pull->Add(BuildFieldControls("dec_pull", pullFields, pull_, kBuildNotify));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    start_ = new wxButton(this, wxWindow::NewControlId(), "Start");
    stop_ = new wxButton(this, wxWindow::NewControlId(), "Stop");
    buttons->Add(start_, 0, wxALL, 4);
    buttons->Add(stop_, 0, wxALL, 4);
    pull->Add(buttons);
    page->Add(pull, wxGBPosition(0, 1), wxDefaultSpan, wxEXPAND);
    mode_ = dynamic_cast<wxChoice*>(pull_[kMode].control);
    ipv4_ = dynamic_cast<wxTextCtrl*>(pull_[kIpv4].control);
    port_ = dynamic_cast<wxSpinCtrl*>(pull_[kPort].control);
    if (mode_) mode_->Bind(wxEVT_CHOICE, &VemoNetworkPanel::OnPullMode, this);
    start_->Bind(wxEVT_BUTTON, &VemoNetworkPanel::OnPullStart, this);
    stop_->Bind(wxEVT_BUTTON, &VemoNetworkPanel::OnPullStop, this);
    // The id ties the completion event of a pull command to OnPullDone; RunPullCommands passes it
    // along with the task.
    pullDoneId_ = wxWindow::NewControlId();
    Bind(DoneEventType, &VemoNetworkPanel::OnPullDone, this, pullDoneId_);

    auto* selector = new wxStaticBoxSizer(wxVERTICAL, this, "Port Selector");
    // Four columns to a port row: name, number, "Apply" and "Remove".
    portGrid_ = new wxFlexGridSizer(4, 0, 0);
    selector->Add(portGrid_);
    add_ = new wxButton(this, wxWindow::NewControlId(), "Add");
    add_->Bind(wxEVT_BUTTON, &VemoNetworkPanel::OnPortAdd, this);
    selector->Add(add_, 0, wxALL, 4);
    page->Add(selector, wxGBPosition(1, 0), wxGBSpan(1, 2), wxEXPAND);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(page, 0, wxLEFT | wxTOP, 8);
    SetSizer(outer);

    // A small local file, read before any row exists; the presets follow it.
    LoadPortList();
    ApplyPullPresets();
    RebuildPortRows();

    // Started last, because OnReceive writes into the controls made above.
    auto* watch = new EncWatch(0, 1000);
    watch->verbose = 1;
    watch->abortOnFailure = 1;
    AddFieldQueries(watch->commands, &networkFields);
    // These two must follow the network fields in this order, since OnReceive reads them at places
    // 7 and 8.
    watch->commands.AddInt("get::IpMode", 0);
    watch->commands.AddText("get::IpLiveConn", "");
    // An empty answer to this query is accepted, so a decoder without a live connection to report
    // does not cost the page the rest of the poll.
    watch->commands.entries.back().allowEmpty = 1;
    StartWatch(watch, wxWindow::NewControlId(), PageDataEventType, 0, false);
}

void VemoNetworkPanel::OnControlEvent(wxCommandEvent& event) {
    DebugPrintf("## receive: %s[%d] at(%p)\n", "VemoNetworkPanel::OnControlEvent", event.GetId(),
                static_cast<void*>(&event));
    event.Skip();
}

void VemoNetworkPanel::OnReceive(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "VemoNetworkPanel");
    if (data == nullptr) return;
    EncResultList* results = data->Results();
    if (results == nullptr) return;
    const int count = static_cast<int>(results->Count());
    std::printf("count:%d\n", count);
    ApplyResultsToBindings(network_, *results, 0);
    // The switch is set here from its answer, with 0 as the fallback, and a nonzero value ticks
    // it.
    if (autoJitter_ && count > kAutoJitterResult)
        autoJitter_->SetValue(network_[2].field->AnswerInt(results->TextAt(kAutoJitterResult), 0) != 0);
    const bool automatic = autoJitter_ && autoJitter_->GetValue();
    // The manual jitter fields are open only while the automatic one is off. OnAutoJitter does not
    // touch them, so after a click they follow when the next poll arrives.
    if (jitter_) jitter_->Enable(!automatic);
    if (jitter2_) jitter2_->Enable(!automatic);
    // A shorter result list still updates the network fields above, but the last two places are
    // read only when they exist.
    if (count >= kPollResults) {
        const EncCmd& mode = results->entries[kIpModeResult];
        std::printf("IpMode: %d\n", mode.type == 'i' ? mode.intValue : std::atoi(mode.text.c_str()));
        ShowLiveConnection(results->TextAt(kLiveConnectionResult));
    }
}

void VemoNetworkPanel::OnApplyNetwork(wxCommandEvent&) { ApplyControls(network_, kApplyNotify); }

// Sends 1 or 0 as soon as the box is clicked, without waiting for "Apply". The handler is bound
// only when autoJitter_ exists, so the pointer needs no check here.
void VemoNetworkPanel::OnAutoJitter(wxCommandEvent& event) {
    const std::string command = network_[2].field->SetCommandInt(autoJitter_->GetValue() ? 1 : 0);
    RunExternalTask({command}, kApplyNotify);
    event.Skip();
}

// Port selector

void VemoNetworkPanel::LoadPortList() {
    ports_.clear();
    portFile_.verbose = 0;
    // A missing file gives the default entry; the file is first written when
    // the operator changes the list.
    portFile_.Load(PortListPath(), false);
    if (portFile_.document.RootElement() == nullptr) {
        std::fprintf(stderr, "no root? %d:%d %s\n", portFile_.document.ErrorRow() + 1, portFile_.document.ErrorCol() + 1,
                     portFile_.document.ErrorDesc());
        KeepDamagedFile(PortListPath());  // before an Add or Remove replaces it
    }
    ports_ = ReadPortList(portFile_.document);
}

void VemoNetworkPanel::RebuildPortRows() {
    // Clear(true) destroys the row windows along with the sizer items, so this must not run inside
    // a handler of one of those buttons.
    portGrid_->Clear(true);
    // The limit affects only the rows: with 300 entries 256 are shown, while ports_ and the file
    // keep 300.
    const size_t shown = std::min(ports_.size(), kMaxPortRows);
    if (shown < ports_.size())
        Level1Printf("port list: %zu entries, the first %zu shown\n", ports_.size(), shown);
    for (size_t i = 0; i < shown; ++i) {
        PortEntry& entry = ports_[i];
        portGrid_->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(entry.name)), 0,
                       wxALIGN_CENTER_VERTICAL | wxALL, 6);
        portGrid_->Add(new wxStaticText(this, wxID_ANY, wxString::Format("%d", entry.port)), 0,
                       wxALIGN_CENTER_VERTICAL | wxALL, 6);
        // The id carries the row's index: entry 3 gets kPortApplyIdBase + 3, and OnPortApply
        // subtracts the base again. A change of the list therefore has to be followed by a
        // rebuild, or the buttons would point at the wrong entries.
        entry.applyId = kPortApplyIdBase + static_cast<int>(i);
        auto* apply = new wxButton(this, entry.applyId, "Apply", wxDefaultPosition, wxSize(kPortButtonWidth, -1));
        auto* remove = new wxButton(this, wxID_ANY, "Remove", wxDefaultPosition, wxSize(kPortButtonWidth, -1));
        // "Remove" gets an id from the toolkit, which is noted in the entry so that OnPortRemove
        // can find it.
        entry.removeId = remove->GetId();
        apply->Bind(wxEVT_BUTTON, &VemoNetworkPanel::OnPortApply, this);
        remove->Bind(wxEVT_BUTTON, &VemoNetworkPanel::OnPortRemove, this);
        portGrid_->Add(apply, 0, wxRIGHT, 4);
        portGrid_->Add(remove, 0, wxRIGHT, 4);
    }
    Layout();
    // Takes the virtual size from the new layout, so it follows the number of rows.
    FitInside();
}

void VemoNetworkPanel::OnPortApply(wxCommandEvent& event) {
    const int index = event.GetId() - kPortApplyIdBase;
    std::printf("#btn: %d\n", index);
    // The index comes from a window id, so it is checked against the list before use. An entry
    // with port 1770 then sends "set::port::1770".
    if (index < 0 || index >= static_cast<int>(ports_.size())) return;
    const std::string command = "set::port::" + std::to_string(ports_[static_cast<size_t>(index)].port);
    std::printf("#cmd: %s\n", command.c_str());
    RunExternalTask({command}, 0);
}

void VemoNetworkPanel::OnPortRemove(wxCommandEvent& event) {
    // "No" is the default button, so pressing Enter by habit does not delete the entry.
    const int answer = wxMessageBox("Delete it?", "- Confirm -", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE,
                                    this);
    if (answer != wxYES && answer != wxOK) return;
    for (size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].removeId == event.GetId()) {
            ports_.erase(ports_.begin() + static_cast<long>(i));
            // The rows go after this handler returns (the button is one of them).
            CallAfter([this] { RebuildPortRows(); });
            SavePortList(ports_, PortListPath());
            // The erase has shifted the entries behind this one, so the loop must not go on.
            return;
        }
}

void VemoNetworkPanel::OnPortAdd(wxCommandEvent&) {
    // The dialog lives on the stack and owns its entries, so their values are read before this
    // method returns.
    wxDialog dialog(this, wxID_ANY, "Add", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* grid = new wxFlexGridSizer(2, 8, 8);
    auto* name = new wxTextCtrl(&dialog, wxID_ANY, "");
    // The spin control keeps the port within 1 to 65535 and starts at 1770.
    auto* port = new wxSpinCtrl(&dialog, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 65535,
                                kDefaultPort);
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "name"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(name, 1, wxEXPAND);
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "port"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(port, 1, wxEXPAND);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 1, wxEXPAND | wxALL, 8);
    column->Add(dialog.CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    dialog.SetSizerAndFit(column);
    dialog.Centre();
    // Cancelling leaves both the list and the file untouched.
    if (dialog.ShowModal() != wxID_OK) return;
    ports_.push_back(PortEntry{std::string(name->GetValue().utf8_str()), port->GetValue()});
    // Rebuilding at once is possible here, unlike in OnPortRemove, because the "Add" button is not
    // part of the grid that gets cleared.
    RebuildPortRows();
    SavePortList(ports_, PortListPath());
}

// Pull stream

void VemoNetworkPanel::ApplyPullPresets() {
    PersistentPref presets;
    presets.verbose = 0;
    const std::string path = PullPresetPath();
    presets.Load(path, false);
    if (presets.document.RootElement() == nullptr)
        std::fprintf(stderr, "no root? %d:%d %s\n", presets.document.ErrorRow() + 1, presets.document.ErrorCol() + 1,
                     presets.document.ErrorDesc());
    // The page never writes this file: a missing one, or one without
    // "pulldec", leaves "Custom" (an unreadable one is kept as ".damaged").
    TiXmlElement* preset = presets.document.RootElement() ? presets.FindTopChild("pulldec", false) : nullptr;
    if (presets.document.RootElement() == nullptr) KeepDamagedFile(path);
    if (mode_ == nullptr) return;
    // The choices from the field table give way to "Custom" and the known servers, so choice 0 is
    // "Custom" and choice n is server n - 1. OnPullMode and ShowLiveConnection count on this
    // layout.
    mode_->Clear();
    mode_->Append("Custom");
    const LiveServerList& servers = LiveServers();
    for (const LiveServer& s : servers) mode_->Append(wxString::FromUTF8(s.name));
    mode_->SetSelection(0);
    // A missing element or attribute is passed on as an empty text.
    const char* ip = preset ? preset->Attribute("ip") : nullptr;
    const char* port = preset ? preset->Attribute("port") : nullptr;
    const int chosen = MatchingServer(servers, ip ? ip : "", true, PortValue(port ? port : ""));
    // The result is a place in the choice, not in the server list. Zero or less leaves "Custom"
    // selected and the entries open for typing.
    if (chosen <= 0) return;
    mode_->SetSelection(chosen);
    // SetSelection sends no choice event, so OnPullMode does not run and the server has to be
    // filled in directly. Choice 2, for example, is servers[1].
    UseServer(servers[static_cast<size_t>(chosen - 1)]);
}

// Fills in address and port and locks both, since they belong to the chosen server. Choosing
// "Custom" in OnPullMode unlocks them and leaves the values as a starting point.
void VemoNetworkPanel::UseServer(const LiveServer& server) {
    if (ipv4_) {
        ipv4_->ChangeValue(wxString::FromUTF8(server.ip));
        ipv4_->Disable();
    }
    if (port_) {
        port_->SetValue(server.port);
        port_->Disable();
    }
}

void VemoNetworkPanel::OnPullMode(wxCommandEvent& event) {
    const int n = event.GetSelection();
    std::printf("Selection: %d %d \n", n, n);
    const LiveServerList& servers = LiveServers();
    if (n == 0) {
        if (ipv4_) ipv4_->Enable();
        if (port_) port_->Enable();
        return;
    }
    // Also catches a selection of -1, which means that nothing is selected.
    if (n < 1 || n > static_cast<int>(servers.size())) return;
    const LiveServer& server = servers[static_cast<size_t>(n - 1)];
    UseServer(server);
    std::printf("IP:%s port:%d\n", server.ip.c_str(), server.port);
}

void VemoNetworkPanel::OnPullStart(wxCommandEvent&) {
    std::array<std::string, kLiveConnectionFields> values;
    // Collects the values in wire order, which is not the page order: the group/DRM entry stands
    // before the reporter on the page but after it on the wire.
    for (int i = 0; i < kLiveConnectionFields; ++i) values[static_cast<size_t>(i)] = TextOf(pull_, kWireToBinding[i]);
    // Place 1 on the wire is the port, which TextOf returned as empty because it is a spin
    // control. Without the control 0 is sent.
    values[1] = std::to_string(port_ ? port_->GetValue() : 0);
    const std::string command = LiveConnectionCommand(values);
    // The command holds the password, so the trace prints the text made by CommandTraceText and
    // not the command itself.
    std::printf("cmd: %s\n", CommandTraceText(command).c_str());
    // The connection is set before the mode that uses it is switched on.
    RunPullCommands({command, "set::IpMode::2"}, "Pull Started");
}

void VemoNetworkPanel::OnPullStop(wxCommandEvent&) { RunPullCommands({"set::IpMode::1"}, "Pull canceled"); }

void VemoNetworkPanel::RunPullCommands(std::vector<std::string> commands, std::string doneText) {
    // Stored before the task starts, because OnPullDone reads it when the task ends. The page
    // holds one text, so the last start or stop decides what is shown.
    pullDoneText_ = std::move(doneText);
    RunExternalTask(std::move(commands), kApplyNotify, pullDoneId_, DoneEventType);
}

// Here the event's results are the commands that got no answer. The first of them is named to the
// operator; an empty list, or an event without results, counts as success.
void VemoNetworkPanel::OnPullDone(wxEvent& event) {
    auto* data = dynamic_cast<PageDataEvent*>(&event);
    const EncResultList* unanswered = data ? data->Results() : nullptr;
    if (unanswered && unanswered->Count() > 0) {
        // The command as traces print it: never the password.
        Confirm(this, "The decoder did not answer \"" + unanswered->entries[0].command + "\"");
        return;
    }
    Confirm(this, pullDoneText_);
}

void VemoNetworkPanel::ShowLiveConnection(const std::string& answer) {
    const LiveConnectionFill fill = DecodeLiveConnection(answer);
    std::printf("IpLiveConn param size: %d\n", fill.pieces);
    // When the decoded answer is not to be written, what the operator sees in the form stays as it
    // is.
    if (!fill.write) return;
    for (size_t i = 0; i < fill.texts.size(); ++i) {
        // The texts come in wire order and are mapped to their bindings, so text 4 goes to the
        // reporter and text 5 to the group/DRM entry.
        const PullPlace place = kWireToBinding[i];
        if (place == kPort) {
            // The port has its own number in the decoded answer and goes to the spin control,
            // which SetText would skip.
            if (port_) port_->SetValue(fill.port);
            continue;
        }
        SetText(pull_, place, fill.texts[i]);
    }
    if (mode_ && !fill.texts.empty()) {
        // The first text is the address. The port is left out of this match, unlike in
        // ApplyPullPresets, which passes it along.
        const int chosen = MatchingServer(LiveServers(), fill.texts[0], false, 0);
        // The place is checked against the choice before it is selected. No event follows, so
        // OnPullMode does not run and the address and port entries stay enabled or disabled as
        // they were.
        if (chosen < static_cast<int>(mode_->GetCount())) mode_->SetSelection(chosen);
    }
}
