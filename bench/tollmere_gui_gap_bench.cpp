// The control program's GUI thread while its windows talk to encoders and
// decoders that are slow or silent: the longest gap between two ticks of a
// 10 ms wxTimer over the case's length. The well-known peer in the same run
// is the toolkit's event loop with the same timer and no window. Goal: at
// most 50 ms in every case.
//
// Cases:
// - the main window (the info page runs all its watches, the encoder
//   checker is on) against an encoder that answers at once, one that
//   answers after 2 s and one that never answers;
// - one page in a frame against a peer that waits 2 s before every answer:
//   the transport page's Apply, the point-to-point registration (the HTTP
//   client stub also takes 2 s a run), the source page's "Reload" and its
//   "Range" choice, the monitor page's slider sends, and the decoder output
//   page's "restart" and four keys typed into "Master Min".
//
// Needs a display: run it under tests/support/with_xvfb. Each case runs
// 30 s; --gap_seconds=N makes a quick run:
//   tests/support/with_xvfb build-bench/bench/tollmere_gui_gap_bench --gap_seconds=5
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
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
#include <utility>
#include <vector>

#include "bench/wx_bench_main.h"
#include "control-program/model/field_registry.h"
#include "control-program/model/names.h"
#include "control-program/pages/cdi_mon_panel.h"
#include "control-program/pages/kopl_panel.h"
#include "control-program/pages/metadata_panel.h"
#include "control-program/pages/source_panel.h"
#include "control-program/pages/vemo_output_panel.h"
#include "control-program/shell/app_folders.h"
#include "control-program/shell/apply_task.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/encoder_checker.h"
#include "control-program/shell/main_frame.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"
#include "control-program/shell/xml_conf.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/fake_decoder.h"
#include "tests/support/http_stub.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStallMs = 2000;
constexpr const char* kBareLoop = "bare event loop";

double gapSeconds = 30;
std::vector<std::pair<std::string, double>> longestMs;  // in the order run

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

// What a streaming encoder answers: the info page's readings, a capture
// catalogue for the source page, "result=1" to the rest.
FakeReply EncoderAnswer(const std::string& request) {
    static const std::string jpeg = Jpeg();
    static const std::map<std::string, std::string> answers = {
        {"get::audiolevels", "2:200:180"},
        {"get::INFO::VERSION", "3.205"},
        {"get::INFO::QUALITY", "30-28-1"},
        {"get::isStreaming", "1"},
        {"isrestarting", "0"},
        {"get::CaptureDriverList", "AUTO[Automatic selection]:DLNK[Deck%3ALink]"},
        {"get::CaptureDeviceList::DLNK", "AUTO[Automatic selection]:card0[Card A]"},
        {"get::CaptureInputList::DLNK::card0", "AUTO(-1):SDI 1(0):SDI 2(1)"},
        {"get::CaptureDriver", "DLNK"},
        {"get::CaptureDevice", "card0"},
        {"get::CaptureInputName", "SDI 1(0)"},
        {"get::PullStream", "0"},
    };
    if (request == "getjpg") return FakeReply::Answer(jpeg);
    const auto it = answers.find(request);
    return FakeReply::Answer("result=" + (it == answers.end() ? std::string("1") : it->second));
}

FakeReply AfterTwoSeconds(const std::string& request) {
    FakeReply r = EncoderAnswer(request);
    r.pauseMs = {kStallMs};
    return r;
}

// The window of a case and its peers; the page is null for the main window
// and frame null for the bare loop.
struct Scene {
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<FakeControlPort> encoder;
    std::unique_ptr<FakeDecoder> decoder;
    wxFrame* frame = nullptr;
    BasePanel* page = nullptr;
};

void UseEncoder(Scene& scene, FakeControlPort::Script script) {
    scene.encoder = std::make_unique<FakeControlPort>(std::move(script));
    SetEncoderPort(scene.encoder->Port());
}

// Settings as the program starts with them, the preference file in a
// scratch folder.
void FreshSettings(Scene& scene) {
    scene.dir = std::make_unique<TempDir>();
    ResetStartupSettings();
    SelectAppMode("Varnock", Startup());
    MainPreferences().Load(scene.dir->File("varnock_pref.xml"), true);
}

// page, made in a shown frame, its watches running.
template <class Page>
Page* ShowPage(Scene& scene, wxSize size) {
    scene.frame = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, size);
    scene.frame->CreateStatusBar();
    auto* page = new Page(scene.frame, wxID_ANY);
    scene.page = page;
    page->CreatePage();
    scene.frame->Show();
    page->StartWatches();
    return page;
}

// The window's work ended (tasks and watches stop at their next step; the
// peers' stall bounds the wait) and the window gone.
void End(Scene& scene) {
    programStopping = true;
    if (scene.page) {
        scene.page->StopWatches();
    } else if (scene.frame) {
        scene.frame->Close(true);  // the main window ends its pages' work itself
        scene.frame = nullptr;
    }
    BaseWatch::WaitAllEnded(15000);
    PageTaskQueue::WaitAllEnded(15000);
    EncoderChecker::WaitAllEnded(15000);
    if (scene.frame) scene.frame->Destroy();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    programStopping = false;
}

// Runs the event loop for the case's length with a 10 ms timer, act once
// the loop turns, and returns the longest time between two of its ticks.
double LongestGap(const std::function<void()>& act) {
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
    if (act) wxTheApp->CallAfter(act);
    loop.Run();
    tick.Stop();
    return longest;
}

// One case: set makes the scene and returns what is done in it once the
// loop runs (nothing for a window that only polls).
void Run(benchmark::State& state, const char* name, const std::function<std::function<void()>(Scene&)>& set) {
    double longest = 0;
    for (auto _ : state) {
        programStopping = false;
        Scene scene;
        FreshSettings(scene);
        const std::function<void()> act = set ? set(scene) : nullptr;
        longest = LongestGap(act);
        End(scene);
    }
    longestMs.emplace_back(name, longest);
    state.counters["longest_gap_ms"] = longest;
}

template <class Event>
void Fire(wxWindow* control, Event event) {
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

void Click(wxWindow* button) { Fire(button, wxCommandEvent(wxEVT_BUTTON, button->GetId())); }

void Choose(wxChoice* choice, int position) {
    choice->SetSelection(position);
    wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
    e.SetInt(position);
    Fire(choice, e);
}

// The main window in app mode 1 with the checker and every watch of the
// info page on.
std::function<void()> MainWindow(Scene& scene, FakeControlPort::Script script) {
    UseEncoder(scene, std::move(script));
    StartupSettings& s = Startup();
    s.appIconIsEncStatus = true;
    s.pollingAppsPhpPort = true;
    s.showKoplStatList = true;
    scene.frame = new MainFrame("Tollmere", s, 1);
    return nullptr;
}

void BM_BareLoop(benchmark::State& state) { Run(state, kBareLoop, nullptr); }

void BM_MainWindowPromptEncoder(benchmark::State& state) {
    Run(state, "main window, prompt encoder", [](Scene& s) { return MainWindow(s, EncoderAnswer); });
}
void BM_MainWindowAnswerAfterTwoSeconds(benchmark::State& state) {
    Run(state, "main window, answer after 2 s", [](Scene& s) { return MainWindow(s, AfterTwoSeconds); });
}
void BM_MainWindowNeverAnswers(benchmark::State& state) {
    Run(state, "main window, never answers",
        [](Scene& s) { return MainWindow(s, [](const std::string&) { return FakeReply::Silence(); }); });
}

void BM_TransportApply(benchmark::State& state) {
    Run(state, "transport Apply", [](Scene& s) -> std::function<void()> {
        InitFieldTables();
        UseEncoder(s, AfterTwoSeconds);
        KOPLPanel* page = ShowPage<KOPLPanel>(s, wxSize(900, 760));
        return [page] { Click(page->ApplyButton()); };
    });
}

void BM_Registration(benchmark::State& state) {
    Run(state, "point-to-point registration", [](Scene& s) -> std::function<void()> {
        Startup().enableP2pPane = true;
        Startup().curlCmd = WriteHttpStub(*s.dir, "sleep 2; exit 7", "sleep 2; printf 'OK\\n$ABCD\\n'");
        Startup().p2pBrokerHost = "broker.example.invalid";
        UseEncoder(s, AfterTwoSeconds);
        MetadataPanel* page = ShowPage<MetadataPanel>(s, wxSize(700, 560));
        return [page] { Click(page->NewButton()); };
    });
}

SourcePanel* ShowSourcePage(Scene& s) {
    Startup().enable3dLutConfig = true;
    Startup().enableRestartWhenStreamUi = true;
    InitFieldTables();
    UseEncoder(s, AfterTwoSeconds);
    return ShowPage<SourcePanel>(s, wxSize(900, 760));
}

void BM_SourceReload(benchmark::State& state) {
    Run(state, "source page Reload", [](Scene& s) -> std::function<void()> {
        SourcePanel* page = ShowSourcePage(s);
        return [page] { Click(page->ReloadButton()); };
    });
}

void BM_SourceRangeChoice(benchmark::State& state) {
    Run(state, "source page Range choice", [](Scene& s) -> std::function<void()> {
        SourcePanel* page = ShowSourcePage(s);
        wxChoice* range = nullptr;
        for (const FieldBinding& b : page->LutBindings())
            if (b.label == "Range") range = dynamic_cast<wxChoice*>(b.control);
        if (range == nullptr) return nullptr;
        return [range] { Choose(range, 2); };
    });
}

void BM_MonitorSlider(benchmark::State& state) {
    Run(state, "monitor page slider sends", [](Scene& s) -> std::function<void()> {
        UseEncoder(s, AfterTwoSeconds);
        CDIMonPanel* page = ShowPage<CDIMonPanel>(s, wxSize(700, 640));
        return [page] {
            wxSlider* slider = page->LevelSlider();
            for (int value : {20, 40, 60, 80}) {
                slider->SetValue(value);
                Fire(slider, wxScrollEvent(wxEVT_SCROLL_THUMBRELEASE, slider->GetId(), value));
            }
        };
    });
}

VemoOutputPanel* ShowOutputPage(Scene& s) {
    s.decoder = std::make_unique<FakeDecoder>();
    s.decoder->StallEveryAnswer(kStallMs);
    SetEncoderPort(s.decoder->Port());
    return ShowPage<VemoOutputPanel>(s, wxSize(1000, 760));
}

void BM_OutputRestart(benchmark::State& state) {
    Run(state, "decoder output restart", [](Scene& s) -> std::function<void()> {
        VemoOutputPanel* page = ShowOutputPage(s);
        return [page] { Click(page->RestartButton()); };
    });
}

void BM_OutputTyping(benchmark::State& state) {
    Run(state, "decoder output typing", [](Scene& s) -> std::function<void()> {
        auto* min = dynamic_cast<wxTextCtrl*>(ShowOutputPage(s)->Control("Master Min"));
        if (min == nullptr) return nullptr;
        return [min] {
            for (const char* key : {"0", ".", "0", "1"}) min->WriteText(key);
        };
    });
}

BENCHMARK(BM_BareLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowPromptEncoder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowAnswerAfterTwoSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowNeverAnswers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransportApply)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Registration)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceReload)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceRangeChoice)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonitorSlider)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputRestart)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputTyping)->Iterations(1)->Unit(benchmark::kMillisecond);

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
            std::printf("longest GUI-thread gap of a 10 ms timer over %.0f s (goal <= 50 ms with a window):\n",
                        gapSeconds);
            double bare = 0;
            for (const auto& [name, ms] : longestMs)
                if (name == kBareLoop) bare = ms;
            for (const auto& [name, ms] : longestMs) {
                std::printf("  %-32s %8.1f ms", name.c_str(), ms);
                if (bare > 0 && name != kBareLoop) std::printf("  (%.2fx the bare loop)", ms / bare);
                std::printf("\n");
            }
            SocketsStop();
        });
}
