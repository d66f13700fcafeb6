// Rows of a page built from settings fields: a label, the edit control the
// field's kind asks for, and an optional hint.
#include <wx/checkbox.h>

#include <algorithm>
#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "control-program/shell/base_panel.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/prints.h"

namespace {
constexpr int kGap = 4;
constexpr int kDefaultHintWidth = 250;
// The range of a plain integer field; a ranged field replaces it with its own limits once the
// control exists.
constexpr int kSpinLow = 1;
constexpr int kSpinHigh = 200000000;

// Debian's toolkit frees no ids: each control takes one new id for good.
wxWindowID NewId() { return wxWindow::NewControlId(); }
}  // namespace

wxArrayString ToWxArrayString(const std::vector<std::string>& texts) {
    wxArrayString array;
    for (const std::string& t : texts) array.Add(wxString::FromUTF8(t));
    return array;
}

// Gives nullptr for a kind it does not know, and BuildFieldControls then leaves the row's control
// cell empty. The control is a child of this panel, which destroys it, so callers must not delete
// it. A read-only field becomes a static text that starts empty and gets no handler, whatever the
// flags say.
wxWindow* BasePanel::BuildFieldControl(FieldBinding& binding, int flags) {
    const PresetField& f = *binding.field;
    const bool notify = (flags & kBuildNotify) != 0;
    if (f.readOnly) {
        // Relies on kFieldText and kFieldIntRange being the lowest and highest kind codes shown;
        // AddFieldQueries tests the same span.
        if (f.kindCode < kFieldText || f.kindCode > kFieldIntRange) return nullptr;
        return new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    }
    switch (f.kindCode) {
        case kFieldText: {
            auto* text = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, binding.style,
                                        wxDefaultValidator, "text");
            if (binding.width > 0) {
                text->SetSize(binding.width, -1);
                // A sizer lays out by the minimum size, so SetSize alone would be lost at the next
                // layout.
                text->SetMinSize(wxSize(binding.width, -1));
            }
            if (notify) text->Bind(wxEVT_TEXT, &BasePanel::OnControlEvent, this);
            return text;
        }
        case kFieldInt:
        case kFieldIntRange: {
            auto* spin = new wxSpinCtrl(this, NewId(), "", wxDefaultPosition, wxSize(70, -1), wxSP_ARROW_KEYS,
                                        kSpinLow, kSpinHigh, f.defaultInt, "wxSpinCtrl");
            if (f.kindCode == kFieldIntRange) {
                if (const auto* ranged = dynamic_cast<const PresetField_INT_RANGE*>(&f)) {
                    spin->SetRange(ranged->minValue, ranged->maxValue);
                    DebugPrintf("  ::%s Range:%d-%d\n", f.label.c_str(), ranged->minValue, ranged->maxValue);
                }
            }
            // GTK 3 draws its two buttons inside the control: narrower than
            // its best width, they are cut off.
            const int best = spin->GetBestSize().x;
            // The larger of the wanted and the best width wins: with a best width of 120, a wanted
            // 0 counts as 70 and gives 120, while 200 gives 200.
            const int width = std::max(binding.width > 0 ? binding.width : 70, best);
            spin->SetSize(width, -1);
            spin->SetMinSize(wxSize(width, -1));
            if (notify) spin->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent& e) { OnControlEvent(e); });
            return spin;
        }
        case kFieldChoice: {
            auto* choice = new wxChoice(this, NewId(), wxDefaultPosition, wxDefaultSize,
                                        ToWxArrayString(f.GetChoices()), 0, wxDefaultValidator, "choice");
            // The field's default until an answer comes: never an empty choice.
            const int index = f.ChoiceIndex(f.defaultInt, -1);
            // Only an index of an existing item may be selected; a default outside the list leaves
            // the control as it was created.
            if (index >= 0 && index < static_cast<int>(choice->GetCount())) choice->SetSelection(index);
            if (notify) choice->Bind(wxEVT_CHOICE, &BasePanel::OnControlEvent, this);
            return choice;
        }
        case kFieldZeroOne:
        case kFieldOnOff: {
            // The row's label stands in column 0; only when that is empty does the box carry the
            // field's own label.
            const wxString label = binding.label.empty() ? wxString::FromUTF8(f.label) : wxString();
            auto* check = new wxCheckBox(this, NewId(), label, wxDefaultPosition, wxDefaultSize, 0,
                                         wxDefaultValidator, "check");
            if (notify) check->Bind(wxEVT_CHECKBOX, &BasePanel::OnControlEvent, this);
            return check;
        }
        default:
            return nullptr;
    }
}

// Fields and bindings are paired by index, and the shorter list ends the loop. The field shown is
// the binding's; the fields list only supplies the count. Each control is stored back in its
// binding, and the caller has to attach the returned grid to a window or sizer.
wxGridBagSizer* BasePanel::BuildFieldControls(const std::string& group, const std::vector<PresetField*>& fields,
                                              FieldBindings& bindings, int flags) {
    (void)group;
    auto* grid = new wxGridBagSizer(kGap, kGap);
    const int labelAlign = (flags & kBuildLeftLabels) ? wxALIGN_LEFT : wxALIGN_RIGHT;
    for (size_t i = 0; i < fields.size() && i < bindings.size(); ++i) {
        FieldBinding& b = bindings[i];
        // A skipped field still uses up its row number: with field 1 blank, fields 0 and 2 stand
        // in rows 0 and 2.
        if (b.field == nullptr || b.field->blankRow) continue;
        const int row = static_cast<int>(i);
        const int firstRowLeft = (row == 0 && IsLinuxPlatform()) ? wxLEFT : 0;
        grid->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(b.label), wxDefaultPosition, wxDefaultSize,
                                   labelAlign == wxALIGN_RIGHT ? wxALIGN_RIGHT : 0, "staticText"),
                  wxGBPosition(row, 0), wxDefaultSpan, labelAlign | wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | firstRowLeft,
                  kGap);
        b.control = BuildFieldControl(b, flags);
        if (b.control) {
            // A check box with its own label also takes column 2, otherwise the hint's place. A
            // read-only field is a static text even for these kinds and keeps to one column.
            const bool spans = !b.field->readOnly &&
                               (b.field->kindCode == kFieldZeroOne || b.field->kindCode == kFieldOnOff) &&
                               b.label.empty();
            grid->Add(b.control, wxGBPosition(row, 1), wxGBSpan(1, spans ? 2 : 1),
                      wxALIGN_CENTER_VERTICAL | wxRIGHT | wxBOTTOM | firstRowLeft, kGap);
        }
        if (!b.hint.empty()) {
            auto* hint = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(b.hint));
            // Wrapped before it enters the grid, so the sizer measures the broken lines and not
            // one long one.
            hint->Wrap(b.hintWidth > 0 ? b.hintWidth : kDefaultHintWidth);
            grid->Add(hint, wxGBPosition(row, 2), wxDefaultSpan,
                      wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | firstRowLeft, kGap);
        }
    }
    return grid;
}
