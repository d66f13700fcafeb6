#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "platform/process.h"
#include "tests/support/link_namespace.h"

namespace qvtest {

ProgramRun RunProgram(const std::string& program, TempDir& dir, std::vector<std::string> args) {
    UseOwnLinkNamespace();
    args.insert(args.begin(), program);
    char old[4096];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.Path().c_str()), 0);
    auto t0 = std::chrono::steady_clock::now();
    plat::ProcessResult r = plat::RunProcess(args, 60000);
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(chdir(old), 0);
    return ProgramRun{r.exitStatus, std::chrono::duration<double>(t1 - t0).count(), dir.Read("x.txt"),
                      dir.Read("settings.xml")};
}

void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& t : texts) {
        size_t p = log.find(t, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << t;
        at = p + t.size();
    }
}

}  // namespace qvtest
