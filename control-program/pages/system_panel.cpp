/*
 * Shows machine and encoder details and lets the user choose which encoder generation starts at
 * launch. CreatePage fills two binding lists, builds the controls from them and starts two
 * watches. Information results go to OnReceive, which stops that watch's timer after an answer,
 * while load figures keep going to OnCpuStatus. An encoder choice is saved first; if it calls for
 * a switch, a separate task stops the old encoder and starts the new one.
 */
#include "control-program/pages/system_panel.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/toplevel.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

#include "control-program/model/field_registry.h"
#include "control-program/model/names.h"
#include "control-program/model/status_fields.h"
#include "control-program/shell/app_folders.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/machine_page_texts.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/startup_steps.h"
#include "control-program/shell/toolkit_update_host.h"
#include "control-program/shell/update_check.h"
#include "control-program/shell/watches.h"
#include "control-program/shell/xml_conf.h"

namespace {
constexpr int kPollMs = 2000;
// The encoder chooser's positions and the generations they store.
constexpr int kChoiceGeneration[] = {3, 5, 0};

PresetField* Field(const char* id) {
    PresetField* field = FindFieldById(id);
    if (field == nullptr) Level1Printf("ERR: no field %s\n", id);
    return field;
}

// A text from a file or the system as the toolkit shows it: UTF-8, else
// byte for byte.
wxString Shown(const std::string& text) {
    wxString shown = wxString::FromUTF8(text.c_str());
    return shown.empty() && !text.empty() ? wxString::From8BitData(text.c_str()) : shown;
}


// A pause of the switch's task, cut short when the program quits.
void Pause(int milliseconds) {
    // Sleeps in slices of 50 ms so that a quit is noticed within about one slice. A length is
    // rounded up to whole slices: 1700 takes 34, and 1720 would take 35.
    for (int waited = 0; waited < milliseconds && !programStopping.load(); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
}  // namespace

SystemPanel::SystemPanel(wxWindow* parent, wxWindowID id) : BasePanel(parent, id) {}

SystemPanel::~SystemPanel() = default;

// The first match wins, with info_ searched before status_, so labels should be unique across both
// lists. The result is null for an unknown label or a control that is not a static text, which is
// why callers test it.
wxStaticText* SystemPanel::Value(const std::string& label) const {
    for (const FieldBindings* list : {&info_, &status_})
        for (const FieldBinding& b : *list)
            if (b.label == label) return dynamic_cast<wxStaticText*>(b.control);
    return nullptr;
}

void SystemPanel::CreatePage() {
    // Comes before the lookups by id and the status table below, which draw on the field tables.
    InitFieldTables();
    const StartupSettings& s = Startup();
    const bool decoder = AppMode() == 2;
    auto* column = new wxBoxSizer(wxVERTICAL);

    if (s.showStayOnTopSwitch) {
        stayOnTop_ = new wxCheckBox(this, wxWindow::NewControlId(), "Stay-on-top");
        // The window is taken to be the page's grandparent. Placing the page at another depth
        // would make this and the other uses of the same expression act on the wrong window.
        wxWindow* top = GetParent() ? GetParent()->GetParent() : nullptr;
        stayOnTop_->SetValue(top && top->HasFlag(wxSTAY_ON_TOP));
        stayOnTop_->Bind(wxEVT_CHECKBOX, &SystemPanel::OnStayOnTop, this);
        column->Add(stayOnTop_);
        column->Add(5, 5);
    }

    // Stands in for rows whose text does not come from an encoder field: the system, its version
    // and the CPU and RAM rows.
    PresetField* dummy = Field("dummy");
    EncoderStatusFields& status = EncoderStatusTable();
    const std::string osText = std::string(wxGetOsDescription().utf8_str());
    const std::string versionText =
        SystemVersionText(decoder ? "Vemo" : "Varnock", ReadLocalVersion(s.varnockLocalVerFile));
    info_ = {{"System", dummy, nullptr},
             {decoder ? "Decoder Version" : "Encoder Version", &status.version, nullptr},
             {"Version", dummy, nullptr},
             {"Build Date", &status.buildDate, nullptr},
             {"1st Net I/F", decoder ? &status.cDecoderMyIP : &status.cEncoderIP, nullptr},
             {"Kit", &status.metaKitName, nullptr}};
    status_ = {{"CPU", dummy, nullptr}, {"CPU Load", dummy, nullptr}, {"RAM", dummy, nullptr}};
    std::vector<PresetField*> infoFields, statusFields;
    // The field lists copy the order of the bindings, because results are later applied to the
    // bindings by position.
    for (const FieldBinding& b : info_) infoFields.push_back(b.field);
    for (const FieldBinding& b : status_) statusFields.push_back(b.field);

    for (auto [title, bindings, fields] : {std::tuple{"System Info", &info_, &infoFields},
                                           std::tuple{"System Status", &status_, &statusFields}}) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, title);
        box->Add(BuildFieldControls(title, *fields, *bindings, 0), 0, wxALL, 4);
        column->Add(box, 0, wxEXPAND);
        if (bindings == &info_) column->Add(4, 4);
    }
    // Value can find these controls only now, after the loop has had BuildFieldControls put them
    // into the bindings.
    if (auto* os = Value("System")) os->SetLabel(Shown(osText));
    if (auto* version = Value("Version")) version->SetLabel(Shown(versionText));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* update = new wxButton(this, wxWindow::NewControlId(), "Check for Update");
    auto* guide = new wxButton(this, wxWindow::NewControlId(), "Guide");
    update->Bind(wxEVT_BUTTON, &SystemPanel::OnCheckForUpdate, this);
    guide->Bind(wxEVT_BUTTON, &SystemPanel::OnGuide, this);
    buttons->Add(8, 8);
    buttons->Add(update);
    buttons->Add(4, 4);
    buttons->Add(guide);
    buttons->Add(8, 8);
    column->Add(buttons, 0, wxTOP | wxBOTTOM, 4);

    if (s.showEncoderChooser) {
        const wxString choices[] = {"QVE-L3", "QVE-L5", "None"};
        chooser_ = new wxRadioBox(this, wxWindow::NewControlId(), "Which encoder to start on launch",
                                  wxDefaultPosition, wxDefaultSize, 3, choices, 3, wxRA_SPECIFY_COLS);
        // The stored generation is turned into a position: 5 selects position 1 and 0 selects
        // position 2, "None". A value outside the table selects nothing here, so the box keeps its
        // initial selection.
        const int stored = ReadBackgroundGeneration(MainPreferences());
        for (int position = 0; position < 3; ++position)
            if (stored == kChoiceGeneration[position]) chooser_->SetSelection(position);
        // The item is hidden rather than left out, so the positions still line up with
        // kChoiceGeneration.
        if (s.removeNoEncFromChooser) chooser_->Show(2, false);
        chooser_->Bind(wxEVT_RADIOBOX, &SystemPanel::OnEncoderChoice, this);
        column->Add(chooser_);
    }

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 0, wxLEFT | wxTOP, 8);
    SetSizer(outer);
    Layout();

    infoId_ = wxWindow::NewControlId();
    cpuId_ = wxWindow::NewControlId();
    auto* info = new EncWatch(0, 0);
    AddFieldQueries(info->commands, &infoFields);
    // Positions 0 and 2 are the "System" and "Version" rows only if each field produced exactly
    // one command. The count check guards that before the dummy entries are given the local texts.
    if (info->commands.Count() == infoFields.size()) {
        info->commands.entries[0].text = osText;
        info->commands.entries[2].text = versionText;
    }
    info->verbose = 1;
    info->abortOnFailure = 1;
    info->signalAtStart = 1;
    // OnReceive stops the timer of watches[0], taking it for this watch, so this one has to be
    // started before the CPU watch.
    StartWatch(info, infoId_, PageDataEventType, kPollMs, false);
    auto* cpu = new CPUWatch(0, 0);
    cpu->signalAtStart = 1;
    // The handler passed here sends the CPU results to OnCpuStatus instead of OnReceive.
    StartWatch(cpu, cpuId_, PageDataEventType, kPollMs, false, static_cast<Handler>(&SystemPanel::OnCpuStatus));
}

void SystemPanel::OnReceive(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "SystemPanel");
    if (data == nullptr || event.GetId() != infoId_) return;
    if (EncResultList* results = data->Results()) ApplyResultsToBindings(info_, *results, 0);
    Layout();
    // Read once per start of the page's watches.
    if (!watches.empty() && watches[0]->timer) watches[0]->timer->Stop();
}

void SystemPanel::OnCpuStatus(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "SystemPanel");
    if (data == nullptr) return;
    if (EncResultList* results = data->Results()) ApplyResultsToBindings(status_, *results, 0);
    Layout();
}

// OnReceive has stopped the information timer by then, so a restart is what gets those values read
// again.
void SystemPanel::OnConfigDone(wxEvent&) { RestartPageWatches(*this); }

void SystemPanel::OnStayOnTop(wxCommandEvent&) {
    wxWindow* top = GetParent() ? GetParent()->GetParent() : nullptr;
    // Flips the flag instead of copying the box's state; the two agree because CreatePage set the
    // box from this same flag.
    if (top) top->SetWindowStyleFlag(top->GetWindowStyleFlag() ^ wxSTAY_ON_TOP);
}

void SystemPanel::OnCheckForUpdate(wxCommandEvent&) {
    ToolkitUpdateHost host(this);
    CheckForUpdate(host, Startup());
}

void SystemPanel::OnGuide(wxCommandEvent&) {
    std::printf("%s called\n", "SystemPanel::OnGuide");
    wxWindow* top = GetParent() ? GetParent()->GetParent() : nullptr;
    if (top && top == wxTheApp->GetTopWindow()) OpenQuickStartGuide(Startup());
}

void SystemPanel::OnEncoderChoice(wxCommandEvent& event) {
    const int position = event.GetInt();
    if (position < 0 || position > 2) return;
    PersistentPref& pref = MainPreferences();
    TiXmlElement* bg = pref.FindTopChild("bgEncoder", true);
    if (bg == nullptr) return;
    while (TiXmlElement* old = bg->FirstChildElement("QVELVer")) bg->RemoveChild(old);
    // The loop above has removed every earlier QVELVer child, so exactly one remains. Position 1
    // writes "5". LinkEndChild passes ownership of the new element to the document.
    bg->LinkEndChild(BaseXmlConf::NewElement("QVELVer", std::to_string(kChoiceGeneration[position]).c_str()));
    pref.Save();
    const int stored = ReadBackgroundGeneration(pref);
    // Choosing the generation already in use needs no switch, and "None" is only saved: the
    // encoder now running is left alone.
    if (stored == ChosenEncoderGeneration.load(std::memory_order_relaxed) || stored == 0) return;

    // The switch: the new choice and its service name are the GUI thread's;
    // the stop reads only the record, so the task may follow them.
    ChosenEncoderGeneration.store(stored, std::memory_order_relaxed);
    SelectEncoderServiceName();
    // Copied so that the task owns its settings and mode and does not refer to this handler's
    // locals, which may be gone when it runs.
    const StartupSettings settings = Startup();
    const int mode = AppMode();
    RunTaskWork(
        [settings, mode] {
            StopBackgroundEncoder(settings, mode);
            BackgroundServiceLauncher.store(0, std::memory_order_relaxed);
            // Time between the stop and the start: 1700 ms on a Mac, 1700 + 500 = 2200 ms on
            // Linux, none elsewhere.
            if (IsMacPlatform() || IsLinuxPlatform()) Pause(1700);
            if (IsLinuxPlatform()) Pause(500);
            StartBackgroundEncoder(settings, mode);
            Pause(1200);
        },
        kApplyNotify);
}
