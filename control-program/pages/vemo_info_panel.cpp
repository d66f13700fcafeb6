/*
 * Shows the decoder's polled status, starts and stops sessions, and hosts the preview and the
 * level meter. CreatePage builds the controls first and then starts the watches; status answers
 * reach OnReceive, which stores ipMode_, refreshes the session buttons and spreads the results
 * over the columns. The session handlers act on the last polled ipMode_ and do not change it
 * themselves, so the buttons follow at a later poll. Rows, queries and result positions share the
 * field order of the "vemo_info" group.
 */
#include "control-program/pages/vemo_info_panel.h"

#include <wx/gbsizer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "control-program/model/field_registry.h"
#include "control-program/shell/app_folders.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/info_status.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/page_helpers.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/xml_conf.h"

namespace {
constexpr int kStatusIntervalMs = 1400;
constexpr int kColumnRows = 8;
// Positions in the status results, counted in field order: 20 is the fifth row of the third column
// (2 * 8 + 4), 15 the last row of the second (8 + 7). Reordering the field group means changing
// these too.
constexpr int kBitrateResult = 20;
constexpr int kIpModeResult = 15;
constexpr int kStatusWidth = 608;

// The configured preview rates, else the page's own five.
std::vector<std::string> RateItems(const StartupSettings& settings) {
    const StartupSettings defaults;
    std::vector<std::string> items = settings.previewFpsList;
    // A list equal to the built-in default counts as not configured, so it also gives way to these
    // five.
    if (items.empty() || items == defaults.previewFpsList) items = {"30", "10", "5", "1", "0.1"};
    // "Off" goes in after the rates, so the first item is a number that CreatePage can parse.
    items.push_back("Off");
    return items;
}

// Modes 2 and 4 are the ones StartSession sets. Mode 1, set by StopSession, means ready; another
// value, such as the initial 0, is neither ready nor running.
bool Running(int ipMode) { return ipMode == 2 || ipMode == 4; }
}  // namespace

// Null when no row has the label, and also when the row has no control or one that is not a static
// text.
wxStaticText* VemoInfoPanel::StatusValue(const std::string& label) const {
    for (const FieldBinding& b : statusBindings_)
        if (b.field && b.field->label == label) return dynamic_cast<wxStaticText*>(b.control);
    return nullptr;
}

void VemoInfoPanel::CreatePage() {
    Level2Printf("IsDarkMode? %d\n", DarkModeLevel());
    InitFieldTables();
    const StartupSettings& settings = Startup();
    auto* page = new wxGridBagSizer(6, 5);

    auto* status = new wxStaticBoxSizer(wxHORIZONTAL, this, "Status");
    status->SetMinSize(wxSize(kStatusWidth, -1));
    std::unique_ptr<FieldList> fields = FieldListForGroups(FieldGroupNames().at("vemo_info"));
    // An unknown group becomes an empty list, so the page still builds, without rows.
    if (fields == nullptr) fields = std::make_unique<FieldList>();
    for (PresetField* f : *fields) statusBindings_.emplace_back(f->label, f, nullptr);
    status->AddStretchSpacer();
    for (int k = 0; k < 3; ++k) {
        status->Add(k == 0 ? 8 : 18, 8);
        // Column k takes fields k * 8 up to k * 8 + 7, cut at the end of the list. With 18 fields
        // the third column gets fields 16 and 17; with 16 or fewer it is skipped. Fields from 24
        // on would get no control.
        const size_t first = static_cast<size_t>(k * kColumnRows);
        const size_t last = std::min(fields->size(), first + kColumnRows);
        if (first >= last) continue;
        FieldList columnFields(fields->begin() + static_cast<long>(first), fields->begin() + static_cast<long>(last));
        FieldBindings column(statusBindings_.begin() + static_cast<long>(first),
                             statusBindings_.begin() + static_cast<long>(last));
        status->Add(BuildFieldControls("vemo_info", columnFields, column, 0), 0, wxEXPAND);
        // The controls were made in the copy, so their pointers go back to statusBindings_, where
        // StatusValue looks. The copy itself is kept in columns_ for OnReceive.
        for (size_t i = 0; i < column.size(); ++i) statusBindings_[first + i].control = column[i].control;
        columns_[k] = column;
    }
    status->AddStretchSpacer();
    page->Add(status, wxGBPosition(0, 0));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* session = new wxStaticBoxSizer(wxHORIZONTAL, this, "Session");
    session->Add(4, 4);
    sessionBox_ = new wxComboBox(this, wxWindow::NewControlId(), "", wxDefaultPosition, wxSize(100, -1), 0, nullptr,
                                 wxTE_PROCESS_ENTER);
    session->Add(sessionBox_, 1, wxALIGN_CENTER_VERTICAL);
    session->Add(4, 4);
    // In the one-button layout stopButton_ stays null, and the rest of the class tells the two
    // layouts apart by that.
    if (settings.vemoInfoSessionBtnType == 1) {
        startButton_ = new wxButton(this, wxWindow::NewControlId(), "Start Session");
        startButton_->SetLabel("-");
    } else {
        startButton_ = new wxButton(this, wxWindow::NewControlId(), "Start");
        stopButton_ = new wxButton(this, wxWindow::NewControlId(), "Stop");
    }
    session->Add(startButton_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 4);
    session->Add(4, 4);
    if (stopButton_) session->Add(stopButton_, 0, wxALIGN_CENTER_VERTICAL);
    session->Add(4, 4);
    FillSessionBox();
    ShowSessionButtons();  // IP mode 0 until the first poll
    if (stopButton_) stopButton_->Bind(wxEVT_BUTTON, &VemoInfoPanel::StopSession, this);
    startButton_->Bind(wxEVT_BUTTON, &VemoInfoPanel::StartSession, this);
    sessionBox_->Bind(wxEVT_TEXT_ENTER, &VemoInfoPanel::OnSessionEnter, this);
    row->Add(session, 1, wxEXPAND);
    row->Add(4, 4);

    StartupSettings& shared = Startup();
    const std::vector<std::string> rates = RateItems(shared);
    rateChoice_ = new wxRadioBox(this, wxWindow::NewControlId(), "PreviewFPS", wxDefaultPosition, wxDefaultSize,
                                 ToWxArrayString(rates), 1, wxRA_SPECIFY_ROWS, wxDefaultValidator, "radioBox");
    rateChoice_->Bind(wxEVT_RADIOBOX, &InfoPanel::OnPreviewRate, static_cast<InfoPanel*>(this));
    // A negative rate means none was chosen yet. The first item is then stored in the shared
    // settings, not just used here: with the page's own list that is 30.
    if (shared.initialPreviewFps < 0) shared.initialPreviewFps = static_cast<float>(std::atof(rates[0].c_str()));
    const float rate = shared.initialPreviewFps;
    std::printf("PREVIEW_FPS:%.2f\n", rate);
    const int selection = PreviewRateSelection(rate, rates);
    if (selection >= 0) rateChoice_->SetSelection(selection);
    row->Add(rateChoice_, 0);
    page->Add(row, wxGBPosition(1, 0), wxDefaultSpan, wxEXPAND);

    auto* pictures = new wxBoxSizer(wxHORIZONTAL);
    pane_ = new PreviewPane(this);
    meter_ = new SoundLevel(this);
    pictures->Add(pane_, 0);
    pictures->Add(8, 8);
    pictures->Add(meter_, 0);
    page->Add(pictures, wxGBPosition(2, 0));

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(page, 1, wxTOP | wxLEFT, 8);
    SetSizer(outer);
    Layout();

    // Places 0, 1, 2: status, preview, levels (the rate choice steers 1 and 2).
    statusId_ = wxWindow::NewControlId();
    previewId_ = wxWindow::NewControlId();
    levelId_ = wxWindow::NewControlId();
    auto* info = new EncWatch(0, 1000);
    // The same list that made the rows makes the queries, so result i belongs to row i.
    AddFieldQueries(info->commands, fields.get());
    info->verbose = 1;
    info->abortOnFailure = 0;
    info->signalAtStart = 1;
    StartWatch(info, statusId_, PageDataEventType, kStatusIntervalMs, false);
    StartPreviewAndLevelWatches(rate);
}

// Appends without clearing, so a caller that refills the box has to empty it first, as
// StartSession does.
void VemoInfoPanel::FillSessionBox() {
    const std::vector<std::string> tags = MainPreferences().LoadDrmHistory();
    for (size_t i = 0; i < tags.size(); ++i) {
        std::printf("w:%d:%s\n", static_cast<int>(i), tags[i].c_str());
        sessionBox_->Append(wxString::FromUTF8(tags[i]));
    }
}

void VemoInfoPanel::OnReceive(wxEvent& event) {
    DebugLevel2Printf("## receive: %s[%d] at(%p)\n", "VemoInfoPanel", event.GetId(), static_cast<void*>(&event));
    PageDataEvent* data = PageDataOf(event, "VemoInfoPanel");
    if (data == nullptr) return;
    EncResultList* results = data->Results();
    // A delivery under another id is dropped here, since its results would otherwise be laid over
    // the status rows.
    if (results == nullptr || event.GetId() != statusId_) return;
    const int count = static_cast<int>(results->Count());
    Level2Printf("count:%d\n", count);
    if (count > kBitrateResult) {
        // The text is changed inside the delivered results, so this must come before the columns
        // are filled from them. "4000000" becomes "4000000bps"; a text that does not begin with a
        // digit stays as it is.
        std::string& bitrate = results->entries[kBitrateResult].text;
        if (!bitrate.empty() && std::isdigit(static_cast<unsigned char>(bitrate[0]))) bitrate += "bps";
    }
    if (count > kIpModeResult) {
        const EncCmd& r = results->entries[kIpModeResult];
        // A text that is no number gives 0, which is neither ready nor running, so the session
        // buttons are disabled.
        ipMode_ = r.type == 'i' ? r.intValue : std::atoi(r.text.c_str());
        ShowSessionButtons();
    }
    for (int k = 0; k < 3; ++k) ApplyResultsToBindings(columns_[k], *results, k * kColumnRows);
    Layout();
}

// Derives the buttons' look from ipMode_ alone, so it can be called again after each poll. The
// two-button layout returns early; the one-button layout goes on and overrides the colour, and
// when running also the enabled state, set at the top.
void VemoInfoPanel::ShowSessionButtons() {
    const wxColour black(0, 0, 0);
    const wxColour white(255, 255, 255);
    const bool ready = ipMode_ == 1;
    const bool running = Running(ipMode_);
    startButton_->Enable(ready);
    startButton_->SetForegroundColour(ready ? wxColour(Colours().ok) : black);
    if (stopButton_) {
        stopButton_->Enable(running);
        stopButton_->SetForegroundColour(running ? wxColour(Colours().alert) : black);
        return;
    }
    // One button: it shows what pressing it does.
    if (ready) {
        startButton_->SetLabel("Start Session");
        startButton_->SetForegroundColour(white);
        startButton_->SetBackgroundColour(wxColour("#00A000"));
    } else if (running) {
        startButton_->SetLabel("Stop Session");
        startButton_->SetForegroundColour(white);
        startButton_->SetBackgroundColour(wxColour("#FF0000"));
        // Enable(ready) above has just disabled the button, and a running session has to be
        // stoppable with it.
        startButton_->Enable();
    } else {
        startButton_->SetLabel("-");
        startButton_->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        startButton_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
        startButton_->Disable();
    }
}

// In the one-button layout this handler serves both actions, so a press while running goes on to
// StopSession. With two buttons, a start while running does nothing.
void VemoInfoPanel::StartSession(wxCommandEvent& event) {
    if (Running(ipMode_)) {
        if (stopButton_ == nullptr) StopSession(event);
        return;
    }
    Level1Printf("button clicked \n");
    const std::string tag(sessionBox_->GetValue().utf8_str());
    if (!tag.empty()) MainPreferences().RememberDrmHistoryEntry(tag);
    // Clear empties the typed text together with the list, which is why the tag was read
    // beforehand. Refilling from the saved history then lets the tag be selected again.
    sessionBox_->Clear();
    FillSessionBox();
    // The search respects case, so "Abc" does not select a stored "abc".
    const int found = sessionBox_->FindString(wxString::FromUTF8(tag), true);
    if (found != wxNOT_FOUND) sessionBox_->SetSelection(found);
    const std::string mode = Startup().useExtendedIpMode ? "set::IpMode::4" : "set::IpMode::2";
    // The restart comes after both settings. With the tag "abc" and the plain mode the commands
    // are "set::IpSession::abc", "set::IpMode::2" and "restart"; an empty tag is sent as an empty
    // value.
    RunExternalTask({"set::IpSession::" + tag, mode, "restart"}, 0);
}

void VemoInfoPanel::StopSession(wxCommandEvent&) {
    Level1Printf("button clicked \n");
    // Once a poll reports mode 1, ShowSessionButtons offers the start again.
    RunExternalTask({"set::IpMode::1", "restart"}, 0);
}

// Enter can start a session but does not stop a running one, unlike the single button. In a mode
// other than 1, including the 0 before the first poll, it just leaves a trace.
void VemoInfoPanel::OnSessionEnter(wxCommandEvent& event) {
    if (ipMode_ == 1) {
        StartSession(event);
        return;
    }
    Level1Printf("#ERR: the button state is unknown\n");
}
