/*
 * Fills a DesktopLook with two callbacks that ask wxWidgets for the font and the colour when they
 * are called, so each call sees the settings of that moment.
 */
#include "control-program/shell/desktop_look.h"

#include <wx/font.h>
#include <wx/settings.h>

DesktopLook ToolkitLook() {
    DesktopLook look;
    look.fontLines = [] {
        const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        // The std::string copies the characters before the temporary UTF-8 buffer dies at the end
        // of the statement.
        auto text = [](const wxString& s) { return std::string(s.utf8_str().data()); };
        return std::vector<std::pair<std::string, std::string>>{
            {"default font   : ", text(font.GetFaceName())},
            {"font nativeinfo: ", text(font.GetNativeFontInfoDesc())},
            {"font nativeuser: ", text(font.GetNativeFontInfoUserDesc())},
            {"font point size: ", std::to_string(font.GetPointSize())},
            {"font weight    : ", std::to_string(font.GetNumericWeight())},
            {"font style     : ", std::to_string(static_cast<int>(font.GetStyle()))},
        };
    };
    look.textColour = [](int& r, int& g, int& b) {
        const wxColour c = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
        r = c.Red(), g = c.Green(), b = c.Blue();
    };
    return look;
}
