// The control program's GUI thread while its main window polls: the longest
// gap between two ticks of a 10 ms wxTimer while the info page runs all its
// watches and the encoder checker is on, against three encoder peers: one
// that answers at once, one that answers after 2 s and one that never
// answers. The well-known peer in the same run is the toolkit's event loop
// with the same timer and no window. Goal: at most 50 ms in all three.
//
// Needs a display: run it under tests/support/with_xvfb. Each case runs
// 30 s; --gap_seconds=N makes a quick run:
//   tests/support/with_xvfb build-bench/bench/tollmere_gui_gap_bench --gap_seconds=5
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench/wx_bench_main.h"
#include "control-program/model/names.h"
#include "control-program/shell/apply_task.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/encoder_checker.h"
#include "control-program/shell/main_frame.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"
#include "tests/support/fake_control_port.h"

namespace {

using Clock = std::chrono::steady_clock;

double gapSeconds = 30;
std::map<std::string, double> longestMs;

std::string Jpeg() {
    wxImage image(512, 288);
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 512; ++x) image.SetRGB(x, y, static_cast<unsigned char>(x / 2), static_cast<unsigned char>(y), 90);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_JPEG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// What a streaming encoder answers.
FakeReply EncoderAnswer(const std::string& request) {
    static const std::string jpeg = Jpeg();
    if (request == "getjpg") return FakeReply::Answer(jpeg);
    if (request == "get::audiolevels") return FakeReply::Answer("result=2:200:180");
    if (request == "get::INFO::VERSION") return FakeReply::Answer("result=3.205");
    if (request == "get::INFO::QUALITY") return FakeReply::Answer("result=30-28-1");
    return FakeReply::Answer("result=1");
}

// Runs the event loop for the case's length with a 10 ms timer and returns
// the longest time between two of its ticks.
double LongestGap(const std::function<FakeReply(const std::string&)>* script) {
    std::unique_ptr<FakeControlPort> peer;
    MainFrame* frame = nullptr;
    programStopping = false;
    if (script) {
        peer = std::make_unique<FakeControlPort>(*script);
        SetEncoderPort(peer->Port());
        ResetStartupSettings();
        StartupSettings& s = Startup();
        s.appIconIsEncStatus = true;
        s.pollingAppsPhpPort = true;
        s.showKoplStatList = true;  // every watch of the info page
        frame = new MainFrame("Tollmere", s, 1);
    }
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    double longest = 0;
    Clock::time_point last;
    bool started = false;
    wxTimer tick, end;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const Clock::time_point now = Clock::now();
        if (started) longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        started = true;
        last = now;
    });
    end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    tick.Start(10);
    end.StartOnce(static_cast<int>(gapSeconds * 1000));
    loop.Run();
    tick.Stop();
    if (frame) {
        frame->Close(true);
        while (loop.Pending()) loop.Dispatch();
        wxTheApp->ProcessIdle();
        BaseWatch::WaitAllEnded(15000);
        PageTaskQueue::WaitAllEnded(15000);
        EncoderChecker::WaitAllEnded(15000);
    }
    programStopping = false;
    return longest;
}

void Run(benchmark::State& state, const char* name, const std::function<FakeReply(const std::string&)>* script) {
    double longest = 0;
    for (auto _ : state) longest = LongestGap(script);
    longestMs[name] = longest;
    state.counters["longest_gap_ms"] = longest;
}

const std::function<FakeReply(const std::string&)> kPrompt = EncoderAnswer;
const std::function<FakeReply(const std::string&)> kAfterTwoSeconds = [](const std::string& request) {
    FakeReply r = EncoderAnswer(request);
    r.pauseMs = {2000};
    return r;
};
const std::function<FakeReply(const std::string&)> kNeverAnswers = [](const std::string&) {
    return FakeReply::Silence();
};

void BM_BareLoop(benchmark::State& state) { Run(state, "bare event loop", nullptr); }
void BM_PromptEncoder(benchmark::State& state) { Run(state, "window, prompt encoder", &kPrompt); }
void BM_EncoderAfterTwoSeconds(benchmark::State& state) { Run(state, "window, answer after 2 s", &kAfterTwoSeconds); }
void BM_EncoderNeverAnswers(benchmark::State& state) { Run(state, "window, never answers", &kNeverAnswers); }
BENCHMARK(BM_BareLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PromptEncoder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncoderAfterTwoSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncoderNeverAnswers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gap_seconds=", 14) == 0) {
            gapSeconds = std::max(1.0, std::atof(argv[i] + 14));
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    return qvbench::RunWithToolkit(
        argc, argv,
        [] {
            SocketsStart();
            SetEncoderAddress("127.0.0.1");
        },
        [] {
            std::printf("longest GUI-thread gap of a 10 ms timer over %.0f s (goal <= 50 ms with the window):\n",
                        gapSeconds);
            for (const auto& [name, ms] : longestMs) std::printf("  %-28s %8.1f ms\n", name.c_str(), ms);
            SocketsStop();
        });
}
