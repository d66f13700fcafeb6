#pragma once
// The control program's application object: the toolkit calls it to build
// the option table, parse the command line and come up to the main window.
#include <wx/app.h>
#include <wx/timer.h>

class MainApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

private:
    bool exitRuns_ = false;
    void WatchStopRequests();
    wxTimer stopTimer_;  // OnExit's steps run only after a window was shown
};

// Joins the program's own threads (watches, page tasks, checker probes)
// within milliseconds in all; false (and a line) when some still run.
bool JoinProgramThreads(int milliseconds);
// OnExit's bound: a watch in the control port's longest call (2.4 s
// connect, then its answer wait) ends within it.
inline constexpr int kExitJoinMs = 8000;

// The "test" switch's box: the program's identification and one OK button.
void ShowNoticeBox();
