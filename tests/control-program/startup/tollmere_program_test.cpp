// Tollmere started as a program, each run on an X server of its own
// (an X server of its own), in a scratch folder with a scratch home: what it prints, the
// files it leaves, its window, and how it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "control-program/shell/info_poll_table.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/net_receiver.h"
#include "tests/support/test_clip.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Window {
    bool found = false;
    int width = 0, height = 0;
};

// One run: the program on an X server of its own, started in the scratch folder with
// HOME and XDG_CONFIG_HOME inside it. The wrapper shell writes the display,
// its authority file and the program's process id (exec keeps it) to a file
// before it becomes the program.
class TollmereRun {
public:
    TollmereRun(TempDir& dir, std::vector<std::string> args, const std::string& program = QV_TOLLMERE_PATH)
        : dir_(dir) {
        plat::MakeDirectories(dir.File("home").c_str());
        // An X server that ends before it takes a display is tried again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            Spawn(args, program);
            while (!plat::PathExists(dir.File("x11.txt").c_str()) && !Ended())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (plat::PathExists(dir.File("x11.txt").c_str()) || Err().find("Xvfb ended before it took a display") == std::string::npos)
                break;
        }
    }
    ~TollmereRun() {
        if (pid_ <= 0) return;
        if (programPid_ > 0) kill(programPid_, SIGKILL);
        Wait();
    }

    // Waits (at most a minute) until the program's frame is mapped at a
    // real size, or the run ends; polls the X server, which has no event to
    // wait on from here.
    Window WaitForWindow(const std::string& title) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline && !Ended()) {
            ReadX11();
            if (!display_.empty()) {
                plat::ProcessResult r =
                    plat::RunProcess({"env", "XAUTHORITY=" + xauth_, "xwininfo", "-display", display_, "-root", "-tree"},
                                     20000);
                const std::regex line("\"" + title + "\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+");
                for (std::sregex_iterator it(r.output.begin(), r.output.end(), line), end; it != end; ++it) {
                    const int w = std::stoi((*it)[1]), h = std::stoi((*it)[2]);
                    if (w > 10 && h > 10) return Window{true, w, h};  // 10x10: made, not yet laid out
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    void Screenshot(const std::string& name) {
        // Beside the window tests' screenshots (the tests run in <build>/tests).
        plat::MakeDirectories("../test-artifacts/tollmere");
        plat::ProcessResult r = plat::RunProcess({"env", "XAUTHORITY=" + xauth_, "import", "-display", display_,
                                                  "-window", "root", "../test-artifacts/tollmere/program-" + name},
                                                 30000);
        EXPECT_EQ(r.exitStatus, 0) << "no screenshot";
    }
    // The share of the screen's pixels that are exactly colour ("r,g,b"),
    // for waiting until the window shows something; -1 when unreadable.
    double ScreenShare(const std::string& colour) {
        ReadX11();
        plat::ProcessResult r = plat::RunProcess(
            {"env", "DISPLAY=" + display_, "XAUTHORITY=" + xauth_, "sh", "-c",
             "xwd -root -silent | convert xwd:- -fill black +opaque 'rgb(" + colour +
                 ")' -fill white -opaque 'rgb(" + colour + ")' -format '%[fx:mean]' info:"},
            30000);
        try {
            return r.exitStatus == 0 ? std::stod(r.output) : -1;
        } catch (...) {
            return -1;
        }
    }
    // Polls the screen until the share of colour passes (or stays under)
    // share, a minute at most.
    bool WaitForShare(const std::string& colour, double share, bool above) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline && !Ended()) {
            const double now = ScreenShare(colour);
            if (now >= 0 && (above ? now > share : now < share)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void Terminate() {
        ReadX11();
        ASSERT_GT(programPid_, 0);
        kill(programPid_, SIGTERM);
    }
    // The run's exit status (the program's, passed on by with_xvfb).
    int Wait() {
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
    }
    std::string Out() const { return dir_.Read("out.txt"); }
    std::string Err() const { return dir_.Read("err.txt"); }

private:
    void Spawn(std::vector<std::string> args, const std::string& program) {
        // An X server of the run's own (tests/support/with_xvfb): Xvfb picks
        // a free display itself, so runs side by side never meet on one.
        std::vector<std::string> argv = {QV_WITH_XVFB, "sh", "-c",
                                         "echo \"$DISPLAY ${XAUTHORITY:--} $$\" > \"$0\"; exec \"$@\"",
                                         dir_.File("x11.txt"), program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("LSAN_OPTIONS=", 0) == 0 ||
                v.rfind("DISPLAY=", 0) == 0)
                continue;
            env.push_back(v);
        }
        env.push_back("HOME=" + dir_.File("home"));
        env.push_back("XDG_CONFIG_HOME=" + dir_.File("xdg"));
        env.push_back(std::string("LSAN_OPTIONS=suppressions=") + QV_GTK_LSAN_SUPPRESSIONS);
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, dir_.Path().c_str());
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, dir_.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, dir_.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawnp(&pid_, a[0], &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(rc, 0) << "cannot start with_xvfb";
        if (rc != 0) pid_ = -1;
    }
    bool Ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r != pid_) return false;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    void ReadX11() {
        if (!display_.empty()) return;
        char d[64] = "", x[4096] = "";
        int pid = 0;
        if (std::FILE* f = std::fopen(dir_.File("x11.txt").c_str(), "r")) {
            if (std::fscanf(f, "%63s %4095s %d", d, x, &pid) == 3) display_ = d, xauth_ = x, programPid_ = pid;
            std::fclose(f);
        }
    }
    TempDir& dir_;
    pid_t pid_ = -1;
    int status_ = -1;
    int programPid_ = -1;
    std::string display_, xauth_;
};

std::string PrefFile(TempDir& dir, const char* name) { return dir.File("home/Corvastel/VarnockUI/conf/") + name; }

TEST(TollmereProgram, NoIniNoOptionsShowsTheWindowAndEndsCleanOnTerminate) {
    TempDir dir;
    // A peer where the encoder would be: start-up itself asks it nothing;
    // the window's info page polls it (its table first), the checker asks
    // whether it streams, and the meter and the preview ask for theirs.
    FakeControlPort peer([](const std::string&) { return FakeReply::Answer("result=0"); });
    TollmereRun run(dir, {"-p", std::to_string(peer.Port())});
    const Window window = run.WaitForWindow("Tollmere");
    ASSERT_TRUE(window.found) << run.Out() << run.Err();
    EXPECT_EQ(window.width, 690);
    EXPECT_EQ(window.height, 670);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    auto cycles = [&] {
        int n = 0;
        for (const auto& r : peer.Requests()) n += r.text == "get::inputsignal";
        return n;
    };
    // The second cycle comes a second after the first: the window is drawn.
    while (Clock::now() < deadline && cycles() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.Screenshot("tollmere_main_window.png");
    run.Terminate();
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    std::vector<std::string> info;
    for (const EncCmdTableRow& row : InfoPollTable) info.emplace_back(row.command);
    std::vector<std::string> seen;
    for (const auto& r : peer.Requests()) {
        const bool known = std::find(info.begin(), info.end(), r.text) != info.end() || r.text == "get::isStreaming" ||
                           r.text == "get::audiolevels" || r.text == "getjpg";
        EXPECT_TRUE(known) << r.text;
        if (std::find(info.begin(), info.end(), r.text) != info.end()) seen.push_back(r.text);
    }
    ASSERT_GE(seen.size(), info.size());
    seen.resize(info.size());
    EXPECT_EQ(seen, info);  // one whole cycle in the table's order

    const std::string out = run.Out(), err = run.Err();
    qvtest::ExpectInOrder(out, {"## parse ini\n", "## file: ", "tollmere.ini\n", "ERR: Can't load '.ini' file\n",
                                "--- default user pref file    : " + PrefFile(dir, "varnock_pref.xml") + " ###\n",
                                "Debug Window Initialized\n", "=== LS#: 10 ###\n", "OnExit()\n",
                                "__BGENC__ Stopping...\n"});
    qvtest::ExpectInOrder(err, {"#create new...\n", "##wait for 100 ms before exec\n"});
    const std::string pref = dir.Read("home/Corvastel/VarnockUI/conf/varnock_pref.xml");
    EXPECT_EQ(pref.find("standalone"), std::string::npos) << pref;
    EXPECT_NE(pref.find("<conf platform=\"win\" />"), std::string::npos) << pref;
}

TEST(TollmereProgram, ShowsALiveBrannockAndNoticesItGoing) {
    // Brannock plays the test clip over plain UDP to a receiver here.
    TempDir encoderDir;
    NetTestReceiver rx;
    const int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(WriteTestClip(encoderDir.Path() + "/clip"));
    encoderDir.Write("settings.xml", "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER PHPENCODER=\"" +
                                         std::to_string(port) +
                                         "\" CaptureDriver=\"FSRC\" FileSource=\"clip.yuv\" video_type=\"7200576\" "
                                         "video_rate=\"25000\" file422=\"1\" DecoderIP=\"127.0.0.1\" udp_port=\"" +
                                         std::to_string(rx.Port()) + "\"/></root>\n");
    qvtest::ProgramProcess brannock(QV_BRANNOCK_PATH, encoderDir, {"-ttl", "600", "-logfile", "x.txt", "-upd"});
    ASSERT_NE(qvtest::AskWhenListening(port, "get::INFO::VERSION"), "<none>");
    // Until the encoder has found the clip's pictures (its preview then
    // shows them rather than its search).
    for (const auto until = Clock::now() + std::chrono::seconds(30);
         Clock::now() < until && qvtest::AskWhenListening(port, "get::inputsignal").find("DETECTING") != std::string::npos;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    TempDir dir;
    TollmereRun run(dir, {"-p", std::to_string(port), "--polling-apps-php-port", "-f", "2"});
    // The title's parentheses are written for the window list's pattern.
    EXPECT_TRUE(run.WaitForWindow("Tollmere \\(Service:QVE-L3/5\\)").found) << run.Out() << run.Err();
    // The pane's start-up message goes once pictures come; the meter's
    // green bars once the clip's sound does.
    EXPECT_TRUE(run.WaitForShare("45,45,45", 0.001, false));
    EXPECT_TRUE(run.WaitForShare("24,255,24", 0.001, true));
    run.Screenshot("tollmere_brannock_streaming.png");
    EXPECT_EQ(qvtest::AskWhenListening(port, "quit"), "result=1");
    EXPECT_EQ(brannock.Wait().status, 0);
    EXPECT_TRUE(run.WaitForWindow("Tollmere \\(Service:OFF\\)").found) << run.Out();
    // The service message on its blue ground fills the pane.
    EXPECT_TRUE(run.WaitForShare("0,0,255", 0.05, true));
    run.Screenshot("tollmere_brannock_off.png");
    run.Terminate();
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    qvtest::ExpectInOrder(run.Out(), {"PREVIEW_FPS:2.00\n", "OnExit()\n"});
}

TEST(TollmereProgram, RefusedCommandLinesEndWithoutWindowOrFile) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> out;
        const char* usage;  // in either stream
    } cases[] = {
        {{"-p", "99"}, {"## encoder port:99\n", "ERR: encoder port:99\n"}, nullptr},
        {{"--port", "65536"}, {"## encoder port:65536\n", "ERR: encoder port:65536\n"}, nullptr},
        {{"/x"}, {}, "Usage:"},
        {{"--help"}, {}, "Usage:"},
        {{"-E", std::string(10000, '7')}, {"ERR: encoder IP longer than 99 characters\n"}, nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        TollmereRun run(dir, c.args);
        const int status = run.Wait();
        EXPECT_NE(status, 0) << c.args[0];
        qvtest::ExpectInOrder(run.Out(), c.out);
        if (c.usage) {
            EXPECT_NE((run.Out() + run.Err()).find(c.usage), std::string::npos) << c.args[0];
        }
        EXPECT_EQ(run.Out().find("OnExit()"), std::string::npos) << c.args[0];
        EXPECT_FALSE(plat::PathExists(PrefFile(dir, "varnock_pref.xml").c_str())) << c.args[0];
    }
}

TEST(TollmereProgram, SelfTestPrintsTheEscapesAndEndsWithZero) {
    TempDir dir;
    TollmereRun run(dir, {"--unit-test"});
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    qvtest::ExpectInOrder(run.Out(), {"Debug Window Initialized\n", "=========== Escape/Unescape enc-opt test ===========\n",
                                      "\tesp ampersand=%.\n", "\tesp colon=:.\n", "\tesp colon=:.\n",
                                      "\tesp broken esc=%3.\n", "\tune [esc]ampersand=%25.\n", "\tune [esc]colon=%3A.\n"});
    EXPECT_FALSE(plat::PathExists(PrefFile(dir, "varnock_pref.xml").c_str()));
    EXPECT_EQ(run.Out().find("OnExit()"), std::string::npos);
}

TEST(TollmereProgram, ProgramNamedVemoStartsInDecoderModeUnlessTold) {
    struct Case {
        std::vector<std::string> args;
        const char* pref;
    } cases[] = {{{}, "vemo_pref.xml"}, {{"--app-mode", "Varnock"}, "varnock_pref.xml"}};
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(symlink(QV_TOLLMERE_PATH, dir.File("TollmereVemo").c_str()), 0);
        TollmereRun run(dir, c.args, dir.File("TollmereVemo"));
        ASSERT_TRUE(run.WaitForWindow("Tollmere").found) << run.Out() << run.Err();
        run.Terminate();
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_TRUE(plat::PathExists(PrefFile(dir, c.pref).c_str())) << c.pref;
    }
}

TEST(TollmereProgram, IniBesideTheWorkingFolderAndThePreStartProgram) {
    TempDir dir;
    // The pre-start program is looked for in the program folder whatever
    // folder the setting names; it waits for the test, so a window that
    // appears meanwhile was not held up by it.
    const std::string name = "qv-prestart-" + std::to_string(getpid()) + ".sh";
    const std::string beside = std::string(QV_TOLLMERE_PATH).substr(0, std::string(QV_TOLLMERE_PATH).rfind('/')) +
                               "/" + name;
    {
        std::FILE* f = std::fopen(beside.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f,
                     "#!/bin/sh\nls -l /proc/$$/fd > '%s.all'\n"
                     "sed -n 's/.* -> //p' '%s.all' | grep -v -x -e /dev/null -e \"$0\" -e '%s.all' > '%s'\n"
                     "i=0\nwhile [ ! -e '%s' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\ntouch '%s'\n",
                     dir.File("fds").c_str(), dir.File("fds").c_str(), dir.File("fds").c_str(),
                     dir.File("fds.txt").c_str(),
                     dir.File("go").c_str(), dir.File("marker").c_str());
        std::fclose(f);
        ASSERT_EQ(chmod(beside.c_str(), 0755), 0);
    }
    dir.Write("tollmere.ini", "[TOLLMERE]\nSTAY-ON-TOP = Yes\nexe-pre-start = C:\\tools\\" + name +
                                  "\ngui-win-width = 800\napp_name = Studio Tollmere\n");
    TollmereRun run(dir, {"--app-title-suffix", "B"});
    const Window window = run.WaitForWindow("Studio Tollmere B");
    EXPECT_TRUE(window.found) << run.Out() << run.Err();
    EXPECT_EQ(window.width, 800);
    EXPECT_FALSE(plat::PathExists(dir.File("marker").c_str()));
    dir.Write("go", "");
    run.Terminate();
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_TRUE(WaitForFile(dir.File("marker")));  // the detached script's own end
    // Only /dev/null on the standard streams and the shell's own files (its
    // script, the listing): nothing of the program's inherited.
    EXPECT_EQ(dir.Read("fds.txt"), "");
    qvtest::ExpectInOrder(run.Out(), {"## file: tollmere.ini\n", "#### exe-pre-start specified: " + beside + "\n",
                                      "## execute pre-start exe...\n", "## pre-start done\n"});
    std::remove(beside.c_str());
}

}  // namespace
