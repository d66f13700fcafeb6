/*
 * Runs the update check from the local version file to the question put to the user, with a small
 * shell script in place of the HTTP client. CheckForUpdate reaches the user only through the host,
 * so RecordingHost keeps the messages, questions and commands for the tests to compare. Its answer
 * field decides whether the question is accepted. The remaining tests cover the helpers on their
 * own: finding the client, choosing the guide's address and picking a version out of raw text.
 */
#include "control-program/shell/update_check.h"

#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "tests/control-program/shell/startup_fixture.h"
#include "tests/support/stream_capture.h"

namespace {

// The page's side: messages and questions recorded, the client run for real.
class RecordingHost : public UpdateCheckHost {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(const std::string& question) override {
        questions.push_back(question);
        return answer;
    }
    // Reports only whether the client started. Its exit status is not passed on, so the check has
    // to judge the result by the output alone.
    bool RunAndCollect(const std::vector<std::string>& argv, std::string& output) override {
        ran = argv;
        plat::ProcessResult r = plat::RunProcess(argv, 30000, kUpdateOutputLimit);
        output = r.output;
        return r.started;
    }
    void Open(const std::vector<std::string>& argv) override { opened = argv; }
    bool answer = false;
    std::vector<std::string> messages, questions, ran, opened;
};

using UpdateCheck = StartupTest;

TEST_F(UpdateCheck, QuestionByNaturalOrderOfTheVersions) {
    // The blanks after the version and the whole second line must be dropped, which leaves 1.10.2
    // as the local version for every row.
    dir.Write("version.txt", "1.10.2   \nignored\n");
    struct Case {
        const char* name;
        const char* client;
        const char* question;  // null: the message instead
    } cases[] = {
        {"older remote after blank lines", "printf '\\n\\n1.9.9  \\n'", "Already latest version.\n Do you want to download again?"},
        {"newer remote", "echo 1.10.3", "The latest version is 1.10.3.\n Do you want to update?"},
        {"same", "echo 1.10.2", "Already latest version.\n Do you want to download again?"},
        {"no output", "true", nullptr},
        {"blank output", "printf '  \\n\\t\\n'", nullptr},
        // bytes from 128 up sort before every ASCII character
        {"binary without a line end", "printf '\\377\\001'", "Already latest version.\n Do you want to download again?"},
        {"a NUL byte first", "printf '\\0000'", nullptr},
    };
    for (const Case& c : cases) {
        dir.Write("client.sh", std::string("#!/bin/sh\n") + c.client + "\n");
        // The script is started directly as a program, so it needs the execute permission.
        ASSERT_EQ(chmod(dir.File("client.sh").c_str(), 0755), 0);
        StartupSettings s;
        s.varnockLocalVerFile = dir.File("version.txt");
        s.curlCmd = dir.File("client.sh");
        s.varnockVerUrl = "https://updates.example.invalid/latest/version.txt";
        RecordingHost host;
        StreamCapture capture;
        CheckForUpdate(host, s);
        EXPECT_NE(capture.Out().find("Local Version: 1.10.2\n"), std::string::npos) << c.name;
        // The client gets exactly one argument, the address, with no options.
        EXPECT_EQ(host.ran, (std::vector<std::string>{s.curlCmd, s.varnockVerUrl})) << c.name;
        if (c.question) {
            ASSERT_EQ(host.questions.size(), 1u) << c.name;
            EXPECT_EQ(host.questions[0], c.question) << c.name;
            EXPECT_TRUE(host.messages.empty()) << c.name;
        } else {
            EXPECT_TRUE(host.questions.empty()) << c.name;
            EXPECT_EQ(host.messages, std::vector<std::string>{"Can't get the latest build version"}) << c.name;
        }
        EXPECT_TRUE(host.opened.empty()) << c.name;  // No opens nothing
    }
}

TEST_F(UpdateCheck, YesOpensTheArchiveAddress) {
    dir.Write("client.sh", "#!/bin/sh\necho 9.0\n");
    ASSERT_EQ(chmod(dir.File("client.sh").c_str(), 0755), 0);
    StartupSettings s;
    // This file does not exist. A missing local version is no error, and the remote one then
    // counts as newer.
    s.varnockLocalVerFile = dir.File("none.txt");
    s.curlCmd = dir.File("client.sh");
    s.varnockZipUrl = "https://updates.example.invalid/latest/varnock.zip";
    RecordingHost host;
    host.answer = true;
    StreamCapture capture;
    CheckForUpdate(host, s);
    EXPECT_EQ(host.questions, std::vector<std::string>{"The latest version is 9.0.\n Do you want to update?"});
    // The address is passed as an argument of its own to xdg-open, so no shell takes it apart.
    EXPECT_EQ(host.opened, (std::vector<std::string>{"xdg-open", s.varnockZipUrl}));
}

TEST_F(UpdateCheck, ClientFromTheProgramFolderElsePath) {
    // This holds only while no curl/curl stands beside the test program; the bare name then leaves
    // the search to PATH. An absolute path is returned as given.
    EXPECT_EQ(ResolveHttpClient("curl/curl"), "curl");
    EXPECT_EQ(ResolveHttpClient("/opt/x/curl"), "/opt/x/curl");
    const std::string folder = ProgramFolderPath() + "/curl";
    const bool made = plat::MakeDirectories(folder.c_str());
    const std::string beside = folder + "/curl";
    ASSERT_TRUE(plat::WriteFileReplacing(beside.c_str(), "#!/bin/sh\n", 10));
    ASSERT_EQ(chmod(beside.c_str(), 0755), 0);
    EXPECT_EQ(ResolveHttpClient("curl/curl"), beside);
    // The file has to go, or the first expectation would fail on the next run. The folder goes
    // only if it is empty, since remove does not delete a directory that still has entries.
    std::remove(beside.c_str());
    if (made) std::remove(folder.c_str());
}

TEST(QuickStartGuide, TheSettingElseTheBuildsAddress) {
    StartupSettings s;
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(QuickStartGuideAddress(s).rfind("https://", 0), 0u);
    s.quickStartGuideUrl = "file:///opt/guide.pdf";
    EXPECT_EQ(QuickStartGuideAddress(s), "file:///opt/guide.pdf");
}

TEST(VersionLines, PickersCutAndStopAtTheLineEnd) {
    EXPECT_EQ(PickLocalVersion("1.2.3 \t\r\nx"), "1.2.3");
    EXPECT_EQ(PickLocalVersion(""), "");
    EXPECT_EQ(PickLocalVersion(std::string(500, '7')).size(), kVersionLineLimit);
    EXPECT_EQ(PickRemoteVersion("\n \n\t\n2.0\n3.0"), "2.0");
    // The 10 MiB of line ends use up the part that is searched, so the version after them is never
    // reached.
    EXPECT_EQ(PickRemoteVersion(std::string(10 << 20, '\n') + "5.0"), "");  // past 1 MiB: ignored
    EXPECT_EQ(PickRemoteVersion(std::string(10 << 20, '8')).size(), kVersionLineLimit);
    // The explicit length keeps the NUL inside the string, and the version must end at it.
    EXPECT_EQ(PickRemoteVersion(std::string("a\0b\n", 4)), "a");
}

}  // namespace
