/*
 * Checks which places the NDI loader searches for its runtime and how it remembers the outcome.
 * Each test sets up the environment variable, the loopback path or the library name, calls
 * NdiLibLoad and compares the result with the log. The loader keeps its state for the process, so
 * a failed search or an unload also decides later calls.
 */
#include "encoder/capture/ndi_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/log_capture.h"
#include "tests/support/ndi_rig.h"

namespace {

// Clears the variable on both sides of a test, so neither a runtime installed on the machine nor
// the folder set by another test is found.
struct LoaderRig {
    NdiRig ndi;
    LoaderRig() { unsetenv("NDI_RUNTIME_DIR_V5"); }
    ~LoaderRig() { unsetenv("NDI_RUNTIME_DIR_V5"); }
};

}  // namespace

TEST(NdiLibrary, WithoutAnyRuntimeSearchesThreePlacesOnceAndFails) {
    LoaderRig rig;
    NdiLibSetLoopbackPathForTest(nullptr);
    LogCapture log;
    EXPECT_FALSE(NdiLibLoad());
    EXPECT_TRUE(log.Contains("Search app NDI lib path:"));
    EXPECT_TRUE(log.Contains("/libndi.so.5"));
    EXPECT_TRUE(log.Contains("Search std PATH NDI lib DLL"));
    EXPECT_TRUE(log.Contains("Search redistributable NDI lib:%NDI_RUNTIME_DIR_V5%/libndi.so.5"));
    // The variable is unset: the reference stays as written.
    EXPECT_TRUE(log.Contains("Result redistributable path:%NDI_RUNTIME_DIR_V5%/libndi.so.5"));
    EXPECT_FALSE(log.Contains("Search loopback NDI lib"));
    EXPECT_TRUE(log.Contains("NDI library not found"));
    // The second call must fail without searching again, so it adds no line.
    const size_t lines = log.Lines().size();
    EXPECT_FALSE(NdiLibLoad());
    EXPECT_EQ(log.Lines().size(), lines);
    EXPECT_FALSE(NdiLib().loaded);
}

TEST(NdiLibrary, FindsTheRuntimeUnderTheRedistributableFolder) {
    LoaderRig rig;
    NdiLibSetLoopbackPathForTest(nullptr);
    TempDir runtime;
    // Gives the loopback runtime the file name the loader looks for. With the loopback path set to
    // null, it can be found only through the variable.
    ASSERT_EQ(symlink(QV_NDI_LOOPBACK_PATH, runtime.File("libndi.so.5").c_str()), 0);
    setenv("NDI_RUNTIME_DIR_V5", runtime.Path().c_str(), 1);
    LogCapture log;
    EXPECT_TRUE(NdiLibLoad());
    EXPECT_TRUE(log.Contains("Result redistributable path:" + runtime.File("libndi.so.5")));
    EXPECT_TRUE(log.Contains("NDI lib found"));
    EXPECT_NE(NdiFn().send_create, nullptr);
}

TEST(NdiLibrary, FallsBackToTheLoopbackRuntime) {
    LoaderRig rig;
    LogCapture log;
    EXPECT_TRUE(NdiLibLoad());
    EXPECT_TRUE(log.Contains(std::string("Search loopback NDI lib:") + QV_NDI_LOOPBACK_PATH));
    EXPECT_TRUE(log.Contains("NDI lib found"));
    EXPECT_TRUE(NdiLib().loaded);
    NdiLibUnload();
    EXPECT_TRUE(log.Contains("Destroy and Unlink NDI lib"));
    // Unloaded for the rest of the process.
    EXPECT_FALSE(NdiLibLoad());
}

TEST(NdiLibrary, ALibraryWithoutTheEntryPointsIsIncompatible) {
    LoaderRig rig;
    // The C math library can be loaded but has no NDI functions. Finding it ends the search: the
    // load fails instead of going on to the loopback runtime.
    NdiLibSetRuntimeNameForTest("libm.so.6");
    LogCapture log;
    EXPECT_FALSE(NdiLibLoad());
    EXPECT_TRUE(log.Contains("NDI lib found"));
    EXPECT_TRUE(log.Contains("NDI library is incompatible!"));
    EXPECT_FALSE(log.Contains("Search loopback NDI lib"));
}
