/*
 * Builds the audio and video settings page, fills it from the encoder's answers and sends the
 * changed settings back. CreatePage makes one list of bindings per group, and the other handlers
 * work on these two lists. Video comes before audio throughout: in the watch, in the numbering of
 * results and in the commands sent.
 */
#include "control-program/pages/audio_video_panel.h"

#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "control-program/pages/page_fields.h"
#include "control-program/shell/app_folders.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/prints.h"

void AudioVideoPanel::CreatePage() {
    // Must run before the groups are read, since they come from these tables.
    InitFieldTables();
    FieldList video = GroupFields("video");
    if (AppMode() == 1)
        if (PresetField* downconvert = FindFieldById("downconvertHD")) video.push_back(downconvert);
    const FieldList audio = GroupFields("audio");

    auto* grid = new wxGridBagSizer(4, 4);
    auto* videoBox = new wxStaticBoxSizer(wxVERTICAL, this, "Video");
    // The bindings are made first because BuildFieldControls takes them as an argument.
    videoBindings = BindingsOf(video, false);
    videoBox->Add(BuildFieldControls("video", video, videoBindings, 0), 0, wxALL, 2);
    grid->Add(videoBox, wxGBPosition(0, 0));

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* audioBox = new wxStaticBoxSizer(wxVERTICAL, this, "Audio");
    audioBindings = BindingsOf(audio, true);
    audioBox->Add(BuildFieldControls("audio", audio, audioBindings, 0), 0, wxALL, 2);
    column->Add(audioBox);
    column->Add(4, 4);
    applyButton_ = new wxButton(this, wxWindow::NewControlId(), "Apply Audio/Video Settings");
    applyButton_->Bind(wxEVT_BUTTON, &AudioVideoPanel::OnApply, this);
    column->Add(applyButton_);
    grid->Add(column, wxGBPosition(0, 1));

    LayOutSettingsPage(*this, grid);
    // The order of the lists here has to match the offsets used in OnReceive.
    StartSettingsWatch(*this, {&video, &audio}, watchId_);
}

void AudioVideoPanel::OnReceive(wxEvent& event) {
    EncResultList* results = ReceivedResults(event, "AudioVideoPanel::OnReceive");
    if (results == nullptr) return;
    ApplyResultsToBindings(videoBindings, *results, 0);
    // Audio results follow the video ones, so with 10 video bindings the first audio result has
    // index 10.
    ApplyResultsToBindings(audioBindings, *results, static_cast<int>(videoBindings.size()));
}

void AudioVideoPanel::OnConfigDone(wxEvent&) { SettingsPageDone(*this); }

void AudioVideoPanel::OnApply(wxCommandEvent&) {
    PostStatusText(this, "send...");
    // One task: the video sets before the audio sets and "restart".
    std::vector<std::string> commands = CommandsOfControls(videoBindings);
    const std::vector<std::string> audio = CommandsOfControls(audioBindings);
    // Appending keeps each group's own order, and the combined list is then moved into a single
    // task.
    commands.insert(commands.end(), audio.begin(), audio.end());
    RunExternalTask(std::move(commands), kApplyRestart | kApplyNotify);
}
