// Whole-program runs of the encoder in a scratch folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

using qvtest::ExpectInOrder;
using qvtest::ProgramRun;

ProgramRun RunEncoder(TempDir& dir, std::vector<std::string> args) {
    return qvtest::RunProgram(QV_BRANNOCK_PATH, dir, std::move(args));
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
    EXPECT_LT(r.seconds, 5.0);
    EXPECT_NE(r.log.find("SMP service disabled"), std::string::npos);
    EXPECT_NE(r.log.find("SysTimer service disabled"), std::string::npos);
    EXPECT_EQ(r.log.find("RESTART-EVENT"), std::string::npos) << r.log;
    ExpectSetting(r.settings, "Meta_Network1", "corvastel");
    ExpectSetting(r.settings, "MPUDP_CWND_MAX", "90");
    ExpectSetting(r.settings, "MPUDP_CWND_MIN", "7");
    ExpectSetting(r.settings, "ManualKOPL", "3");
    ExpectSetting(r.settings, "UseMPUDP", "1");  // "koplm" comes last whatever the order given
    // Streaming: the status lines carry the mode, the rate and the stream size.
    EXPECT_NE(r.log.find("LCD line 1: IP 0.0M QC=0,0"), std::string::npos);
    EXPECT_NE(r.log.find("LCD line 2: 1920x1080$V=0,0"), std::string::npos);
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
