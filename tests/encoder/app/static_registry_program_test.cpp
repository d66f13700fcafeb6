// The objects that register before main are all there, in their order, in
// whatever build type the programs were built: each case runs a built
// program and reads its log.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

struct ProgramCase {
    const char* name;
    const char* path;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class StaticRegistry : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(StaticRegistry, StartsEverySystemModuleInOrder) {
    TempDir dir;
    qvtest::ProgramRun r = qvtest::RunProgram(GetParam().path, dir, {"-ttl", "1", "-logfile", "x.txt"});
    EXPECT_EQ(r.status, 0);
    qvtest::ExpectInOrder(r.log, {"Exec ModuleCreate(pSect, pLine) for CpuControl",
                                  "Exec ModuleCreate(pSect, pLine) for SmpUtils",
                                  "Exec ModuleCreate(pSect, pLine) for SystemTimer",
                                  "Exec ModuleStart() for CpuControl", "Exec ModuleStart() for SmpUtils",
                                  "Exec ModuleStart() for SystemTimer", "MAIN: Starting Encoder"});
}

// "-test" switches the task pool and the 1 ms timer off; each says so, which
// only a registered module can.
TEST_P(StaticRegistry, TestOptionDisablesPoolAndTimer) {
    TempDir dir;
    qvtest::ProgramRun r = qvtest::RunProgram(GetParam().path, dir, {"-ttl", "1", "-logfile", "x.txt", "-test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.log.find("SMP service disabled"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("SysTimer service disabled"), std::string::npos) << r.log;
}

// The pull-stream module is registered among the application modules and
// reads the "pull" option: port 80 is refused and the module stays off.
TEST(StaticRegistryPull, PullOptionReachesTheModule) {
    TempDir dir;
    qvtest::ProgramRun r = qvtest::RunProgram(QV_BRANNOCK_PATH, dir, {"-ttl", "1", "-logfile", "x.txt", "-pull", "80"});
    EXPECT_EQ(r.status, 0);
    qvtest::ExpectInOrder(r.log, {"Exec ModuleCreate(pSect, pLine) for PhpLcd",
                                  "Exec ModuleCreate(pSect, pLine) for PullStream",
                                  "PSTR: Incorrect Port number for PullStream: 80",
                                  "Exec ModuleCreate(pSect, pLine) for VideoMonitor"});
    EXPECT_EQ(r.log.find("Starting PullStream..."), std::string::npos) << r.log;
}

INSTANTIATE_TEST_SUITE_P(Programs, StaticRegistry,
                         ::testing::Values(ProgramCase{"Brannock", QV_BRANNOCK_PATH},
                                           ProgramCase{"Caddlow", QV_CADDLOW_PATH}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
