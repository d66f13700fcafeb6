// The log page's two costs, each beside a well-known peer in the same run:
// one delivery of 1000 pieces of 299 characters shown by the page (clear,
// append, scroll to the end) beside a std::string copy of the same text,
// and the log watch's read of a 50 MB log file beside a plain fread of the
// whole file. Goals: at most 50 ms per delivery on the GUI thread; the
// watch's read at most 2x the plain read. The page needs a display: run it
// under tests/support/with_xvfb.
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control-program/pages/vemo_log_panel.h"
#include "control-program/shell/log_tail.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"

namespace {

std::string Delivery() {
    std::string text;
    for (int i = 0; i < kLogRingSlots; ++i) {
        std::string piece(kLogSlotBytes - 2, static_cast<char>('a' + i % 26));
        text += piece + "\n";
    }
    return text;
}

const std::string& LogPath() {
    static const std::string path = [] {
        std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qv_log_bench.log";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        const std::string line = "2026-12-25 02:00:00.000 [INFO] [NETW] a log line of ordinary length, number ";
        size_t written = 0;
        for (int i = 0; written < (50u << 20); ++i) {
            const std::string l = line + std::to_string(i) + "\n";
            std::fwrite(l.data(), 1, l.size(), f);
            written += l.size();
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

VemoLogPanel* Page() {
    static VemoLogPanel* page = [] {
        Startup().encoderLogUseGets = true;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "log bench", wxDefaultPosition, wxSize(900, 760));
        auto* p = new VemoLogPanel(frame, wxID_ANY);
        p->CreatePage();
        p->StopWatchTimers();
        frame->Show();
        return p;
    }();
    return page;
}

void BM_LogPageDelivery(benchmark::State& state) {
    const std::string text = Delivery();
    VemoLogPanel* page = Page();
    for (auto _ : state) {
        page->ShowLogText(text.c_str(), text.size());
        benchmark::DoNotOptimize(page->Text()->GetLastPosition());
    }
}
BENCHMARK(BM_LogPageDelivery)->Unit(benchmark::kMillisecond);

void BM_StringCopyOfADelivery(benchmark::State& state) {
    const std::string text = Delivery();
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_StringCopyOfADelivery)->Unit(benchmark::kMillisecond);

void BM_LogWatchRead(benchmark::State& state) {
    const std::string& path = LogPath();
    for (auto _ : state) {
        auto tail = ReadLogFileTail(path);
        benchmark::DoNotOptimize(tail->data());
    }
}
BENCHMARK(BM_LogWatchRead)->Unit(benchmark::kMillisecond);

void BM_PlainReadOfTheLog(benchmark::State& state) {
    const std::string& path = LogPath();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        size_t total = 0;
        while (size_t n = std::fread(buffer.data(), 1, buffer.size(), f)) total += n;
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_PlainReadOfTheLog)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);  // takes its own options out first
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display: run under tests/support/with_xvfb\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(LogPath().c_str());
    Page()->StopWatches();
    BaseWatch::WaitAllEnded(5000);
    wxEntryCleanup();
    return 0;
}
