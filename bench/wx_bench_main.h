#pragma once
// The main of the benchmarks that need the toolkit's windows: Google
// Benchmark's flags, the toolkit on the display (tests/support/with_xvfb),
// the image readers, the runs, then what the benchmark prints after them.
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <functional>

namespace qvbench {

inline int RunWithToolkit(int argc, char** argv, const std::function<void()>& before,
                          const std::function<void()>& after) {
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new wxApp);
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(toolkitArgc, toolkitArgv)) {
        std::fprintf(stderr, "no display: run under tests/support/with_xvfb\n");
        return 1;
    }
    wxInitAllImageHandlers();
    if (before) before();
    benchmark::RunSpecifiedBenchmarks();
    if (after) after();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}

}  // namespace qvbench
