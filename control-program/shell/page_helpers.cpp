/*
 * Derives a dark-mode level from the desktop's text colour and puts texts on the clipboard.
 */
#include "control-program/shell/page_helpers.h"

#include <wx/clipbrd.h>
#include <wx/settings.h>

#include <algorithm>

int DarkModeLevelOf(unsigned char red, unsigned char green, unsigned char blue) {
    const int m = std::max({red, green, blue});
    return m > 127 ? m - 127 : 0;
}

int DarkModeLevel() {
    static const int level = [] {
        const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
        return DarkModeLevelOf(text.Red(), text.Green(), text.Blue());
    }();
    return level;
}

int CopyTextToClipboard(const std::string& text) {
    if (!wxTheClipboard->Open()) return -1;
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Close();
    return 0;
}
