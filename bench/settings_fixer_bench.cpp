// MB/s cleaning a 50 MB settings file (one attribute per line) through
// updateSettings, and sed -E with the same expression on the same file.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/settings-fixer/cmd.h"

namespace {

// Both benchmarks share one generated file, built on first use and left unmodified. updateSettings
// gets a fresh copy in each iteration, while sed reads the original and writes to a separate
// output, so both start from identical bytes.
constexpr size_t kFileBytes = 50u << 20;

struct Workspace {
    std::string folder, original, source, sedOut;
    Workspace() {
        // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable
        // string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
        folder = mkdtemp(tmpl.data());
        original = folder + "/original.xml";
        source = folder + "/settings.xml";
        sedOut = folder + "/sed.out";
        std::ofstream f(original, std::ios::binary);
        size_t written = 0;
        // Stops after the line that reaches 52,428,800 bytes, so the file can overshoot by less
        // than one line; the rates therefore use its real size.
        for (size_t i = 0; written < kFileBytes; ++i) {
            const std::string line = "  <input id=\"" + std::to_string(i) +
                                     "\" video_3d=\"1\" width=\"1920\" height=\"1080\" rate=\"50\"/>\n";
            f << line;
            written += line.size();
        }
    }
    ~Workspace() {
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// Call this before the timed loop: the first call writes the whole file.
Workspace& Files() {
    static Workspace w;
    return w;
}

void BM_updateSettings(benchmark::State& state) {
    Workspace& w = Files();
    spdlog::logger quiet("bench");
    for (auto _ : state) {
        state.PauseTiming();
        // From the second iteration on the target exists, and copy_file would throw without
        // overwrite_existing.
        std::filesystem::copy_file(w.original, w.source, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        Setting s;
        s.SourcePath = w.source;
        updateSettings(quiet, s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(w.original)));
}
BENCHMARK(BM_updateSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sed(benchmark::State& state) {
    Workspace& w = Files();
    // Turns id="0" video_3d="1" width into id="0" width; an empty value stays, since [^"]+ needs
    // one character.
    const std::string command = "sed -E 's/video_3d *= *\"[^\"]+\" ?//g' '" + w.original + "' > '" + w.sedOut + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sed failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(w.original)));
}
// sed runs in a child process, whose work this process's CPU time would miss, so the rate needs
// wall time.
BENCHMARK(BM_sed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
