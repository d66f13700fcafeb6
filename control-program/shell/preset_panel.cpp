/*
 * Shows named presets as rows of buttons and turns clicks into encoder commands or changes to a
 * presets file. CreatePage settles on one of two modes: with the file, a watch makes the user rows
 * be rebuilt from disk again and again; without it, a fetch asks the encoder for the name in each
 * slot. Button ids carry the row number, so the list behind the rows has to keep the order in
 * which they were built. New and overwritten file presets are filled by a worker in a private
 * copy, which replaces the page's list only after it was saved.
 */
#include "control-program/shell/preset_panel.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>

#include "control-program/model/field_registry.h"
#include "control-program/shell/control_events.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"
#include "platform/fs.h"

namespace {
constexpr int kWatchIntervalMs = 1000;
constexpr int kButtonWidth = 80;

// A name as a label shows it: control bytes as blanks, never read as
// mnemonics or markup; bytes that are not UTF-8 as Latin-1.
wxString LabelOf(const std::string& name) {
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    wxString text = wxString::FromUTF8(shown);
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so an empty result from a
    // non-empty name means that the conversion failed.
    if (text.empty() && !shown.empty()) text = wxString(shown.c_str(), wxConvISO8859_1);
    return text;
}

void PrintCommands(const std::vector<std::string>& commands, const char* prefix) {
    for (const std::string& c : commands) std::printf("%s%s\n", prefix, c.c_str());
}

// The three buttons of user row r have the ids 256 * r, 256 * r + 1 and 256 * r + 2, and the
// division drops the button's own offset: id 513 is the Remove button of row 2.
int RowOf(const wxCommandEvent& event) { return event.GetId() / PresetPanel::kRowIdStep; }
}  // namespace

// Builds the mask by position: box i sets bit i, so the order of the labels has to follow the
// category bits. With boxes 0, 1 and 3 checked the mask is 1 + 2 + 8 = 11. The name is written
// only after Save, and then even when no box is checked.
int AskPresetCategories(wxWindow* parent, const char* title, bool withName, std::string& name) {
    wxDialog dialog(parent, wxID_ANY, title ? title : "Choose Setting Categories to save", wxDefaultPosition,
                    wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    auto* grid = new wxGridBagSizer(2, 6);
    // The grid row where the category part starts. With a name, its label and field take rows 0
    // and 1, so the boxes sit in rows 3 to 6 and the buttons in row 7; without one the boxes take
    // rows 1 to 4 and the buttons row 5.
    int k = 0;
    wxTextCtrl* nameControl = nullptr;
    if (withName) {
        grid->Add(new wxStaticText(&dialog, wxID_ANY, "Name of Preset:"), wxGBPosition(0, 0), wxDefaultSpan,
                  wxLEFT | wxTOP, 8);
        nameControl = new wxTextCtrl(&dialog, wxID_ANY, "", wxDefaultPosition, wxSize(160, -1));
        grid->Add(nameControl, wxGBPosition(1, 0), wxDefaultSpan, wxLEFT | wxTOP, 8);
        k = 2;
    }
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "Choose categories to save to this preset:"), wxGBPosition(k, 0),
              wxDefaultSpan, wxLEFT | wxRIGHT | wxTOP, 4);
    const char* labels[] = {"Encoding, Bitrate, Latency", "Network, FEC", "Video/Audio Input", "Metadata"};
    wxCheckBox* boxes[4];
    for (int i = 0; i < 4; ++i) {
        boxes[i] = new wxCheckBox(&dialog, wxID_ANY, labels[i]);
        boxes[i]->SetValue(true);
        grid->Add(boxes[i], wxGBPosition(k + 1 + i, 0), wxDefaultSpan, wxALL, 2);
    }
    // Cleared and disabled, this box cannot be checked by the user, so bit 2 (value 4) does not
    // appear in the returned mask.
    boxes[2]->SetValue(false);
    boxes[2]->Disable();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(&dialog, wxID_OK, "Save"), 0, wxALL, 8);
    buttons->Add(new wxButton(&dialog, wxID_CANCEL, "Cancel"), 0, wxALL, 8);
    grid->Add(buttons, wxGBPosition(k + 5, 0));
    dialog.SetSizerAndFit(grid);
    if (dialog.ShowModal() != wxID_OK) return 0;
    int mask = 0;
    for (int i = 0; i < 4; ++i)
        if (boxes[i]->GetValue()) mask |= 1 << i;
    // The limit counts UTF-8 bytes, not characters, so CutUtf8 makes the cut without splitting a
    // character.
    if (nameControl) name = CutUtf8(std::string(nameControl->GetValue().utf8_str()), kPresetNameLimit);
    return mask;
}

PresetPanel::PresetPanel(wxWindow* parent, wxWindowID id) : BasePanel(parent, id) {}

PresetPanel::~PresetPanel() = default;

// Builds the controls first and starts the watch or the fetch last, because their handlers fill
// userGrid_. When system presets are disabled, systemBox_, systemGrid_ and showSystem_ stay null,
// so code that can run without that section has to test them.
void PresetPanel::CreatePage() {
    InitFieldTables();
    const StartupSettings& settings = Startup();
    fileMode_ = settings.usePresetXmlFile;
    userPresets_.path = settings.userPresetFile;
    mainSizer_ = new wxBoxSizer(wxVERTICAL);
    userBox_ = new wxStaticBoxSizer(wxVERTICAL, this, "User Presets");
    userGrid_ = new wxGridBagSizer(3, 5);
    addNew_ = new wxButton(this, wxID_ANY, "Add New");
    addNew_->Bind(wxEVT_BUTTON, &PresetPanel::OnAddNew, this);
    if (!settings.disableSysPresets) {
        if (settings.showExpandSysPresetsBtn) {
            showSystem_ = new wxCheckBox(this, wxWindow::NewControlId(), "Show System Presets");
            mainSizer_->Add(showSystem_);
            mainSizer_->AddSpacer(8);
            showSystem_->Bind(wxEVT_CHECKBOX, &PresetPanel::OnShowSystemPresets, this);
            showSystem_->SetValue(settings.expandSysPresets);
        }
        systemShown_ = settings.expandSysPresets;
        systemBox_ = new wxStaticBoxSizer(wxVERTICAL, this, "System Presets");
        mainSizer_->Add(systemBox_);
        mainSizer_->AddSpacer(8);
        systemGrid_ = new wxGridBagSizer(3, 5);
        systemBox_->Add(systemGrid_);
        mainSizer_->AddSpacer(8);
        // The system rows are filled once, here; the watch and the fetch started below rebuild
        // only the user rows.
        BuildSystemPresetRows();
    }
    userBox_->Add(userGrid_);
    mainSizer_->Add(userBox_);
    mainSizer_->AddSpacer(8);
    mainSizer_->Add(addNew_);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(mainSizer_, 0, wxLEFT | wxTOP, 8);
    SetSizer(outer);
    // The section starts hidden only when the check box exists to bring it back. Without that box
    // it stays visible, whatever expandSysPresets says.
    if (systemBox_ && settings.showExpandSysPresetsBtn && !settings.expandSysPresets)
        mainSizer_->Show(systemBox_, false);
    Layout();
    Refresh();

    // Bound before a button can start a job; StartRefresh passes the same id and event type along
    // with its work.
    refreshDoneId_ = wxWindow::NewControlId();
    Bind(DoneEventType, &PresetPanel::OnRefreshDone, this, refreshDoneId_);
    if (fileMode_) {
        receiveId_ = wxWindow::NewControlId();
        // This watch is given no commands. Its event serves as a tick on which OnReceive reads the
        // file again.
        StartWatch(new BaseWatch(0, kWatchIntervalMs), receiveId_, PageDataEventType, 0, false);
    } else {
        StartNameFetch();
    }
}

// Adds one query per slot in slot order, because onFetchPrtEvent takes answer i as the name in
// slot i. Another command put among these would tie names to the wrong slots.
void PresetPanel::StartNameFetch() {
    auto* watch = new EncWatch(0, kWatchIntervalMs);
    watch->abortOnFailure = 0;
    for (int slot = 0; slot < kPresetSlots; ++slot) {
        watch->commands.AddText("get::presetname::" + std::to_string(slot), "");
        watch->commands.entries.back().allowEmpty = 1;  // an empty answer is a free slot
    }
    fetchId_ = wxWindow::NewControlId();
    StartWatch(watch, fetchId_, PageDataEventType, 0, false, static_cast<Handler>(&PresetPanel::onFetchPrtEvent));
}

// Replaces the encoder's preset list with the non-empty names of one reading. Empty slots get no
// row, so row and slot numbers can differ: with names only in slots 0 and 3, row 1 stands for slot
// 3. That is why the slot is kept with each entry and EncoderRow looks it up.
void PresetPanel::onFetchPrtEvent(wxEvent& event) {
    Level3Printf("onFetchPrtEvent() called\n");
    auto* data = dynamic_cast<PageDataEvent*>(&event);
    if (data == nullptr) {
        Level1Printf("## not page data: %d %d at(%p)\n", event.GetId(), event.GetEventType(), static_cast<void*>(&event));
        return;
    }
    const EncResultList* results = data->Results();
    // With no result list the rows stay as they are; a list without names, in contrast, clears
    // them.
    if (results == nullptr) return;
    encoderPresets_.entries.clear();
    for (size_t i = 0; i < results->Count() && i < static_cast<size_t>(kPresetSlots); ++i) {
        const std::string& name = results->entries[i].text;
        if (name.empty()) continue;
        std::printf(" *:preset %02d: \"%s\"\n", static_cast<int>(i), name.c_str());
        // The name is stored as the entry's command, from where BuildEncoderPresetRows and
        // EncoderRow take it; intValue holds the slot.
        EncCmd entry(name, "");
        entry.type = 'i';
        entry.kind = 1;
        entry.intValue = static_cast<int>(i);
        encoderPresets_.entries.push_back(entry);
    }
    ++readings_;
    BuildEncoderPresetRows();
}

// Rereads the file on every tick of the watch, changed or not, so an edit made outside this page
// shows up without further action.
void PresetPanel::OnReceive(wxEvent& event) {
    if (event.GetId() != receiveId_) return;
    ++readings_;
    BuildFilePresetRows();
}

// OnRefreshDone ends here as well, so a finished file job starts the watches just as a finished
// command list does.
void PresetPanel::OnConfigDone(wxEvent&) {
    Level3Printf("send_confdata: Done\n");
    StartWatches();
}

// Lays out one row per name, the label in column 0 and the buttons from column 1 on. RowNames and
// RowButton find the controls by these columns, so a new layout has to be followed there.
void PresetPanel::BuildRows(wxGridBagSizer* grid, const std::vector<std::string>& names, bool user) {
    // True deletes the windows too; clearing only the sizer would leave the old labels and buttons
    // as children of the box, with the new ones on top.
    grid->Clear(true);
    wxWindow* parent = user ? userBox_->GetStaticBox() : systemBox_->GetStaticBox();
    for (size_t k = 0; k < names.size(); ++k) {
        const int r = static_cast<int>(k);
        auto* label = new wxStaticText(parent, wxID_ANY, "");
        // SetLabelText shows an ampersand as it is, while a label given to the constructor would
        // treat the one in "A&B" as a mnemonic mark.
        label->SetLabelText(LabelOf(names[k]));
        grid->Add(label, wxGBPosition(r, 0), wxDefaultSpan, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
        if (user) {
            auto* apply = new wxButton(parent, kRowIdStep * r, "Apply", wxDefaultPosition, wxSize(kButtonWidth, -1));
            auto* remove =
                new wxButton(parent, kRowIdStep * r + 1, "Remove", wxDefaultPosition, wxSize(kButtonWidth, -1));
            auto* overwrite =
                new wxButton(parent, kRowIdStep * r + 2, "Overwrite", wxDefaultPosition, wxSize(kButtonWidth, -1));
            apply->Bind(wxEVT_BUTTON, &PresetPanel::OnApply, this);
            remove->Bind(wxEVT_BUTTON, &PresetPanel::OnRemove, this);
            overwrite->Bind(wxEVT_BUTTON, &PresetPanel::OnOverwrite, this);
            grid->Add(apply, wxGBPosition(r, 1), wxDefaultSpan, wxALIGN_RIGHT | wxALIGN_BOTTOM, 0);
            grid->Add(remove, wxGBPosition(r, 2), wxDefaultSpan, wxALIGN_RIGHT | wxALIGN_BOTTOM, 0);
            grid->Add(overwrite, wxGBPosition(r, 3), wxDefaultSpan, wxRIGHT, 4);
        } else {
            auto* apply = new wxButton(parent, r, "Apply", wxDefaultPosition, wxSize(kButtonWidth, -1));
            apply->Bind(wxEVT_BUTTON, &PresetPanel::OnSystemApply, this);
            grid->Add(apply, wxGBPosition(r, 1), wxDefaultSpan, wxRIGHT, 4);
        }
    }
    Layout();
    // The number of rows changes the height of the content, so the scrollable area has to be
    // worked out again.
    FitInside();
}

void PresetPanel::BuildEncoderPresetRows() {
    std::vector<std::string> names;
    for (const EncCmd& e : encoderPresets_.entries) names.push_back(e.command);
    BuildRows(userGrid_, names, true);
}

// Tells three cases apart: without a file the list is emptied, an unreadable file leaves the
// presets loaded before in place, because Load clears them only after parsing, and a readable one
// replaces them. The rows are rebuilt in each case.
void PresetPanel::BuildFilePresetRows() {
    const std::string path = Startup().userPresetFile;
    if (!plat::PathExists(path.c_str())) {
        // No file yet: no user presets; the first save makes the file.
        userPresets_.presets.clear();
        userPresets_.path = path;
        userFileFailed_ = false;
    } else if (userPresets_.Load(path) != 0) {
        // The watch leads here on every tick, so the flag lets the message out once per run of
        // failures. It is cleared when the file loads or is gone, and a later failure is then
        // reported again.
        if (!userFileFailed_)
            PostPageText(this, "The user presets file cannot be read: " + path +
                                   "\nIt is kept as " + path + ".damaged before the next save.");
        userFileFailed_ = true;
    } else {
        userFileFailed_ = false;
    }
    std::vector<std::string> names;
    for (const Preset& p : userPresets_.presets) names.push_back(p.name);
    BuildRows(userGrid_, names, true);
}

void PresetPanel::BuildSystemPresetRows() {
    const std::string path = Startup().systemPresetFile;
    std::printf("loading %s for system-preset...\n", path.c_str());
    systemPresets_.Load(path);
    std::vector<std::string> names;
    for (const Preset& p : systemPresets_.presets) names.push_back(p.name);
    BuildRows(systemGrid_, names, false);
}

// Looks up the slot and name behind a user row in encoder mode. When the row lies outside the list
// it returns false and leaves both outputs untouched, so callers must not use them then.
bool PresetPanel::EncoderRow(int row, int& slot, std::string& name) const {
    if (row < 0 || row >= static_cast<int>(encoderPresets_.Count())) return false;
    const EncCmd& e = encoderPresets_.entries[static_cast<size_t>(row)];
    slot = e.intValue;
    name = e.command;
    return true;
}

// Callers close their lists with "restart" so that the printed commands show the whole sequence;
// only a last entry of that name is taken off, and kApplyRestart stands in for it.
void PresetPanel::RunList(std::vector<std::string> commands) {
    // The task sends "restart" after the list and waits for it.
    if (!commands.empty() && commands.back() == "restart") commands.pop_back();
    RunExternalTask(std::move(commands), kApplyRestart | kApplyNotify);
}

// In file mode the preset is added to a copy of the list, and StartRefresh has its values fetched
// and the file saved; userPresets_ does not change yet. In encoder mode the encoder stores the
// preset itself and is sent only a free slot, the name and the categories.
void PresetPanel::OnAddNew(wxCommandEvent& event) {
    Level2Printf("%s: id %d at(%p)\n", "PresetPanel::OnAddNew", event.GetId(), static_cast<void*>(&event));
    const int mask = AskPresetCategories(this, "Create New Preset", true, presetName_);
    if (mask == 0) {
        PostPageText(this, "no category selected");
        return;
    }
    std::printf(" save: %d\n", mask);
    std::printf(" preset name:%s\n", presetName_.c_str());
    if (fileMode_) {
        PresetFile copy = userPresets_;
        const size_t before = copy.presets.size();
        copy.StoreCurrent(-1, presetName_, PresetGroupsOfCategories(mask));
        // StoreCurrent adds nothing when the groups hold no field. Otherwise the old count is the
        // new preset's index: with 3 presets before, it is 3.
        if (copy.presets.size() == before) return;
        StartRefresh(std::move(copy), static_cast<int>(before));
        return;
    }
    // Collects slots rather than row numbers, as the gaps between them are what is wanted: with 0,
    // 1 and 3 taken, the preset goes to slot 2.
    std::vector<int> taken;
    for (const EncCmd& e : encoderPresets_.entries) taken.push_back(e.intValue);
    const int slot = FirstFreePresetSlot(taken);
    if (slot < 0) {
        PostPageText(this, "Preset data Full: no more room to save new preset");
        return;
    }
    Level2Printf("found empty slot: %d\n", slot);
    SavePresetToSlot(slot, presetName_, mask);
}

// In file mode the stored values become set commands, one setting after another. In encoder mode a
// single action number, kPresetApplyBase plus the slot, names the preset to apply.
void PresetPanel::OnApply(wxCommandEvent& event) {
    int r = RowOf(event);
    Level2Printf("%s: id %d at(%p) row %d\n", "PresetPanel::OnApply", event.GetId(), static_cast<void*>(&event), r);
    std::vector<std::string> commands;
    if (fileMode_) {
        // An empty list has to be ruled out first, since the upper clamp below would turn row 0
        // into -1.
        if (userPresets_.presets.empty()) return;
        if (r < 0) r = 0;
        if (r >= static_cast<int>(userPresets_.presets.size())) r = static_cast<int>(userPresets_.presets.size()) - 1;
        commands = userPresets_.presets[static_cast<size_t>(r)].Commands();
    } else {
        int slot = 0;
        std::string name;
        if (!EncoderRow(r, slot, name)) return;
        commands.push_back("set::action::" + std::to_string(kPresetApplyBase + slot));
    }
    commands.push_back("restart");
    PrintCommands(commands, "  *cmd:");
    RunList(std::move(commands));
}

// Asks first, with No as the default button. File mode erases the entry and writes the whole list
// at once, while encoder mode saves the slot again under its own name with category mask 0.
void PresetPanel::OnRemove(wxCommandEvent& event) {
    const int r = RowOf(event);
    Level2Printf("%s: id %d at(%p) row %d\n", "PresetPanel::OnRemove", event.GetId(), static_cast<void*>(&event), r);
    wxMessageDialog ask(this, "Delete it?", "- Confirm -", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
    const int answer = ask.ShowModal();
    if (answer != wxID_YES && answer != wxID_OK) {
        PostStatusText("canceled");
        return;
    }
    if (fileMode_) {
        if (r >= 0 && r < static_cast<int>(userPresets_.presets.size())) userPresets_.Erase(static_cast<size_t>(r));
        if (!userPresets_.Save()) {
            PostPageText(this, "The user presets file cannot be saved: " + userPresets_.path);
            return;
        }
        // Reads the saved file back, so the row disappears now and not at the watch's next tick.
        BuildFilePresetRows();
    } else {
        int slot = 0;
        std::string name;
        if (!EncoderRow(r, slot, name)) return;
        SavePresetToSlot(slot, name, 0);
    }
    PostStatusText("sent");
}

// Keeps the preset's name: file mode passes an empty one, which StoreCurrent takes as "keep the
// old", and encoder mode sends the slot's name again. The row is tested after the dialog, because
// events are still handled while it is open and the watch can replace the list meanwhile.
void PresetPanel::OnOverwrite(wxCommandEvent& event) {
    const int r = RowOf(event);
    Level2Printf("%s: id %d at(%p) row %d\n", "PresetPanel::OnOverwrite", event.GetId(), static_cast<void*>(&event),
                 r);
    std::string unused;
    const int mask = AskPresetCategories(this, nullptr, false, unused);
    if (mask == 0) {
        PostPageText(this, "no category selected");
        return;
    }
    if (fileMode_) {
        if (r < 0 || r >= static_cast<int>(userPresets_.presets.size())) return;
        const uint32_t groups = PresetGroupsOfCategories(mask);
        std::printf(" save: %d -> %X\n", mask, groups);
        PresetFile copy = userPresets_;
        copy.StoreCurrent(r, "", groups);
        StartRefresh(std::move(copy), r);
        return;
    }
    int slot = 0;
    std::string name;
    if (EncoderRow(r, slot, name)) SavePresetToSlot(slot, name, mask);
}

void PresetPanel::OnSystemApply(wxEvent& event) {
    if (dynamic_cast<wxCommandEvent*>(&event) == nullptr) std::printf("not wxCommandEvent\n");
}

// Flips its own flag instead of reading the check box, so systemShown_ has to agree with what
// CreatePage put on the screen.
void PresetPanel::OnShowSystemPresets(wxCommandEvent&) {
    if (systemBox_ == nullptr) return;
    mainSizer_->Show(systemBox_, !systemShown_);
    systemShown_ = !systemShown_;
    Layout();
    Refresh();
}

bool PresetPanel::SystemBoxShown() const { return systemBox_ && mainSizer_->IsShown(systemBox_); }

// Adding, overwriting and removing in encoder mode all end here; categories is 0 for a removal.
void PresetPanel::SavePresetToSlot(int slot, const std::string& name, int categories) {
    std::vector<std::string> commands = SlotSaveCommands(slot, name, categories);
    PrintCommands(commands, "  *cmd:");
    RunList(std::move(commands));
}

// Without the leading :: the name would mean this method, which takes no page.
void PresetPanel::PostStatusText(const std::string& text) { ::PostStatusText(this, text); }

void PresetPanel::StartRefresh(PresetFile copy, int index) {
    // The worker reads into its own copy and saves from it; the page's list
    // changes only here, on the GUI thread, when the job is done.
    auto job = std::make_shared<RefreshJob>();
    job->file = std::move(copy);
    job->index = index;
    // Queued before the work starts, so the job is there when its completion event is handled. If
    // the work is refused, the entry just added is taken off again. The lambda holds its own
    // shared_ptr, which keeps the job alive for the worker even if the page lets go of it.
    refreshJobs_.push_back(job);
    if (!RunExternalWork([job] { job->outcome = RefreshPresetValues(job->file, job->index); }, {}, kApplyNotify,
                         refreshDoneId_, DoneEventType))
        refreshJobs_.pop_back();
}

// The event is not asked which job it belongs to; the oldest one in the queue is taken, so jobs
// have to finish in the order in which they were started.
void PresetPanel::OnRefreshDone(wxEvent& event) {
    if (!refreshJobs_.empty()) {
        std::shared_ptr<RefreshJob> job = refreshJobs_.front();
        refreshJobs_.pop_front();
        switch (job->outcome) {
            // Only a saved copy becomes the page's list; after a failure userPresets_ stays as it
            // was. The rows follow when the file is next read.
            case RefreshOutcome::kSaved: userPresets_ = std::move(job->file); break;
            case RefreshOutcome::kReadFailed:
                PostPageText(this, "The encoder did not answer: the preset is not saved");
                break;
            case RefreshOutcome::kNotSaved:
                PostPageText(this, "The user presets file cannot be saved: " + job->file.path);
                break;
            case RefreshOutcome::kNoPreset: break;
        }
    }
    OnConfigDone(event);
}

// Reads the labels on the screen, not the lists behind them. Stopping at the first empty cell is
// enough because BuildRows leaves no gaps.
std::vector<std::string> PresetPanel::RowNames(bool system) const {
    std::vector<std::string> names;
    wxGridBagSizer* grid = system ? systemGrid_ : userGrid_;
    if (grid == nullptr) return names;
    for (int r = 0;; ++r) {
        wxGBSizerItem* item = grid->FindItemAtPosition(wxGBPosition(r, 0));
        if (item == nullptr || item->GetWindow() == nullptr) break;
        names.push_back(std::string(static_cast<wxStaticText*>(item->GetWindow())->GetLabelText().utf8_str()));
    }
    return names;
}

// Searches the user rows only. The label picks the column that BuildRows used: Apply is 1, Remove
// is 2 and other text counts as 3. Null when that row does not exist.
wxButton* PresetPanel::RowButton(int row, const char* label) const {
    const std::string wanted = label;
    const int column = wanted == "Apply" ? 1 : wanted == "Remove" ? 2 : 3;
    wxGridBagSizer* grid = userGrid_;
    wxGBSizerItem* item = grid ? grid->FindItemAtPosition(wxGBPosition(row, column)) : nullptr;
    return item ? dynamic_cast<wxButton*>(item->GetWindow()) : nullptr;
}
