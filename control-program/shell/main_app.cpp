#include "control-program/shell/main_app.h"

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "control-program/shell/apply_task.h"
#include "control-program/shell/desktop_look.h"
#include "control-program/shell/encoder_checker.h"
#include "control-program/shell/main_frame.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/startup_steps.h"
#include "control-program/shell/watches.h"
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
    auto* frame = new MainFrame(s.appName + s.appTitleSuffix, s, AppMode());
    SetTopWindow(frame);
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

bool JoinProgramThreads(int milliseconds) {
    // The window is gone: watches, page tasks and checker probes post
    // nothing more; each ends after its current step (a control-port call
    // ends within its own bound).
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(ms > 0 ? ms : 0);
    };
    bool ended = BaseWatch::WaitAllEnded(left());
    ended = PageTaskQueue::WaitAllEnded(left()) && ended;
    ended = EncoderChecker::WaitAllEnded(left()) && ended;
    if (!ended)
        std::printf("## threads still running at exit: %d\n",
                    BaseWatch::Live() + PageTaskQueue::Live() + EncoderChecker::Live());
    return ended;
}

int MainApp::OnExit() {
    if (exitRuns_) {
        JoinProgramThreads(kExitJoinMs);
        RunExitSteps(Startup(), AppMode());
    }
    std::fflush(stdout);
    return wxApp::OnExit();
}
