/*
 * Shows the registered LUT paths in a grid and lets the operator replace them one at a time. All
 * "Config" buttons share OnConfigButton, which finds the row and slot from the event's id and
 * passes them to ChooseLutFile. That function picks the start folder, runs the chooser through a
 * callback and records the result in the registry; the dialog then updates the path it shows.
 * Because the chooser is a callback, the same steps also serve callers without this dialog.
 */
#include "control-program/shell/lut_file_dialog.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "control-program/shell/prints.h"

// The registry is held by reference and must outlive the dialog. Rows() and Slots() are read once
// here, so a later SetSize does not change an open dialog.
LUTFileDialog::LUTFileDialog(LUT_man& registry, wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& position, const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style), registry_(registry) {
    Level2Printf("LUT File Dialog\n");
    auto* column = new wxBoxSizer(wxVERTICAL);
    for (int r = 0; r < registry_.Rows(); ++r) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, kLutCaptions[r]);
        auto* grid = new wxGridBagSizer(2, 9);
        for (int s = 0; s < registry_.Slots(); ++s) {
            // The controls are children of the static box, and the toolkit deletes them with it;
            // the arrays only point at them.
            paths_[r][s] = new wxTextCtrl(box->GetStaticBox(), wxID_ANY, wxString::FromUTF8(registry_.GetFile(r, s)),
                                          wxDefaultPosition, wxSize(500, -1), wxTE_READONLY);
            // Each button needs an id of its own, since the handler tells the buttons apart by id
            // alone.
            buttons_[r][s] = new wxButton(box->GetStaticBox(), wxWindow::NewControlId(), "Config");
            buttons_[r][s]->Bind(wxEVT_BUTTON, &LUTFileDialog::OnConfigButton, this);
            grid->Add(paths_[r][s], wxGBPosition(s, 0));
            grid->Add(buttons_[r][s], wxGBPosition(s, 1));
        }
        box->Add(grid);
        column->Add(box, 0, wxEXPAND);
    }
    column->AddSpacer(8);
    column->Add(new wxButton(this, wxID_OK, _("Done")), 0, wxALIGN_CENTER_HORIZONTAL);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 1, wxEXPAND | wxALL, 8);
    SetSizerAndFit(outer);
    Centre();
    Layout();
}

int LUTFileDialog::ChooseFile(wxFileDialog& chooser, wxString& path) {
    const int answer = chooser.ShowModal();
    // The path is read whatever the answer was, so callers may use it only after OK or Yes.
    path = chooser.GetPath();
    return answer;
}

void LUTFileDialog::OnConfigButton(wxCommandEvent& event) {
    std::printf("OK\n");
    int row = -1, slot = -1;
    // The break leaves only the inner loop; the row < 0 condition ends the outer one. Cells beyond
    // the registry's size hold null and are skipped.
    for (int r = 0; r < kLutRows && row < 0; ++r)
        for (int s = 0; s < kLutSlots; ++s)
            if (buttons_[r][s] && buttons_[r][s]->GetId() == event.GetId()) {
                row = r;
                slot = s;
                break;
            }
    if (row < 0) {
        Level1Printf("eID not found: %d\n", event.GetId());
        return;
    }
    std::printf("found: %d %d\n", row, slot);
    std::printf("xy: %d %d\n", row, slot);
    wxString path;
    const auto choose = [this](wxFileDialog& chooser, wxString& chosen) { return ChooseFile(chooser, chosen); };
    if (ChooseLutFile(this, registry_, row, slot, true, choose, path)) paths_[row][slot]->SetValue(path);
}

bool ChooseLutFile(wxWindow* parent, LUT_man& registry, int row, int slot, bool withFileFolder,
                   const LutFileChooser& choose, wxString& path) {
    // A path that was registered earlier may have gone since, so each start folder is checked on
    // disk before it is used.
    const wxFileName current(wxString::FromUTF8(registry.GetFile(row, slot)));
    wxFileDialog chooser(parent, "Choose the config file", "", "", "*.*", wxFD_OPEN);
    const std::string remembered = registry.ConfigDir();
    Level1Printf("PrevConf: %s\n", remembered.c_str());
    if (current.IsOk() && !current.GetFullPath().empty() && current.FileExists()) {
        chooser.SetDirectory(current.GetPath());
        chooser.SetFilename(current.GetFullName());
        std::printf("prev: [%s]\n", current.GetFullPath().utf8_str().data());
    } else if (withFileFolder && !current.GetFullPath().empty() && wxFileName::DirExists(current.GetPath())) {
        chooser.SetDirectory(current.GetPath());
        std::printf("prev dir:[%s]\n", current.GetPath().utf8_str().data());
    } else if (!remembered.empty() && wxFileName::DirExists(wxString::FromUTF8(remembered))) {
        chooser.SetDirectory(wxString::FromUTF8(remembered));
        std::printf("from conf: [%s]\n", remembered.c_str());
    } else {
        std::printf("no dir\n");
    }
    const int answer = choose(chooser, path);
    // Returning here leaves both the registered path and the remembered folder as they were.
    if (answer != wxID_OK && answer != wxID_YES) {
        Level1Printf("canceled\n");
        return false;
    }
    Level1Printf("file choosen:[%s]\n", path.utf8_str().data());
    registry.SetFile(row, slot, std::string(path.utf8_str()));
    const wxFileName chosen(path);
    // The folder is stored apart from the path, so the next chooser can start there even for a
    // slot that has no file yet.
    registry.SetConfigDir(std::string(chosen.GetPathWithSep(wxPATH_NATIVE).utf8_str()));
    return true;
}
