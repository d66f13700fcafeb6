#include "control-program/shell/main_app.h"

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstdlib>

#include "control-program/shell/desktop_look.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/stand_in_frame.h"
#include "control-program/shell/startup_steps.h"
#include "platform/signals.h"

void ShowNoticeBox() {
    wxMessageBox("Tollmere 0.2.63\nCorvastel operator's control program", "Notice", wxOK | wxICON_INFORMATION);
}

void MainApp::OnInitCmdLine(wxCmdLineParser& parser) {
    FillOptionTable(parser);
    RunEarlySteps(Startup(), std::string(argv[0].utf8_str().data()), ToolkitLook());
}

bool MainApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    const OptionsOutcome outcome = ApplyParsedOptions(parser, Startup(), ShowNoticeBox);
    if (outcome == OptionsOutcome::kExitZero) {
        std::fflush(stdout);
        std::exit(0);
    }
    return outcome == OptionsOutcome::kGoOn;
}

bool MainApp::OnInit() {
    // The toolkit's handling: option table, parse, OnCmdLineParsed. A
    // refused or help command line ends here, without a window or OnExit.
    if (!wxApp::OnInit()) {
        std::fflush(stdout);
        return false;
    }
    StartupSettings& s = Startup();
    SetAppName(wxString::FromUTF8(s.appName));
    SetVendorName("Corvastel");
    wxInitAllImageHandlers();
    wxLog::SetLogLevel(wxLOG_Error);
    WatchStopRequests();
    ContinueStartup(s);
    std::fflush(stdout);
    auto* frame = new StandInFrame(s);
    SetTopWindow(frame);
    frame->Show();
    exitRuns_ = true;
    return true;
}

void MainApp::WatchStopRequests() {
    // A termination request closes the window on the GUI thread, the same
    // path as the window's close box, so the exit steps run. The toolkit's
    // own signal handler is only run from an idle pass, which an idle GTK
    // loop never makes: the request is recorded by the platform and looked
    // at from the loop by a timer.
    plat::InstallStopSignals();
    stopTimer_.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        if (plat::StopSignalReceived() == 0) return;
        if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close(true);
    });
    stopTimer_.Start(100);
}

int MainApp::OnExit() {
    if (exitRuns_) RunExitSteps(Startup(), AppMode());
    std::fflush(stdout);
    return wxApp::OnExit();
}
