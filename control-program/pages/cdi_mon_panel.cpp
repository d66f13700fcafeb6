/*
 * Lays out the monitoring page from the field tables and keeps it in step with the encoder through
 * watches. CreatePage builds the controls and starts one watch for the settings, one for the
 * status text and, if the audio box was built, one for its values. Answers come back as events:
 * OnStatus takes the status, and OnReceive tells audio from settings by the watch id. Fields and
 * answers are matched by position alone, so the order of fields in a group matters. The enable box
 * and the audio controls send their command at once, while Apply sends the monitoring box.
 */
#include "control-program/pages/cdi_mon_panel.h"

#include <wx/button.h>
#include <wx/gbsizer.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <cstdio>

#include "control-program/model/field_registry.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/machine_page_texts.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/page_helpers.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"

namespace {
#include "control-program/pages/images/level_button_images.inc"

constexpr int kStatusIntervalMs = 2000;
constexpr int kSliderWidth = 160;
constexpr int kStatusMargin = 200;

// An unknown group gives an empty list, which the callers treat as nothing to show. The pointers
// are copied out before the list object is released.
std::vector<PresetField*> GroupFields(const char* group) {
    const auto& names = FieldGroupNames();
    auto found = names.find(group);
    if (found == names.end()) return {};
    std::unique_ptr<FieldList> list = FieldListForGroups(found->second);
    return list ? *list : std::vector<PresetField*>{};
}

// Keeps the order of the fields, so position i means the same field in both lists. The control
// starts as null and is filled in by BuildFieldControls.
FieldBindings BindingsOf(const std::vector<PresetField*>& fields, bool labelled) {
    FieldBindings bindings;
    for (PresetField* f : fields) bindings.emplace_back(labelled ? f->label : std::string(), f, nullptr);
    return bindings;
}
}  // namespace

wxImage LevelButtonImage(bool withWaves, bool dark) {
    const unsigned char* data = withWaves ? (dark ? k_level_max_dark_png : k_level_max_light_png)
                                          : (dark ? k_level_min_dark_png : k_level_min_light_png);
    // Repeats the choice made for data, because a pointer no longer knows the length of its array.
    // The two expressions must pick the same picture.
    const size_t size = withWaves ? (dark ? sizeof k_level_max_dark_png : sizeof k_level_max_light_png)
                                  : (dark ? sizeof k_level_min_dark_png : sizeof k_level_min_light_png);
    // The stream reads the array in place. Decoding needs the toolkit's PNG handler to be
    // registered beforehand.
    wxMemoryInputStream in(data, size);
    return wxImage(in, wxBITMAP_TYPE_PNG);
}

CDIMonPanel::CDIMonPanel(wxWindow* parent, wxWindowID id) : BasePanel(parent, id) {}

CDIMonPanel::~CDIMonPanel() = default;

void CDIMonPanel::CreatePage() {
    InitFieldTables();
    const StartupSettings& s = Startup();
    // Selects the field group, the titles and the order in which the watches start; the rest of
    // the page is the same for both outputs.
    const bool deckLink = s.enableBmdMonCtls;
    auto* column = new wxBoxSizer(wxVERTICAL);

    // The monitoring box.
    const std::vector<PresetField*> monitorFields = GroupFields(deckLink ? "bmdmon_conf" : "cdimon_conf");
    monitor_ = BindingsOf(monitorFields, true);
    // A check box carries its own label.
    for (FieldBinding& b : monitor_)
        if (b.field->kindCode == kFieldZeroOne || b.field->kindCode == kFieldOnOff) b.label.clear();
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this,
                                     deckLink ? "Blackmagic Design Monitoring" : "AWS CDI Monitoring");
    box->Add(BuildFieldControls(deckLink ? "Monitoring Conf" : "AWS CDI Monitoring Conf", monitorFields, monitor_, 0),
             0, wxALL, 4);
    column->Add(box, 0, wxEXPAND);
    // The first field of the group has to be the enable switch and the last one the status text.
    // If either control is of another type the cast gives null, and the handlers that use it do
    // nothing.
    if (!monitor_.empty()) enable_ = dynamic_cast<wxCheckBox*>(monitor_.front().control);
    if (!monitor_.empty()) status_ = dynamic_cast<wxStaticText*>(monitor_.back().control);
    if (enable_) enable_->Bind(wxEVT_CHECKBOX, &CDIMonPanel::OnEnableToggle, this);

    apply_ = new wxButton(this, wxWindow::NewControlId(), "Apply");
    apply_->Bind(wxEVT_BUTTON, &CDIMonPanel::OnApply, this);
    column->Add(apply_, 0, wxALL, 16);

    // The source audio box.
    const bool audio = s.enableSourceAudioMonitor != 0;
    if (audio) {
        std::vector<PresetField*> audioFields = GroupFields("audio_source_conf");
        // Five fields are needed, used by position: 0 to 2 get ordinary controls, 3 is the downmix
        // with a choice built by hand, and 4 is the level, which is only used for setting. With
        // fewer the lists stay empty and no audio box appears.
        if (audioFields.size() >= 5) {
            audioPolled_.assign(audioFields.begin(), audioFields.begin() + 4);
            audioBound_.assign(audioFields.begin(), audioFields.begin() + 3);
            levelField_ = audioFields[4];
        }
    }
    if (audio && audioPolled_.size() == 4) {
        auto* audioBox = new wxStaticBoxSizer(wxVERTICAL, this, "Source Audio Monitoring");
        const int dark = DarkModeLevel();
        std::printf("IsDarkMode? %d\n", dark);
        auto* level = new wxBoxSizer(wxHORIZONTAL);
        levelMin_ = new wxBitmapButton(this, wxWindow::NewControlId(), wxBitmap(LevelButtonImage(false, dark != 0)),
                                       wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
        // Runs from 0 to 100 and stands at 0 until the first audio answer arrives.
        slider_ = new wxSlider(this, wxWindow::NewControlId(), 0, 0, 100, wxDefaultPosition,
                               wxSize(kSliderWidth, -1), wxSL_HORIZONTAL);
        levelMax_ = new wxBitmapButton(this, wxWindow::NewControlId(), wxBitmap(LevelButtonImage(true, dark != 0)),
                                       wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
        level->Add(levelMin_, 0, wxALIGN_CENTER_VERTICAL);
        level->Add(slider_, 0, wxALIGN_CENTER_VERTICAL);
        level->Add(levelMax_, 0, wxALIGN_CENTER_VERTICAL);

        PresetField* downmixField = audioPolled_[3];
        auto* downmixRow = new wxBoxSizer(wxHORIZONTAL);
        downmixRow->Add(4, 4);
        downmixRow->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(downmixField->label)), 0,
                        wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
        downmix_ = new wxChoice(this, wxWindow::NewControlId(), wxDefaultPosition, wxDefaultSize,
                                ToWxArrayString(downmixField->GetChoices()));
        downmixRow->Add(downmix_, 0, wxALIGN_CENTER_VERTICAL);

        audioOptions_ = BindingsOf(audioBound_, false);
        wxGridBagSizer* options = BuildFieldControls("Audio Supp", audioBound_, audioOptions_, kBuildLeftLabels);
        // The two control types raise different events, but both lead to OnAudioOption, which
        // finds the field again by the control's pointer.
        for (FieldBinding& b : audioOptions_) {
            if (b.control == nullptr) continue;
            if (dynamic_cast<wxCheckBox*>(b.control))
                b.control->Bind(wxEVT_CHECKBOX, &CDIMonPanel::OnAudioOption, this);
            else
                b.control->Bind(wxEVT_CHOICE, &CDIMonPanel::OnAudioOption, this);
        }
        audioBox->Add(10, 10);
        audioBox->Add(options);
        audioBox->Add(4, 4);
        audioBox->Add(downmixRow);
        audioBox->Add(4, 4);
        audioBox->Add(level);
        column->Add(20, 20);
        column->Add(audioBox, 0, wxLEFT, 8);

        levelMin_->Bind(wxEVT_BUTTON, &CDIMonPanel::OnLevelMin, this);
        levelMax_->Bind(wxEVT_BUTTON, &CDIMonPanel::OnLevelMax, this);
        // These two events report the end of a movement. Tracking events are not bound, so a drag
        // does not send a command for each step.
        slider_->Bind(wxEVT_SCROLL_THUMBRELEASE, &CDIMonPanel::OnLevelSlider, this);
        slider_->Bind(wxEVT_SCROLL_CHANGED, &CDIMonPanel::OnLevelSlider, this);
        downmix_->Bind(wxEVT_CHOICE, &CDIMonPanel::OnDownmixType, this);
    }

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 0, wxLEFT | wxTOP, 8);
    SetSizer(outer);
    Layout();

    // The watches, started with the page's.
    monitorId_ = wxWindow::NewControlId();
    statusId_ = wxWindow::NewControlId();
    auto* monitor = new EncWatch(0, 0);
    // The queries go in field order, so that OnReceive can hand answer i to binding i.
    AddFieldQueries(monitor->commands, &monitorFields);
    auto* statusWatch = new EncWatch(0, 0);
    statusWatch->commands.AddText("get::VideoMonitorStatus", "-");
    // Both branches start the same two watches with the same arguments; only their order differs.
    // The settings watch names no handler, and its answers are dealt with in OnReceive.
    if (deckLink) {
        StartWatch(statusWatch, statusId_, PageDataEventType, kStatusIntervalMs, false,
                   static_cast<Handler>(&CDIMonPanel::OnStatus));
        StartWatch(monitor, monitorId_, PageDataEventType, 0, false);
    } else {
        StartWatch(monitor, monitorId_, PageDataEventType, 0, false);
        StartWatch(statusWatch, statusId_, PageDataEventType, kStatusIntervalMs, false,
                   static_cast<Handler>(&CDIMonPanel::OnStatus));
    }
    // The slider exists only when the audio box was built, so it stands for the whole box here.
    // Otherwise audioId_ stays 0, which OnReceive reads as no audio watch.
    if (slider_) {
        audioId_ = wxWindow::NewControlId();
        auto* audioWatch = new EncWatch(0, 0);
        AddFieldQueries(audioWatch->commands, &audioPolled_);
        // Added after the four field queries, so the level is answer 4 and the total is the five
        // that OnReceive requires.
        audioWatch->commands.AddText("get::AudioPassLevel", "0");
        StartWatch(audioWatch, audioId_, PageDataEventType, 0, false);
        std::printf("audWatchID: %d\n", audioId_);
    }
}

void CDIMonPanel::OnConfigDone(wxEvent&) { RestartPageWatches(*this); }

void CDIMonPanel::RewrapStatus() {
    if (status_ == nullptr) return;
    // A window width of 1000 wraps the text at 800 pixels. Wrapping can change the number of
    // lines, so the page is laid out again afterwards.
    status_->Wrap(Startup().guiWinWidth - kStatusMargin);
    Layout();
}

void CDIMonPanel::OnReceive(wxEvent& event) {
    if (audioId_ != 0 && event.GetId() == audioId_) {
        std::printf("This is audio data\n");
        PageDataEvent* data = PageDataOf(event, "CDIMonPanel");
        if (data == nullptr) return;
        const EncResultList* results = data->Results();
        // A short answer is ignored as a whole, so the box never shows a mixture of new and old
        // values.
        if (results == nullptr || results->Count() < 5) return;
        // A level text that gives no position leaves the slider where it is. Setting these
        // controls from code raises no command events, so showing an answer does not send it back
        // to the encoder.
        if (std::optional<int> position = LevelSliderPosition(results->entries[4].text)) slider_->SetValue(*position);
        for (size_t i = 0; i < audioOptions_.size() && i < 3; ++i)
            if (auto* check = dynamic_cast<wxCheckBox*>(audioOptions_[i].control))
                check->SetValue(results->entries[i].intValue != 0);
        const int item = results->entries[3].intValue;
        // The answer serves directly as a position in the list. With three choices 0 to 2 are
        // accepted, and -1 or 3 leaves the selection alone.
        if (item >= 0 && item < static_cast<int>(downmix_->GetCount())) downmix_->SetSelection(item);
        return;
    }
    PageDataEvent* data = PageDataOf(event, "CDIMonPanel");
    if (data == nullptr) return;
    if (const EncResultList* results = data->Results()) ApplyResultsToBindings(monitor_, *results, 0);
    // The status text is the last of the bindings just filled, so it may have a new, unwrapped
    // label.
    RewrapStatus();
}

void CDIMonPanel::OnStatus(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "CDIMonPanel");
    if (data == nullptr || status_ == nullptr) return;
    const EncResultList* results = data->Results();
    if (results == nullptr || results->Count() == 0) return;
    // Replaces the whole label, so it has to come before the wrapping.
    status_->SetLabel(wxString::FromUTF8(results->entries[0].text));
    RewrapStatus();
}

void CDIMonPanel::OnEnableToggle(wxCommandEvent& event) {
    if (monitor_.empty() || enable_ == nullptr) return;
    // Sends this one field straight away; other edits in the box wait for Apply.
    RunExternalTask({monitor_.front().field->SetCommandInt(enable_->GetValue() ? 1 : 0)}, 0);
}

void CDIMonPanel::OnApply(wxCommandEvent&) { ApplyControls(monitor_, 0); }

void CDIMonPanel::OnAudioOption(wxCommandEvent& event) {
    for (const FieldBinding& b : audioOptions_) {
        // Only the control that raised the event sends a command. An event from any other object
        // runs through the loop without effect.
        if (b.control != event.GetEventObject()) continue;
        int value = 0;
        if (auto* check = dynamic_cast<wxCheckBox*>(b.control)) value = check->GetValue() ? 1 : 0;
        else if (auto* choice = dynamic_cast<wxChoice*>(b.control)) value = b.field->ChoiceValue(choice->GetSelection(), 0);
        RunExternalTask({b.field->SetCommandInt(value)}, 0);
        return;
    }
}

void CDIMonPanel::OnDownmixType(wxCommandEvent& event) {
    if (downmix_ == nullptr || event.GetEventObject() != downmix_) {
        std::printf("Not DownmixType Choice\n");
        return;
    }
    // Index 3 is in range because downmix_ is created only when audioPolled_ holds exactly four
    // fields. The selected position is turned into the field's own value before sending.
    PresetField* field = audioPolled_[3];
    RunExternalTask({field->SetCommandInt(field->ChoiceValue(downmix_->GetSelection(), 0))}, 0);
}

// Shared by the slider and both buttons, so that every change of level takes the same path.
void CDIMonPanel::SendLevel(int position) {
    if (levelField_ == nullptr) return;
    RunExternalTask({levelField_->SetCommandInt(position)}, 0);
}

void CDIMonPanel::OnLevelSlider(wxScrollEvent&) {
    if (slider_) SendLevel(slider_->GetValue());
}

void CDIMonPanel::OnLevelMin(wxCommandEvent&) {
    if (slider_ == nullptr) return;
    // Moving the slider from code raises no scroll event, so OnLevelSlider does not run and the
    // level, here 0, has to be sent separately.
    slider_->SetValue(slider_->GetMin());
    SendLevel(slider_->GetMin());
}

void CDIMonPanel::OnLevelMax(wxCommandEvent&) {
    if (slider_ == nullptr) return;
    slider_->SetValue(slider_->GetMax());
    SendLevel(slider_->GetMax());
}
