#pragma once
// Rows of LUT toggle buttons, one row per LUT stage: "OFF" and one toggle
// per registered slot. Pressing one releases the others (releasing the
// pressed one presses "OFF"); the choice goes to the peer as the row's set
// command with the slot's path escaped; a polled answer presses the slot
// whose registered path it names. The source page and the decoder output
// page both use these rows; the command and answer rules also serve the
// decoder page's other selector styles.
#include <wx/event.h>
#include <wx/sizer.h>

#include <memory>
#include <string>
#include <vector>

#include "control-program/shell/lut_files.h"
#include "control-program/shell/radio_button_group.h"

class BasePanel;

// The command that chooses position of row (0 "OFF", k slot k - 1): the
// prefix alone for "OFF" or an empty slot, else the prefix and the slot's
// path with ':' and '%' escaped.
std::string LutChoiceCommand(const std::string& prefix, const LUT_man& registry, int row, int position);
// The position a polled answer names: its escapes decoded, 0 for an empty
// answer, k for the first slot k - 1 of the row holding that path, -1 for
// a path not registered in the row.
int LutAnswerPosition(const LUT_man& registry, int row, const std::string& answer);
// What a toggle shows for a path: its file name without folders ('/' or
// '\') and without extension; empty for an empty path.
std::string LutFileTitle(const std::string& path);

// A toggle group kept to one pressed button: position pressed, the others
// released; false when the group has no such position.
bool PressOnly(RadioButtonGroup& group, int position);
// A click on one of the group's buttons: the clicked position when now
// pressed, 0 when now released, becomes the only pressed one. False (and
// nothing changed) when the click is from none of its buttons.
bool PressClicked(RadioButtonGroup& group, const wxCommandEvent& event, int& position);

class LutToggleRows {
public:
    explicit LutToggleRows(LUT_man& registry) : registry_(registry) {}

    // Row `row` of the registry as a titled box: "OFF", then itemPattern
    // ("LUT #%d") numbered 1..slots; every click goes to handler on owner.
    template <class Owner>
    wxStaticBoxSizer* AddRow(Owner* owner, int row, const std::string& title, const std::string& prefix,
                             const std::string& itemPattern, int slots, void (Owner::*handler)(wxCommandEvent&)) {
        Row& r = NewRow(row, prefix);
        return r.group->Build(owner, Labels(itemPattern, slots), title, handler, -1);
    }

    // The row (its registry row) and position of the toggle with window id;
    // false when it is none of these rows' toggles.
    bool Find(int id, int& row, int& position) const;
    // A toggle's click: the clicked position when now pressed, 0 ("OFF")
    // when now released, becomes the row's only pressed toggle. False (and
    // nothing changed) when the event is not from these rows.
    bool Toggle(const wxCommandEvent& event, int& row, int& position);
    // Presses position of row and releases the others; false when the row
    // or the position does not exist.
    bool Press(int row, int position);
    // The first pressed position of row, -1 when none (or no such row).
    int Pressed(int row) const;
    // The row's choice as one task in the page's order, without done event.
    bool SendLutChoice(BasePanel* page, int row, int position) const;
    // Every slot toggle's tooltip becomes its file title; with captions,
    // its caption too ("-" for an empty slot).
    void RefreshLutButtons(bool captions);
    // Presses the position a polled answer names when the row has it;
    // returns that position (-1: an unregistered path, the row unchanged).
    int ShowAnswer(int row, const std::string& answer);

    RadioButtonGroup* Group(int row) const;
    LUT_man& Registry() const { return registry_; }

private:
    struct Row {
        int row;
        std::string prefix;
        std::unique_ptr<RadioButtonGroup> group;
    };
    Row& NewRow(int row, const std::string& prefix);
    const Row* RowOf(int row) const;
    static std::vector<std::string> Labels(const std::string& itemPattern, int slots);

    LUT_man& registry_;
    std::vector<Row> rows_;
};
