/*
 * Builds two rows, each with a state text and a button, and starts a WSSWatch whose results come
 * to OnReceive as page data events. OnReceive stores both states and derives the texts and button
 * labels from them. OnButton chooses its command from the stored state, not from the label, so a
 * click acts on the last state received.
 */
#include "control-program/pages/service_panel.h"

#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <cstdio>

#include "control-program/shell/page_data.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"

namespace {
constexpr int kServiceIntervalMs = 1000;
constexpr int kStopped = 1;
constexpr int kRunning = 4;

wxString StateName(int state) {
    const char* name = ServiceStateName(state);
    return name ? name : "N/A";
}

// Only states 1 and 4 change the label. In any other state the button keeps what it shows, so the
// "-" set by a click stays until a result reports stopped or running.
void FollowState(wxButton* button, int state) {
    if (state == kStopped) button->SetLabel("start");
    else if (state == kRunning) button->SetLabel("stop");
}
}  // namespace

// Inside a constructor the virtual call resolves to this class's own CreatePage, even if a derived
// class overrides it.
ServicePanel::ServicePanel(wxWindow* parent, wxWindowID id) : BasePanel(parent, id) { CreatePage(); }

ServicePanel::~ServicePanel() = default;

void ServicePanel::CreatePage() {
    // button3_ doubles as the mark of a built page; without this test a second call would add
    // another set of controls and another watch.
    if (button3_ != nullptr) return;
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Encoder");
    wxWindow* inBox = box->GetStaticBox();
    auto* grid = new wxGridBagSizer(2, 8);
    const char* labels[] = {"Varnock3:", "Varnock5:"};
    for (int row = 0; row < 2; ++row) {
        grid->Add(new wxStaticText(inBox, wxID_ANY, labels[row]), wxGBPosition(row, 0), wxDefaultSpan,
                  wxALIGN_CENTER_VERTICAL);
        auto* text = new wxStaticText(inBox, wxID_ANY, "", wxDefaultPosition, wxSize(150, -1));
        grid->Add(text, wxGBPosition(row, 1), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
        auto* button = new wxButton(inBox, wxWindow::NewControlId(), "start");
        button->Bind(wxEVT_BUTTON, &ServicePanel::OnButton, this);
        grid->Add(button, wxGBPosition(row, 2), wxDefaultSpan, wxLEFT | wxRIGHT | wxTOP, 8);
        (row == 0 ? text3_ : text5_) = text;
        (row == 0 ? button3_ : button5_) = button;
    }
    box->Add(grid, 0, wxALL, 4);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(box, 0, wxLEFT | wxTOP, 8);
    SetSizer(outer);
    Layout();

    watchId_ = wxWindow::NewControlId();
    auto* watch = new WSSWatch(0, 0);
    watch->signalAtStart = 1;
    StartWatch(watch, watchId_, PageDataEventType, kServiceIntervalMs, false);
}

void ServicePanel::OnReceive(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "ServicePanel");
    if (data == nullptr) return;
    const EncResultList* results = data->Results();
    if (results == nullptr || results->Count() == 0) {
        std::printf("no data??\n");
        return;
    }
    // Both entries are read by position below, so a single result is dropped whole and the page
    // keeps its earlier states.
    if (results->Count() < 2) {
        std::printf("no data???\n");
        return;
    }
    state3_ = results->entries[0].intValue;
    state5_ = results->entries[1].intValue;
    text3_->SetLabel(StateName(state3_));
    text5_->SetLabel(StateName(state5_));
    FollowState(button3_, state3_);
    FollowState(button5_, state5_);
    Layout();
}

void ServicePanel::OnButton(wxCommandEvent& event) {
    const bool first = event.GetEventObject() == button3_;
    if (!first && event.GetEventObject() != button5_) return;
    const int state = first ? state3_ : state5_;
    if (first) std::printf("button1: %d\n", state);
    else std::printf("button2\n");
    const StartupSettings& s = Startup();
    const std::string* command = nullptr;
    if (state == kRunning) command = first ? &s.cmdWsStopVarnock3 : &s.cmdWsStopVarnock5;
    else if (state == kStopped) command = first ? &s.cmdWsStartVarnock3 : &s.cmdWsStartVarnock5;
    // Before the first usable answer the state is 0, which matches neither constant, so a click
    // then runs nothing and leaves the label alone.
    if (command == nullptr) return;
    (first ? button3_ : button5_)->SetLabel("-");
    ServiceCommandRunner()(*command);
}
