/*
 * Feeds ini text through the line check and the parser, then compares what lands in the settings
 * that Startup() returns. Texts go in from memory through ReadIni, and one test lets ReadIniFile
 * look for a real tollmere.ini in a scratch folder. The settings outlive a single read, so tests
 * that read several times call ResetStartupSettings where a case has to begin from the defaults.
 * Messages are caught by a StreamCapture set up before the read.
 */
#include "control-program/shell/ini_file.h"

#include <unistd.h>

#include <clocale>

#include "tests/control-program/shell/startup_fixture.h"
#include "tests/support/stream_capture.h"

namespace {

using IniFile = StartupTest;

// The raw bytes pass CheckIniLines first, and only its result reaches ReadIniText. Pointer and
// size are handed over, so a NUL byte does not end the text early.
void ReadIni(const std::string& bytes) {
    ReadIniText(CheckIniLines(bytes.data(), bytes.size()), Startup());
}

TEST_F(IniFile, KeysAndWordsMatchWithoutRegardToCase) {
    ReadIni("[TOLLMERE]\nSTAY-ON-TOP = Yes\nGui-Win-Width = 1000\nbmp_preview = on\napp-icon-is-enc-status = off\n");
    EXPECT_TRUE(Startup().stayOnTop);
    EXPECT_EQ(Startup().guiWinWidth, 1000);
    EXPECT_TRUE(Startup().bmpPreview);
    EXPECT_FALSE(Startup().appIconIsEncStatus);
}

TEST_F(IniFile, TheRegistrationAddressesAreSettings) {
    EXPECT_EQ(Startup().p2pMetadataUrl, "http://169.254.169.254/latest/meta-data/instance-id");
    EXPECT_EQ(Startup().p2pBrokerHost, "");
    ReadIni("[tollmere]\np2p-metadata-url = http://192.0.2.1/id\np2p-broker-host = broker.example.net\n");
    EXPECT_EQ(Startup().p2pMetadataUrl, "http://192.0.2.1/id");
    EXPECT_EQ(Startup().p2pBrokerHost, "broker.example.net");
}

TEST_F(IniFile, IntegersAsInihReadsThemAndPortsWithinSixteenBits) {
    struct Case {
        const char* value;
        int port;
    } cases[] = {
        {"0x70A", 1802}, {"1802abc", 1802}, {"abc", 1802}, {"1803", 1803}, {"0", 1802},
        {"65535", 65535}, {"65536", 1802}, {"-1", 1802}, {"99999999999999999999999", 1802},
    };
    for (const Case& c : cases) {
        ResetStartupSettings();
        StreamCapture capture;
        ReadIni(std::string("[tollmere]\nenc_port = ") + c.value + "\n");
        EXPECT_EQ(Startup().encPort, c.port) << c.value;
        // The rows left are 0, 65536, -1 and the overlong number. They lie outside 1 to 65535, so
        // 1802 stays and an ERR line has to say so.
        if (c.port == 1802 && std::string(c.value) != "0x70A" && std::string(c.value) != "1802abc" &&
            std::string(c.value) != "abc") {
            EXPECT_NE(capture.Out().find("ERR: enc_port"), std::string::npos) << c.value;
        }
    }
    ResetStartupSettings();
    ReadIni("[tollmere]\ngui-win-height = 99999999999999999999999\ndebug-level = -99999999999999999999\n");
    EXPECT_EQ(Startup().guiWinHeight, 2147483647);  // saturated to 32 bits
    // Written as a difference because 2147483648 does not fit an int literal.
    EXPECT_EQ(Startup().debugLevel, -2147483647 - 1);
}

TEST_F(IniFile, PreviewRateIsReadTheSameUnderAGermanLocale) {
    // The null argument only asks for the current locale. Its name is copied because a later
    // setlocale call may overwrite the returned buffer.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing";
    // The decimal sign of this locale is a comma, so strtod would stop at the dot and read 0.5 as
    // 0. In the list both commas and blanks separate; 0 and 0.0005 are dropped, while 30, 5 and
    // 2.5 stay.
    ReadIni("[tollmere]\nfps_preview = 0.5\ncustom_preview_fps_list = 30, 0, 5,0.0005 2.5\n");
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_FLOAT_EQ(Startup().initialPreviewFps, 0.5f);
    EXPECT_EQ(Startup().previewFpsList, (std::vector<std::string>{"30", "5", "2.5"}));

    ResetStartupSettings();
    const std::vector<std::string> defaults = Startup().previewFpsList;
    ReadIni("[tollmere]\nfps_preview = -1\ncustom_preview_fps_list = 0\n");
    EXPECT_EQ(Startup().initialPreviewFps, -1.0f);
    EXPECT_EQ(Startup().previewFpsList, defaults);
    ReadIni("[tollmere]\nfps_preview = 0\n");
    EXPECT_EQ(Startup().initialPreviewFps, 0.0f);
    // There is no reset in between, so the 0 from the read before is still there after inf.
    ReadIni("[tollmere]\nfps_preview = inf\n");
    EXPECT_EQ(Startup().initialPreviewFps, 0.0f);
}

TEST_F(IniFile, LongLinesAndNulBytesAreDroppedTheRestIsRead) {
    const std::string kept(199 - std::string("curl-cmd = ").size(), 'k');
    // "curl-cmd = " has 11 bytes and 11 + 188 = 199, so "app_name = Bad" starts exactly where a
    // reader that cuts lines after 199 bytes would begin its next piece.
    const std::string dropped = "curl-cmd = " + std::string(188, 'x') + "app_name = Bad" + std::string(90, 'y');
    struct Case {
        const char* name;
        std::string text;
        std::string curl;
        std::string appName;
    } cases[] = {
        {"199-byte line kept", "[tollmere]\ncurl-cmd = " + kept + "\napp_name = Good\n", kept, "Good"},
        {"300-byte line dropped, no second value",
         "[tollmere]\n" + dropped + "\napp_name = Good\n", "curl/curl", "Good"},
        {"NUL in a line", std::string("[tollmere]\ncurl-cmd = a\0b\napp_name = Good\n", 42), "curl/curl", "Good"},
        {"BOM", "\xEF\xBB\xBF[tollmere]\napp_name = Good\n", "curl/curl", "Good"},
        {"lines without =", "[tollmere]\njunk line\napp_name = Good\n= x\n", "curl/curl", "Good"},
        {"syntax error first", "[tollmere\n[tollmere]\napp_name = Good\n", "curl/curl", "Good"},
        {"CR LF", "[tollmere]\r\napp_name = Good\r\n", "curl/curl", "Good"},
    };
    for (const Case& c : cases) {
        ResetStartupSettings();
        StreamCapture capture;
        ReadIni(c.text);
        EXPECT_EQ(Startup().curlCmd, c.curl) << c.name;
        EXPECT_EQ(Startup().appName, c.appName) << c.name;
    }
    StreamCapture capture;
    CheckIniLines(dropped.data(), dropped.size());
    EXPECT_NE(capture.Out().find("ERR: ini line 1 dropped"), std::string::npos);
}

TEST_F(IniFile, MissingOrOversizedFileKeepsEveryDefault) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    {
        StreamCapture capture;
        EXPECT_FALSE(ReadIniFile(Startup()));
        EXPECT_NE(capture.Out().find("## parse ini\n## file: "), std::string::npos);
        EXPECT_NE(capture.Out().find("ERR: Can't load '.ini' file\n"), std::string::npos);
    }
    // The 26 bytes of settings come on top of kIniFileLimit semicolons, so the file is 26 bytes
    // too long and even the app_name at its start is not taken.
    dir.Write("tollmere.ini", "[tollmere]\napp_name = Big\n" + std::string(kIniFileLimit, ';'));
    {
        StreamCapture capture;
        EXPECT_FALSE(ReadIniFile(Startup()));
    }
    EXPECT_EQ(Startup().appName, "Tollmere");
    // The enc_ip line has 109 bytes and passes the line check. Only its value is refused; app_name
    // still counts and the read succeeds.
    dir.Write("tollmere.ini", "[tollmere]\napp_name = Here\nenc_ip = " + std::string(100, '1') + "\n");
    {
        StreamCapture capture;
        EXPECT_TRUE(ReadIniFile(Startup()));
    }
    EXPECT_EQ(Startup().appName, "Here");
    EXPECT_EQ(Startup().encIp, "127.0.0.1");  // over 99 characters
    // The checks since the chdir are EXPECTs, which carry on after a failure, so this way back is
    // still reached.
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(IniFile, ExtraParametersAndTheAppModeKey) {
    StreamCapture capture;
    ReadIni("[tollmere]\napp-mode = MyVemoSite\nuse-extended-ip-mode = off\nenable-source-audio-monitor = 1\n"
            "ws-name-vemo = Dec1\nkopl-label-list = A,B\n");
    EXPECT_EQ(AppMode(), 2);
    EXPECT_EQ(Startup().prefFileName, "vemo_pref.xml");
    EXPECT_FALSE(Startup().useExtendedIpMode);
    EXPECT_EQ(Startup().enableSourceAudioMonitor, 1);
    EXPECT_EQ(Startup().wsNameVemo, "Dec1");
    EXPECT_EQ(Startup().koplLabelList, "A,B");
}

}  // namespace
