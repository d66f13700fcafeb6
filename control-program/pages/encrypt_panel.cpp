/*
 * Shows the encryption mode and key, and sends them to the encoder with a restart when Apply is
 * pressed. CreatePage filters the modes into two parallel lists, labels for the choice and values
 * for the commands. OnReceive turns an answered value into a position in them, and OnApply turns
 * the position back into a value. The flag keyTyped_ links the handlers: typing sets it, an answer
 * clears it, and the key is sent only while it is set.
 */
#include "control-program/pages/encrypt_panel.h"

#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "control-program/model/decimal_text.h"
#include "control-program/pages/page_fields.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"

namespace {
constexpr int kKeyWidth = 170;
// Positions in the field group, and so in the bindings and the mode's answer as well.
constexpr size_t kMode = 0;
constexpr size_t kKey = 1;
}  // namespace

void EncryptPanel::CreatePage() {
    InitFieldTables();
    const FieldList fields = GroupFields("encryption");
    bindings = BindingsOf(fields);
    // Must come before BuildFieldControls, since the password style is given when the text control
    // is created.
    if (bindings.size() > kKey) {
        bindings[kKey].width = kKeyWidth;
        bindings[kKey].style = wxTE_PASSWORD;
    }
    // The choices of this run: GOST-15 only with its switch.
    modeLabels.clear();
    modeValues_.clear();
    if (!bindings.empty())
        if (const auto* mode = dynamic_cast<const PresetField_SUB_INT*>(bindings[kMode].field))
            for (size_t i = 0; i < mode->choiceLabels.size() && i < mode->choiceValues.size(); ++i) {
                // Skips label and value together to keep the lists parallel. If modes valued 0, 1
                // and 2 lose the middle one, modeValues_ is {0, 2} and position 1 means 2.
                if (mode->choiceLabels[i] == "GOST-15" && !Startup().enableGost15Conf) continue;
                modeLabels.push_back(mode->choiceLabels[i]);
                modeValues_.push_back(mode->choiceValues[i]);
            }

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Encryption Settings");
    box->Add(BuildFieldControls("encryption", fields, bindings, 0), 0, wxALL, 2);
    if (!bindings.empty())
        if (auto* choice = dynamic_cast<wxChoice*>(bindings[kMode].control)) {
            // Replaces the field's full list of choices; with it, positions after a skipped mode
            // would no longer fit modeValues_.
            choice->Set(ToWxArrayString(modeLabels));
            choice->SetSelection(0);
        }
    if (bindings.size() > kKey && bindings[kKey].control)
        bindings[kKey].control->Bind(wxEVT_TEXT, &EncryptPanel::OnKeyText, this);
    applyButton_ = new wxButton(this, wxWindow::NewControlId(), "Apply");
    applyButton_->Bind(wxEVT_BUTTON, &EncryptPanel::OnApply, this);
    column->Add(box);
    column->Add(8, 8);
    column->Add(applyButton_);
    LayOutSettingsPage(*this, column);
    StartSettingsWatch(*this, {&fields}, watchId_);
}

void EncryptPanel::OnKeyText(wxCommandEvent& event) {
    keyTyped_ = true;
    event.Skip();
}

void EncryptPanel::OnReceive(wxEvent& event) {
    EncResultList* results = ReceivedResults(event, "EncryptPanel::OnReceive");
    if (results == nullptr || results->Count() < bindings.size() || bindings.size() <= kKey) return;
    auto* choice = dynamic_cast<wxChoice*>(bindings[kMode].control);
    if (choice == nullptr) return;
    // Refilled only when the labels differ (they are fixed for the run).
    const wxArrayString labels = ToWxArrayString(modeLabels);
    if (choice->GetStrings() != labels) {
        for (const std::string& l : modeLabels) std::printf("Append: %s\n", l.c_str());
        choice->Set(labels);
    }
    // A mode of the field that this run does not offer reads as the
    // field's default; anything else that is no mode leaves the choice.
    const PresetField& mode = *bindings[kMode].field;
    // The fallback of -1 is meant to match no offered value, so the search below then leaves the
    // selection as it was.
    int value = 0;
    if (ReadDecimalInt(results->TextAt(0), value) && mode.IsValid(value) &&
        std::find(modeValues_.begin(), modeValues_.end(), value) == modeValues_.end())
        value = mode.defaultInt;
    else
        value = mode.AnswerInt(results->TextAt(0), -1);
    const auto at = std::find(modeValues_.begin(), modeValues_.end(), value);
    if (at != modeValues_.end()) choice->SetSelection(static_cast<int>(at - modeValues_.begin()));
    // The key's answer is a flag, not the key: the field stays empty.
    if (auto* key = dynamic_cast<wxTextCtrl*>(bindings[kKey].control)) key->ChangeValue("");
    keyTyped_ = false;
}

void EncryptPanel::OnConfigDone(wxEvent&) { SettingsPageDone(*this); }

void EncryptPanel::OnApply(wxCommandEvent&) {
    Level1Printf("button clicked \n");
    std::vector<std::string> commands;
    if (!bindings.empty())
        if (auto* choice = dynamic_cast<wxChoice*>(bindings[kMode].control)) {
            // Without a selection the index is -1, and no mode command is made.
            const int index = choice->GetSelection();
            if (index >= 0 && index < static_cast<int>(modeValues_.size()))
                commands = bindings[kMode].field->SetCommandsInt(modeValues_[static_cast<size_t>(index)]);
        }
    // The field is blank after each answer, so without this check changing just the mode would
    // also submit the blank text as the key.
    if (keyTyped_ && bindings.size() > kKey) {
        const std::vector<std::string> key = CommandsOfControls({bindings[kKey]});
        commands.insert(commands.end(), key.begin(), key.end());
    }
    RunExternalTask(std::move(commands), kApplyRestart | kApplyNotify);
}
