#pragma once
// The dialog in which the operator registers LUT files: per stage and slot
// a read-only path and a "Config" button that opens a file chooser.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include <array>
#include <functional>

#include "control-program/shell/lut_files.h"

class LUTFileDialog : public wxDialog {
public:
    LUTFileDialog(LUT_man& registry, wxWindow* parent, wxWindowID id, const wxString& title,
                  const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = wxDEFAULT_DIALOG_STYLE);
    void OnConfigButton(wxCommandEvent& event);
    wxButton* Button(int row, int slot) const { return buttons_[row][slot]; }
    wxTextCtrl* Path(int row, int slot) const { return paths_[row][slot]; }

protected:
    // Shows the file chooser; OK or Yes with the chosen path. GTK's chooser
    // reports a path only once shown, so tests answer here.
    virtual int ChooseFile(wxFileDialog& chooser, wxString& path);

private:
    LUT_man& registry_;
    std::array<std::array<wxButton*, kLutSlots>, kLutRows> buttons_{};
    std::array<std::array<wxTextCtrl*, kLutSlots>, kLutRows> paths_{};
};

// The chooser's answer: OK or Yes with the chosen path.
using LutFileChooser = std::function<int(wxFileDialog& chooser, wxString& path)>;
// The file step of registering a LUT file for (row, slot): a chooser
// "Choose the config file" that starts at the registered file when it
// exists, else (withFileFolder) in the registered path's folder when that
// exists, else in the remembered folder, else where the system puts it. The
// chosen path is registered and its folder remembered; false ("canceled")
// when none was chosen.
bool ChooseLutFile(wxWindow* parent, LUT_man& registry, int row, int slot, bool withFileFolder,
                   const LutFileChooser& choose, wxString& path);
