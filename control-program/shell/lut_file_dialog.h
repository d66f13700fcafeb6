#pragma once
// The dialog in which the operator registers LUT files: per stage and slot
// a read-only path and a "Config" button that opens a file chooser.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include <array>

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
