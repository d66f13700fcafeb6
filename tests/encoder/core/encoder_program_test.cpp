// Whole-program runs of the encoder in a scratch folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/program_run.h"
#include "tests/support/test_clip.h"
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

// Without a capture driver every restart pauses 3 s and asks for another;
// the pauses count toward "ttl", so the run ends once three cycles' time
// has passed, saying why. The driver named is not built (automatic
// selection would find the shared-memory source).
TEST(EncoderProgram, ThreeCyclesWithoutCaptureDriver) {
    TempDir dir;
    dir.Write("settings.xml", "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER CaptureDriver=\"NONE\"/></root>\n");
    ProgramRun r = RunEncoder(dir, {"-ttl", "3", "-logfile", "x.txt"});
    EXPECT_EQ(r.status, 0);
    ExpectInOrder(r.log, {"MAIN: Initializing Application...",
                          "Init profile from file \"settings.xml\" Section \"KV_HD_ENCODER\"",
                          "Exec ModuleCreate(pSect, pLine) for CpuControl",
                          "Exec ModuleCreate(pSect, pLine) for SmpUtils",
                          "Exec ModuleCreate(pSect, pLine) for SystemTimer", "MAIN: System    PID ",
                          "MAIN: Starting Encoder", "Opening of capture device fail",
                          "MAIN: ttl: 3 cycles run, the run ends", "MAIN: Encoder close and finalization"});
    EXPECT_EQ(r.log.substr(r.log.size() - 15), "Log file closed");
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"Network", "0"}, {"Multiplex", "2"}, {"udp_port", "1770"}, {"BufferSuze", "0.8"},
             {"Meta_GPS_X", ""}, {"Meta_GPS_Y", ""}})
        ExpectSetting(r.settings, k, v);
    EXPECT_NE(r.settings.find(" DecoderIP=\""), std::string::npos);
}

// The file source playing the test clip, named: automatic selection would
// prefer other sources.
const char* kFileSource = "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER CaptureDriver=\"FSRC\" "
                          "FileSource=\"clip.yuv\" video_type=\"7200576\" video_rate=\"25000\" file422=\"1\" "
                          "%s/></root>\n";

std::string Settings(TempDir& dir, const std::string& extra) {
    EXPECT_TRUE(WriteTestClip(dir.Path() + "/clip"));
    char buf[768];
    snprintf(buf, sizeof buf, kFileSource, extra.c_str());
    return buf;
}

TEST(EncoderProgram, OptionsIntoTheProfileWithAnOpeningCapture) {
    TempDir dir;
    dir.Write("settings.xml", Settings(dir, "MPUDP_CWND_MIN=\"7\""));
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
    // The stream starts over KOPL with the windows as given.
    EXPECT_NE(r.log.find("---------- MANUAL/DYNAMIC KOPL IS ENABLED"), std::string::npos);
    EXPECT_NE(r.log.find("MULTI0PATH UDP MPUDP_CWND_MAX=90"), std::string::npos);
    EXPECT_EQ(dir.Read("p.txt").rfind("earlier run\n", 0), 0u);  // opened for appending, never truncated

    TempDir dir2;
    dir2.Write("settings.xml", Settings(dir2, "EnableAutoStart=\"0\""));
    r = RunEncoder(dir2, {"-ttl", "2", "-logfile", "x.txt", "-test", "-upd", "-kopl"});
    EXPECT_EQ(r.status, 0);
    ExpectSetting(r.settings, "UseMPUDP", "0");  // "upd" wins over "kopl"
    EXPECT_NE(r.log.find("LCD line 1: IP N/A"), std::string::npos);
    EXPECT_NE(r.log.find("LCD line 2: 720x576 STOP"), std::string::npos);
    EXPECT_NE(r.log.find("NET_LayerClose: was not opened, exit"), std::string::npos);
}

// A settings file of 720 KB of empty elements each followed by a comment,
// as a settings tool that annotates entries might leave it. Every setting
// written stores the whole file, so a store that cost children x comments
// kept the encoder from its main loop for over a minute.
TEST(EncoderProgram, LargeCommentedSettingsFileReachesTheMainLoop) {
    TempDir dir;
    std::string pairs;
    for (int i = 0; i < 60000; ++i) pairs += "<e/><!--c-->";
    dir.Write("settings.xml", "<?xml version=\"1.0\"?>\n<root>" + pairs +
                                  "<KV_HD_ENCODER/></root>\n");
    ProgramRun r = RunEncoder(dir, {"-ttl", "2", "-logfile", "x.txt", "-test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.log.find("LCD line 1:"), std::string::npos) << r.log.substr(0, 2000);  // the loop ran
    EXPECT_EQ(r.log.substr(r.log.size() - 15), "Log file closed");
    ExpectSetting(r.settings, "Network", "0");
    // Nothing of the user's file was lost on the way.
    size_t comments = 0;
    for (size_t at = r.settings.find("<!--c-->"); at != std::string::npos; at = r.settings.find("<!--c-->", at + 1))
        ++comments;
    EXPECT_EQ(comments, 60000u);
}

// The encoder started in the folder, left running: its process id.
pid_t StartEncoder(TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), QV_BRANNOCK_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char old[4096];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.Path().c_str()), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(chdir(old), 0);
    return pid;
}

// Waits (bounded) until the file holds the text: the state the program shows.
bool WaitForText(TempDir& dir, const std::string& name, const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
        if (dir.Read(name).find(text) != std::string::npos) return true;
        plat::SleepMs(10);
    }
    return false;
}

// Exit status of the ended process, or -1 when it did not end in time.
int WaitForEnd(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        plat::SleepMs(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The encoder playing the test clip, once its main loop runs (-1 when it
// did not get there).
pid_t StartInMainLoop(TempDir& dir) {
    dir.Write("settings.xml", Settings(dir, ""));
    const pid_t pid = StartEncoder(dir, {"-logfile", "x.txt", "-test"});
    if (pid <= 0) return -1;
    if (WaitForText(dir, "x.txt", "LCD line 1:")) return pid;
    ADD_FAILURE() << dir.Read("x.txt");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// An interrupt or terminate request in the main loop runs the whole
// shutdown: settings stored, the log closed last, status 0.
TEST(EncoderProgram, StopSignalRunsTheFullShutdown) {
    struct Case {
        int signal;
        const char* reason;
    } cases[] = {{SIGTERM, "Application EXIT called, reason: SIGTERM received"},
                 {SIGINT, "Application EXIT called, reason: SIGINT received"}};
    for (const auto& c : cases) {
        TempDir dir;
        const pid_t pid = StartInMainLoop(dir);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, c.signal), 0);
        EXPECT_EQ(WaitForEnd(pid), 0) << c.reason;
        const std::string log = dir.Read("x.txt");
        ExpectInOrder(log, {c.reason, "MAIN: Encoder close and finalization", "Store before close",
                            "exit ProfileClose"});
        EXPECT_EQ(log.substr(log.size() - 15), "Log file closed");
        ExpectSetting(dir.Read("settings.xml"), "Network", "0");
    }
}

// A fault anywhere in the running program ends it through the crash
// reporter, with its line in the log and 128 + the signal as the status:
// the handlers that libfabric's psm libraries put in when they load
// printed their own trace and called exit() from the signal (status 1,
// the at-exit functions running beside live threads).
TEST(EncoderProgram, FaultSignalsEndThroughTheCrashReporter) {
    struct Case {
        int signal;
        int status;
    } cases[] = {{SIGSEGV, 139}, {SIGABRT, 134}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        TempDir dir;
        const pid_t pid = StartInMainLoop(dir);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, c.signal), 0);
        EXPECT_EQ(WaitForEnd(pid), c.status);
        const std::string log = dir.Read("x.txt");
        ExpectInOrder(log, {"DERR: Exeption error", "DERR: Address=0x"});
        EXPECT_EQ(log.find("Encoder close and finalization"), std::string::npos);
    }
}

}  // namespace
