// The output page's LUT box: for each LUT stage "OFF" or one of three
// registered files, as a radio box (style 1), toggles (2; 3 with the file
// names) or radio buttons with a "Set" button per slot (any other style).
#include <wx/gbsizer.h>
#include <wx/stattext.h>

#include <cstdio>

#include "control-program/model/field_registry.h"
#include "control-program/pages/vemo_output_panel.h"
#include "control-program/shell/lut_file_dialog.h"
#include "control-program/shell/startup_settings.h"

namespace {
constexpr int kSetButtonWidth = 80;
// The tables are indexed by row, so their order is that of LutKindNames, of the ids in BuildLutBox
// and of the results read by ApplyLutResults. Moving a stage in one of them means moving it in the
// others too.
const char* const kLutPrefixes[kLutRows] = {"set::LUT_3d1_file::", "set::LUT_3d2_file::", "set::LUT_1d_file::",
                                            "set::LUT_fc_file::"};
const char* const kLutItemPatterns[kLutRows] = {"LUT #%d", "LUT #%d", "LUT #%d", "FC #%d"};

// Item 0 is "OFF" and item k stands for slot k - 1, the numbering SendLutChoice expects. Row 3,
// item 2 gives "FC #2".
std::string ItemText(int row, int item) {
    if (item == 0) return "OFF";
    char text[32];
    std::snprintf(text, sizeof text, kLutItemPatterns[row], item);
    return text;
}
}  // namespace

// CreatePage calls this before it builds the watch, because the poll takes its LUT queries from
// lutFields_, which is filled here. Setting lutStyle_ from its initial -1 also lets OnReceive pass
// LUT answers on.
void VemoOutputPanel::BuildLutBox(wxSizer* row) {
    lutStyle_ = Startup().useRadio3dLutConf;
    // ApplyLutResults gives the result at first + r to row r, so these ids stay in row order. Each
    // needs an existing field: OutputPageFields drops an unknown id, and the rows after it would
    // then read the wrong answer.
    lutFields_ = OutputPageFields({"LUT_3D1", "LUT_3D2", "LUT_1D", "LUT_FC"});
    // The control arrays have room for kLutSlots slots a row, so this count must not exceed
    // kLutSlots. CreatePage calls SetSize before this runs.
    const int slots = lutFiles.Slots();
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "LUT Output Settings");
    auto* grid = new wxGridBagSizer(4, 9);
    for (int r = 0; r < kLutRows; ++r) {
        const std::string title = LutKindNames()[static_cast<size_t>(r)];
        if (lutStyle_ == 1) {
            wxArrayString items;
            for (int k = 0; k <= slots; ++k) items.Add(ItemText(r, k));
            // The number of items is also the number of columns, which puts the choices on one
            // line: with three slots, four items in four columns. The item positions are the
            // choice indexes, so no translation is needed later.
            auto* radio = new wxRadioBox(this, wxWindow::NewControlId(), wxString::FromUTF8(title), wxDefaultPosition,
                                         wxDefaultSize, items, static_cast<int>(items.size()), wxRA_SPECIFY_COLS);
            radio->Bind(wxEVT_RADIOBOX, &VemoOutputPanel::OnLutRadioBox, this);
            lutBoxes_[static_cast<size_t>(r)] = radio;
            grid->Add(radio, wxGBPosition(r, 0));
        } else if (lutStyle_ == 2 || lutStyle_ == 3) {
            // One LutToggleRows object serves all rows and is made with the first. In the other
            // styles the pointer stays null, which OnLutToggle and RefreshLutButtons test.
            if (!lutToggles_) lutToggles_ = std::make_unique<LutToggleRows>(lutFiles);
            grid->Add(lutToggles_->AddRow(this, r, title, kLutPrefixes[r], kLutItemPatterns[r], slots,
                                          &VemoOutputPanel::OnLutToggle),
                      wxGBPosition(r, 0));
        } else {
            grid->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(title)), wxGBPosition(r, 0), wxDefaultSpan,
                      wxALIGN_CENTER_VERTICAL);
            // Column 0 holds the title and "OFF" takes column 1. After that the radio button of
            // item k lands in column 2k and its "Set" button in 2k + 1, so item 2 uses columns 4
            // and 5.
            int column = 1;
            for (int k = 0; k <= slots; ++k) {
                // wxRB_GROUP on the first button starts a new group for the row. Without it the
                // rows would share one group, and choosing a file for one stage would clear the
                // choice of another.
                auto* radio = new wxRadioButton(this, wxWindow::NewControlId(), ItemText(r, k), wxDefaultPosition,
                                                wxDefaultSize, k == 0 ? wxRB_GROUP : 0);
                radio->Bind(wxEVT_RADIOBUTTON, &VemoOutputPanel::OnLutRadioButton, this);
                lutRadios_[static_cast<size_t>(r)][static_cast<size_t>(k)] = radio;
                grid->Add(radio, wxGBPosition(r, column++), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
                // "OFF" has no file to register, so it gets no "Set" button. That shifts the
                // button array by one: the button beside item 2 is stored at slot 1.
                if (k == 0) continue;
                auto* set = new wxButton(this, wxWindow::NewControlId(), "Set", wxDefaultPosition,
                                         wxSize(kSetButtonWidth, -1));
                set->Bind(wxEVT_BUTTON, &VemoOutputPanel::OnLutSetButton, this);
                lutSetButtons_[static_cast<size_t>(r)][static_cast<size_t>(k - 1)] = set;
                grid->Add(set, wxGBPosition(r, column++), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
            }
        }
    }
    box->Add(grid, 0, wxALL, 4);
    RefreshLutButtons();
    if (lutStyle_ >= 1 && lutStyle_ <= 3) {
        lutConfig_ = new wxButton(this, wxID_ANY, "config");
        lutConfig_->Bind(wxEVT_BUTTON, &VemoOutputPanel::OnLutFileButton, this);
        box->Add(lutConfig_, 0, wxALL, 4);
    }
    row->Add(box, 0, wxALL, 8);
}

void VemoOutputPanel::SendLutChoice(int row, int index) {
    // The row indexes kLutPrefixes, so a row outside the table ends here without a command.
    if (row < 0 || row >= kLutRows) return;
    RunExternalTask({LutChoiceCommand(kLutPrefixes[row], lutFiles, row, index)}, 0);
}

// Searches by window id, passing over entries that were not created. On a miss it returns false
// and leaves row and item as they were.
bool VemoOutputPanel::FindLutRadio(int id, int& row, int& item) const {
    for (int r = 0; r < kLutRows; ++r)
        for (int k = 0; k <= kLutSlots; ++k) {
            const wxRadioButton* radio = lutRadios_[static_cast<size_t>(r)][static_cast<size_t>(k)];
            if (radio && radio->GetId() == id) {
                row = r;
                item = k;
                return true;
            }
        }
    return false;
}

void VemoOutputPanel::OnLutRadioButton(wxCommandEvent& event) {
    std::printf("selection clicked[%d] \n", event.GetId());
    int row = -1, item = -1;
    if (!FindLutRadio(event.GetId(), row, item)) return;
    std::printf("found: %d %d\n", row, item);
    SendLutChoice(row, item);
}

void VemoOutputPanel::OnLutRadioBox(wxCommandEvent& event) {
    for (int r = 0; r < kLutRows; ++r) {
        wxRadioBox* box = lutBoxes_[static_cast<size_t>(r)];
        if (box && box->GetId() == event.GetId()) {
            // The selection already is the choice index, 0 for "OFF" and k for slot k - 1, because
            // the items were added in that order.
            SendLutChoice(r, box->GetSelection());
            return;
        }
    }
}

void VemoOutputPanel::OnLutToggle(wxCommandEvent& event) {
    std::printf("---- button pushed\n");
    int row = -1, position = -1;
    // Toggle works out which button was pushed and fills in row and position. When it returns
    // false, no command goes out.
    if (lutToggles_ && lutToggles_->Toggle(event, row, position)) SendLutChoice(row, position);
}

// The path is filled in whatever the answer was, so the caller has to judge the answer before
// using the path.
int VemoOutputPanel::ChooseFile(wxFileDialog& chooser, wxString& path) {
    const int answer = chooser.ShowModal();
    path = chooser.GetPath();
    return answer;
}

void VemoOutputPanel::OnLutSetButton(wxCommandEvent& event) {
    std::printf("btn clicked[%d] \n", event.GetId());
    for (int r = 0; r < kLutRows; ++r)
        for (int s = 0; s < kLutSlots; ++s) {
            const wxButton* set = lutSetButtons_[static_cast<size_t>(r)][static_cast<size_t>(s)];
            if (set == nullptr || set->GetId() != event.GetId()) continue;
            std::printf("found: %d %d\n", r, s);
            // Registering sends nothing: the operator then selects the slot.
            wxString path;
            // The lambda goes through the virtual ChooseFile, so a derived class can answer in
            // place of the real dialog.
            ChooseLutFile(this, lutFiles, r, s, false,
                          [this](wxFileDialog& chooser, wxString& chosen) { return ChooseFile(chooser, chosen); }, path);
            return;
        }
}

void VemoOutputPanel::OnLutFileButton(wxCommandEvent&) {
    LUTFileDialog dialog(lutFiles, this, wxID_ANY, "Choose File");
    dialog.ShowModal();
    // The toggles are refreshed whatever the dialog returned, since it works on the same lutFiles
    // they were built from.
    RefreshLutButtons();
}

void VemoOutputPanel::RefreshLutButtons() {
    if (!lutToggles_) return;
    for (int r = 0; r < kLutRows; ++r)
        for (int s = 0; s < kLutSlots; ++s)
            std::printf("## LUT Button(%d,%d):[%s]\n", r, s + 1, lutFiles.GetFile(r, s).c_str());
    // The argument is true for style 3 alone, the one whose toggles carry the file names.
    lutToggles_->RefreshLutButtons(lutStyle_ == 3);
}

// Brings the LUT controls in line with the decoder. Setting a radio box or radio button from code
// raises no wx event, so these updates do not come back through the click handlers as new
// commands.
void VemoOutputPanel::ApplyLutResults(const EncResultList& results, int first) {
    for (int r = 0; r < kLutRows; ++r) {
        const std::string text = results.TextAt(first + r);
        // A short result list ends the update and the remaining rows keep their state. With first
        // 20 and 22 results, rows 0 and 1 are handled and row 2 returns here.
        if (first + r >= static_cast<int>(results.Count())) return;
        const int index = LutAnswerPosition(lutFiles, r, text);
        std::printf("%s => [%s] => %d\n", LutKindNames()[static_cast<size_t>(r)].c_str(), text.c_str(), index);
        if (index < 0) continue;  // a file not registered here: the row stays
        if (lutStyle_ == 1) {
            wxRadioBox* box = lutBoxes_[static_cast<size_t>(r)];
            // The position comes from the file table while the box has a fixed number of items, so
            // it is checked against the box before use.
            if (box && index < static_cast<int>(box->GetCount())) box->SetSelection(index);
        } else if (lutStyle_ == 2 || lutStyle_ == 3) {
            if (lutToggles_) lutToggles_->Press(r, index);
        } else if (lutStyle_ == 0 && index <= kLutSlots) {
            if (wxRadioButton* radio = lutRadios_[static_cast<size_t>(r)][static_cast<size_t>(index)])
                radio->SetValue(true);
        }
    }
}
