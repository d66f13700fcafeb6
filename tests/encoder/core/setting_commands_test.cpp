/*
 * Runs menu commands against a scoped profile and a fake capture device, then checks what they
 * leave behind: the stored text, the live switches, the restart request and the network set-up
 * mark. The fixture clears the two marks, selects the fake driver and opens capture before each
 * test, and closes it afterwards. Further tests cover the limits of the setters, the status texts
 * built from a scripted detection, and the menu tables after their preparation. Much of this state
 * is global, so several checks first clear what an earlier step may have left.
 */
#include "encoder/core/setting_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encoder/control/front_panel.h"
#include "encoder/core/stream_control.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/pipeline.h"
#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

class SettingCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both marks outlive a single test, so a request left by an earlier one would otherwise be
        // taken for this one's.
        RestartCode = 0;
        NetSetupMark = 0;
        TestCaptureSource();
        // The fake source and the driver name are put in place before CaptureOpen, so that capture
        // opens on the fake device.
        p_->SetString("CaptureDriver", "FAKE");
        CaptureOpen();
    }
    void TearDown() override { CaptureClose(); }
    // The open test source answers this detection.
    static void ScriptInput(int state, const VideoFormat* f) {
        FakeCaptureDevice& d = TestCaptureSource(false);
        d.detectState = state;
        // A null format stands for a detection without one and resets the device to a default
        // VideoFormat, so nothing from an earlier script remains.
        d.detected = f ? *f : VideoFormat{};
    }
    ScopedProfile p_;
};

// One row of the command table: the command to run, the profile key it must write with the exact
// text expected there, and the side effects it must have.
struct CommandCase {
    int command;
    const char* key;
    const char* value;
    const char* reason;  // restart reason, or null for none
    bool network;        // schedules the network set-up
};

// The rows share one profile and run in order, so a setting written by one row is still there for
// the next. The marks and the log are renewed for each row, which ties every restart reason to its
// own command.
TEST_F(SettingCommandsTest, CommandsWriteTheirSettingAndAskForARestart) {
    const CommandCase cases[] = {
        {301, "Network", "0", "ID_IP", true},
        {700, "Multiplex", "1", "ID_MULTIPLEX", true},
        {703, "Multiplex", "2", "ID_DISABLE_SECOND", true},
        {5003, "FEC", "3", "User changed settings", true},
        {5110, "ShuffleMaxIndex", "10", "User changed settings", true},
        {10003, "resolution", "3", "ID_ Resolution change", false},
        {10012, "resolution", "2", "ID_ Resolution change", false},
        {10031, "ColorSpace", "1", "ID_ Colorspace", false},
        {10042, "codecHalfFrameRate", "2", "ID_ HalfFrameRate", false},
        {10046, "codecHalfFrameRate", "34", "ID_ HalfFrameRate", false},
        {10049, "codecHalfFrameRate", "9", "ID_ HalfFrameRate", false},
        {40009, "SoundChannels", "1", "User changed settings", false},
        {40041, "AudioSamplingRate", "48000", "User changed settings", false},
        {40082, "AudioCodec", "3", "User changed settings", false},
        {40081, "EncryptionMode", "1", "Encryption mode changed", true},
        {6206, "UseMPUDP", "0", "UseMPUDP", false},  // a fresh profile runs KOPL: the first press leaves it
        {40050, "LOG", "1", nullptr, false},
        {40049, "EnableStuffing", "1", nullptr, true},
    };
    for (const auto& c : cases) {
        LogCapture log;
        RestartCode = 0;
        NetSetupMark = 0;
        ExecuteMenuCommand(c.command);
        EXPECT_EQ(p_.Get(c.key), c.value) << c.command;
        // Checked for rows with false as well, so a command that schedules the network set-up
        // needlessly also fails.
        EXPECT_EQ(NetSetupMark.load(), c.network ? 1 : 0) << c.command;
        if (c.reason) {
            EXPECT_EQ(GetRestartCode(), 1) << c.command;
            EXPECT_TRUE(log.Contains(std::string("Reason=\"") + c.reason + "\"")) << c.command;
        } else {
            EXPECT_EQ(GetRestartCode(), 0) << c.command;
        }
    }
    EXPECT_EQ(p_.Get("downconvert"), "0");  // 10012 came after 10003
    EXPECT_EQ(StuffingEnabled.load(), 1);
    // The switch is global and command 40049 turned it on, so it is turned off again for the tests
    // that follow.
    StuffingEnabled = 0;
}

// The switch toggles invert the switch in effect and store the new state,
// so two presses come back to where they started.
TEST_F(SettingCommandsTest, SwitchTogglesInvertTheLiveSwitchAndStoreIt) {
    EncoderSettings& e = EncoderSettingsInEffect();
    const struct {
        int command;
        const char* key;
        // A pointer to member lets one loop set and read a different field of EncoderSettings for
        // each row.
        int EncoderSettings::*live;
    } cases[] = {
        {40005, "codecEnableMinMaxF", &EncoderSettings::minMaxF}, {40006, "codecEnableSoftF", &EncoderSettings::softF},
        {40027, "codecEnableOdctF", &EncoderSettings::odctF},     {40032, "EnableLine21", &EncoderSettings::line21},
        {40036, "codecEnableDeinterlace", &EncoderSettings::deinterlace},
        {40038, "EncoderSwapFields", &EncoderSettings::swapFields},
        {40044, "EncoderMonitorCPU", &EncoderSettings::monitorCpu},
    };
    for (const auto& c : cases) {
        // Only the live field is set, not the stored key, so the result shows which of them the
        // toggle starts from: live 0 becomes 1 and stores "1", then the second press gives 0 and
        // stores "0".
        e.*c.live = 0;
        ExecuteMenuCommand(c.command);
        EXPECT_EQ(e.*c.live, 1) << c.command;
        EXPECT_EQ(p_.Get(c.key), "1") << c.command;
        ExecuteMenuCommand(c.command);
        EXPECT_EQ(e.*c.live, 0) << c.command;
        EXPECT_EQ(p_.Get(c.key), "0") << c.command;
    }
}

TEST_F(SettingCommandsTest, AudioSelectionsAndChannelLimits) {
    InitLCD();  // the lines are kept only while the panel runs
    LogCapture log;
    ExecuteMenuCommand(40015);
    EXPECT_TRUE(log.Contains("AAC Audio is selected"));
    EXPECT_EQ(p_.Get("AudioCodec"), "0");
    EXPECT_EQ(p_.Get("Lowbitrate"), "0");
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with this text.
    EXPECT_EQ(LcdLine(1).rfind("PLEASE WAIT...", 0), 0u);  // encoding paused first
    ExecuteMenuCommand(40019);
    EXPECT_TRUE(log.Contains("GSM LB Audio is selected"));
    EXPECT_EQ(p_.Get("AudioCodec"), "1");
    // The GSM choice also forces one channel; the refused commands below are measured against this
    // value.
    EXPECT_EQ(p_.Get("SoundChannels"), "1");
    EXPECT_EQ(p_.Get("Lowbitrate"), "1");

    // No input offers sound here: stereo and more are refused silently.
    log.Clear();
    // Cleared after the codec selections, so the zero checked below speaks for the refused
    // commands alone.
    RestartCode = 0;
    for (int c : {40010, 40042, 40043, 40064}) ExecuteMenuCommand(c);
    EXPECT_EQ(p_.Get("SoundChannels"), "1");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(GetRestartCode(), 0);
    ExecuteMenuCommand(12345);  // unknown: nothing
    EXPECT_EQ(GetRestartCode(), 0);
}

// On a fresh profile metadata is sent, so the first press stores "0" and the second turns sending
// on again. The live flag follows at once, and for that reason no restart is requested.
TEST_F(SettingCommandsTest, MetadataToggleNeedsNoRestart) {
    ExecuteMenuCommand(6205);
    EXPECT_EQ(p_.Get("TransmitMetadata"), "0");
    EXPECT_EQ(MetadataSendFlags().transmit.load(), 0);
    EXPECT_EQ(GetRestartCode(), 0);
    ExecuteMenuCommand(6205);
    EXPECT_EQ(MetadataSendFlags().transmit.load(), 1);
    ExecuteMenuCommand(1032);
    // The exchange reads the request and clears it in one step, so it does not carry over into
    // another test.
    EXPECT_EQ(KeyFrameRequest.exchange(0), 1);
}

// Out-of-range values are moved to the nearest limit, not rejected: port 0 becomes 1 and 70000
// becomes 65535. The index argument picks the key, where 0 means udp_port and 1 means udp_port2.
TEST_F(SettingCommandsTest, SettersClamp) {
    SetUdpPort(0, 0);
    EXPECT_EQ(p_.Get("udp_port"), "1");
    SetUdpPort(70000, 1);
    EXPECT_EQ(p_.Get("udp_port2"), "65535");
    // The setter returns the value it kept, not the one asked for: 12000 gives 9999.
    EXPECT_EQ(SetMaxIFrameDistance(12000), 9999);
    EXPECT_EQ(GetMaxIFrameDistance(), 9999);
    SetBufferTime(-1);
    // A negative time becomes zero, and times are stored as text with three decimals, so 1.25
    // reads back as "1.250".
    EXPECT_EQ(p_.Get("BufferSuze"), "0.000");
    SetBufferTime(1.25);
    EXPECT_EQ(p_.Get("BufferSuze"), "1.250");
    SetDecoderIP(1, "10.0.0.2");
    EXPECT_EQ(p_.Get("DecoderIP2"), "10.0.0.2");
}

// The text depends on the detection state and, in state 0, on the format too: 10240 by 4320 is
// reported as unsupported although the detection itself succeeded. State 5 gives INCOMPATIBLE even
// for 1920 by 1080. The return value is the length of the text, so "N/A" gives 3.
TEST_F(SettingCommandsTest, InputStatusTexts) {
    char buf[128];
    ScriptInput(4, nullptr);
    EXPECT_EQ(FormatInputStatus(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "N/A");
    ScriptInput(3, nullptr);
    FormatInputStatus(buf, sizeof buf);
    EXPECT_STREQ(buf, "DETECTING");
    VideoFormat f;
    f.width = 10240;
    f.height = 4320;
    f.rate = 25000;
    ScriptInput(0, &f);
    FormatInputStatus(buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("UNSUPPORTED ", 0), 0u) << buf;
    f.width = 1920;
    f.height = 1080;
    ScriptInput(5, &f);
    FormatInputStatus(buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("INCOMPATIBLE ", 0), 0u) << buf;
    // A null buffer is accepted and yields length 0, whatever size is passed with it.
    EXPECT_EQ(FormatInputStatus(nullptr, 10), 0);

    char html[256];
    int n = FormatStatusHtml(html, sizeof html);
    EXPECT_EQ(n, static_cast<int>(std::strlen(html)));
    EXPECT_NE(std::string(html).find("<BR>Q("), std::string::npos) << html;
    char small[12];
    n = FormatStatusHtml(small, sizeof small);
    // The result is the length really stored, at most 11 characters plus the terminator here,
    // unlike snprintf, which returns the length the full text would have needed.
    EXPECT_LT(n, 12);
    EXPECT_EQ(n, static_cast<int>(std::strlen(small)));
}

// A table ends at the first entry whose name is null, and that entry is not counted.
int Count(LcdMenuItem* table) {
    int n = 0;
    while (table[n].name) ++n;
    return n;
}

TEST_F(SettingCommandsTest, MenuTreePreparation) {
    // The tables are shared by the whole process, so they are restored before being prepared; the
    // counts below hold only from that starting point.
    LcdMenuRestoreForTest();
    LcdMenuInit();
    EncInitLCD();
    EXPECT_EQ(LcdMenuRoot(), LcdMainMenu);
    EXPECT_EQ(LcdMenuFind(LcdMainMenu, 11), nullptr);
    EXPECT_EQ(LcdMenuFind(LcdMainMenu, 6006), nullptr);
    EXPECT_EQ(Count(LcdMainMenu), 7);
    LcdMenuItem* bitrate = LcdMenuFind(LcdNetworkMenu, 14);
    // These two checks are fatal because the lines after them follow bitrate and its next pointer.
    ASSERT_NE(bitrate, nullptr);
    ASSERT_EQ(bitrate->next, LcdBitrateChoices);
    EXPECT_STREQ(bitrate->next[0].name, "SET 5 Mbps");
    EXPECT_EQ(Count(bitrate->next), 19);
    EXPECT_DOUBLE_EQ(BitrateChoiceScale.load(), 10.0);
    for (int gone : {1028, 1029, 1030, 1103, 13}) EXPECT_EQ(LcdMenuFind(LcdNetworkMenu, gone), nullptr);
    LcdMenuItem* video = &LcdEncoderMenu[0];
    ASSERT_EQ(video->next, LcdVideoSettings);
    EXPECT_EQ(Count(video->next), 7);
    for (int gone : {44, 7, 8, 49}) EXPECT_EQ(LcdMenuFind(video->next, gone), nullptr);
    EXPECT_EQ(LcdMenuFind(LcdInfoMenu, 0), nullptr);
    // Removing an id that is not in the table is no error; it returns 0.
    EXPECT_EQ(LcdMenuRemoveItem(LcdInfoMenu, 999), 0);
}

}  // namespace
