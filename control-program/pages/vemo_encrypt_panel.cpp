/*
 * Shows the decryption key held by the decoder in a masked entry and sends an edited one back.
 * CreatePage looks the field up, builds its control into bindings_ and starts a watch, whose
 * answers arrive in OnReceive; OnApply hands the same bindings_ to ApplyControls. The key is both
 * binding 0 and poll result 0, so a field put ahead of it would shift both.
 */
#include "control-program/pages/vemo_encrypt_panel.h"

#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "control-program/model/field_registry.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/prints.h"

namespace {
constexpr int kKeyWidth = 170;
}  // namespace

// An index past the end is ignored, which covers a page whose field was not found and whose
// bindings are empty. ChangeValue sends no text event, so a polled value does not pass for typing.
void SetBindingText(FieldBindings& bindings, size_t index, const std::string& text) {
    if (index >= bindings.size()) return;
    if (auto* entry = dynamic_cast<wxTextCtrl*>(bindings[index].control)) entry->ChangeValue(wxString::FromUTF8(text));
}

void VemoEncryptPanel::CreatePage() {
    InitFieldTables();
    auto* column = new wxBoxSizer(wxVERTICAL);
    applyButton_ = nullptr;
    FieldList fields;
    if (PresetField* key = FindFieldById("crypt_key")) fields.push_back(key);
    bindings_.clear();
    for (PresetField* f : fields) {
        bindings_.emplace_back(f->label, f, nullptr);
        // Width and style must be in the binding before BuildFieldControls makes the control.
        bindings_.back().width = kKeyWidth;
        bindings_.back().style = wxTE_PASSWORD;
    }
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Encryption");
    box->Add(BuildFieldControls("encryption", fields, bindings_, kBuildNotify));
    applyButton_ = new wxButton(this, wxID_ANY, "Apply");
    applyButton_->Bind(wxEVT_BUTTON, &VemoEncryptPanel::OnApply, this);
    column->Add(4, 16);
    column->Add(box);
    column->Add(4, 16);
    column->Add(applyButton_);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 0, wxLEFT | wxTOP, 8);
    SetSizer(outer);
    Layout();

    auto* watch = new EncWatch(0, 1000);
    watch->verbose = 1;
    watch->abortOnFailure = 1;
    AddFieldQueries(watch->commands, &fields);
    // No answer drops the poll, the key shown stays (a decoder without a key
    // answers "unknown").
    for (EncCmd& entry : watch->commands.entries) entry.allowEmpty = 0;
    StartWatch(watch, wxWindow::NewControlId(), PageDataEventType, 0, false);
}

void VemoEncryptPanel::OnReceive(wxEvent& event) {
    Level2Printf("## receive: %s[%d] at(%p)\n", "VemoEncryptPanel", event.GetId(), static_cast<void*>(&event));
    PageDataEvent* data = PageDataOf(event, "VemoEncryptPanel");
    if (data == nullptr) return;
    EncResultList* results = data->Results();
    if (results == nullptr) return;
    Level2Printf("count:%d\n", static_cast<int>(results->Count()));
    const std::string key = results->TextAt(0);
    // These two words are answers about the key, not a key, so the entry is blanked instead of
    // showing them behind the mask.
    if (key == "unknown" || key == "unsupported") {
        SetBindingText(bindings_, 0, "");
        if (applyButton_) applyButton_->Enable();
        return;
    }
    if (!bindings_.empty() && bindings_[0].control) bindings_[0].control->Enable();
    if (applyButton_) applyButton_->Enable();
    SetBindingText(bindings_, 0, key);
}

void VemoEncryptPanel::OnApply(wxCommandEvent&) {
    Level1Printf("button clicked \n");
    ApplyControls(bindings_, 0);
}
