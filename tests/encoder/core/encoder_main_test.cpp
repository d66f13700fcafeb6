#include "encoder/core/encoder_main.h"

#include <gtest/gtest.h>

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
    for (auto& a : keep) argv.push_back(a.data());
    argv.push_back(nullptr);
    return EncoderMain(static_cast<int>(keep.size()), argv.data());
}

// Early failures end with a non-zero status, so a supervisor sees them.
TEST(EncoderMainEarlyFailures, ComAndSocketStartUpReturnNonZero) {
    LogCapture log;
    EncoderMainSetComResultForTest(0x80004005u);
    EXPECT_EQ(Main({"encoder"}), 1);
    EXPECT_TRUE(log.Contains("Initialization of COM failed - result = 80004005."));
    EXPECT_FALSE(log.Contains("Initializing Application..."));
    EncoderMainSetComResultForTest(0);

    TempDir dir;
    NET_FailInitForTest(true);
    EXPECT_EQ(Main({"encoder", "-xml", dir.File("s.xml")}), 1);
    NET_FailInitForTest(false);
    EXPECT_TRUE(log.Contains("WSAStartup failed"));
    EXPECT_TRUE(log.Contains("Init profile from file \"" + dir.File("s.xml") + "\""));
    EXPECT_FALSE(log.Contains("System    PID"));
    ProfileClose();
}

std::vector<std::string> args;
std::vector<char*> argv;
CommandLine Line(std::vector<std::string> a) {
    args = a;
    args.insert(args.begin(), "encoder");
    argv.clear();
    for (auto& s : args) argv.push_back(s.data());
    return CommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(ApplyCommandLineOptions, WritesPresentOptionsInTheFixedOrder) {
    ScopedProfile p;
    p->SetString("DecoderIP", "10.0.0.9");
    p->SetInt("MPUDP_CWND_MIN", 11);
    EXPECT_EQ(ApplyCommandLineOptions(Line({"-koplm", "-upd", "-kopl", "-cwndmax", "90", "-port", "99999", "-ttl",
                                            "7", "-delay", "1.5", "-reporter", "-intskip2"})),
              7);
    EXPECT_EQ(p.Get("UseMPUDP"), "1");
    EXPECT_EQ(p.Get("ManualKOPL"), "1");
    EXPECT_EQ(p.Get("MPUDP_CWND_MAX"), "90");
    EXPECT_EQ(p.Get("MPUDP_CWND_MIN"), "11");
    EXPECT_EQ(p.Get("udp_port"), "65535");
    EXPECT_EQ(p.Get("DecoderIP"), "10.0.0.9");
    EXPECT_EQ(p.Get("intskip2"), "none");
    EXPECT_EQ(p.Get("BufferSuze"), "1.5");
    EXPECT_EQ(p.Get("Meta_GPS_X"), "");
    EXPECT_EQ(p.Get("Meta_Reporter"), "-intskip2");  // a value is whatever argument follows

    EXPECT_EQ(ApplyCommandLineOptions(Line({"-upd", "-kopl", "-dip", "192.0.2.1", "-drm", "x"})), 0);
    EXPECT_EQ(p.Get("UseMPUDP"), "0");
    EXPECT_EQ(p.Get("DecoderIP"), "192.0.2.1");
    EXPECT_EQ(p.Get("Meta_Network1"), "x");
    EXPECT_EQ(p.Get("Multiplex"), "2");
    EXPECT_EQ(p.Get("BufferSuze"), "1.5");  // written back unchanged
}

}  // namespace
