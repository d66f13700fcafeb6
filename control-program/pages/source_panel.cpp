/*
 * Builds the capture, restart and LUT sections and gives them watches that run only when woken.
 * OnConfigDone and OnReload call StartWatches; the results come to OnReceive, which sorts them by
 * watch id. User choices travel the other way as "set::" commands: the capture choices wait for
 * Apply, while restart and LUT choices are sent at once. Positions in the three capture lists are
 * used as positions in catalog_, so the lists and the catalogue have to be replaced together.
 */
#include "control-program/pages/source_panel.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <cstdio>

#include "control-program/model/coding_fields.h"
#include "control-program/model/downmix_lut_fields.h"
#include "control-program/model/field_registry.h"
#include "control-program/shell/control_events.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/lut_file_dialog.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"

namespace {

constexpr int kWatchIntervalMs = 1000;
constexpr const char* kLutPrefix = "set::LUT_3d_file::";
constexpr const char* kRestartTips[] = {
    "never restarts, wait for original (or compatible) signal returns",
    "restart streaming if new incompatible signal arrived, freeze frame on signal loss",
    "restart streaming for any signal change or loss",
};

// The encoder's names as sent, shown as UTF-8 when they are, else byte by byte.
wxString Shown(const std::string& text) {
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so an empty result from a
    // non-empty text is the sign to fall back.
    wxString shown = wxString::FromUTF8(text);
    if (shown.empty() && !text.empty()) shown = wxString::From8BitData(text.data(), text.size());
    return shown;
}

// A watch that runs only when the page wakes it.
template <class Watch>
Watch* PageWakesIt() {
    auto* watch = new Watch(0, kWatchIntervalMs);
    watch->Restart(0);
    return watch;
}

}  // namespace

// Starting with an empty catalogue keeps catalog_ non-null, so the choice handlers can dereference
// it before the first answer.
SourcePanel::SourcePanel(wxWindow* parent, wxWindowID id)
    : BasePanel(parent, id), catalog_(std::make_shared<const CaptureCatalog>()) {
    lut_.SetSize(kLutRows, kLutSlots);
}

SourcePanel::~SourcePanel() = default;

void SourcePanel::SetChoiceItems(wxChoice* choice, const std::vector<std::string>& labels) {
    // Clearing also drops the selection, so callers that want one must set it after this call.
    choice->Clear();
    for (const std::string& label : labels) choice->Append(Shown(label));
}

void SourcePanel::CreatePage() {
    const StartupSettings& s = Startup();
    auto* column = new wxBoxSizer(wxVERTICAL);

    // Capture driver, device and input.
    auto* captureBox = new wxStaticBoxSizer(wxVERTICAL, this, "Capture Settings");
    auto* grid = new wxGridBagSizer(3, 5);
    const char* rowLabels[] = {"Capture Driver", "Capture Device", "Capture Input"};
    // Pointers to the members let one loop create all three controls; their order must match
    // rowLabels.
    wxChoice** choices[] = {&driverChoice_, &deviceChoice_, &inputChoice_};
    for (int r = 0; r < 3; ++r) {
        grid->Add(new wxStaticText(this, wxID_ANY, rowLabels[r]), wxGBPosition(r, 0), wxDefaultSpan,
                  wxALIGN_CENTER_VERTICAL);
        *choices[r] = new wxChoice(this, wxWindow::NewControlId());
        grid->Add(*choices[r], wxGBPosition(r, 1));
    }
    captureBox->Add(grid, 0, wxALL, 6);
    column->Add(captureBox, 0, wxALL, 4);
    // Set before BuildLutSelector and AddLutRow read them: one row of three slots.
    lutRowCount_ = 1;
    lutSlotsPerRow_ = 3;
    driverChoice_->Bind(wxEVT_CHOICE, &SourcePanel::OnDriverChoice, this);
    deviceChoice_->Bind(wxEVT_CHOICE, &SourcePanel::OnDeviceChoice, this);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    applyButton_ = new wxButton(this, wxID_ANY, "Apply");
    reloadButton_ = new wxButton(this, wxID_ANY, "Reload");
    buttons->Add(applyButton_);
    buttons->Add(reloadButton_);
    column->Add(buttons, 0, wxLEFT, 8);
    applyButton_->Bind(wxEVT_BUTTON, &SourcePanel::OnApply, this);
    reloadButton_->Bind(wxEVT_BUTTON, &SourcePanel::OnReload, this);

    // With this setting off, restartGroup_ stays null and restartWatchId_ stays 0; OnReceive and
    // OnRestartToggle test for that.
    if (s.enableRestartWhenStreamUi) {
        restartGroup_ = std::make_unique<RadioButtonGroup>();
        wxStaticBoxSizer* box = restartGroup_->Build(this, {"Never", "Smart", "Always"}, "Restart when Streaming",
                                                     &SourcePanel::OnRestartToggle, -1);
        // Tips are matched to buttons by position, so kRestartTips needs an entry for each label,
        // in the same order.
        for (size_t i = 0; i < restartGroup_->buttons.size(); ++i) restartGroup_->buttons[i]->SetToolTip(kRestartTips[i]);
        column->Add(20, 20);
        column->Add(box, 0, wxLEFT, 8);
    }

    DownmixLutFields& lutFields = DownmixLutTable();
    if (s.enable3dLutConfig) {
        // BuildLutSelector reads the row title from this list and refreshes the buttons of
        // lutRows_, which is constructed over lut_. Both the title and the preferences are
        // therefore put in place before it runs.
        LutKindNames()[0] = "";
        lut_.LoadFromPreferences();
        wxGridBagSizer* selector = BuildLutSelector();
        // The choices are cut before BuildFieldControls creates the controls from these fields.
        if (s.extend3dLutRange == 0) lutFields.capRange.CutChoices(3);
        const std::vector<PresetField*> fields = {&lutFields.space, &lutFields.capRange, &lutFields.capMatrix};
        // The bindings follow the order of fields, which is also the order in which the LUT watch
        // asks for them below; OnLutData depends on the two agreeing.
        lutBindings_.clear();
        for (PresetField* f : fields) lutBindings_.emplace_back(f->label, f, nullptr);
        wxGridBagSizer* fieldGrid = BuildFieldControls("", fields, lutBindings_, 0);
        ConnectLutFieldChoices();
        auto* lutBox = new wxStaticBoxSizer(wxVERTICAL, this, "3D LUT Settings");
        lutBox->Add(fieldGrid);
        column->Add(5, 5);
        column->Add(lutBox, 0, wxLEFT, 8);
        // The selector and its caption share the grid with the field controls, so cells (0, 0) and
        // (0, 1) must be left free by BuildFieldControls; a grid bag sizer does not accept
        // overlapping items.
        fieldGrid->Add(new wxStaticText(this, wxID_ANY, "Choose LUT"), wxGBPosition(0, 0), wxDefaultSpan,
                       wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, 4);
        fieldGrid->Add(selector, wxGBPosition(0, 1));
    }

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 0, wxLEFT | wxTOP, 8);
    SetSizer(outer);
    Layout();
    Refresh();

    // The watches, each run only when the page wakes it.
    sourceWatch_ = PageWakesIt<SourceWatch>();
    // The id lets OnReceive tell the watches' events apart. The pointer is kept as well because
    // the catalogue is taken from the watch itself, not from the event's results.
    sourceWatchId_ = wxWindow::NewControlId();
    StartWatch(sourceWatch_, sourceWatchId_, PageDataEventType, 0, false);

    auto* lutWatch = PageWakesIt<EncWatch>();
    lutWatch->abortOnFailure = 1;  // no encoder: no results, nothing changes
    if (s.enable3dLutConfig) {
        // OnLutData reads the lut3D answer at position 0 and the section's answers from position 1
        // on, so lut3D has to be queued first.
        const std::vector<PresetField*> current = {&lutFields.lut3D};
        const std::vector<PresetField*> section = {&lutFields.space, &lutFields.capRange, &lutFields.capMatrix};
        AddFieldQueries(lutWatch->commands, &current);
        AddFieldQueries(lutWatch->commands, &section);
    }
    lutWatchId_ = wxWindow::NewControlId();
    StartWatch(lutWatch, lutWatchId_, PageDataEventType, 0, false);

    if (s.enableRestartWhenStreamUi) {
        auto* restartWatch = PageWakesIt<EncWatch>();
        restartWatch->abortOnFailure = 1;
        const std::vector<PresetField*> policy = {&CodingTable().restartSyncLoss};
        AddFieldQueries(restartWatch->commands, &policy);
        restartWatchId_ = wxWindow::NewControlId();
        StartWatch(restartWatch, restartWatchId_, PageDataEventType, 0, false);
    }
}

void SourcePanel::OnConfigDone(wxEvent&) {
    DebugPrintf("Done\n");
    StartWatches();
}

void SourcePanel::OnReload(wxCommandEvent&) { StartWatches(); }

void SourcePanel::OnReceive(wxEvent& event) {
    auto* data = dynamic_cast<PageDataEvent*>(&event);
    if (data == nullptr) return;
    const int id = event.GetId();
    if (id == lutWatchId_) {
        OnLutData(data->Results());
        return;
    }
    // An id of 0 means that no restart watch was started; the second test keeps an event with id 0
    // from being read as a policy answer.
    if (id == restartWatchId_ && restartWatchId_ != 0) {
        const EncResultList* results = data->Results();
        if (restartGroup_ == nullptr || results == nullptr || results->Count() == 0) return;
        PressOnly(*restartGroup_, results->entries[0].intValue);
        return;
    }
    if (sourceWatch_ == nullptr) return;
    // When the watch hands over nothing, the catalogue already held is shown again.
    if (std::shared_ptr<const CaptureCatalog> handed = sourceWatch_->TakeCatalog()) catalog_ = std::move(handed);
    ShowCatalog();
}

void SourcePanel::ShowCatalog() {
    // All three lists are rebuilt from the catalogue's current driver and device, so a selection
    // the user has not applied yet is lost here.
    const CaptureCatalog& c = *catalog_;
    SetChoiceItems(driverChoice_, c.DriverLabels());
    SetChoiceItems(deviceChoice_, c.DeviceLabels(c.currentDriver));
    SetChoiceItems(inputChoice_, c.InputLabels(c.currentDriver, c.currentDevice));
    // An index that is negative or past the end leaves its list without a selection. With 2
    // drivers, index 1 is selected while -1 or 2 is not.
    if (c.driverIndex >= 0 && c.driverIndex < static_cast<int>(driverChoice_->GetCount()))
        driverChoice_->SetSelection(c.driverIndex);
    if (c.deviceIndex >= 0 && c.deviceIndex < static_cast<int>(deviceChoice_->GetCount()))
        deviceChoice_->SetSelection(c.deviceIndex);
    if (c.inputIndex >= 0 && c.inputIndex < static_cast<int>(inputChoice_->GetCount()))
        inputChoice_->SetSelection(c.inputIndex);
    Layout();
}

void SourcePanel::OnDriverChoice(wxCommandEvent&) {
    // Both dependent lists are emptied before any early return, so they cannot go on showing
    // entries of the previous driver.
    deviceChoice_->Clear();
    inputChoice_->Clear();
    const CaptureEntry* driver = catalog_->Driver(driverChoice_->GetSelection());
    if (driver == nullptr) return;
    SetChoiceItems(deviceChoice_, catalog_->DeviceLabels(driver->name));
    if (driver->children.empty()) return;
    // Setting a selection from code sends no choice event, so OnDeviceChoice does not run and the
    // inputs of the first device are filled in here.
    deviceChoice_->SetSelection(0);
    SetChoiceItems(inputChoice_, catalog_->InputLabels(driver->name, driver->children[0].name));
    if (inputChoice_->GetCount() > 0) {
        inputChoice_->SetSelection(0);
        Layout();
    }
}

void SourcePanel::OnDeviceChoice(wxCommandEvent&) {
    inputChoice_->Clear();
    const int d = driverChoice_->GetSelection();
    const CaptureEntry* driver = catalog_->Driver(d);
    // List positions serve directly as catalogue positions, so the labels must come in the
    // catalogue's own order.
    const CaptureEntry* device = catalog_->Device(d, deviceChoice_->GetSelection());
    if (driver == nullptr || device == nullptr) return;
    SetChoiceItems(inputChoice_, catalog_->InputLabels(driver->name, device->name));
    if (inputChoice_->GetCount() > 0) {
        inputChoice_->SetSelection(0);
        Layout();
    }
}

void SourcePanel::OnApply(wxCommandEvent&) {
    const int d = driverChoice_->GetSelection();
    const int v = deviceChoice_->GetSelection();
    const int i = inputChoice_->GetSelection();
    // Commands go from driver to device to input, each level added only if the one above it was
    // found. Driver "A" and device "B" without an input give "set::CaptureDriver::A" and
    // "set::CaptureDevice::A::B".
    std::vector<std::string> commands;
    if (const CaptureEntry* driver = catalog_->Driver(d)) {
        commands.push_back("set::CaptureDriver::" + driver->name);
        if (const CaptureEntry* device = catalog_->Device(d, v)) {
            commands.push_back("set::CaptureDevice::" + driver->name + "::" + device->name);
            if (const CaptureEntry* input = catalog_->Input(d, v, i))
                commands.push_back("set::CaptureInputName::" + driver->name + "::" + device->name + "::" + input->name);
        }
    }
    RunExternalTask(std::move(commands), kApplyNotify);
}

void SourcePanel::OnRestartToggle(wxCommandEvent& event) {
    int position = -1;
    if (restartGroup_ && PressClicked(*restartGroup_, event, position)) SendRestartPolicy(restartGroup_->Selected());
}

// The number sent comes from the group's selection, and OnReceive presses a button from the number
// answered. The order Never, Smart, Always is thus part of the exchange with the encoder, and
// reordering the labels would change its meaning.
void SourcePanel::SendRestartPolicy(int value) {
    StartExternalTask(this, kDoneId, DoneEventType, {"set::encoder_restart_sync_loss::" + std::to_string(value)}, 0);
}

wxGridBagSizer* SourcePanel::BuildLutSelector() {
    auto* grid = new wxGridBagSizer(4, 9);
    for (int r = 0; r < lutRowCount_; ++r) AddLutRow(grid, r, LutKindNames()[static_cast<size_t>(r)]);
    RefreshLutButtons();
    // Styles 1, 2 and 3 get a file button in the grid row below the last LUT row, which is row 1
    // with one LUT row. Any other style leaves lutFileButton_ null, hence the test before Bind.
    const int style = Startup().useRadio3dLutConf;
    if (style == 1) {
        lutFileButton_ = new wxButton(this, wxID_ANY, "Load LUT file");
        grid->Add(lutFileButton_, wxGBPosition(lutRowCount_, 0), wxDefaultSpan, wxTOP | wxBOTTOM, 4);
    } else if (style == 2 || style == 3) {
        lutFileButton_ = new wxButton(this, wxID_ANY, "config");
        grid->Add(lutFileButton_, wxGBPosition(lutRowCount_, 0));
    }
    if (lutFileButton_) lutFileButton_->Bind(wxEVT_BUTTON, &SourcePanel::OnLutFileButton, this);
    return grid;
}

void SourcePanel::AddLutRow(wxGridBagSizer* grid, int row, const std::string& title) {
    wxStaticBoxSizer* box = lutRows_.AddRow(this, row, title, kLutPrefix, "LUT #%d", lutSlotsPerRow_,
                                            &SourcePanel::OnLutToggle);
    grid->Add(box, wxGBPosition(row, 0), wxGBSpan(1, lutSlotsPerRow_), wxALL, 1);
}

void SourcePanel::OnLutToggle(wxCommandEvent& event) {
    int row = -1;
    int position = -1;
    if (lutRows_.Toggle(event, row, position)) SendLutChoice(row, position);
}

void SourcePanel::SendLutChoice(int row, int position) { lutRows_.SendLutChoice(this, row, position); }

void SourcePanel::ShowLutFileDialog() {
    auto* dialog = new LUTFileDialog(lut_, this, wxID_ANY, "Choose File");
    // ShowModal returns only when the dialog is closed; a toolkit window is then released with
    // Destroy rather than delete.
    dialog->ShowModal();
    dialog->Destroy();
}

void SourcePanel::OnLutFileButton(wxCommandEvent&) {
    ShowLutFileDialog();
    // Runs after the modal dialog has closed, whatever the user answered, so the buttons can
    // follow changes to the LUT files.
    RefreshLutButtons();
}

void SourcePanel::RefreshLutButtons() { lutRows_.RefreshLutButtons(true); }

void SourcePanel::OnLutData(const EncResultList* results) {
    if (results == nullptr) return;
    // Rows take results from 0 upwards and the bindings start at 1, which fits only while
    // lutRowCount_ is 1. A second row would read the answer to the first section field, so the
    // queries and the offset would have to move with it.
    for (int r = 0; r < lutRowCount_; ++r) lutRows_.ShowAnswer(r, results->TextAt(r));
    ApplyResultsToBindings(lutBindings_, *results, 1);
}

void SourcePanel::ConnectLutFieldChoices() {
    // Has to follow BuildFieldControls, since the bindings are created with null controls. The
    // cast passes over a binding whose control is missing or is not a wxChoice.
    for (const FieldBinding& b : lutBindings_)
        if (auto* choice = dynamic_cast<wxChoice*>(b.control))
            choice->Bind(wxEVT_CHOICE, &SourcePanel::OnLutFieldChoice, this);
}

void SourcePanel::OnLutFieldChoice(wxCommandEvent& event) {
    for (const FieldBinding& b : lutBindings_) {
        auto* choice = dynamic_cast<wxChoice*>(b.control);
        if (choice == nullptr || choice->GetId() != event.GetId() || b.field == nullptr) continue;
        // The position in the list is not necessarily the value the encoder expects, so the field
        // translates it, with its default passed along.
        const int value = b.field->ChoiceValue(choice->GetSelection(), b.field->defaultInt);
        RunExternalTask({b.field->SetCommandInt(value)}, 0);
        return;
    }
}
