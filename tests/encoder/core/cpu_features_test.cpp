/*
 * Checks the reported processor features, the switch that hides AVX2 and the exit taken when AVX
 * is absent. Where the result must not depend on the machine, a test injects its own feature set.
 * Injected features and the switch outlast a test, so the fixture resets them after each one.
 */
#include "encoder/core/cpu_features.h"

#include <gtest/gtest.h>

#include "encoder/core/sysutil.h"
#include "tests/support/log_capture.h"

namespace {

class CpuFeaturesTest : public ::testing::Test {
protected:
    void TearDown() override { CpuFeaturesResetForTest(); }
};

TEST_F(CpuFeaturesTest, RealProcessorReportsTheBaseline) {
    CpuFeatures f;
    GetCpuFeatures(&f);
    EXPECT_EQ(f.x64, 1);
    EXPECT_EQ(f.sse2, 1);  // every x86-64 processor has it
    EXPECT_NE(CheckAvxSupport(), 0);  // the build machine has AVX
}

TEST_F(CpuFeaturesTest, DisablingAvx2ClearsItForEveryLaterReader) {
    CpuFeatures injected{};
    injected.avx = injected.avx2 = injected.x64 = injected.amd = 1;
    CpuFeaturesInjectForTest(injected);
    LogCapture log;
    CpuFeaturesSetDisableAvx2(true);
    EXPECT_TRUE(log.Contains("CPUC: Disable AVX2"));
    CpuFeatures f;
    GetCpuFeatures(&f);
    EXPECT_EQ(f.avx2, 0);
    EXPECT_EQ(f.avx, 1);
    EXPECT_EQ(f.amd, 1);

    // A fresh CPUID read honours the setting too, and the feature line shows
    // AVX2 with a blank.
    log.Clear();
    ReadCpuFeatures(&f, 1);
    EXPECT_EQ(f.avx2, 0);
    EXPECT_TRUE(log.Contains("AVX2[ ]"));
}

// The hook is a plain function pointer and carries no context, so the code is kept in a global; -1
// means the hook has not run.
int exitCode = -1;
void RecordExit(int code) { exitCode = code; }

TEST_F(CpuFeaturesTest, NoAvxEndsTheProcessWithCode128) {
    CpuFeatures f{};
    f.sse = f.sse2 = f.x64 = 1;
    CpuFeaturesInjectForTest(f);
    SetSystemExitHook(&RecordExit);
    LogCapture log;
    // With the hook in place this call returns, so the log can be checked afterwards.
    CheckAvxSupport();
    SetSystemExitHook(nullptr);
    EXPECT_EQ(exitCode, 128);
    EXPECT_TRUE(log.Contains("CPUC: AVX build"));
    EXPECT_TRUE(log.Contains("The application was build for use AVX extention instead of SSE but the CPU not supports AVX."));
    EXPECT_TRUE(log.Contains("Please use SSE build instead"));
    EXPECT_TRUE(log.Contains("SystemEmergencyExit called, reason \"No AVX extention\""));
}

}  // namespace
