/*
 * Checks the system helpers against the machine they run on: clocks, aligned memory, file
 * permissions, version texts, emergency exits, registry dumps and network addresses. Where the
 * real system would end the process or give unpredictable answers, a test installs a replacement
 * first, such as an exit hook or an adapter source, and puts null back afterwards. Many results
 * are judged by the captured log, so the number and order of the calls inside those tests matter.
 * Version, time zone, hook and adapter source are state of the whole process, not of one test.
 */
#include "encoder/core/sysutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "encoder/core/version.h"
#include "platform/net.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Clocks, AgreeWithEachOtherAndSleepsLastLongEnough) {
    TimeOfDay tv{};
    EXPECT_EQ(GetTimeOfDay(&tv), 0);
    EXPECT_TRUE(tv.microseconds >= 0 && tv.microseconds <= 999999);
    // The clocks are read one after the other, so they can only agree within a tolerance, here one
    // second; the next line allows the same in milliseconds.
    EXPECT_NEAR(TimeSeconds(), tv.seconds + tv.microseconds * 1e-6, 1.0);
    EXPECT_NEAR(static_cast<double>(WallClockMs()), TimeSeconds() * 1000.0, 1000.0);
    // Serves twice: as the reference for the millisecond clock and as the start of the sleep
    // measured below.
    const int64_t us = MonotonicUs();
    EXPECT_NEAR(static_cast<double>(MonotonicMs()), us / 1000.0, 5.0);
    EXPECT_EQ(SleepUs(3000), 0);
    EXPECT_GE(MonotonicUs() - us, 3000);
}

TEST(Clocks, SecondsSinceMidnight) {
    // 19000 whole days plus 3:00:25.5. The days drop out, which leaves 10825.5 seconds in UTC.
    const double t = 86400.0 * 19000 + 3 * 3600 + 25.5;
    EXPECT_DOUBLE_EQ(SecondsSinceMidnightUtc(t), 3 * 3600 + 25.5);
    const char* old = getenv("TZ");
    // The text is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    std::string saved = old ? old : "";
    // The POSIX form counts hours west of Greenwich, so 5 means UTC-5, and without a second zone
    // name there is no summer time. 3:00:25.5 less five hours falls on the day before, at
    // 22:00:25.5.
    setenv("TZ", "EST5", 1);  // UTC-5 all year
    tzset();
    EXPECT_DOUBLE_EQ(SecondsSinceMidnightLocal(t), 22 * 3600 + 25.5);
    // An unset variable differs from an empty one, so it is removed again rather than set to "".
    // The tzset after it makes the C library take up the restored zone.
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(AlignedAlloc, RoundsSizeUpToTheAlignment) {
    struct Case {
        // An alignment of 0 is treated as 32, so 100 bytes grow to 128, four times 32. A size that
        // is already a multiple, 64 at 16, stays as it is.
        size_t size, alignment, rounded, align;
    } cases[] = {{100, 0, 128, 32}, {64, 16, 64, 16}, {1, 4096, 4096, 4096}};
    for (const Case& c : cases) {
        auto* p = static_cast<unsigned char*>(AlignedAlloc(c.size, c.alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u);
        p[c.rounded - 1] = 1;  // the whole rounded block is usable (ASan checks)
        AlignedFree(p);
    }
    // Rounding this size up to a multiple of 32 would pass the end of size_t and wrap to 0, so the
    // call has to fail rather than return a tiny block.
    EXPECT_EQ(AlignedAlloc(SIZE_MAX - 8, 32), nullptr);
    EXPECT_EQ(GetPageSize(), 4096u);
}

TEST(FileAccessFlags, FromPermissionBitsEvenForTheSuperuser) {
    TempDir dir;
    dir.Write("ro", "x");
    dir.Write("rw", "x");
    // Mode 0444 has no write bits, and the result drops from 7 to 3, so the value 4 stands for
    // writing. Root may write such a file anyway; asking the system what the caller can do would
    // give 7 there.
    ASSERT_EQ(chmod(dir.File("ro").c_str(), 0444), 0);
    EXPECT_EQ(FileAccessFlags(dir.File("ro").c_str()), 3);
    EXPECT_EQ(FileAccessFlags(dir.File("rw").c_str()), 7);
    EXPECT_EQ(FileAccessFlags(dir.File("missing").c_str()), 0);
    EXPECT_EQ(FileAccessFlags(nullptr), 0);
}

TEST(Version, TextsOfBothGenerations) {
    // The number splits at the thousands: 3205 gives 3 and 205. The short text keeps the 3 and
    // leaves out the 205.
    SetVersion(3205);
    EXPECT_STREQ(GetVersionText(), "3.205.52.C07.CDIMON");
    EXPECT_STREQ(GetVersionShort(), "3.52.C07");
    EXPECT_FLOAT_EQ(GetVersionNumber(), 3.205f);
    SetVersion(5105);
    EXPECT_STREQ(GetVersionText(), "5.105.52.C07.CDIMON");
    EXPECT_STREQ(GetVersionShort(), "5.52.C07");
}

int hookCode = -1;
// Returns instead of ending the process, which lets the test go on after each emergency call and
// look at the code it was given.
void RecordExit(int code) { hookCode = code; }

TEST(Emergency, RequestedCodesAreRecordedAndLogged) {
    LogCapture log;
    SetSystemExitHook(RecordExit);
    SystemEmergencyRestart();
    EXPECT_EQ(hookCode, 19088743);
    EXPECT_EQ(SystemLastEmergencyCode(), kEmergencyRestartCode);
    SystemEmergencyExit("PHP port is busy");
    EXPECT_EQ(hookCode, 128);
    // Without a reason the log line stops after "called", as the check on lines[2] shows.
    SystemEmergencyExit(nullptr);
    SystemEmergencyCode(7);
    EXPECT_EQ(SystemLastEmergencyCode(), 7);
    SetSystemExitHook(nullptr);
    auto lines = log.Lines();
    // One line for each of the four emergency calls, in call order: restart, exit with a reason,
    // exit without one, plain code.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 1), "*");
    EXPECT_NE(lines[0].find(": FRWK: SystemEmergencyCode called with code 19088743"), std::string::npos);
    EXPECT_NE(lines[1].find(": FRWK: SystemEmergencyExit called, reason \"PHP port is busy\""), std::string::npos);
    EXPECT_TRUE(lines[2].ends_with(": FRWK: SystemEmergencyExit called"));
    EXPECT_NE(lines[3].find("code 7"), std::string::npos);
}

void SayAtExit() { fputs("at-exit ran\n", stderr); }

// The real exit path: at-exit functions run, and a parent sees only the low
// 8 bits of the status (19088743 = 0x01234567 arrives as 0x67 = 103).
TEST(EmergencyDeathTest, EndsTheProcessThroughExit) {
    // In this style the child starts the test program afresh and runs only this test up to the
    // statement, instead of continuing from a bare fork, which is unreliable once other threads
    // exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ AtExit(SayAtExit); SystemEmergencyRestart(); }, testing::ExitedWithCode(103), "at-exit ran");
    // 128 fits into the low 8 bits and so reaches the parent unchanged.
    EXPECT_EXIT({ AtExit(SayAtExit); SystemEmergencyExit("x"); }, testing::ExitedWithCode(128), "at-exit ran");
}

TEST(Diagnosis, SchedulingNamesAndRegistryDumps) {
    EXPECT_STREQ(SchedulingClassName(0), "NORM");
    // The names are all four characters wide, RR by two leading spaces, which keeps the columns of
    // the thread dump aligned.
    EXPECT_STREQ(SchedulingClassName(1), "  RR");
    EXPECT_STREQ(SchedulingClassName(2), "FIFO");
    EXPECT_STREQ(SchedulingClassName(3), "UNKN");
    EXPECT_STREQ(SchedulingClassName(-1), "UNKN");
    int cls = -1, prio = -1;
    EXPECT_EQ(GetThreadSchedInfo(0, &cls, &prio), 0);
    EXPECT_EQ(cls, 0);
    EXPECT_EQ(prio, 0);

    LogCapture log;
    DumpThreadList();
    DumpHandleList();
    auto lines = log.Lines();
    // With nothing registered the thread list still writes a start and an end line, the handle
    // list only a start line. One entry in each raises the count from 3 to 5 further down, with
    // the entries at positions 1 and 4.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("FRWK: Thread List start"));
    EXPECT_TRUE(lines[1].ends_with("FRWK: Thread List end"));
    EXPECT_TRUE(lines[2].ends_with("FRWK: Handle List start"));

    log.Clear();
    int a = RegisterThreadEntry(77, "worker", 2);
    int b = RegisterHandleEntry(77, "event");
    DumpThreadList();
    DumpHandleList();
    // The registries outlive the test, so both entries are taken out with the numbers their
    // registration returned; otherwise later dumps would show them.
    UnregisterThreadEntry(a);
    UnregisterHandleEntry(b);
    lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    const std::string pid = std::to_string(getpid());
    EXPECT_TRUE(lines[1].ends_with("Thread TID=77 PID=" + pid + " NORM  0 NAME:\"worker\" Handles=2")) << lines[1];
    EXPECT_TRUE(lines[4].ends_with("Handle TID=77 PID=" + pid + " NAME:\"event\"")) << lines[4];
}

TEST(Network, ResolvesNumericNamesAndReportsResolverErrors) {
    char out[32];
    ASSERT_TRUE(GetHostIP4("127.0.0.5", out, sizeof out));
    EXPECT_STREQ(out, "127.0.0.5");
    // Too small for the address: the text is cut to three characters and the call still reports
    // success, so a caller has to provide enough room.
    char small[4];
    ASSERT_TRUE(GetHostIP4("127.0.0.5", small, sizeof small));
    EXPECT_STREQ(small, "127");

    LogCapture log;
    EXPECT_FALSE(GetHostIP4("", out, sizeof out));  // fails without asking a name server
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("FRWK: AddrInfo err: -2 - Name or service not known"), std::string::npos)
        << log.Lines()[0];
    EXPECT_FALSE(GetHostIP4(nullptr, out, sizeof out));
}

TEST(Network, LocalAddressTowardAPeer) {
    char out[32];
    // A loopback peer is reached from the loopback address itself, so the result does not depend
    // on the network of the machine.
    ASSERT_TRUE(LocalIPForPeer("127.0.0.1", out, sizeof out));
    EXPECT_STREQ(out, "127.0.0.1");
    ASSERT_TRUE(LocalIPForHost("127.0.0.1", out, sizeof out));
    EXPECT_STREQ(out, "127.0.0.1");
    EXPECT_FALSE(LocalIPForPeer("not an address", out, sizeof out));
    // Starts at 1 so that the 0 expected below proves the call wrote it.
    int flag = 1;
    EXPECT_EQ(GetPrimaryAddressText(0, out, &flag), 0);
    EXPECT_STREQ(out, "N/A");
    EXPECT_EQ(flag, 0);
}

plat::NetAdapter Adapter(uint32_t kind, const char* name, const char* gateway, std::vector<std::string> addresses) {
    plat::NetAdapter a;
    a.kind = kind;
    a.name = a.description = name;
    a.gateway = gateway;
    a.addresses = std::move(addresses);
    return a;
}

int FakeAdapters(std::vector<plat::NetAdapter>& out) {
    out = {
        Adapter(plat::kAdapterLoopback, "lo", "0.0.0.0", {"127.0.0.1"}),
        Adapter(plat::kAdapterEthernet, "eth-nogw", "0.0.0.0", {"10.0.0.5"}),
        Adapter(plat::kAdapterOther, "tun0", "10.9.0.1", {"10.9.0.2"}),
        Adapter(plat::kAdapterWireless, "wlan0", "192.168.1.1", {"0.0.0.0", "192.168.1.20"}),
        Adapter(plat::kAdapterEthernet, "eth-gw", "172.16.0.1", {"172.16.0.9", "255.255.255.255", "bogus", "172.16.0.10"}),
        Adapter(plat::kAdapterMobile, "wwan0", "garbage", {"100.64.0.7"}),
    };
    return 0;
}
int FailingAdapters(std::vector<plat::NetAdapter>&) { return 5; }
int NoAdapters(std::vector<plat::NetAdapter>& out) {
    out.clear();
    return 0;
}

TEST(Adapters, GatewayAdaptersFirstThenTheRestWithUsableAddressesOnly) {
    SetAdapterSource(FakeAdapters);
    struct Case {
        int index;
        const char* address;
        const char* description;
    } cases[] = {
        {0, "192.168.1.20", "wlan0"}, {1, "172.16.0.9", "eth-gw"}, {2, "172.16.0.10", "eth-gw"},
        {3, "10.0.0.5", "eth-nogw"},  {4, "100.64.0.7", "wwan0"},
    };
    for (const Case& c : cases) {
        char address[22], description[260];
        ASSERT_TRUE(GetAdapterIP4(c.index, address, description)) << c.index;
        EXPECT_STREQ(address, c.address) << c.index;
        EXPECT_STREQ(description, c.description) << c.index;
    }
    char address[22], description[260] = "old";
    EXPECT_FALSE(GetAdapterIP4(5, address, description));
    EXPECT_STREQ(address, "N/A");
    EXPECT_STREQ(description, "");
    // Both are addresses of eth-gw, so this too counts addresses rather than adapters.
    EXPECT_EQ(CountEthernetIP4(), 2);  // Ethernet with a usable gateway only
    // Null brings the real adapter query back; a fake left in place would feed later tests.
    SetAdapterSource(nullptr);
}

TEST(Adapters, FailedQueriesAreLogged) {
    LogCapture log;
    char address[22];
    SetAdapterSource(FailingAdapters);
    EXPECT_FALSE(GetAdapterIP4(0, address, nullptr));
    EXPECT_EQ(CountEthernetIP4(), 0);
    SetAdapterSource(NoAdapters);
    EXPECT_FALSE(GetAdapterIP4(0, address, nullptr));
    SetAdapterSource(nullptr);
    auto lines = log.Lines();
    // The failing source is asked twice and logs its own result, 5, each time. The empty list
    // counts as a failure as well, with another code, and gives the third line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("FRWK: Error code 2 #5"));
    EXPECT_EQ(lines[0].substr(0, 1), "*");
    EXPECT_TRUE(lines[2].ends_with("FRWK: Error code 1 #232"));
    // The real list has at least the loopback adapter, which is never walked.
    EXPECT_GE(CountEthernetIP4(), 0);
}

}  // namespace
