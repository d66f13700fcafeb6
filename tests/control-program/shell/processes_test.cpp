/*
 * Tests how the control program starts and stops its helpers: the background encoder or decoder
 * service, the pre-start program and a delayed shell command. The service tests set the platform
 * word, the service table and the recorded launcher kind, then pass a runner that notes each
 * command text instead of executing it. The start leaves the kind it launched in
 * BackgroundServiceLauncher, and the stop decides by that record. These variables are global, so
 * the tests set them before use and put the platform word back to Linux. The other two tests run
 * real processes and check their effects.
 */
#include "control-program/shell/processes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "tests/control-program/shell/startup_fixture.h"
#include "tests/support/stream_capture.h"

namespace {

using Processes = StartupTest;

// Blanks in a row count as one separator, and quotes join text and are themselves removed, so a"b
// c" becomes "ab c". A pair of quotes with nothing inside is still an argument, while blanks alone
// give none. Backslashes and shell characters such as ; and | are ordinary text.
TEST(CommandText, SplitAtBlanksWithQuotesGrouping) {
    struct Case {
        const char* text;
        std::vector<std::string> argv;
    } cases[] = {
        {"powershell -WindowStyle Hidden -Command start-service Varnock3",
         {"powershell", "-WindowStyle", "Hidden", "-Command", "start-service", "Varnock3"}},
        {"stop-service  Varnock3", {"stop-service", "Varnock3"}},
        {"\"C:\\Program Files\\x.exe\" a\"b c\"", {"C:\\Program Files\\x.exe", "ab c"}},
        {"a;b|c $(x)", {"a;b|c", "$(x)"}},
        {"\"\"", {""}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandText(c.text), c.argv) << c.text;
    EXPECT_STREQ(ServiceStateName(4), "RUNNING");
    EXPECT_STREQ(ServiceStateName(1), "STOPPED");
    EXPECT_EQ(ServiceStateName(0), nullptr);
    EXPECT_EQ(ServiceStateName(8), nullptr);
    // A service that is not known gives -1, which differs from the states that have a name.
    EXPECT_EQ(QueryServiceState("no-such-service"), -1);
}

// Start-up's background encoder step, on the Windows platform word, with
// the service table set by the test and a runner that records.
TEST_F(Processes, BackgroundEncoderStartByStateGenerationAndMode) {
    // state3 and state5 are the states reported for the two encoder services, with 4 for running
    // and 1 for stopped. kind is the expected result and record, and tries tells whether the start
    // message is printed.
    struct Case {
        const char* name;
        int mode, generation, state3, state5;
        const char* vemo;
        int kind;
        std::vector<std::string> ran;
        bool tries;
    } cases[] = {
        {"generation 5 runs, 3 recorded", 1, 3, 1, 4, "CorvastelVemo", 0, {}, false},
        {"both stopped, 5 recorded", 1, 5, 1, 1, "CorvastelVemo", 5,
         {"powershell -WindowStyle Hidden -Command start-service Varnock5"}, true},
        {"nothing recorded", 1, -1, -1, -1, "CorvastelVemo", 3,
         {"powershell -WindowStyle Hidden -Command start-service Varnock3"}, true},
        {"none chosen", 1, 0, 1, 1, "CorvastelVemo", 0, {}, true},
        {"decoder mode, no query", 2, 5, 4, 4, "CorvastelVemo", 11,
         {"powershell -WindowStyle Hidden -Command start-service CorvastelVemo"}, false},
        {"decoder name with a shell character", 2, 5, 1, 1, "Vemo;Remove-Item x", 0, {}, false},
    };
    // The platform word is switched to Windows for the table, because on Linux the start does
    // nothing, as the end of this test shows.
    PlatformFlags = kPlatformWindows;
    // A running encoder of either generation prevents a start: with service 5 running, a recorded
    // 3 launches nothing. When both are stopped, the recorded generation is started; -1 falls back
    // to 3, and 0 starts none. Mode 2 starts the decoder service without looking at the states,
    // giving kind 11, but refuses a name that holds a shell character.
    for (const Case& c : cases) {
        plat::ClearServiceStates();
        plat::SetServiceState("Varnock3", c.state3);
        plat::SetServiceState("Varnock5", c.state5);
        StartupSettings s;
        s.autoStartEncWs = true;
        s.wsNameVemo = c.vemo;
        std::vector<std::string> ran;
        StreamCapture capture;
        ChosenEncoderGeneration = c.generation;
        BackgroundServiceLauncher = 0;
        // The runner stands in for the real launch and reports success, so the kind is recorded as
        // if the service had started.
        const int kind = StartBackgroundEncoder(s, c.mode, [&](const std::string& text) {
            ran.push_back(text);
            return true;
        });
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(BackgroundServiceLauncher.load(), c.kind) << c.name;
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_EQ(capture.Out().find("# try to start Encoder/Decoder WS...\n") != std::string::npos, c.tries) << c.name;
    }
    plat::ClearServiceStates();
    PlatformFlags = kPlatformLinux;
    StartupSettings s;
    s.autoStartEncWs = true;
    int runs = 0;
    ChosenEncoderGeneration = 3;
    BackgroundServiceLauncher = 0;
    // The runner would count a call, so runs staying at 0 shows that it was not reached on Linux.
    EXPECT_EQ(StartBackgroundEncoder(s, 1, [&](const std::string&) { return ++runs > 0; }), 0);
    EXPECT_EQ(runs, 0);  // nothing on Linux
    EXPECT_EQ(BackgroundServiceLauncher.load(), 0);
}

// The exit's stop by the recorded kind, the mode and the platform word.
TEST_F(Processes, BackgroundEncoderStopByRecordModeAndPlatform) {
    // A record of 3 or 5 stops both encoder services, whichever one was started, and 11 stops the
    // decoder service. A record of 0, auto-start switched off or a platform other than Windows
    // stops nothing.
    struct Case {
        const char* name;
        int platform, mode, record;
        bool autoStart;
        std::vector<std::string> ran;
    } cases[] = {
        {"generation 3 started", kPlatformWindows, 1, 3, true,
         {"powershell -WindowStyle Hidden -Command stop-service  Varnock3",
          "powershell -WindowStyle Hidden -Command stop-service  Varnock5"}},
        {"generation 5 started, mode 0", kPlatformWindows, 0, 5, true,
         {"powershell -WindowStyle Hidden -Command stop-service  Varnock3",
          "powershell -WindowStyle Hidden -Command stop-service  Varnock5"}},
        {"nothing started (none chosen)", kPlatformWindows, 1, 0, true, {}},
        {"decoder started", kPlatformWindows, 2, 11, true,
         {"powershell -WindowStyle Hidden -Command stop-service  Vemo-Test"}},
        {"auto-start off", kPlatformWindows, 1, 3, false, {}},
        {"Linux", kPlatformLinux, 1, 3, true, {}},
        {"macOS", kPlatformMac, 2, 11, true, {}},
    };
    for (const Case& c : cases) {
        PlatformFlags = c.platform;
        BackgroundServiceLauncher = c.record;
        StartupSettings s;
        s.autoStartEncWs = c.autoStart;
        s.wsNameVemo = "Vemo-Test";
        std::vector<std::string> ran;
        StopBackgroundEncoder(s, c.mode, [&](const std::string& text) {
            ran.push_back(text);
            return true;
        });
        EXPECT_EQ(ran, c.ran) << c.name;
        // The stop reads the record without clearing it, so the kind is still there after the exit
        // step.
        EXPECT_EQ(BackgroundServiceLauncher.load(), c.record) << c.name << ": the record stays";
    }
    PlatformFlags = kPlatformLinux;
    BackgroundServiceLauncher = 0;
}

TEST_F(Processes, PreStartProgramFromTheProgramFolder) {
    StreamCapture capture;
    StartupSettings s;
    EXPECT_EQ(RunPreStartProgram(s), 0);
    s.exePreStart = "C:\\tools\\qv-prestart-missing.sh";
    EXPECT_EQ(RunPreStartProgram(s), -2);
    EXPECT_NE(capture.Out().find("### #### ERR: file not exists: " + ProgramFolderPath() + "/qv-prestart-missing.sh"),
              std::string::npos);
    // The program folder is the test program's: a script put there for the test.
    const std::string script = ProgramFolderPath() + "/qv-prestart-" + std::to_string(::getpid()) + ".sh";
    const std::string marker = dir.File("marker");
    TempDir unused;
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "#!/bin/sh\ntouch '%s'\n", marker.c_str());
        std::fclose(f);
    }
    ASSERT_EQ(chmod(script.c_str(), 0644), 0);
    // The folder given here does not hold the script, so finding it proves that the path before
    // the last slash is ignored.
    s.exePreStart = "/elsewhere/" + script.substr(script.rfind('/') + 1);
    EXPECT_EQ(RunPreStartProgram(s), -3);
    EXPECT_NE(capture.Out().find("### #### ERR: file not executable: " + script), std::string::npos);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    EXPECT_EQ(RunPreStartProgram(s), 1);
    EXPECT_NE(capture.Out().find("## execute pre-start exe...\n## pre-start done\n"), std::string::npos);
    // The script leaves its marker as proof that it ran. Waiting for the file avoids relying on
    // the script having ended when the call returns.
    EXPECT_TRUE(WaitForFile(marker));
    std::remove(script.c_str());
}

// An empty command gives no object. Otherwise the caller itself is held for the delay, so at least
// 100 ms have passed when the call returns. The semicolon and "exit 3" need a shell to be
// understood, and the exit code comes back through Status.
TEST_F(Processes, SlowExecWaitsThenRunsThroughTheShell) {
    StreamCapture capture;
    EXPECT_EQ(StartSlowExec("", 100, 2), nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<SlowExec> exec = StartSlowExec("echo __BGENC__ Stopping...; exit 3", 100, 2);
    ASSERT_NE(exec, nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(exec->Status(), 3);
    EXPECT_NE(capture.Out().find("__BGENC__ Stopping...\n"), std::string::npos);
    EXPECT_NE(capture.Err().find("##wait for 100 ms before exec\n"), std::string::npos);
}

}  // namespace
