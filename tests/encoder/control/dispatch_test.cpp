/*
 * Sends control-port requests to the dispatcher as text, without a socket, and checks the answer
 * together with what the request left behind in the settings profile, process-wide flags, hooks or
 * log. A request goes through Ask, which returns the reply text, or the bytes in a "<sent:...>"
 * wrapper when the dispatcher wrote straight to the connection. The fixture gives a test its own
 * profile and server, but the flags, hooks, menu and registries belong to the process and have to
 * be put back. In the answers, "unsupported" and "unknown" are distinct refusals, and the tables
 * pin which one applies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "encoder/control/front_panel.h"
#include "encoder/control/registered_keys.h"
#include "encoder/core/log.h"
#include "encoder/core/machine_id.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/watchdog.h"
#include "encoder/net/stream_cipher.h"
#include "encoder/pipeline/capture_system.h"
#include "encoder/output/file_overlay.h"
#include "tests/encoder/control/control_test_support.h"
#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

// A null answer means that only the "result=" prefix is checked, for values that differ between
// machines or runs.
struct Case {
    const char* request;
    const char* answer;
};

class DispatchTest : public ::testing::Test, public DispatchFixture {
protected:
    // These are globals that outlive the fixture. Without the reset, a quit or restart asked for
    // in one test, or a hook or menu installed by it, would still be in force in the next.
    void TearDown() override {
        ExitFlag = 0;
        ApplicationWatchDog().Cancel();
        RestartCode = 0;
        SetSystemExitHook(nullptr);
        PhpSetRecordHooksForTest(nullptr, nullptr);
        LcdSetMenuRoot(nullptr);
        LcdSetCallbacks(nullptr, nullptr, nullptr);
    }
};

TEST_F(DispatchTest, AnswersOnAnEmptyProfile) {
    // 127 characters is the longest key accepted: it is looked up and found unknown, while 128 is
    // refused as unsupported. Both strings must outlive the table, which holds only their c_str
    // pointers.
    const std::string key127 = "get::" + std::string(127, 'k'), key128 = "get::" + std::string(128, 'k');
    // Key names match in any case, as the three spellings of port show, but the separator must be
    // a double colon: "get:bitrate" is unsupported. A reply can hold two pairs joined by an
    // ampersand, as for audio codec 7, so DONE alone does not prove that a value was taken.
    const std::vector<Case> cases = {
        {"get::port", "result=1770"},
        {"get::PORT", "result=1770"},
        {"get::Port", "result=1770"},
        {"get::RemoteModePHP", "result=1"},
        {"get::decoderip", "result=127.0.0.1"},
        {"get::systemname", "result=UndefinedSystemName"},
        {"get::bitrate", "result=3000"},
        {"get:bitrate", "result=unsupported"},
        {"get::", "result=unsupported"},
        {"GET::INFO::T-BITRATE", "result=unsupported"},
        {"getlog2", "result=unsupported"},
        {"abn_stream5", "result=unsupported"},
        {"abn_start9", "result=unsupported"},
        {"abnx", "result=unsupported"},
        {"capture_firmware", "result=unsupported"},
        {"capture_name", "result=N/A"},  // no capture device: the placeholder's name
        {key128.c_str(), "result=unsupported"},
        {key127.c_str(), "result=unknown"},
        {"set::action::0", "result=unknown"},
        {"get::action::abc", "result=unknown"},
        {"get::action::5", "result=NONE"},
        {"get::INFO", "result=unknown"},
        {"get::stats_int::32", "result=unknown"},
        {"get::stats_int::-1", "result=unknown"},
        {"get::stats_int_num", "result=0"},
        {"get::presetname::5", "result="},
        {"get::preset_load", "result=N/A"},
        {"get::timecodetext", "result="},
        {"get::timecode::1", "result=unknown"},
        {"get::DolbyInfo_size", "result=None"},
        {"set::dolbyinfo_anything::1", "result=None"},
        {"get::superimpose", "result=1"},
        {"get::dropreason", "result=9:0:0:0:0:0:0:0:0:0"},
        {"get::audiocodec", "result=0"},
        {"get::networkmode", "result=ALL"},
        {"set::networkmode::LAN", "result=unknown"},
        {"set::NetworkModeInfo::LTE", "result=unknown"},
        {"set::NetworkModeInfo::wifi", "result=DONE"},
        {"set::audiocodec::7", "result=unsupported&result=DONE"},
        {"get::isStreaming", "result=0"},
        {"get::inputsignal", nullptr},
        {"set::inputsignal::1", "result=unknown"},
        {"isrestarting", "result=0"},
        {"kopl_latency", "result=0.0 sec"},
        {"abn_bitrate", "result=0 Kbps"},
        {"abn_min_bitrate", "result=ANY"},
        {"abn_max_delay", "result=ANY"},
        {"abn_vbr", "result=0"},
        {"ABN_STATUS", "result=0"},
        {"sdi_error", "result=-1"},  // no frame captured yet
        {"get::HDR_HDMI", "result=0"},
        {"get::EncryptionWarn", nullptr},
        {"set::EncryptionState::1", "result=unknown"},
        {"CheckLutFile::/dev/null", "result=ERR"},
        {"CheckLutFile::/nonexistent/file.cube", "result=ERR"},
        {"get::encoder::VIDEO", nullptr},
        {"set::encoder::VIDEO::SET 3/4 HDTV", "result=unknown"},
        {"get::codecWatermarkFile", "result=/Corvastel/watermark.png"},
        {"get::video-bits", "result=8"},
        {"get::audio_input", "result=unknown"},
    };
    for (const Case& c : cases) {
        const std::string got = Ask(c.request);
        if (c.answer)
            EXPECT_EQ(got, c.answer) << c.request;
        else
            EXPECT_EQ(got.rfind("result=", 0), 0u) << c.request << " -> " << got;
    }
    EXPECT_EQ(profile.Get("DownmixType"), "<absent>");
}

// A colon inside a name would look like a separator, so it is answered as %3A: "SDI:1" becomes
// "SDI%3A1". The number in brackets after an input is its index, with -1 for the automatic choice.
TEST_F(DispatchTest, CaptureListsSeparateTheirPiecesWithColons) {
    // Empties the registry first, so that the lists hold nothing but AUTO and the fake driver. The
    // driver must be registered before the system is initialised; its devices may come later and
    // are still listed.
    CaptureSystemShutdown();
    CaptureRegistryClear();
    FakeCaptureDriver ndi{"NDI", "NDI:Source"};
    RegisterCaptureDriver(&ndi);
    CaptureSystemInit(profile.Section());
    FakeCaptureDevice* cam = ndi.Add("CAM", "Studio cam");
    ndi.Add("DESK", "Desk");
    cam->inputs = {"SDI:1", "HDMI"};
    EXPECT_EQ(Ask("get::CaptureDriverList"), "result=AUTO[Automatic selection]:NDI[NDI%3ASource]");
    EXPECT_EQ(Ask("get::CaptureDeviceList::NDI"), "result=AUTO[Automatic selection]:CAM[Studio cam]:DESK[Desk]");
    EXPECT_EQ(Ask("get::CaptureInputList::NDI::CAM"), "result=AUTO(-1):SDI%3A1(0):HDMI(1)");
    CaptureSystemShutdown();
    // The registry was given the address of a local driver, so it is emptied before that object
    // goes away.
    CaptureRegistryClear();
}

// Request keys and profile keys differ: port is stored as udp_port, and DownmixType as SwapRC. The
// second check on each such setting reads the profile directly, so a get that merely echoed the
// set would not pass.
TEST_F(DispatchTest, SetsStoreTheirSettingAndGetsReadThemBack) {
    EXPECT_EQ(Ask("set::port::1771"), "result=DONE");
    EXPECT_EQ(Ask("get::port"), "result=1771");
    EXPECT_EQ(profile.Get("udp_port"), "1771");
    EXPECT_EQ(Ask("set::audiocodec::4"), "result=DONE");
    // One codec number is split over three settings: 4 is stored as codec 2, one channel and low
    // bitrate 0, and the get puts them together to 4 again.
    EXPECT_EQ(profile.Get("AudioCodec"), "2");
    EXPECT_EQ(profile.Get("SoundChannels"), "1");
    EXPECT_EQ(profile.Get("Lowbitrate"), "0");
    EXPECT_EQ(Ask("get::audiocodec"), "result=4");
    EXPECT_EQ(Ask("set::audiocodec::7"), "result=unsupported&result=DONE");
    // The refused 7 has left the earlier choice in place, although its reply ends in DONE.
    EXPECT_EQ(profile.Get("AudioCodec"), "2");
    EXPECT_EQ(Ask("set::DownmixType::1"), "result=DONE");
    EXPECT_EQ(profile.Get("SwapRC"), "1");
    EXPECT_EQ(profile.Get("DownmixType"), "<absent>");
    EXPECT_EQ(Ask("set::Meta_Slug::Evening news: a::b"), "result=DONE");
    // Everything after the key is the value, so a double colon inside it survives.
    EXPECT_EQ(profile.Get("Meta_Slug"), "Evening news: a::b");
    // The menu text has two spaces before HDTV; the same request with a single space is answered
    // "unknown" in the table above.
    EXPECT_EQ(Ask("set::encoder::VIDEO::SET 3/4  HDTV"), "result=NONE");
    EXPECT_EQ(profile.Get("resolution"), "2");
    EXPECT_EQ(Ask("set::PresetShortName::" + std::string(200, 'n')), "result=DONE");
    // Longer names are cut to 127 characters rather than refused.
    EXPECT_EQ(profile.Get("Name"), std::string(127, 'n'));
    EXPECT_EQ(Ask("set::iframe::99999999999"), "result=DONE");
    // The number does not fit 32 bits; it ends at the setting's upper limit of 9999 instead of
    // wrapping to some other distance.
    EXPECT_EQ(profile.Get("codecMAXIFrameDistance"), "9999");
    EXPECT_EQ(Ask("set::RemoteModePHP::3"), "result=DONE");
    // The new mode applies to the running server at once, without a restart.
    EXPECT_EQ(server.AccessMode(), 3);
}

TEST_F(DispatchTest, ANulBehindTheTextChangesNothing) {
    // The explicit length keeps the NUL, at which a plain C string constructor would stop. The
    // dispatcher is told 12, the length without it.
    const std::string withNul("get::bitrate\0", 13);
    StringSink sink;
    ControlReply reply;
    ASSERT_EQ(server.Dispatch(withNul.data(), 12, sink, false, reply), 1);
    const std::string a = reply.text;
    EXPECT_EQ(Ask("get::bitrate"), a);
    // The length given covers both requests, 22 bytes, yet only the text up to the first NUL is
    // served.
    EXPECT_EQ(Ask(std::string("get::port\0get::bitrate", 22)), "result=1770");
}

// The right to read does not follow from the word "get": get::record and get::stoprecord act on
// the recorder and are refused too. A new request that changes something belongs in this table.
TEST_F(DispatchTest, ReadOnlyPeersMayOnlyRead) {
    const std::vector<Case> cases = {
        {"get::port", "result=1770"},       {"set::port::1", "result=unsupported"},
        {"halt", "result=unsupported"},     {"quit", "result=unsupported"},
        {"restart", "result=unsupported"},  {"start", "result=unsupported"},
        {"abn_stream1", "result=unsupported"}, {"resetmipi", "result=unsupported"},
        {"get::record::x", "result=unsupported"}, {"get::stoprecord", "result=unsupported"},
        {"abn_status", "result=0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(c.request, true), c.answer) << c.request;
    // The refusals must also have had no effect: no port stored and no exit asked for.
    EXPECT_EQ(profile.Get("udp_port"), "<absent>");
    EXPECT_EQ(ExitFlag.load(), 0);
}

// Restart and quit only set a value for the main loop and answer at once. Halt calls the exit
// directly and leaves the reply empty.
TEST_F(DispatchTest, BareCommandsAskTheMainLoop) {
    EXPECT_EQ(Ask("restart"), "result=1");
    EXPECT_EQ(RestartCode.load(), 2);
    EXPECT_EQ(Ask("QUIT"), "result=1");
    EXPECT_EQ(ExitFlag.load(), 1);
    // Static, so that the hook can reach it without capturing anything.
    static int exitCode = 0;
    // Must be in place before the halt, which would otherwise end the test program itself.
    SetSystemExitHook([](int code) { exitCode = code; });
    EXPECT_EQ(Ask("halt"), "");
    EXPECT_EQ(exitCode, 128);
}

// The two keys differ only in the send argument: record passes 0 and recordstream 1. The path is
// taken whole, blanks included, and becomes the answer when the hook returns 1.
TEST_F(DispatchTest, RecordingKeysGoThroughTheRecorder) {
    static std::vector<std::string> calls;
    // The list is static and would keep its entries if the test were repeated in one process.
    calls.clear();
    PhpSetRecordHooksForTest([](const char* path, int send) {
        calls.push_back(std::string(path) + (send ? " send" : " nosend"));
        return 1;
    }, [] { calls.push_back("close"); });
    EXPECT_EQ(Ask("get::record::/tmp/a b.qvel"), "result=/tmp/a b.qvel");
    EXPECT_EQ(Ask("set::recordstream::x"), "result=x");
    EXPECT_EQ(Ask("get::stoprecord"), "result=stopped");
    EXPECT_EQ(calls, (std::vector<std::string>{"/tmp/a b.qvel nosend", "x send", "close"}));
}

TEST_F(DispatchTest, WatermarkOnTwiceSetsTheOverlayOnce) {
    EXPECT_EQ(Ask("set::codecWatermark::1"), "result=DONE");
    EXPECT_TRUE(FileOverlayModuleInstance().Active());
    EXPECT_EQ(profile.Get("codecWatermark"), "1");
    FileOverlaySetFile(nullptr, 0);  // a second call would switch it on again
    EXPECT_EQ(Ask("set::codecWatermark::1"), "result=DONE");
    // The overlay stays off because the stored setting was already 1, so the request did not reach
    // the overlay again.
    EXPECT_FALSE(FileOverlayModuleInstance().Active());
    EXPECT_EQ(Ask("set::codecWatermark::0"), "result=DONE");
    EXPECT_EQ(profile.Get("codecWatermark"), "0");
}

TEST_F(DispatchTest, DebugLogMasksThePassPhrase) {
    LogCapture log;
    server.SetDebug(true);
    EXPECT_EQ(Ask("set::EncryptionKey::Sekrit phrase"), "result=DONE");
    EXPECT_TRUE(log.Contains("request: set::EncryptionKey::***"));
    EXPECT_TRUE(log.Contains("PHP: Encryption Key changed"));
    // Searches the whole captured log, not just the request line, since the phrase could also leak
    // through the message about the changed key.
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("Sekrit"), std::string::npos) << line;
    EXPECT_EQ(Ask("get::port"), "result=1770");
    EXPECT_TRUE(log.Contains("answer: ") || log.Contains("request: get::port"));
}

// "get::EncryptionKey" tells whether an own phrase serves (the default is
// never answered); "get::EncryptionWarn" gives the load's flags.
TEST_F(DispatchTest, EncryptionKeyAndWarnAfterTheRestart) {
    // An empty directory stands in for the system root and the metadata address has no listener,
    // so the key load does not depend on the machine running the test.
    TempDir sys;
    MachineIdSetSysRoot(sys.Path().c_str());
    profile->SetString("SwMinor", "0123456789abcdef0123456789abcdef");
    profile->SetString("InstanceMetadataURL", ("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort())).c_str());
    // 7 is above the highest mode: the load uses 4 and raises the clamped flag. With no phrase
    // stored, the default-key flag is raised as well.
    profile->SetInt("EncryptionMode", 7);
    EncryptionLoadSettings(nullptr);
    EXPECT_EQ(Ask("get::EncryptionKey"), "result=0");
    EXPECT_EQ(Ask("get::EncryptionWarn"), "result=" + std::to_string(kEncryptionModeClamped | kEncryptionDefaultKey));
    EXPECT_EQ(Ask("get::EncryptionState"), "result=4");
    LogCapture log;
    // The set stores the phrase and asks for a restart. The test then loads the settings itself,
    // and only after that checks that the key in use has changed.
    EXPECT_EQ(Ask("set::EncryptionKey::An own phrase"), "result=DONE");
    EXPECT_TRUE(log.Contains("RESTART-EVENT: Reason=\"PHP: Encryption Key changed\", Code=1"));
    EncryptionLoadSettings(nullptr);  // what the restart does
    EXPECT_EQ(Ask("get::EncryptionKey"), "result=1");
    // The default-key flag has gone but the clamped one remains, because the profile still holds
    // 7.
    EXPECT_EQ(Ask("get::EncryptionWarn"), "result=" + std::to_string(kEncryptionModeClamped));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("own phrase"), std::string::npos) << line;
    // The loaded encryption state is process-wide, so mode 0 is loaded again, and the system root
    // is reset before its directory disappears.
    profile->SetInt("EncryptionMode", 0);
    EncryptionLoadSettings(nullptr);
    MachineIdSetSysRoot(nullptr);
}

// A line printed before the first getlog might not be queued, so that request has to come first
// and its answer is ignored.
TEST_F(DispatchTest, GetLogWritesTheLogStraightToTheConnection) {
    Ask("getlog");  // the first request switches the queue on
    LogPrint(3, AppTimeMs(), "TEST", "a line for the remote reader");
    const std::string got = Ask("getlog");
    EXPECT_EQ(got.rfind("<sent:", 0), 0u);
    EXPECT_NE(got.find("a line for the remote reader"), std::string::npos);
    // Counts as sent directly although no bytes were written, so the caller gets no reply text to
    // send.
    EXPECT_EQ(Ask("getbmp2"), "<sent:>");
}

// Echoes its argument on a get, which shows exactly what text the dispatcher handed over. It
// refuses every set, and the dispatcher turns that into "unknown".
class TextHandler : public ControlKeyHandler {
public:
    bool HandleGet(int, const char* argument, ControlReply* reply) override {
        return PhpReplyAddPair(reply, "result", argument);
    }
    bool HandleSet(int, const char*, ControlReply*) override { return false; }
};

TEST_F(DispatchTest, RegisteredKeysComeAfterBuiltInsAndBeforeTheMenu) {
    PhpKeysSetPort(1802);
    TextHandler handler;
    ASSERT_TRUE(PhpRegisterKey("VideoMonitorState", 1, &handler));
    // Registering a built-in name succeeds, but the built-in still answers: get::port::x gives the
    // port and not the "x" this handler would return.
    ASSERT_TRUE(PhpRegisterKey("port", 1, &handler));
    EXPECT_EQ(Ask("get::videomonitorstate::On:1"), "result=On:1");
    EXPECT_EQ(Ask("set::videomonitorstate::1"), "result=unknown");
    EXPECT_EQ(Ask("get::port::x"), "result=1770");
    // The registry was given the address of a local handler, so the keys are removed before it
    // goes out of scope.
    PhpUnregisterKeys(&handler);
    PhpKeysSetPort(0);
}

// A small tree: NETWORK (container) -> BITRATE (status item) and SET IP
// (action); the callbacks record what ran.
LcdMenuItem testNetwork[] = {{"BITRATE", LcdValueTable, 24}, {"SET IP", nullptr, 1028}, {nullptr, nullptr, 0}};
LcdMenuItem testRoot[] = {{"NETWORK", testNetwork, 0}, {"INFO", LcdValueTable2, 0}, {nullptr, nullptr, 0}};
// At namespace scope, so that the panel callbacks can append to it without captures.
std::vector<std::string> panelCalls;

// Parts of a path match by prefix and in any case, so "net" finds NETWORK and "bit" finds BITRATE.
// A path that stops at a container is unknown, while extra parts behind an item are ignored.
TEST_F(DispatchTest, MenuPathsWalkTheTreeByPrefix) {
    LcdSetMenuRoot(testRoot);
    EXPECT_EQ(Ask("get::NETWORK::BITRATE"), "result=NONE");
    EXPECT_EQ(Ask("set::net::set ip"), "result=NONE");  // no panel installed: nothing runs
    panelCalls.clear();
    // In order: the text for an item, the direct action and the selection of a menu item. The text
    // callback writes into the caller's buffer and must respect its size.
    LcdSetCallbacks(
        [](int id, char* buffer, int size) -> const char* {
            std::snprintf(buffer, static_cast<size_t>(size), "text %d", id);
            return buffer;
        },
        [](int n) {
            panelCalls.push_back("action " + std::to_string(n));
            return 0;
        },
        [](int n) {
            panelCalls.push_back("select " + std::to_string(n));
            return 0;
        });
    EXPECT_EQ(Ask("get::network::bit"), "result=text 24");
    EXPECT_EQ(Ask("get::NETWORK::BITRATE::MORE"), "result=text 24");
    EXPECT_EQ(Ask("set::NET::SET IP"), "result=text 1028");
    EXPECT_EQ(Ask("get::NETWORK"), "result=unknown");
    EXPECT_EQ(Ask("get::INFO"), "result=unknown");
    EXPECT_EQ(Ask("get::NOTHING::BITRATE"), "result=unknown");
    // An action number bypasses the tree: 7101 is in no menu, yet it runs, for a get as well as a
    // set.
    EXPECT_EQ(Ask("set::action::7101"), "result=text 7101");
    EXPECT_EQ(Ask("get::action::7102"), "result=text 7102");
    EXPECT_EQ(Ask("set::NetworkModeInfo::Wwan"), "result=DONE");
    // Reading the status item ran neither callback, and neither did the network mode change. A
    // menu action goes through select, a numbered one through action.
    EXPECT_EQ(panelCalls, (std::vector<std::string>{"select 1028", "action 7101", "action 7102"}));
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is no
// digit, so "0x10" gives 0. 2147483648 is one past the largest int and is clamped to it.
TEST(PhpArgIntTest, ReadsSignedDecimalsAndClampsPast32Bits) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"", 0}, {"abc", 0}, {"  42x", 42}, {"-7", -7}, {"+8", 8}, {"0x10", 0},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(PhpArgInt(c.first), c.second) << c.first;
}

// Requests dispatched on two threads at once (the server's and any other
// caller's) each answer into their own reply.
TEST_F(DispatchTest, RequestsOnTwoThreadsKeepTheirOwnAnswers) {
    // Atomic because both threads raise it; the check itself waits until the other thread has been
    // joined.
    std::atomic<int> wrong{0};
    auto ask = [&](const char* request, const char* answer) {
        for (int i = 0; i < 300; ++i)
            if (Ask(request) != answer) ++wrong;
    };
    std::thread other(ask, "get::port", "result=1770");
    ask("get::bitrate", "result=3000");
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
