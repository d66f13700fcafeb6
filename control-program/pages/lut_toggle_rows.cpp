/*
 * Keeps rows of toggle buttons that act like radio buttons and ties each row to the LUT files in
 * the registry. Position 0 of a row is OFF, and a choice at position k stands for file k - 1. A
 * click goes through Toggle, which finds the row and corrects its buttons; SendLutChoice turns a
 * position into a command, and ShowAnswer turns an answer into a pressed button.
 */
#include "control-program/pages/lut_toggle_rows.h"

#include <wx/tglbtn.h>

#include <cstdio>

#include "control-program/model/escaping.h"
#include "control-program/shell/base_panel.h"
#include "control-program/shell/control_events.h"

std::string LutChoiceCommand(const std::string& prefix, const LUT_man& registry, int row, int position) {
    // OFF and a slot without a file both give the bare prefix. Position 3 asks the registry for
    // file 2 and appends its escaped path.
    if (position <= 0) return prefix;
    const std::string path = registry.GetFile(row, position - 1);
    return path.empty() ? prefix : prefix + EscapeValue(path);
}

int LutAnswerPosition(const LUT_man& registry, int row, const std::string& answer) {
    return registry.FindFile(row, UnescapeFieldValue(answer), -1);
}

std::string LutFileTitle(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension goes, and a leading dot is kept: "luts/day.v2.cube" gives "day.v2",
    // while ".cube" stays as it is.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

bool PressOnly(RadioButtonGroup& group, int position) {
    // A position outside the group leaves the buttons as they were.
    if (position < 0 || position >= static_cast<int>(group.buttons.size())) return false;
    for (size_t i = 0; i < group.buttons.size(); ++i) group.buttons[i]->SetValue(static_cast<int>(i) == position);
    return true;
}

bool PressClicked(RadioButtonGroup& group, const wxCommandEvent& event, int& position) {
    for (size_t i = 0; i < group.buttons.size(); ++i) {
        if (group.buttons[i]->GetId() != event.GetId()) continue;
        // Clicking the button that is already down releases it, which counts as choosing OFF;
        // clicking OFF again presses it back.
        position = event.IsChecked() ? static_cast<int>(i) : 0;
        PressOnly(group, position);
        return true;
    }
    return false;
}

std::vector<std::string> LutToggleRows::Labels(const std::string& itemPattern, int slots) {
    std::vector<std::string> labels{"OFF"};
    for (int k = 1; k <= slots; ++k) {
        char item[64];
        std::snprintf(item, sizeof item, itemPattern.c_str(), k);
        labels.emplace_back(item);
    }
    return labels;
}

LutToggleRows::Row& LutToggleRows::NewRow(int row, const std::string& prefix) {
    // A known row gets the new prefix and a fresh group. The old group is destroyed, so pointers
    // got from Group for that row become invalid.
    for (Row& r : rows_)
        if (r.row == row) {
            r.prefix = prefix;
            r.group = std::make_unique<RadioButtonGroup>();
            return r;
        }
    rows_.push_back(Row{row, prefix, std::make_unique<RadioButtonGroup>()});
    return rows_.back();
}

const LutToggleRows::Row* LutToggleRows::RowOf(int row) const {
    for (const Row& r : rows_)
        if (r.row == row) return &r;
    return nullptr;
}

RadioButtonGroup* LutToggleRows::Group(int row) const {
    const Row* r = RowOf(row);
    return r ? r->group.get() : nullptr;
}

bool LutToggleRows::Find(int id, int& row, int& position) const {
    for (const Row& r : rows_)
        for (size_t i = 0; i < r.group->buttons.size(); ++i)
            if (r.group->buttons[i]->GetId() == id) {
                row = r.row;
                position = static_cast<int>(i);
                return true;
            }
    return false;
}

bool LutToggleRows::Press(int row, int position) {
    RadioButtonGroup* group = Group(row);
    return group != nullptr && PressOnly(*group, position);
}

int LutToggleRows::Pressed(int row) const {
    const RadioButtonGroup* group = Group(row);
    return group ? group->Selected() : -1;
}

bool LutToggleRows::Toggle(const wxCommandEvent& event, int& row, int& position) {
    for (const Row& r : rows_)
        if (PressClicked(*r.group, event, position)) {
            row = r.row;
            return true;
        }
    return false;
}

bool LutToggleRows::SendLutChoice(BasePanel* page, int row, int position) const {
    const Row* r = RowOf(row);
    if (r == nullptr) return false;
    return StartExternalTask(page, kDoneId, DoneEventType, {LutChoiceCommand(r->prefix, registry_, row, position)}, 0);
}

void LutToggleRows::RefreshLutButtons(bool captions) {
    // Starts at 1 so that the OFF button keeps its caption.
    for (const Row& r : rows_)
        for (size_t k = 1; k < r.group->buttons.size(); ++k) {
            const std::string path = registry_.GetFile(r.row, static_cast<int>(k) - 1);
            const std::string title = LutFileTitle(path);
            wxToggleButton* toggle = r.group->buttons[k];
            toggle->SetToolTip(wxString::FromUTF8(title));
            if (captions) toggle->SetLabel(path.empty() ? wxString("-") : wxString::FromUTF8(title));
        }
}

int LutToggleRows::ShowAnswer(int row, const std::string& answer) {
    const int position = LutAnswerPosition(registry_, row, answer);
    // A negative position presses nothing, so the row keeps its last state; the caller can tell by
    // the result.
    if (position >= 0) Press(row, position);
    return position;
}
