#pragma once
// The main window until the pages arrive: the title, the size and the
// stay-on-top style the settings give; closing it stops the program.
#include <wx/frame.h>

#include "control-program/shell/startup_settings.h"

class StandInFrame : public wxFrame {
public:
    explicit StandInFrame(const StartupSettings& settings);

private:
    void OnClose(wxCloseEvent& event);
};
