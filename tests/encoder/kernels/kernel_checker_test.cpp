// The kernel checker over every installed variant of the pixel tables.
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

#include <gtest/gtest.h>

namespace {

class PixelTables : public kcheck::CheckedTables {
public:
    std::vector<KernelTableRef> Build(const KernelCpu& cpu) override {
        BuildPixelKernelTable(tables_, cpu);
        const auto refs = tables_.Refs();
        return {refs.begin(), refs.end()};
    }

private:
    // Held as a member because Build returns references taken from this table, which are still
    // needed after the call ends.
    PixelKernelTable tables_;
};

TEST(KernelChecker, EveryInstalledVariantMatchesItsPortableTwin) {
    const kcheck::CheckerRun run = kcheck::RunKernelChecker([] { return std::make_unique<PixelTables>(); });
    // A run that visited no slot would find no mismatch either, so the count must be above zero.
    EXPECT_GT(run.slotRuns, 0);
}

}  // namespace
