// Whole-program runs of the encoder in a scratch folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace {

struct ProgramRun {
    int status;
    double seconds;
    std::string log;
    std::string settings;
};

ProgramRun RunEncoder(TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), QV_BRANNOCK_PATH);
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

// Positions of the texts in the log, each after the one before; -1 when missing.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& t : texts) {
        size_t p = log.find(t, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << t;
        at = p + t.size();
    }
}

void ExpectSetting(const std::string& settings, const std::string& key, const std::string& value) {
    EXPECT_NE(settings.find(" " + key + "=\"" + value + "\""), std::string::npos) << key << " in " << settings;
}

// Without a capture driver every restart pauses 3 s and asks for another:
// the start and three loop cycles take about 12 s.
TEST(EncoderProgram, ThreeCyclesWithoutCaptureDriver) {
    TempDir dir;
    ProgramRun r = RunEncoder(dir, {"-ttl", "3", "-logfile", "x.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(r.seconds, 9.0);
    EXPECT_LT(r.seconds, 30.0);
    ExpectInOrder(r.log, {"MAIN: Initializing Application...",
                          "Init profile from file \"settings.xml\" Section \"KV_HD_ENCODER\"",
                          "Exec ModuleCreate(pSect, pLine) for CpuControl",
                          "Exec ModuleCreate(pSect, pLine) for SmpUtils",
                          "Exec ModuleCreate(pSect, pLine) for SystemTimer", "MAIN: System    PID ",
                          "MAIN: Starting Encoder", "Opening of capture device fail",
                          "MAIN: Encoder close and finalization"});
    EXPECT_EQ(r.log.substr(r.log.size() - 15), "Log file closed");
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"Network", "0"}, {"Multiplex", "2"}, {"udp_port", "1770"}, {"BufferSuze", "0.8"},
             {"Meta_GPS_X", ""}, {"Meta_GPS_Y", ""}})
        ExpectSetting(r.settings, k, v);
    EXPECT_NE(r.settings.find(" DecoderIP=\""), std::string::npos);
}

const char* kStandIn = "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER StreamVideoDriver=\"StandIn\" %s/></root>\n";

std::string Settings(const std::string& extra) {
    char buf[512];
    snprintf(buf, sizeof buf, kStandIn, extra.c_str());
    return buf;
}

TEST(EncoderProgram, OptionsIntoTheProfileWithAnOpeningCapture) {
    TempDir dir;
    dir.Write("settings.xml", Settings("MPUDP_CWND_MIN=\"7\""));
    dir.Write("p.txt", "earlier run\n");
    ProgramRun r = RunEncoder(dir, {"-ttl", "3", "-logfile", "x.txt", "-test", "-cwndmax", "90", "-koplm", "3", "-upd",
                             "-kopl", "-proc", "p.txt", "-drm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.log.find("SMP service disabled"), std::string::npos);
    EXPECT_NE(r.log.find("SysTimer service disabled"), std::string::npos);
    ExpectSetting(r.settings, "Meta_Network1", "corvastel");
    ExpectSetting(r.settings, "MPUDP_CWND_MAX", "90");
    ExpectSetting(r.settings, "MPUDP_CWND_MIN", "7");
    ExpectSetting(r.settings, "ManualKOPL", "3");
    ExpectSetting(r.settings, "UseMPUDP", "1");  // "koplm" comes last whatever the order given
    // The multipath transport is not built: the stream start fails and is retried.
    EXPECT_NE(r.log.find("KOPL transport is not built"), std::string::npos);
    EXPECT_NE(r.log.find("Starting of Network fail"), std::string::npos);
    EXPECT_EQ(dir.Read("p.txt"), "earlier run\n");  // opened for appending, never truncated

    TempDir dir2;
    dir2.Write("settings.xml", Settings("EnableAutoStart=\"0\""));
    r = RunEncoder(dir2, {"-ttl", "2", "-logfile", "x.txt", "-test", "-upd", "-kopl"});
    EXPECT_EQ(r.status, 0);
    ExpectSetting(r.settings, "UseMPUDP", "0");  // "upd" wins over "kopl"
    EXPECT_NE(r.log.find("LCD line 1: IP N/A"), std::string::npos);
    EXPECT_NE(r.log.find("LCD line 2: 1920x1080 STOP"), std::string::npos);
    EXPECT_NE(r.log.find("NET_LayerClose: was not opened, exit"), std::string::npos);
}

}  // namespace
