/*
 * Builds the metadata page from the preset tables and keeps its controls in step with the encoder.
 * CreatePage makes the controls and one watch; OnReceive hands out the answers by position, so
 * queries and bindings must stay in the same order. Apply and Start send commands read from the
 * controls, and OnConfigDone starts the watches again for a fresh reading. Registration runs on
 * the page's worker and leaves its result in an object shared with the panel, which OnRegisterDone
 * takes before it starts the pull.
 */
#include "control-program/pages/metadata_panel.h"

#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <cstdio>
#include <cstdlib>

#include "control-program/model/field_registry.h"
#include "control-program/pages/session_candidates.h"
#include "control-program/shell/control_events.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/p2p_registration.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/page_helpers.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"
#include "control-program/shell/xml_conf.h"

namespace {
constexpr int kWatchIntervalMs = 1000;
constexpr int kMetadataWidth = 170;
constexpr int kSessionIdWidth = 70;
constexpr int kDefaultLifetime = 10;

// Null for an unknown group name. The caller owns the list, but the entries are bare pointers: the
// bindings keep them after the list is gone, so the fields must outlive it.
std::unique_ptr<FieldList> GroupFields(const char* name) {
    const auto& names = FieldGroupNames();
    const auto it = names.find(name);
    if (it == names.end()) return nullptr;
    return FieldListForGroups(it->second);
}

FieldBindings BindingsOf(const FieldList* fields) {
    FieldBindings bindings;
    if (fields == nullptr) return bindings;
    for (PresetField* f : *fields) bindings.emplace_back(f->label, f, nullptr);
    return bindings;
}

// For "  show 1\n" first is 2 and the last non-blank is 7, so six characters from 2 remain. Text
// of blanks alone has to leave before substr, which would throw for npos.
std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string TextOf(const wxWindow* control) {
    const auto* text = dynamic_cast<const wxTextCtrl*>(control);
    return text ? std::string(text->GetValue().utf8_str()) : std::string();
}
}  // namespace

MetadataPanel::MetadataPanel(wxWindow* parent, wxWindowID id) : BasePanel(parent, id) {}

MetadataPanel::~MetadataPanel() = default;

// The session tag is known only by its place as the first metadata field. Null when the group is
// empty or that control is not a text control.
wxTextCtrl* MetadataPanel::SessionControl() const {
    return metadata_.empty() ? nullptr : dynamic_cast<wxTextCtrl*>(metadata_[0].control);
}

wxTextCtrl* MetadataPanel::SessionIdControl() const {
    return p2p_.size() < 2 ? nullptr : dynamic_cast<wxTextCtrl*>(p2p_[1].control);
}

// The order port, session id, lifetime is fixed by the indexes used here, in SessionIdControl and
// in OnRegister.
wxSpinCtrl* MetadataPanel::LifetimeControl() const {
    return p2p_.size() < 3 ? nullptr : dynamic_cast<wxSpinCtrl*>(p2p_[2].control);
}

void MetadataPanel::CreatePage() {
    InitFieldTables();
    SessionCandidateBaseId();  // reserved before any later control takes an id
    const StartupSettings& settings = Startup();
    auto column = new wxBoxSizer(wxVERTICAL);

    std::unique_ptr<FieldList> metaFields = GroupFields("metadata");
    metadata_ = BindingsOf(metaFields.get());
    for (FieldBinding& b : metadata_) b.width = kMetadataWidth;
    wxGridBagSizer* grid = BuildFieldControls("metadata", metaFields ? *metaFields : FieldList{}, metadata_, 0);
    recent_ = new wxButton(this, wxWindow::NewControlId(), "recent..");
    recent_->Bind(wxEVT_BUTTON, &MetadataPanel::OnRecent, this);
    // wxGridBagSizer does not allow two items in one cell, so column 2 of the first row must stay
    // free of field controls.
    grid->Add(recent_, wxGBPosition(0, 2), wxDefaultSpan, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
    column->Add(grid);
    apply_ = new wxButton(this, wxWindow::NewControlId(), "Apply");
    apply_->Bind(wxEVT_BUTTON, &MetadataPanel::OnApply, this);
    column->Add(apply_, 0, wxTOP, 4);

    std::unique_ptr<FieldList> p2pFields;
    if (settings.enableP2pPane) p2pFields = GroupFields("p2p_conf");
    if (p2pFields) {
        column->AddSpacer(16);
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Point-to-Point Connection (beta)");
        p2p_ = BindingsOf(p2pFields.get());
        // Each field's own hint goes in first and the fixed texts replace it; the null entry at 1
        // leaves the session id its own. The bindings must be complete before BuildFieldControls
        // gets them.
        for (FieldBinding& b : p2p_) b.hint = b.field->hintText;
        const char* suffixes[] = {"(may require port-forward)", nullptr, "(hour) Session Lifetime on Broker",
                                  "(sec)  Connection drop timeout"};
        for (size_t i = 0; i < p2p_.size() && i < 4; ++i)
            if (suffixes[i]) p2p_[i].hint = suffixes[i];
        if (p2p_.size() > 1) p2p_[1].width = kSessionIdWidth;
        box->Add(BuildFieldControls("p2p", *p2pFields, p2p_, 0), 0, wxRIGHT, 8);
        if (settings.p2pSessClickToCopy && SessionIdControl())
            SessionIdControl()->Bind(wxEVT_LEFT_DOWN, &MetadataPanel::OnSessionIdClick, this);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        new_ = new wxButton(this, wxWindow::NewControlId(), "New");
        start_ = new wxButton(this, wxWindow::NewControlId(), "Start");
        stop_ = new wxButton(this, wxWindow::NewControlId(), "Stop");
        new_->Bind(wxEVT_BUTTON, &MetadataPanel::OnRegister, this);
        start_->Bind(wxEVT_BUTTON, &MetadataPanel::OnP2PStart, this);
        stop_->Bind(wxEVT_BUTTON, &MetadataPanel::OnP2PStop, this);
        for (wxButton* b : {new_, start_, stop_}) buttons->Add(b, 0, wxALL, 4);
        box->Add(buttons, 0, wxALL, 4);
        column->Add(box);
    }
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 0, wxLEFT | wxTOP, 8);
    SetSizer(outer);
    Layout();

    // OnReceive counts on the order in which the queries are added here: with five metadata and
    // four connection fields the answers are 0..4 and 5..8, and the PullStream state is 9.
    auto* watch = new EncWatch(0, kWatchIntervalMs);
    watch->verbose = 1;
    watch->abortOnFailure = 1;
    AddFieldQueries(watch->commands, metaFields.get());
    if (p2pFields) {
        AddFieldQueries(watch->commands, p2pFields.get());
        watch->commands.AddText("get::PullStream", "");
    }
    watchId_ = wxWindow::NewControlId();
    StartWatch(watch, watchId_, PageDataEventType, 0, false);
    registerDoneId_ = wxWindow::NewControlId();
    // The separate id ties this handler to the registration alone, apart from the page's other
    // done events.
    Bind(DoneEventType, &MetadataPanel::OnRegisterDone, this, registerDoneId_);
}

void MetadataPanel::OnReceive(wxEvent& event) {
    auto* data = dynamic_cast<PageDataEvent*>(&event);
    if (data == nullptr) {
        std::printf("## NOT PageData Event??: %s[%d] of [%d] at(%p)\n", "MetadataPanel", event.GetId(), watchId_,
                    static_cast<void*>(&event));
        return;
    }
    const EncResultList* results = data->Results();
    if (results == nullptr || event.GetId() != watchId_) return;
    ++readings_;
    ApplyResultsToBindings(metadata_, *results, 0);
    if (p2p_.empty()) return;
    const int start = static_cast<int>(metadata_.size());
    ApplyResultsToBindings(p2p_, *results, start);
    // The state follows the last connection field. atoi turns text that is not a number into 0,
    // the same as a stopped pull.
    const int state = std::atoi(results->TextAt(start + static_cast<int>(p2p_.size())).c_str());
    std::printf("P2P status: %d\n", state);
    EnableP2PButtons(state);
    // The lifetime shown is the stored preference. It overwrites whatever the polled answers put
    // in the control, so it has to come after ApplyResultsToBindings.
    if (wxSpinCtrl* lifetime = LifetimeControl()) lifetime->SetValue(StoredLifetime());
}

void MetadataPanel::OnConfigDone(wxEvent&) {
    Level3Printf("Done\n");
    StartWatches();
}

// State 0 allows New and Start, any other value only Stop. The three buttons are made together, so
// testing new_ covers them all; it is null without the connection box.
void MetadataPanel::EnableP2PButtons(int state) {
    if (!new_) return;
    new_->Enable(state == 0);
    start_->Enable(state == 0);
    stop_->Enable(state != 0);
}

int MetadataPanel::StoredLifetime() {
    const std::string text = MainPreferences().GetText("p2p_conf", "lifetime", "");
    return text.empty() ? kDefaultLifetime : std::atoi(text.c_str());
}

void MetadataPanel::StoreLifetime(int hours) {
    BaseXmlConf& prefs = MainPreferences();
    TiXmlElement* conf = prefs.FindTopChild("p2p_conf", true);
    TiXmlElement* lifetime = BaseXmlConf::FindChild(conf, "lifetime", true);
    if (lifetime == nullptr) return;
    BaseXmlConf::SetElementText(lifetime, std::to_string(hours).c_str());
    prefs.Save();
}

void MetadataPanel::OnApply(wxCommandEvent&) {
    Level1Printf("button clicked \n");
    if (metadata_.empty()) return;
    // The commands go out first, then the history gets the trimmed tag. A blank tag is still
    // applied but not remembered.
    ApplyControls(metadata_, kApplyNotify);
    const std::string tag = Trimmed(TextOf(metadata_[0].control));
    std::printf("DRM/Session: %s\n", tag.c_str());
    if (tag.empty()) return;
    MainPreferences().RememberDrmHistoryEntry(tag);
}

void MetadataPanel::OnRecent(wxCommandEvent&) {
    const std::vector<std::string> history = MainPreferences().LoadDrmHistory();
    if (history.empty()) return;
    // PopupMenu returns only when the menu is closed, so the menu can live on the stack. The id
    // range below includes both ends, hence the - 1.
    MDSessCandPopMenu menu(history);
    menu.Bind(wxEVT_MENU, &MetadataPanel::OnCandidateChosen, this, SessionCandidateBaseId(),
              SessionCandidateBaseId() + kSessionCandidates - 1);
    PopupMenu(&menu);
}

void MetadataPanel::OnCandidateChosen(wxCommandEvent& event) {
    Level3Printf("candidate clicked\n");
    Level2Printf("## receive: %s[%d] at(%p)\n", "MetadataPanel::OnCandidateChosen", event.GetId(),
                 static_cast<void*>(&event));
    // The event brings only an id, so the history is loaded again and the id turned into a
    // position in it. A negative position leaves the control as it is.
    const std::vector<std::string> history = MainPreferences().LoadDrmHistory();
    const int position = SessionCandidatePosition(event.GetId(), history.size());
    if (position < 0 || SessionControl() == nullptr) return;
    const std::string& tag = history[static_cast<size_t>(position)];
    std::printf("##choosen:\n%s\n", tag.c_str());
    // ChangeValue raises no text event, and nothing is sent until Apply.
    SessionControl()->ChangeValue(wxString::FromUTF8(tag));
}

void MetadataPanel::OnRegister(wxCommandEvent&) {
    if (p2p_.size() < 4 || !new_) return;
    const auto* port = dynamic_cast<wxSpinCtrl*>(p2p_[0].control);
    const int portNumber = port ? port->GetValue() : 0;
    const int hours = LifetimeControl() ? LifetimeControl()->GetValue() : kDefaultLifetime;
    // The two runs block: they go to the page's worker, and "New" waits.
    new_->Disable();
    // The worker writes into an object it co-owns, and the lambda holds copies of the settings and
    // numbers, so it does not touch the panel or its controls. The panel reads the result once the
    // done event arrives.
    auto run = std::make_shared<RegistrationRun>();
    registration_ = run;
    const StartupSettings settings = Startup();
    auto work = [run, settings, portNumber, hours] { *run = RunRegistration(settings, portNumber, hours); };
    // When the work is not accepted, OnRegisterDone cannot be relied on to clean up, so the result
    // is dropped and the button freed here.
    if (!RunExternalWork(work, {}, kApplyNotify, registerDoneId_, DoneEventType)) {
        registration_.reset();
        new_->Enable();
    }
    lifetimeToStore_ = hours;
}

void MetadataPanel::OnRegisterDone(wxEvent&) {
    // Moving the pointer out leaves registration_ null, so a second done event for the same run
    // does nothing.
    std::shared_ptr<RegistrationRun> run = std::move(registration_);
    if (!run) return;
    const std::string session = SessionIdOf(run->brokerLines);
    // This must precede OnP2PStart, which reads the session id from the control. When no id is
    // found in the broker's lines, the control keeps its text.
    if (!session.empty() && SessionIdControl()) SessionIdControl()->ChangeValue(wxString::FromUTF8(session));
    StoreLifetime(lifetimeToStore_);
    if (new_) new_->Enable();
    wxCommandEvent start(wxEVT_BUTTON, start_ ? start_->GetId() : wxID_ANY);
    OnP2PStart(start);
}

void MetadataPanel::OnP2PStart(wxCommandEvent&) {
    std::printf("starting P2P...\n");
    // The connection settings go before the command that switches the pull on, all in one task.
    std::vector<std::string> commands = CommandsOfControls(p2p_);
    commands.push_back("set::PullStream::1");
    RunExternalTask(std::move(commands), kApplyNotify);
}

void MetadataPanel::OnP2PStop(wxCommandEvent&) {
    std::printf("stopping P2P...\n");
    RunExternalTask({"set::PullStream::0"}, kApplyNotify);
}

void MetadataPanel::OnSessionIdClick(wxMouseEvent& event) {
    CopyTextToClipboard(TextOf(SessionIdControl()));
    PostPageText(this, "Session ID copied to clipboard");
    // Skip lets the text control handle the click too, so focus and caret still work.
    event.Skip();
}
