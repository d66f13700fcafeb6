// The control program's GUI thread while the decoder output page talks to a
// decoder that stalls 2 s before every answer: the longest gap between the
// ticks of a 10 ms timer while "restart" runs and while four keys are typed
// into "Master Min", beside the same timer on an idle event loop in the same
// run. Goal: the longest gap at most 50 ms. Needs an X display (run it under
// tests/support/with_xvfb).
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "control-program/pages/vemo_output_panel.h"
#include "control-program/shell/apply_task.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/watches.h"
#include "tests/support/fake_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTickMs = 10;
constexpr int kWatchMs = 3000;
constexpr int kStallMs = 2000;

bool Toolkit() {
    static const bool ready = [] {
        static int argc = 1;
        static char name[] = "tollmere_output_latency_bench";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp);
        return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    }();
    return ready;
}

// Runs the event loop for kWatchMs with a 10 ms timer; the longest gap
// between two ticks in ms. action runs once the loop turns.
double LongestGap(const std::function<void()>& action) {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxTimer timer;
    Clock::time_point last = Clock::now();
    double longest = 0;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    timer.Start(kTickMs);
    last = Clock::now();
    if (action) action();
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kWatchMs);
    while (Clock::now() < end) {
        loop.DispatchTimeout(kTickMs);
        wxTheApp->ProcessPendingEvents();
    }
    timer.Stop();
    return longest;
}

struct Page {
    Page() {
        SocketsStart();
        SetEncoderAddress("127.0.0.1");
        SetEncoderPort(decoder.Port());
        decoder.StallEveryAnswer(kStallMs);
        frame = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, wxSize(1000, 760));
        page = new VemoOutputPanel(frame, wxID_ANY);
        page->CreatePage();
        frame->Show();
    }
    ~Page() {
        // Tasks and watches stop at their next step; the decoder's stall
        // bounds the wait.
        programStopping = true;
        page->StopWatches();
        BaseWatch::WaitAllEnded(10000);
        PageTaskQueue::WaitAllEnded(10000);
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        programStopping = false;
        SocketsStop();
    }
    FakeDecoder decoder;
    wxFrame* frame = nullptr;
    VemoOutputPanel* page = nullptr;
};

void Report(benchmark::State& state, const char* what, double gap) {
    state.counters["longest_gap_ms"] = gap;
    std::printf("%s: longest gap %.1f ms (goal: 50 ms)\n", what, gap);
}

void BM_IdleLoop(benchmark::State& state) {
    if (!Toolkit()) return state.SkipWithError("no display");
    for (auto _ : state) Report(state, "idle loop", LongestGap(nullptr));
}

void BM_OutputRestartStalledDecoder(benchmark::State& state) {
    if (!Toolkit()) return state.SkipWithError("no display");
    for (auto _ : state) {
        Page p;
        Report(state, "restart", LongestGap([&] {
                   wxCommandEvent click(wxEVT_BUTTON, p.page->RestartButton()->GetId());
                   click.SetEventObject(p.page->RestartButton());
                   p.page->RestartButton()->GetEventHandler()->ProcessEvent(click);
               }));
    }
}

void BM_OutputTypingStalledDecoder(benchmark::State& state) {
    if (!Toolkit()) return state.SkipWithError("no display");
    for (auto _ : state) {
        Page p;
        auto* min = dynamic_cast<wxTextCtrl*>(p.page->Control("Master Min"));
        Report(state, "typing", LongestGap([&] {
                   for (const char* key : {"0", ".", "0", "1"}) min->WriteText(key);
               }));
    }
}

BENCHMARK(BM_IdleLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputRestartStalledDecoder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputTypingStalledDecoder)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
