/*
 * Checks the encoder's front panel, from its two text lines up to the hand-over to another
 * program. The first tests call the line printer, the menu removal and the editors directly; the
 * rest share a fixture that installs the menus, sends control port requests and then looks at the
 * answer, the profile, the log or the live state. Keys come from a scripted source, so an editor
 * never waits for a person. Menu tables, bitrate in effect and restart marks outlive a test, so
 * the fixture resets them, and whatever start-up should find must be prepared before Install.
 */
#include "encoder/control/front_panel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "encoder/control/front_panel_menu.h"
#include "encoder/core/setting_commands.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/version.h"
#include "encoder/core/watchdog.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/encoder_state.h"
#include "encoder/pipeline/pipeline.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "tests/encoder/control/control_test_support.h"
#include "tests/support/link_namespace.h"
#include "tests/support/log_capture.h"
#include "tests/support/net_adapters.h"

namespace {

// Waits for a condition that another thread brings about, at most 5 s.
template <typename F>
bool Eventually(F condition) {
    // 500 sleeps of 10 ms make the 5 s. The check after the loop catches a change that came during
    // the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        plat::SleepMs(10);
    }
    return condition();
}

// Keys from a list, no pause between them; the edit is cancelled when the
// list runs out.
class ScriptedKeys : public LcdKeySource {
public:
    // Registers itself for as long as it lives, so the braces around it in the tests decide which
    // editor call gets the keys. Only one can be in use at a time: the destructor clears the
    // source and does not restore an earlier one.
    explicit ScriptedKeys(std::vector<int> keys) : keys_(std::move(keys)) { LcdSetKeySource(this); }
    ~ScriptedKeys() override { LcdSetKeySource(nullptr); }
    // The index stops at the end of the list, so further calls keep giving -1 and do not read past
    // the vector.
    int ReadKey() override { return next_ < keys_.size() ? keys_[next_++] : -1; }
    unsigned StepMs() const override { return 0; }

private:
    std::vector<int> keys_;
    size_t next_ = 0;
};

TEST(FrontPanelDisplay, LinesAreKeptPaddedOnlyWhileThePanelRuns) {
    CloseLCD1();
    LcdPrintLine1("abc");
    EXPECT_FALSE(LcdRunning());
    InitLCD();
    EXPECT_EQ(LcdLine(1), "");  // emptied by the start, nothing stored before it
    LogCapture log;
    LcdPrintLine1("abc");
    // Padding fills a text to 17 characters, here 3 and 14 blanks.
    EXPECT_EQ(LcdLine(1), std::string("abc") + std::string(14, ' '));
    LcdPrintLine2("%s", std::string(600, 'x').c_str());
    // 600 characters are cut to 511; a text longer than the padded width gets no blanks.
    EXPECT_EQ(LcdLine(2), std::string(511, 'x'));
    LcdPrintLine1("abc");  // unchanged: logged once
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_TRUE(log.Contains("LCDC: LCD line 1: abc              ")) << log.Lines()[0];
    InitLCD();  // running already: nothing happens
    EXPECT_EQ(LcdLine(1).substr(0, 3), "abc");
    EXPECT_EQ(CloseLCD1(), 1);
    EXPECT_TRUE(log.Contains("exit TXT OUT"));
    // Printing to a closed panel changes nothing, but the last text stays readable, so the old one
    // is still found.
    LcdPrintLine1("later");
    EXPECT_EQ(LcdLine(1).substr(0, 3), "abc");
}

TEST(FrontPanelMenu, RemoveItemMovesTheRestUpAndReportsAbsentIds) {
    // The entry with the null name ends the table, so a removal has to carry it along: A B C end
    // becomes A B end, then B end. Items are found by id, not by position.
    LcdMenuItem table[] = {{"A", nullptr, 1}, {"B", nullptr, 2}, {"C", nullptr, 3}, {nullptr, nullptr, 0}};
    EXPECT_EQ(LcdMenuRemoveItem(table, 9), 0);
    EXPECT_STREQ(table[2].name, "C");
    EXPECT_EQ(LcdMenuRemoveItem(table, 3), 1);  // the last: the end marker moves up
    EXPECT_EQ(table[2].name, nullptr);
    EXPECT_EQ(LcdMenuRemoveItem(table, 1), 1);
    EXPECT_STREQ(table[0].name, "B");
    EXPECT_EQ(table[1].name, nullptr);
    EXPECT_EQ(LcdMenuRemoveItem(nullptr, 1), 0);
}

TEST(FrontPanelEditors, NumberEditorPadsStepsWithinTheRangeAndConfirmsPastTheLastDigit) {
    InitLCD();
    // The editor writes the value back only when the edit is confirmed. The blocks below build on
    // each other: 80, then 81, then 2081.
    int value = 80;
    {
        ScriptedKeys keys({});
        EXPECT_EQ(LcdEditNumber(&value, nullptr, 0, 9999, 1), 0);  // cancelled
        EXPECT_EQ(LcdLine(1).rfind("ENTER NUMBER:", 0), 0u);
        // 80 is shown with four digits, as many as 9999 has.
        EXPECT_EQ(LcdLine(2).rfind("0080", 0), 0u);
        EXPECT_EQ(value, 80);
    }
    {
        // The last argument picks the starting digit: 1 begins at the last one, 0 at the first. Up
        // makes 0080 into 0081, and Enter on the last digit confirms.
        ScriptedKeys keys({kLcdKeyUp, kLcdKeyEnter});  // last digit up, then past it
        EXPECT_EQ(LcdEditNumber(&value, nullptr, 0, 9999, 1), 1);
        EXPECT_EQ(value, 81);
    }
    {
        // From the first digit: down wraps to 9; 1000..9999 skips the 0.
        ScriptedKeys keys({kLcdKeyDown, kLcdKeyUp, kLcdKeyUp, kLcdKeyEnter, kLcdKeyEnter, kLcdKeyEnter, kLcdKeyEnter});
        // 81 is below the minimum and is still edited as 0081. Down turns the first 0 into 9
        // (9081); Up would give 0081, under 1000, so it goes on to 1081; the next Up gives 2081.
        // Four Enters then pass the four digits.
        EXPECT_EQ(LcdEditNumber(&value, "ENTER PORT:", 1000, 9999, 0), 1);
        EXPECT_EQ(value, 2081);
    }
    {
        ScriptedKeys keys({kLcdKeyEnter, kLcdKeyBack, kLcdKeyBack});  // back before the first digit
        EXPECT_EQ(LcdEditNumber(&value, nullptr, 1000, 9999, 0), 0);
        EXPECT_EQ(value, 2081);
    }
    EXPECT_EQ(LcdEditNumber(&value, nullptr, 1000, 9999, 0), 0);  // no key source: ends at once
    CloseLCD1();
}

TEST(FrontPanelEditors, AddressEditorKeepsBytesBelow256) {
    InitLCD();
    uint32_t address = 192u << 24 | 168u << 16 | 1u << 8 | 2u;
    {
        ScriptedKeys keys({kLcdKeyUp});  // 1 -> 2 would give 292: skipped to 0
        EXPECT_EQ(LcdEditIp(&address, nullptr), 0);
        EXPECT_EQ(LcdLine(1).rfind("ENTER IP ADDR:", 0), 0u);
        EXPECT_EQ(LcdLine(2).rfind("092.168.001.002", 0), 0u);
        EXPECT_EQ(address, 192u << 24 | 168u << 16 | 1u << 8 | 2u);  // not confirmed
    }
    {
        // Two Enters reach the third digit of 192, and Down makes it 191. Ten more Enters pass
        // that digit and the nine after it, which confirms the address.
        std::vector<int> k = {kLcdKeyEnter, kLcdKeyEnter, kLcdKeyDown};  // first byte 19[2->1]
        for (int i = 0; i < 10; ++i) k.push_back(kLcdKeyEnter);
        ScriptedKeys keys(k);
        EXPECT_EQ(LcdEditIp(&address, "DECODER"), 1);
        EXPECT_EQ(address, 191u << 24 | 168u << 16 | 1u << 8 | 2u);
    }
    {
        // Three Enters cross into the second byte, three Backs return to the first digit, and the
        // fourth leaves it, which cancels.
        ScriptedKeys keys({kLcdKeyEnter, kLcdKeyEnter, kLcdKeyEnter, kLcdKeyBack, kLcdKeyBack, kLcdKeyBack,
                           kLcdKeyBack});
        EXPECT_EQ(LcdEditIp(&address, nullptr), 0);  // back into the first byte and out of it
    }
    CloseLCD1();
}

// The real menu tree and callbacks over a fresh profile, as the program
// installs them.
class FrontPanelTest : public ::testing::Test, public DispatchFixture {
protected:
    // Installing the menus removes items from shared tables, so these are put back before a test
    // as well as after it. The status and step tests count on the 3000.
    void SetUp() override {
        qvtest::UseOwnLinkNamespace();
        SetTargetBitrateInEffect(3000);
        LcdMenuRestoreForTest();
    }
    // Kept out of SetUp because start-up reads what is there at that moment: a test that needs a
    // "win.ini" has to write it before this call.
    void Install() {
        LcdMenuInit();
        EncInitLCD();
    }
    // Undoes what outlives the fixture: a panel handed over, callbacks still installed or a
    // RestartCode left set would carry over into the next test.
    void TearDown() override {
        LcdHandOverResetForTest();
        LcdMenuRestoreForTest();
        LcdSetCallbacks(nullptr, nullptr, nullptr);
        CloseLCD1();
        RestartCode = 0;
        StartMark = StopMark = NetSetupMark = 0;
        SetTargetBitrateInEffect(3000);
    }
    // Gives the stored text. A key that is not in the profile reads as "<absent>", which differs
    // from one stored empty.
    std::string Setting(const char* key) { return profile.Get(key); }
};

// A path is followed name by name. Case does not matter and the start of a name is enough, so
// "info::t-bit" finds T-BITRATE. A name that is not found ends the walk at the last item reached,
// whose text is the answer: INFO::FEC answers "unknown" just as INFO does.
TEST_F(FrontPanelTest, StatusTextsThroughMenuPaths) {
    SetVersion(3205);
    Install();
    profile->SetInt("FEC", 12);
    // The bitrate of 3000 reads 3.00 under INFO and 2.9 under NETWORK, as the two items format it
    // differently. "get::action" needs no walk and asks for an item by its id.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get::INFO::VERSION", std::string("result=") + GetVersionText()},
        {"get::INFO", "result=unknown"},
        {"get::INFO::T-BITRATE", "result=3.00 Mbps"},
        {"get::info::t-bit", "result=3.00 Mbps"},
        {"get::NETWORK::BITRATE", "result=2.9 Mbps"},
        {"get::NETWORK::FEC", "result=3% RS-64/2"},
        {"get::NETWORK::KOPL", "result=ON"},  // a fresh profile runs KOPL
        {"get::NETWORK::MULTIPLEX", "result=SINGLE"},
        {"get::INFO::FEC", "result=unknown"},
        {"get::SWITCH", "result=unknown"},  // no "_LCD" entries: the item is gone
        {"get::INFO::UPGRADE", "result=unknown"},
        // Removed from the HD video table: the walk ends at VIDEO.
        {"get::ENCODER::VIDEO::DE-INTERLACE", std::string("result=") + LcdMenuItemText(2, nullptr, 0)},
        {"get::ENCODER::VIDEO::PREFER", "result=OFF"},
        {"get::ENCODER::VIDEO::RESOLUTION::HDTV to SD::RESOLUTION::SET D1", "result=NONE"},
        {"get::ENCODER::VIDEO::FRAME-RATE", "result=FULL FPS"},
        {"get::INFO::KEYFRAME", "result=unknown"},
        {"get::RESTART::SYSTEM::ENT", "result=NONE"},
        {"get::action::32", "result=OFF"},
        {"get::action::99999", "result=NONE"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(c.first), c.second) << c.first;
    // These values depend on the run or the build, so just their shape is compared.
    EXPECT_TRUE(std::regex_match(Ask("get::NETWORK::BUFFER"), std::regex("result=[0-9]+\\.[0-9] SEC")));
    EXPECT_TRUE(std::regex_match(Ask("get::INFO::BD"), std::regex("result=[A-Z]{3}-[0-9]{1,2}-[0-9]{4}")));
    EXPECT_TRUE(std::regex_match(Ask("get::INFO::BUFF"), std::regex("result=-?[0-9]+%")));  // INFO's BUFFER (29)
    // 12 has a text of its own; 31 has none and falls back to CUSTOM.
    profile->SetInt("FEC", 31);
    EXPECT_EQ(Ask("get::NETWORK::FEC"), "result=CUSTOM");
    // The text buffer may be absent: a shared one serves.
    EXPECT_STREQ(LcdMenuItemText(35, nullptr, 0), "CUSTOM");
    EXPECT_STREQ(LcdMenuItemText(24, nullptr, 0), "3.00 Mbps");
}

// One row of the action test: what to send, where its effect is stored and how the restart names
// itself in the log.
struct ActionCase {
    const char* request;
    const char* key;
    const char* value;   // the setting afterwards ("<absent>" when untouched)
    const char* reason;  // restart reason logged, or null for none
};

TEST_F(FrontPanelTest, ActionsWriteTheirSettingsAndRaiseTheirRestarts) {
    Install();
    // The rows run in order over one profile, and some write a key again, such as 10000 and then
    // 55000 for the bitrate, so the later value has to replace the earlier. The stored bitrate is
    // 10000 times the figure in the reason: 5.5 gives 55000.
    const ActionCase cases[] = {
        {"set::action::1037", "TargetBitrate", "10000", "Set Bitrate 1.0"},
        {"set::NETWORK::BITRATE::SET 55", "TargetBitrate", "55000", "Set Bitrate 5.5"},
        {"set::action::1201", "FEC", "1", "Change FEC"},
        {"set::NETWORK::FEC:: 3%", "FEC", "12", "Change FEC"},
        {"set::action::1053", "BufferSuze", "3.000", "Set Buff 3s"},
        {"set::action::1056", "BufferSuze", "0.000", "Set Buff Min"},
        {"set::action::1402", "ShuffleMaxIndex", "5", "User changed settings"},
        {"set::action::1032", "Multiplex", "1", "ID_MULTIPLEX"},
        {"set::action::1049", "DecoderIP", "224.1.1.1", "SetDecoderIP"},
        {"set::NETWORK::TARGET::SET 127", "DecoderIP", "127.0.0.1", "SetDecoderIP"},
        {"set::action::1602", "Lowbitrate", "1", "LCD Set Audio AAC"},
        {"set::action::1720", "SoundChannels", "16", "LCD Set 16ch Audio"},
        {"set::action::1806", "codecHalfFrameRate", "4", "ID_ HalfFrameRate"},
        {"set::action::1089", "codecMAXIFrameDistance", "15", nullptr},
        {"set::action::1717", "codecRecycleIntraBlock", "1", "RecycleIntra changed"},
        {"set::action::1713", "codecPreferQuality", "1", nullptr},
        {"set::action::5213", "3G", "0", "Using L/R SDI input 1/2"},
        {"set::action::1060", "video_input", "<absent>", nullptr},
        {"set::action::3142", "UseMPUDP", "0", "UseMPUDP"},
    };
    for (const ActionCase& c : cases) {
        // Each row gets a new capture and a cleared code, so that a restart raised by an earlier
        // action cannot pass for this one's.
        LogCapture log;
        RestartCode = 0;
        Ask(c.request);
        EXPECT_EQ(Setting(c.key), c.value) << c.request;
        if (c.reason) {
            EXPECT_TRUE(log.Contains(std::string("Reason=\"") + c.reason + "\"")) << c.request;
        } else {
            EXPECT_EQ(RestartCode.load(), 0) << c.request;
        }
    }
    // No program is configured: the hand-over actions leave the panel open.
    ASSERT_TRUE(LcdRunning());
    Ask("set::action::10001");
    EXPECT_TRUE(LcdRunning());
    LogCapture log;
    Ask("set::action::1201");
    EXPECT_TRUE(log.Contains("Reason=\"Change FEC\", Code=1201"));
    // Dropping the lines of 1201 makes the count below cover 1060 alone, which logs its start and
    // its end and nothing else.
    log.Clear();
    Ask("set::action::1060");
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_TRUE(log.Contains("LCDE: Encoder_LCD_PerfomAction: 1060"));
    EXPECT_TRUE(log.Contains("LCDE: Encoder_LCD_PerfomAction done: 1060"));
}

TEST_F(FrontPanelTest, BitrateStepsStayAboveTheirThresholdAndAboveZero) {
    Install();
    // Actions 1305 and 1304 step down and up by 1024, 1307 and 1306 by 10240: 5000 - 1024 = 3976
    // and 3000 + 10240 = 13240. A refused step stores nothing, not even a limited value.
    const struct {
        int target;
        int action;
        const char* stored;
    } cases[] = {
        {1000, 1305, "<absent>"},  // not above 10 x 0.1 x 1000
        {1001, 1305, "<absent>"},  // 1001 - 1024 would go below 0
        {5000, 1305, "3976"},
        {3000, 1304, "4024"},
        {10001, 1307, "<absent>"},  // 10001 - 10240 would go below 0
        {20000, 1307, "9760"},
        {3000, 1306, "13240"},
    };
    for (const auto& c : cases) {
        // Removes the key, because a value left by the row before would hide a refused step: the
        // 10001 row follows one that stored 4024.
        profile->SetString("TargetBitrate", nullptr);
        // The step starts from the bitrate in effect, not from the stored setting, which is absent
        // at this point.
        SetTargetBitrateInEffect(c.target);
        Ask("set::action::" + std::to_string(c.action));
        EXPECT_EQ(Setting("TargetBitrate"), c.stored) << c.target << " " << c.action;
    }
}

TEST_F(FrontPanelTest, NetworkModesTogglesAndEditorsWithoutKeys) {
    Install();
    Ask("set::action::7103");
    EXPECT_EQ(Setting("NetworkModeInfo"), "WIFI");
    EXPECT_EQ(Setting("int0"), "wlan0");
    // A slot the mode does not use is stored empty, not left out of the profile.
    EXPECT_EQ(Setting("int1"), "");
    EXPECT_EQ(Setting("intskip4"), "ath");
    Ask("set::action::7202");
    EXPECT_EQ(Setting("NetworkModeInfo"), "WWAN");
    EXPECT_EQ(Setting("int4"), "ppp4");
    EXPECT_EQ(Setting("intskip3"), "ath");
    LogCapture log;
    // The mode can also be given by name, here in small letters. It is stored in capitals and
    // raises a restart.
    EXPECT_EQ(Ask("set::NetworkModeInfo::wifi"), "result=DONE");
    EXPECT_EQ(Setting("NetworkModeInfo"), "WIFI");
    EXPECT_TRUE(log.Contains("------- WIFI mode selected"));
    EXPECT_TRUE(log.Contains("Reason=\"LCD-> WIFI mode selected\""));

    // A reference to the live settings, so the checks in the loop see what each request changed.
    EncoderSettings& e = EncoderSettingsInEffect();
    const struct {
        int on, off;
        const char* key;
        // A pointer to member lets one loop check a different live field for each row.
        int EncoderSettings::*live;
        const char* path;
    } toggles[] = {
        {1700, 1701, "codecEnableDeinterlace", &EncoderSettings::deinterlace, nullptr},
        {1007, 1008, "codecEnableSoftF", &EncoderSettings::softF, nullptr},
        {1715, 1716, "EncoderMonitorCPU", &EncoderSettings::monitorCpu, "ENCODER::VIDEO::MONITOR"},
        {1711, 1712, "codecEnableOdctF", &EncoderSettings::odctF, nullptr},
    };
    for (const auto& t : toggles) {
        for (int press = 0; press < 2; ++press) {  // the same press twice keeps the state
            // On and off have ids of their own, and both the live setting and the stored one have
            // to follow.
            Ask("set::action::" + std::to_string(t.on));
            EXPECT_EQ(e.*t.live, 1) << t.on;
            EXPECT_EQ(Setting(t.key), "1") << t.on;
        }
        Ask("set::action::" + std::to_string(t.off));
        EXPECT_EQ(e.*t.live, 0) << t.off;
        EXPECT_EQ(Setting(t.key), "0") << t.off;
    }
    // The loop left its deinterlace row with the off action, so OFF is expected until the menu
    // path turns it on.
    EXPECT_EQ(Ask("get::ENCODER::VIDEO::RESOLUTION::DE-INT"), "result=OFF");
    Ask("set::ENCODER::VIDEO::RESOLUTION::DE-INT::TURN ON");
    EXPECT_EQ(Ask("get::ENCODER::VIDEO::RESOLUTION::DE-INT"), "result=ON");

    // The editors have no keys here: they end at once and store nothing.
    EXPECT_EQ(Ask("set::action::6004"), "result=" + std::to_string(NET_GetTargetPort(0)));  // answered at once
    EXPECT_EQ(Setting("udp_port"), "<absent>");
    Ask("set::action::6002");
    EXPECT_EQ(Setting("DecoderIP"), "<absent>");
    EXPECT_EQ(Ask("set::action::7002"), "result=0.0.0.0");
}

TEST_F(FrontPanelTest, EditorsWithKeysStoreTheDecoderAddressAndPort) {
    Install();
    profile->SetString("DecoderIP", "10.1.2.3");
    std::vector<int> k = {kLcdKeyUp};  // 010 -> 110
    for (int i = 0; i < 12; ++i) k.push_back(kLcdKeyEnter);
    {
        ScriptedKeys keys(k);
        Ask("set::action::6002");
    }
    EXPECT_EQ(Setting("DecoderIP"), "110.1.2.3");
    // Opened after the address edit, so the reason found below can only come from the port edit.
    LogCapture log;
    {
        ScriptedKeys keys({kLcdKeyUp, kLcdKeyEnter, kLcdKeyEnter, kLcdKeyEnter, kLcdKeyEnter});
        Ask("set::action::6004");  // 1770 -> 2770
    }
    EXPECT_EQ(Setting("udp_port"), "2770");
    EXPECT_TRUE(log.Contains("Reason=\"setTargetPort\""));
}

TEST_F(FrontPanelTest, TargetDecoderTableFollowsTheLocalAddresses) {
    Install();
    // At this point the item exists, which gives NONE; once the table is rebuilt the same request
    // ends one level higher.
    EXPECT_EQ(Ask("get::NETWORK::TARGET::SET 224"), "result=NONE");
    ScopedTestAdapters adapters;
    // Action 15 rebuilds the table from the adapters, so they have to be in place first. It then
    // holds two address items, the port and the null name that ends it.
    Ask("set::action::15");
    EXPECT_STREQ(LcdTargetDecoderMenu[0].name, "SET IP ADDR 1");
    EXPECT_STREQ(LcdTargetDecoderMenu[1].name, "SET IP ADDR 2");
    EXPECT_STREQ(LcdTargetDecoderMenu[2].name, "SET PORT");
    EXPECT_EQ(LcdTargetDecoderMenu[3].name, nullptr);
    // The preset address is gone: the walk ends at TARGET DECODER, the first destination.
    EXPECT_EQ(Ask("get::NETWORK::TARGET::SET 224"), std::string("result=") + NET_GetTargetIP(0).text);
    EXPECT_EQ(Ask("get::INFO::N1"), "result=127.0.0.3");
}

TEST_F(FrontPanelTest, PresetSlotsLoadStoreAndDelete) {
    Install();
    // Reading the STORE or LOAD item has a side effect: it sets the preset mode, 1 or 0, and
    // refills the slot table to match.
    EXPECT_EQ(Ask("get::PRESETS::STORE"), "result=NONE");
    EXPECT_EQ(LcdPresetMode(), 1);
    EXPECT_STREQ(LcdPresetSlots[39].name, "Preset#39");  // store lists all 40
    // Command 1 stores a preset and command 2 deletes it. The present mark is "7" after storing
    // and "0" after deleting.
    PresetCommandExecute(1, 0);
    PresetCommandExecute(1, 3);
    EXPECT_EQ(Setting("_Preset_3_Present"), "7");
    profile->SetString("_Preset_0_Name", "studio");
    profile->SetString("_Preset_3_Name", std::string(200, 'n').c_str());
    // For loading, only stored presets are listed, packed to the front: 0 and 3 become rows 0 and
    // 1, and row 2 is empty with id 0. The id follows the preset's number, so row 1 has 1513 for
    // preset 3.
    EXPECT_EQ(Ask("get::PRESETS::LOAD"), "result=NONE");
    EXPECT_EQ(LcdPresetMode(), 0);
    EXPECT_STREQ(LcdPresetSlots[0].name, "studio");
    EXPECT_EQ(LcdPresetSlots[1].id, 1513);
    EXPECT_EQ(std::string(LcdPresetSlots[1].name), std::string(127, 'n'));
    EXPECT_STREQ(LcdPresetSlots[2].name, "");
    EXPECT_EQ(LcdPresetSlots[2].id, 0);

    Ask("get::PRESETS::DELETE");  // a slot selected over the port still loads
    LogCapture log;
    // The start of the long name is enough to pick row 1, which has to load preset 3 and not
    // preset 1.
    Ask("set::PRESETS::LOAD::nnnn");
    EXPECT_TRUE(log.Contains("LoadPreset: 3"));
    EXPECT_TRUE(log.Contains("Reason=\"LoadPreset\""));
    EXPECT_EQ(LcdPresetMode(), 0);
    // Deleting refreshes the listing too, so row 1 empties without LOAD being asked again.
    PresetCommandExecute(2, 3);
    EXPECT_EQ(Setting("_Preset_3_Present"), "0");
    EXPECT_EQ(LcdPresetSlots[1].id, 0);
}

// The hand-over needs a program configured in "win.ini" beside the profile.
TEST_F(FrontPanelTest, HandOverToAConfiguredProgram) {
    // Has to be there before Install, which decides from it which events and SWITCH items exist.
    profile.Dir().Write("win.ini", "[ENCODER]\nDECODER_LCD=1\n");
    Install();
    EXPECT_TRUE(plat::NamedEventExists("ENCODER_LCD"));
    EXPECT_TRUE(plat::NamedEventExists("DECODER_LCD"));
    EXPECT_FALSE(plat::NamedEventExists("IFBCLIENT_LCD"));
    EXPECT_EQ(Ask("get::SWITCH"), "result=NONE");
    EXPECT_STREQ(LcdSwitchMenu[0].name, "DECODER");
    EXPECT_EQ(LcdSwitchMenu[1].name, nullptr);
    ASSERT_TRUE(LcdRunning());

    // The encoder's own item: nobody could take the panel, so it stays open.
    Ask("set::action::10000");
    EXPECT_TRUE(LcdRunning());

    // Nobody takes it within 2 s: the event is reset and the panel comes back.
    Ask("set::action::10001");
    plat::NamedEvent* peer = plat::NamedEventOpen("DECODER_LCD");
    ASSERT_NE(peer, nullptr);
    EXPECT_FALSE(plat::NamedEventIsSet(peer));
    EXPECT_TRUE(Eventually([] { return LcdRunning(); }));

    // A peer that takes it: the call returns and the panel stays closed
    // until the peer hands it back.
    std::thread decoder([peer] {
        if (plat::NamedEventWait(peer, 10000)) plat::NamedEventReset(peer);
    });
    Ask("set::action::10001");
    // Joined before the panel is checked and before the event the thread uses is closed.
    decoder.join();
    EXPECT_FALSE(LcdRunning());
    plat::NamedEvent* encoder = plat::NamedEventOpen("ENCODER_LCD");
    ASSERT_NE(encoder, nullptr);
    // The way back is the same kind of signal in the other direction: the panel reopens once this
    // event is set.
    plat::NamedEventSet(encoder);
    EXPECT_TRUE(Eventually([] { return LcdRunning(); }));
    plat::NamedEventClose(encoder);
    plat::NamedEventClose(peer);
}

}  // namespace
