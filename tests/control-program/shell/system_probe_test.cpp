/*
 * Checks the memory, processor load and processor name readings against small hand-written files
 * in a temporary folder that takes the place of the system's own. The probes read their file at
 * each call, so a test can rewrite it between two calls on the same object. Where no reading is
 * possible, the text buffer must end up empty instead of keeping its old content.
 */
#include "control-program/shell/system_probe.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

TEST(SystemProbes, MemoryFromMeminfo) {
    TempDir root;
    // Used memory is total less available: 8388608 - 2097152 = 6291456 kB, which is 6144 MB of
    // 8192 MB, or 75%. MemFree plays no part.
    root.Write("meminfo", "MemTotal:        8388608 kB\nMemFree:  100 kB\nMemAvailable:    2097152 kB\n");
    SystemProbes probes(root.Path());
    char text[128];
    EXPECT_EQ(probes.MemoryUsage(text, sizeof text), 75);
    EXPECT_STREQ(text, "used:75.0% (used:6144MB total:8192MB)");
    // Without MemAvailable the kernel's summary gives the load, no text.
    root.Write("meminfo", "MemTotal:        8388608 kB\n");
    const int load = probes.MemoryUsage(text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_GE(load, 0);
}

TEST(SystemProbes, LoadFromStatDeltas) {
    TempDir root;
    root.Write("stat", "cpu  100 0 100 800 0 0 0 0\ncpu0 1 1 1 1\n");
    SystemProbes probes(root.Path());
    char text[32];
    // The first call has no earlier sample to compare with, so it reports zero.
    EXPECT_EQ(probes.CpuLoad(text, sizeof text), 0);
    EXPECT_STREQ(text, "0.0%");
    // Since the first sample the busy columns grew by 100 + 100 and the idle one by 800, so the
    // load is 200 / 1000 = 20%.
    root.Write("stat", "cpu  200 0 200 1600 0 0 0 0\n");
    probes.CpuLoad(text, sizeof text);
    EXPECT_STREQ(text, "20.0%");
}

TEST(SystemProbes, NameIsTheLastModelNameLine) {
    TempDir root;
    root.Write("cpuinfo", "processor\t: 0\nmodel name\t: First\n\nprocessor\t: 1\nmodel name\t: Second CPU @ 3GHz\n");
    SystemProbes probes(root.Path());
    char text[64];
    EXPECT_EQ(probes.CpuName(text, sizeof text), 0);
    EXPECT_STREQ(text, "Second CPU @ 3GHz");
    // Seven bytes hold six characters and the terminator, so the name is cut after "Second".
    char small[7];
    EXPECT_EQ(probes.CpuName(small, sizeof small), 0);
    EXPECT_STREQ(small, "Second");
}

TEST(SystemProbes, BadFilesGiveNoValue) {
    struct Case {
        const char* name;
        std::string cpuinfo, meminfo, stat;
    } cases[] = {
        {"missing lines", "processor: 0\n", "MemFree: 1 kB\n", "intr 1 2 3\n"},
        {"garbage", std::string("\x01\xff:\0model", 9), "MemTotal: abc kB\nMemAvailable: x\n", "cpu  a b c\n"},
        {"short cpu line", "model name:\n", "MemTotal: 100 kB\nMemAvailable: 200 kB\n", "cpu  1 2 3\n"},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        TempDir root;
        root.Write("cpuinfo", c.cpuinfo);
        root.Write("meminfo", c.meminfo);
        root.Write("stat", c.stat);
        SystemProbes probes(root.Path());
        // Filled beforehand, so that an empty text proves the probe cleared it.
        char text[128] = "x";
        EXPECT_EQ(probes.CpuName(text, sizeof text), -1) << c.name;
        EXPECT_STREQ(text, "") << c.name;
        probes.MemoryUsage(text, sizeof text);
        EXPECT_STREQ(text, "") << c.name;
        CpuTimes times;
        EXPECT_FALSE(ParseCpuStat(c.stat, times)) << c.name;
    }
    SystemProbes none("/nonexistent-proc");
    char text[16];
    EXPECT_EQ(none.CpuName(text, sizeof text), -1);
}

}  // namespace
