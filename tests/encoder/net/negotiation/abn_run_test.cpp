// The negotiation's run on the scripted world of abn_rig.h: averaging,
// classes and passes of the one-click file, quick exit, the operator's
// commands and the finish.
#include <string>
#include <vector>

#include "encoder/core/stream_requests.h"
#include "encoder/control/front_panel.h"
#include "encoder/net/net_layer.h"
#include "tests/encoder/net/negotiation/abn_rig.h"

namespace {

using abnrig::latencies;
using abnrig::rates;

// A class 7 or class 1 one-click file: one pass of 500 ms buffer time.
std::string ClassFile(int cls, int maxLatency, int vbr = 500) {
    // The class number becomes part of the element's name: class 7 with a limit of 2000 gives
    // latency_7 with max_latency 2000. Its start and end are both 1, so pass_1 is the only pass of
    // the class. VBR is in milliseconds, and the default 500 turns up in the settings as an
    // ABN_VBR of 0.5.
    const std::string c = std::to_string(cls);
    return "<latency_" + c + " start=\"1\" end=\"1\" min_bitrate=\"100\" max_latency=\"" + std::to_string(maxLatency) +
           "\"/><pass_1 VBR=\"" + std::to_string(vbr) + "\" CWND=\"120\" ACK=\"300\" CWND_MIN=\"7\"/>";
}

class AbnRunTest : public AbnRig {};

// Each case runs ABN_THREAD directly on the test's thread, so the run is over when the call
// returns and its results can be read without a wait.
TEST_F(AbnRunTest, AveragesTheLastWindowOfSamples) {
    struct Case {
        int avg, seconds, window, tested;
    } cases[] = {
        {1, 2, 2, 1500},     // clamped up to 2: (1000 + 2000) / 2
        {5, 3, 5, 1400},     // the first sample fills the window: (3 x 1000 + 2 x 2000) / 5
        {100, 60, 60, 1983}, // clamped down to 60: one 1000 and 59 x 2000
    };
    for (const auto& c : cases) {
        // Reset comes before the case's settings because it writes ABN_TIME back to 3.
        Reset();
        Settings()->SetInt("ABN_AVG", c.avg);
        Settings()->SetInt("ABN_TIME", c.seconds);
        // The second 1000 is the pass's first sample, and the 2000 repeats for the samples after
        // it. With a window of 60 that makes 1000 + 59 x 2000 = 119000, and 119000 / 60 is cut
        // down to 1983.
        rates = {1000, 1000, 2000};  // the first is read before the pass
        EXPECT_EQ(ABN_THREAD(0), 1);
        EXPECT_TRUE(log_.Contains("ABN_AVG is set to " + std::to_string(c.window) + " seconds")) << c.avg;
        EXPECT_TRUE(log_.Contains("ABN tested bitrate " + std::to_string(c.tested))) << c.avg;
        EXPECT_EQ(Setting("TargetBitrate"), std::to_string(c.tested));
        EXPECT_EQ(AbnState().running.load(), 0);
        // Reset leaves the log alone; without this, lines of an earlier case could satisfy the
        // checks of the next.
        log_.Clear();
    }
}

TEST_F(AbnRunTest, LatencyJumpRefillsTheSamples) {
    struct Case {
        // The rows part the two limits. 1000 is above 2 x 300 = 600. 5000 is below 2 x 2900 =
        // 5800, so only 2900 + 2000 = 4900 trips there. 1000 against 600 stays under both 1200 and
        // 2600, and the samples are kept.
        int before, third;  // estimates of the first two samples, of the third
        bool refilled;
    } cases[] = {
        {1000, 300, true},    // LT 1000 above 2 x 300
        {5000, 2900, true},   // LT 5000 above 2900 + 2000
        {1000, 600, false},   // within both
    };
    for (const auto& c : cases) {
        Reset();
        // The second and third values feed the first two samples, which bring the average to
        // c.before; the fourth is the sample that may jump.
        latencies = {c.before, c.before, c.before, c.third};  // the first is read for the pass's first line
        EXPECT_EQ(ABN_THREAD(0), 1);
        const std::string line = "Reseting avarage latency/bitarte!! ABN_VBR=" + std::to_string(c.before) +
                                 " EstimatedLatency=" + std::to_string(c.third);
        EXPECT_EQ(log_.Contains(line), c.refilled) << c.third;
        log_.Clear();
    }
}

TEST_F(AbnRunTest, PlainRunStreamsAtTheCeilingAndPutsTheSettingsBack) {
    // These values differ from what the pass uses, so the checks at the end can tell a setting
    // that was put back from one that was never touched.
    Settings()->SetInt("EnableStuffing", 0);
    Settings()->SetString("BufferSuze", "1.250");
    Settings()->SetInt("codecRecycleIntraBlock", 0);
    Settings()->SetInt("downconvert", 1);
    Settings()->SetInt("FEC", 3);
    // 40 lies below the lowest rate of 64, so the countdown shows the raw 40 while the result
    // shows 64.
    rates = {40};
    std::vector<std::string> meta;
    // The hook is called from the scripted sleep, in the middle of the pass, and so sees the
    // settings the pass streams with; by the time ABN_THREAD returns they have been put back.
    abnrig::onSecond = [&](int second) {
        if (second != 1) return;
        EXPECT_EQ(Ask("abn_status"), "result=1");
        EXPECT_EQ(Ask("abn_min_bitrate"), "result=ANY");
        EXPECT_EQ(Ask("abn_max_delay"), "result=ANY");
        EXPECT_EQ(Setting("EnableStuffing"), "1");
        // The pass streams at MaxBitrate, which Reset set to 8000, and not at the stored target of
        // 2500.
        EXPECT_EQ(Setting("TargetBitrate"), "8000");
        EXPECT_EQ(Setting("downconvert"), "0");
        EXPECT_EQ(StuffingEnabled.load(), 1);
    };
    EXPECT_EQ(ABN_THREAD(0), 1);
    EXPECT_TRUE(log_.Contains("ABN_THREAD started TID="));
    EXPECT_TRUE(log_.Contains("TEST ABN SETTING: maxbitrate=8000"));
    // The minimum of -1 is the value Reset gave lowestBitrate; a plain run has no class to set
    // one, which is why the control port answers ANY.
    EXPECT_TRUE(log_.Contains("ABN TIME LEFT   3 Bitrate=  40 (min=  -1) pass=  0(  0)"));
    EXPECT_TRUE(log_.Contains("ABN TIME LEFT   1 "));
    // rfind with position 0 tests only how the line begins, so whatever follows the text on the
    // panel does not matter.
    EXPECT_EQ(LcdLine(1).rfind("ABN MODE 1 ALL", 0), 0u);
    EXPECT_EQ(LcdLine(2).rfind("TESTING SPEED...", 0), 0u);
    // A tested 40 becomes the lowest rate.
    EXPECT_TRUE(log_.Contains("ABN tested bitrate 64"));
    EXPECT_TRUE(log_.Contains("== ABN, RESTORING VISUAL SETTINGS"));
    EXPECT_TRUE(log_.Contains("== ABN, KOPL SETTINGS ACCEPTED"));
    EXPECT_EQ(Setting("TargetBitrate"), "64");
    EXPECT_EQ(Ask("abn_bitrate"), "result=64 Kbps");
    EXPECT_EQ(Ask("abn_vbr"), "result=0.0");
    EXPECT_EQ(Ask("abn_status"), "result=0");
    EXPECT_EQ(Setting("EnableStuffing"), "0");
    EXPECT_EQ(Setting("BufferSuze"), "1.250");
    EXPECT_EQ(Setting("downconvert"), "1");  // the operator's setting survives the run
    EXPECT_EQ(Setting("ManualKOPL"), "0");
    // FEC was 3 before the run. Visual settings are put back, but the KOPL settings of an accepted
    // run stay, so it ends at 0.
    EXPECT_EQ(Setting("FEC"), "0");
    EXPECT_EQ(Setting("JITTER_RTT_X"), "4");
    EXPECT_EQ(Setting("JITTER2_PERCENT"), "400");
    EXPECT_TRUE(Did("RestartVideoEncoder"));
}

TEST_F(AbnRunTest, ClassPassSucceedsWithinItsLimitAndRaisesTheBuffer) {
    struct Case {
        int mode, cls, maxLatency, estimate;
        const char* vbr;  // "ABN_VBR" found
    } cases[] = {
        {7, 7, 2000, 1200, "0.8"},  // (2000 - 1200) x 0.75 / 2000 = 0.3 s more
        {1, 1, 2000, 1200, "0.5"},  // class 1 jitter defaults: no growth
        {7, 7, 1000, 1040, "0.5"},  // 40 ms above the limit passes, grows by 0
    };
    for (const auto& c : cases) {
        Reset();
        // A value other than the file's 120, so that the pass is seen to replace it.
        Settings()->SetInt("MPUDP_CWND", 200);
        OneClick(ClassFile(c.cls, c.maxLatency));
        rates = {3000};
        latencies = {c.estimate};
        abnrig::onSecond = [&](int second) {
            if (second != 1) return;
            // Mode 7 gives 71 and mode 1 gives 11.
            EXPECT_EQ(AbnState().running.load(), 10 * c.mode + 1);
            EXPECT_EQ(Setting("ManualKOPL"), "1");
            EXPECT_EQ(Setting("MPUDP_CWND"), "120");
            EXPECT_EQ(Setting("MPUDP_ACK_TO"), "300");
        };
        EXPECT_EQ(ABN_THREAD(c.mode), 1);
        char found[96];
        // The limit is printed in seconds with one decimal: 2000 becomes "LESS THEN 2.0 SECONDS
        // FOUND!".
        std::snprintf(found, sizeof found, "LESS THEN %1.1f SECONDS FOUND! Bitrate=3000 pass=1", c.maxLatency / 1000.0);
        EXPECT_TRUE(log_.Contains(found)) << c.mode << " " << c.maxLatency;
        // The file's buffer time is 0.5 s. With 0.3 s of growth the first case ends at 0.8; in the
        // last case the estimate is over the limit, so there is no room to grow and 0.5 stays.
        EXPECT_EQ(Setting("ABN_VBR"), c.vbr) << c.mode << " " << c.maxLatency;
        EXPECT_EQ(Setting("MPUDP_CWND"), "120");  // the pass's KOPL settings stay
        EXPECT_TRUE(log_.Contains("== ABN, KOPL SETTINGS ACCEPTED"));
        log_.Clear();
    }
}

TEST_F(AbnRunTest, HighDelayEndsThePassEarly) {
    // With fast_abn at 2 the pass ends once the delay has been too high for more than two seconds,
    // that is at the third.
    Settings()->SetInt("fast_abn", 2);
    Settings()->SetInt("ABN_TIME", 20);
    OneClick(ClassFile(7, 100, 0));  // buffer 0: f = 2
    rates = {3000};
    // An estimate of 1000 ms against the class limit of 100 keeps the delay too high from the
    // first sample on.
    latencies = {1000};
    EXPECT_EQ(ABN_THREAD(7), 1);
    EXPECT_TRUE(log_.Contains("fast_abn ENABLED, seconds=2"));
    EXPECT_TRUE(log_.Contains("fast_abn quick exit, high delay for 3 seconds"));
    EXPECT_TRUE(log_.Contains("- Skipping PASS 1"));
    EXPECT_TRUE(log_.Contains("---- CANNOT FIND 0.1 SEC DELAY !!!!! -------- "));
    // Class 8 does not exist: one plain pass of 20 s ends the run.
    EXPECT_TRUE(log_.Contains("pass = 0..[0]..0"));
    // The class pass stops after 3 of its 20 seconds and the plain pass runs its full 20; without
    // the quick exit the sum would be 40.
    EXPECT_EQ(abnrig::seconds.load(), 3 + 20);
    EXPECT_EQ(Setting("ABN_VBR"), "0.0");
}

TEST_F(AbnRunTest, ModeFourRunsTheClassPassesThenFallsBack) {
    // Reset does not write this key, so setting it once holds for all the cases.
    Settings()->SetInt("fast_abn", 0);
    const std::string passes = "<pass_3 VBR=\"100\"/><pass_4 VBR=\"100\"/><pass_5 VBR=\"100\"/>";
    struct Case {
        bool file;
        std::string elements;
        std::vector<std::string> passLines;
    } cases[] = {
        {true, "<latency_5 start=\"3\" end=\"5\" max_latency=\"100\"/>" + passes,
         {"pass = 3..[3]..5", "pass = 3..[4]..5", "pass = 3..[5]..5", "pass = 0..[0]..0"}},
        {true, passes, {"pass = 0..[0]..0"}},
        {false, "", {"pass = 0..[0]..0"}},
    };
    for (const auto& c : cases) {
        Reset();
        // The working folder is shared by the cases, so the file of the one before must go;
        // removing a file that isn't there is no error.
        std::filesystem::remove(dir_.File("oneclick.xml"));
        if (c.file) OneClick(c.elements);
        // 1000 ms is above the class limit of 100, so passes 3, 4 and 5 all fail and the run falls
        // back to the plain pass.
        latencies = {1000};
        EXPECT_EQ(ABN_THREAD(4), 1);
        int at = 0;
        for (const auto& line : c.passLines) {
            // Searching on from the last hit checks the order of the passes and not just their
            // presence.
            at = log_.Find(line, at);
            EXPECT_GE(at, 0) << line;
        }
        // The two cases without a latency element must go straight to the plain pass, even where
        // the file does hold pass elements.
        EXPECT_EQ(log_.Contains("pass = 3..[3]..5"), c.passLines.size() > 1);
        EXPECT_EQ(log_.Contains("ERROR: file not found - oneclick.xml"), !c.file);
        log_.Clear();
    }
}

TEST_F(AbnRunTest, OperatorCommandsSteerThePass) {
    struct Case {
        const char* command;
        // Only the cancel case runs a class, since a plain run would not take the KOPL values of
        // pass_1 that the cancel has to undo.
        int mode;
        int result;
        std::vector<std::string> lines;
        const char* target;
    } cases[] = {
        {"abn_accept", 0, 1, {"ABN_ACCEPT received", "- ABN ACCEPT 0", "ABN tested bitrate 1000"}, "1000"},
        {"abn_stop", 0, 1, {"ABN_STOP received", "- ABN ACCEPT 0"}, "1000"},
        {"abn_next", 0, 1, {"ABN NEXT received", "- Skipping PASS 0", "ABN tested bitrate 1000"}, "1000"},
        {"abn_cancel", 7, 0,
         {"ABN CANCEL received", "- ABN CANCEL 1, restoring KOPL SETTINGS", "ABN failed, bitrate is kept at 2500",
          "== ABN, RESTORING KOPL SETTINGS"},
         "2500"},
    };
    for (const auto& c : cases) {
        Reset();
        // Thirty seconds are far more than the two the run may last, so only the command can have
        // ended it.
        Settings()->SetInt("ABN_TIME", 30);
        Settings()->SetInt("MPUDP_CWND", 200);
        OneClick(ClassFile(7, 2000));
        abnrig::onSecond = [&](int second) {
            if (second == 2) {
                EXPECT_EQ(Ask(c.command), "result=1");
            }
        };
        // Accept, stop and next keep what was measured and return 1; cancel returns 0, and the
        // target stays at the 2500 that Reset stored.
        EXPECT_EQ(ABN_THREAD(c.mode), c.result) << c.command;
        for (const auto& line : c.lines) EXPECT_TRUE(log_.Contains(line)) << c.command << ": " << line;
        // The command arrives during the second sleep and is obeyed before a third begins.
        EXPECT_EQ(abnrig::seconds.load(), 2) << c.command;
        EXPECT_EQ(Setting("TargetBitrate"), c.target) << c.command;
        if (c.mode == 7) {
            // The pass had changed this to the file's 120; the cancel brings back the 200 stored
            // above.
            EXPECT_EQ(Setting("MPUDP_CWND"), "200");
            EXPECT_EQ(Setting("ABN_VBR"), "0.0");
        }
        EXPECT_EQ(AbnState().control.load(), 0);
        log_.Clear();
    }
}

TEST_F(AbnRunTest, SecondStartIsRefusedWhileARunPasses) {
    Settings()->SetInt("ABN_TIME", 4);
    abnrig::onSecond = [&](int second) {
        if (second == 1) {
            // The reply is 1 even though the start is refused; the refusal shows only in the log.
            EXPECT_EQ(Ask("abn_start"), "result=1");
        }
        if (second == 2) ABN_LaunchWithPresets(1);
    };
    ABN_Launch(0);
    ABN_WaitForEnd();
    // Find gives positions in the log, so the refusal has to be the very next line after the
    // start. If neither line were there, -1 would be compared with 0 and the check would still
    // fail.
    EXPECT_EQ(log_.Find("------ ABN IS RUNNING ALREADY !-------------------------"),
              log_.Find("ABN START #0 received") + 1);
    EXPECT_TRUE(log_.Contains("ABN tested bitrate 1000"));
    EXPECT_FALSE(log_.Contains("StartABN_Thread started"));
    EXPECT_EQ(AbnState().running.load(), 0);
}

// The control port never waits for a run: a start while a run waits for
// the main loop's scheduled calls is refused at once (it waited on the
// run's lock for as long as the calls took, for ever without a main loop),
// and a start while a run finishes is left to the main loop's call, which
// joins the old thread and starts the new run.
TEST_F(AbnRunTest, StartsNeverWaitForTheLastRun) {
    // A pending StartMark holds the new run back before its pass, and as no main loop runs here it
    // stays held until the test clears the mark.
    StartMark = 1;
    ABN_Launch(0);
    ASSERT_TRUE(log_.WaitFor("ABN Waiting for scheduled commands:", std::chrono::seconds(20)));
    EXPECT_EQ(Ask("abn_start"), "result=1");
    EXPECT_TRUE(log_.Contains("------ ABN IS RUNNING ALREADY !-------------------------"));
    // Clearing the mark stands in for the main loop having done the scheduled call.
    StartMark = 0;
    ABN_WaitForEnd();
    EXPECT_TRUE(log_.Contains("ABN tested bitrate 1000"));

    Reset();
    log_.Clear();
    abnrig::onSecond = [&](int second) {
        if (second == 2) {
            EXPECT_EQ(Ask("abn_accept"), "result=1");
            // On the run's own thread: before, the launch joined the
            // thread it ran on.
            EXPECT_EQ(Ask("abn_start"), "result=1");
        }
    };
    ABN_Launch(0);
    AbnState().idle.Wait();
    // The run's thread reads onSecond without a lock, so it may change only while no run is going.
    abnrig::onSecond = nullptr;
    // The search begins at the line of the second start, so the first run's own thread line does
    // not count. Until the scheduled calls are run, the start is only noted.
    EXPECT_EQ(log_.Find("ABN_THREAD started", log_.Find("ABN START #0 received")), -1);
    ABN_RunScheduledCalls();
    ABN_WaitForEnd();
    EXPECT_GT(log_.Find("ABN_THREAD started", log_.Find("ABN START #0 received")), 0);
    EXPECT_EQ(AbnState().running.load(), 0);
}

TEST_F(AbnRunTest, WithoutKoplTheCountdownRunsUntilAccepted) {
    // With UseMPUDP at 1 the command still answers 1 but starts no run; with 0 it does.
    Settings()->SetInt("UseMPUDP", 1);
    EXPECT_EQ(Ask("testabn"), "result=1");
    ABN_WaitForEnd();
    EXPECT_FALSE(log_.Contains("ABN_THREAD started"));

    Settings()->SetInt("UseMPUDP", 0);
    Settings()->SetInt("ABN_TIME", 10);
    abnrig::onSecond = [&](int second) {
        if (second == 1) {
            EXPECT_EQ(Ask("abn_time_left"), "result=10");
        }
        if (second == 3) {
            EXPECT_EQ(Ask("abn_accept"), "result=1");
        }
    };
    EXPECT_EQ(Ask("testabn"), "result=1");
    ABN_WaitForEnd();
    EXPECT_TRUE(log_.Contains("ABN_THREAD started"));
    // The accept in the third second ends the countdown of ten.
    EXPECT_EQ(abnrig::seconds.load(), 3);
    // The countdown measures nothing, so the result is the lowest rate although the scripted send
    // rate is 1000.
    EXPECT_EQ(Ask("abn_bitrate"), "result=64 Kbps");
    EXPECT_FALSE(log_.Contains("TEST ABN SETTING"));
}

TEST_F(AbnRunTest, DecoderMeasuresWhenKoplIsTurnedOffDuringPreparation) {
    Settings()->SetString("DecoderIP", "127.0.0.61");
    Settings()->SetInt("ABN_TIME", 8);
    // Static, so that the probe below can reach it without a capture; it therefore keeps its
    // contents between runs and is cleared first.
    static std::vector<int> offered;
    offered.clear();
    abnrig::actions.clear();
    // Starting from the current seam keeps the rig's clock, sleep and tables, and only the stream
    // action is exchanged.
    AbnSeam seam = AbnCurrentSeam();
    seam.stream = [](const char* action) {
        abnrig::Stream(action);
        // The run has already begun with KOPL when it pauses the encoder; switching the setting
        // off at that point makes the decoder's measurement take over.
        if (!std::strcmp(action, "SafePauseEncoding")) ProfileGlobal()->SetInt("UseMPUDP", 0);
    };
    AbnSetSeamForTest(&seam);
    BandwidthSetProbeForTest([](const NetDestination& peer, int rate, int, int ms) {
        EXPECT_EQ(peer.ip, 0x7F00003Du);
        offered.push_back(rate);
        // A probe does not go through the scripted sleep, so it has to move the clock by its own
        // length, or the time of the run would not pass.
        abnrig::now += static_cast<uint32_t>(ms);
        return 1500;
    });
    EXPECT_EQ(ABN_THREAD(0), 1);
    EXPECT_TRUE(log_.Contains("ABN test to decoder:127.0.0.61"));
    // The first offer is the MaxBitrate of 8000; after an answer of 1500 the next offers are twice
    // that, 3000. Eight seconds make 8 / 2 = 4 probes.
    EXPECT_EQ(offered, (std::vector<int>{8000, 3000, 3000, 3000}));  // ABN_TIME / 2 probes
    EXPECT_TRUE(log_.Contains("ABN tested bitrate 1500"));
    EXPECT_FALSE(log_.Contains("pass = "));
}

// Without KOPL a decoder other than the encoder itself measures the rate,
// where the run only counted down; "WWAN" and the loopback decoder still
// count down (the test above).
TEST_F(AbnRunTest, WithoutKoplTheDecoderMeasuresTheRate) {
    struct Case {
        const char* mode;
        bool measured;
    };
    for (const Case c : {Case{"ALL", true}, Case{"WWAN", false}}) {
        SCOPED_TRACE(c.mode);
        Reset();
        log_.Clear();
        Settings()->SetInt("UseMPUDP", 0);
        Settings()->SetString("NetworkModeInfo", c.mode);
        Settings()->SetString("DecoderIP", "127.0.0.62");
        Settings()->SetInt("ABN_TIME", 4);
        static int probes;
        probes = 0;
        // This ends the WWAN case, whose countdown would otherwise go on to the end of its time.
        abnrig::onSecond = [&](int second) {
            if (second == 2) {
                EXPECT_EQ(Ask("abn_accept"), "result=1");
            }
        };
        BandwidthSetProbeForTest([](const NetDestination& peer, int, int, int ms) {
            EXPECT_EQ(peer.ip, 0x7F00003Eu);
            ++probes;
            abnrig::now += static_cast<uint32_t>(ms);
            return 1700;
        });
        EXPECT_EQ(ABN_THREAD(0), 1);
        EXPECT_EQ(log_.Contains("ABN test to decoder:127.0.0.62"), c.measured);
        EXPECT_EQ(probes, c.measured ? 2 : 0);  // ABN_TIME / 2 probes
        // 1700 / 1024 is 1.66 Mbps; the countdown has no measurement and reports the lowest rate.
        EXPECT_EQ(Ask("abn_bitrate"), c.measured ? "result=1.66 Mbps" : "result=64 Kbps");
        EXPECT_EQ(log_.Contains("ABN tested bitrate 1700"), c.measured);
        EXPECT_FALSE(log_.Contains("pass = "));
    }
}

}  // namespace
