/*
 * Runs the program's entry function to check that early start-up failures return 1, and checks
 * apart from it how command line options are written to the settings profile. Both helpers, Main
 * and Line, keep the argument strings in static storage, since the code under test gets raw
 * pointers into them, and each call replaces the arguments of the one before. Start-up failures
 * are forced through test switches, which are set back after use, and the log shows how far the
 * start came. The option tests compare the stored text in a scoped profile.
 */
#include "encoder/core/encoder_main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/core/command_line.h"
#include "encoder/core/profile.h"
#include "encoder/net/net_layer.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"
#include "tests/support/temp_dir.h"

namespace {

int Main(std::vector<std::string> args) {
    static std::vector<std::string> keep;
    keep = args;
    static std::vector<char*> argv;
    argv.clear();
    // Pointers are taken from the kept copy once it is complete, because args itself is gone when
    // Main returns.
    for (auto& a : keep) argv.push_back(a.data());
    // The array ends with a null pointer, as it does for a real main, and the count passed on
    // leaves it out.
    argv.push_back(nullptr);
    return EncoderMain(static_cast<int>(keep.size()), argv.data());
}

// Early failures end with a non-zero status, so a supervisor sees them.
TEST(EncoderMainEarlyFailures, ComAndSocketStartUpReturnNonZero) {
    LogCapture log;
    // A COM result with the top bit set means failure; the 0 set further down restores success.
    EncoderMainSetComResultForTest(0x80004005u);
    EXPECT_EQ(Main({"encoder"}), 1);
    EXPECT_TRUE(log.Contains("Initialization of COM failed - result = 80004005."));
    EXPECT_FALSE(log.Contains("Initializing Application..."));
    EncoderMainSetComResultForTest(0);

    TempDir dir;
    NET_FailInitForTest(true);
    EXPECT_EQ(Main({"encoder", "-xml", dir.File("s.xml")}), 1);
    // Switched back before the checks, so later tests can start the network layer.
    NET_FailInitForTest(false);
    EXPECT_TRUE(log.Contains("WSAStartup failed"));
    EXPECT_TRUE(log.Contains("Init profile from file \"" + dir.File("s.xml") + "\""));
    // The profile line is present and this one is absent, which places the socket failure between
    // the two steps.
    EXPECT_FALSE(log.Contains("System    PID"));
    // The failed start leaves its profile open, and the next test expects no global profile.
    ProfileClose();
}

// A settings file name whose expansion does not fit 320 characters would
// be cut into another file's name: refused before the profile opens, and the
// start fails.
TEST(EncoderMainEarlyFailures, SettingsNameTooLongIsRefused) {
    // The second name is short as typed and passes the limit only when expanded: 5 + 320 + 13 =
    // 338 characters. The refusal quotes the name as typed.
    setenv("QV_TEST_LONG_PART", std::string(320, 'd').c_str(), 1);
    struct Case {
        std::string xml;
    } cases[] = {{"/tmp/" + std::string(330, 'x') + ".xml"}, {"/tmp/%QV_TEST_LONG_PART%/settings.xml"}};
    for (const auto& c : cases) {
        LogCapture log;
        // With a cycle limit, so that a name let through ends the run too.
        EXPECT_EQ(Main({"encoder", "-test", "-ttl", "1", "-xml", c.xml}), 1) << c.xml;
        const int at = log.Find("Settings file name \"" + c.xml + "\" longer than 320 characters, refused");
        ASSERT_GE(at, 0) << c.xml;
        EXPECT_EQ(log.Lines()[static_cast<size_t>(at)][0], '*');
        EXPECT_FALSE(log.Contains("Init profile from file")) << c.xml;
        EXPECT_EQ(ProfileGlobal(), nullptr);
    }
    unsetenv("QV_TEST_LONG_PART");
}

std::vector<std::string> args;
std::vector<char*> argv;
// The result works on pointers into args and argv, so it must be used up before the next call of
// Line.
CommandLine Line(std::vector<std::string> a) {
    args = a;
    args.insert(args.begin(), "encoder");
    argv.clear();
    for (auto& s : args) argv.push_back(s.data());
    return CommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(ApplyCommandLineOptions, WritesPresentOptionsInTheFixedOrder) {
    ScopedProfile p;
    // Set beforehand to show that an option missing from the line leaves its stored value alone.
    p->SetString("DecoderIP", "10.0.0.9");
    p->SetInt("MPUDP_CWND_MIN", 11);
    // The return value is the number after -ttl, and 0 when the option is absent, as in the second
    // call.
    EXPECT_EQ(ApplyCommandLineOptions(Line({"-koplm", "-upd", "-kopl", "-cwndmax", "90", "-port", "99999", "-ttl",
                                            "7", "-delay", "1.5", "-reporter", "-intskip2"})),
              7);
    EXPECT_EQ(p.Get("UseMPUDP"), "1");
    EXPECT_EQ(p.Get("ManualKOPL"), "1");
    EXPECT_EQ(p.Get("MPUDP_CWND_MAX"), "90");
    EXPECT_EQ(p.Get("MPUDP_CWND_MIN"), "11");
    // 99999 is above the highest port and is clamped.
    EXPECT_EQ(p.Get("udp_port"), "65535");
    EXPECT_EQ(p.Get("DecoderIP"), "10.0.0.9");
    // -intskip2 is the last argument, so no value follows it and "none" is stored.
    EXPECT_EQ(p.Get("intskip2"), "none");
    EXPECT_EQ(p.Get("BufferSuze"), "1.5");
    EXPECT_EQ(p.Get("Meta_GPS_X"), "");
    EXPECT_EQ(p.Get("Meta_Reporter"), "-intskip2");  // a value is whatever argument follows

    // Runs on the same profile, so what the first call stored is still there unless an option
    // replaces it.
    EXPECT_EQ(ApplyCommandLineOptions(Line({"-upd", "-kopl", "-dip", "192.0.2.1", "-drm", "x"})), 0);
    EXPECT_EQ(p.Get("UseMPUDP"), "0");
    EXPECT_EQ(p.Get("DecoderIP"), "192.0.2.1");
    EXPECT_EQ(p.Get("Meta_Network1"), "x");
    EXPECT_EQ(p.Get("Multiplex"), "2");
    EXPECT_EQ(p.Get("BufferSuze"), "1.5");  // written back unchanged
}

// Numbers that do not fit 32 bits take the option's default, with a line
// naming the option; a port that fits but is out of range is clamped, also
// with a line.
TEST(ApplyCommandLineOptions, OversizedNumbersTakeTheDefault) {
    // -4294967296 is -2^32 and would become 0 if cut to 32 bits; the stored 2 shows that the
    // default was taken instead.
    struct Case {
        std::vector<std::string> args;
        int ttl;
        // Null where the case stores nothing to compare, and then the return value and the log
        // decide.
        const char* key;
        const char* stored;
        const char* logged;
    } cases[] = {
        {{"-ttl", "99999999999"}, 0, nullptr, nullptr, "Option -ttl value 99999999999 does not fit 32 bits"},
        {{"-ttl", "4294967299"}, 0, nullptr, nullptr, "Option -ttl value 4294967299 does not fit 32 bits"},
        {{"-port", "4294967299"}, 0, "udp_port", "1770", "Option -port value 4294967299"},
        {{"-port", "70000"}, 0, "udp_port", "65535", "UDP port 70000 out of range, 65535 used"},
        {{"-port", "0"}, 0, "udp_port", "1", "UDP port 0 out of range, 1 used"},
        {{"-cwndmax", "99999999999"}, 0, "MPUDP_CWND_MAX", "75", "Option -cwndmax value 99999999999"},
        {{"-multiplex", "-4294967296"}, 0, "Multiplex", "2", "Option -multiplex value -4294967296"},
        {{"-ttl", "2147483647"}, 2147483647, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // A fresh profile for each case, so that a value stored by an earlier one cannot satisfy
        // the check.
        ScopedProfile p;
        LogCapture log;
        EXPECT_EQ(ApplyCommandLineOptions(Line(c.args)), c.ttl) << c.args[0] << " " << c.args[1];
        if (c.key) {
            EXPECT_EQ(p.Get(c.key), c.stored) << c.args[0] << " " << c.args[1];
        }
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.args[0] << " " << c.args[1];
        } else {
            EXPECT_FALSE(log.Contains("does not fit")) << c.args[0];
        }
    }
    // The clamp is a warning.
    ScopedProfile p;
    LogCapture log;
    ApplyCommandLineOptions(Line({"-port", "70000"}));
    const int at = log.Find("UDP port 70000 out of range, 65535 used");
    ASSERT_GE(at, 0);
    EXPECT_EQ(log.Lines()[static_cast<size_t>(at)][0], '!');
}

}  // namespace
