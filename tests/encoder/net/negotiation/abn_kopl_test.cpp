// A whole negotiation over KOPL: the control port starts it, the encoder
// restarts with the test source and streams with stuffing over the injected
// adapters to the KOPL test peer, and the run ends with the measured rate
// as the target.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "encoder/codec/common/generation.h"
#include "encoder/control/front_panel.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/abn_state.h"
#include "encoder/net/negotiation/abn.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/pipeline.h"
#include "tests/encoder/control/control_test_support.h"
#include "tests/support/fake_capture.h"
#include "tests/support/kopl_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/net_adapters.h"
#include "platform/clock.h"

namespace {

// SetUp hands this to the stream control as its sleep, so pauses there return at once; the pass
// itself sleeps through PassSleep.
void NoPause(unsigned) {}

// The pass's clock moves only by the pass's own sleeps (each a real one,
// so that the encoder streams for it), so that a slow restart or a late
// wake-up on a loaded machine leaves the pass every one of its seconds.
std::atomic<uint32_t> passMs{0};
uint32_t PassClock() { return passMs.load(); }
void PassSleep(unsigned ms) {
    // Real time passes first and the clock moves after it, so passMs never shows time in which the
    // encoder could not yet stream.
    plat::SleepMs(ms);
    passMs += ms;
}

template <class F>
bool WaitUntil(F done, int ms = 20000) {
    // The deadline needs the steady clock: PassClock stands still whenever the pass isn't
    // sleeping, so a stuck run would never time out on it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The value of one META record.
std::vector<uint8_t> Record(const uint8_t* m, int length, uint8_t tag) {
    // Records start at byte 16, each a tag, a length byte and the value; a zero tag or fewer than
    // two bytes left ends the walk. With A1 02 FF FF at 16, a search for A1 returns FF FF, while
    // one for another tag moves on by 2 + 2 to byte 20. A missing tag gives an empty vector.
    for (int pos = 16; pos + 2 <= length && m[pos] != 0;) {
        if (m[pos] == tag) return std::vector<uint8_t>(m + pos + 2, m + pos + 2 + m[pos + 1]);
        pos += 2 + m[pos + 1];
    }
    return {};
}

class AbnKoplTest : public ::testing::Test {
protected:
    void SetUp() override {
        StreamControlSetSleepForTest(&NoPause);
        // The clock is a global and outlives a test, so it is put back to zero before the seam
        // hands it to a run.
        passMs = 0;
        // Only the clock and the sleep are replaced; the other members keep the seam's defaults.
        AbnSeam seam;
        seam.nowMs = &PassClock;
        seam.sleepMs = &PassSleep;
        AbnSetSeamForTest(&seam);
        RestartCode = 0;
        RestartInProgress = 0;
        StartMark = StopMark = NetSetupMark = 0;
        OfflineFlag = 1;
        EnableNetworkSend = 0;
        AbnState().control = 0;
        TestCaptureSource().Detect(kCaptureValid, 352, 288, 25000, 0, 8);
        RegisterBuildCodec(&qvel3::GenerationDescriptor());
        ApplyCodecGeneration();
        Encoder_Init();
        EncInitLCD();
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(NET_LayerInit(), 0);
        ProfileSection* s = control_.profile.Section();
        s->SetString("CaptureDriver", "FAKE");
        s->SetString("DecoderIP", "127.0.0.10");
        s->SetInt("udp_port", peer_.Port());
        s->SetInt("anyport", 1);
        s->SetInt("KoplWarmUp", 0);
        // Three seconds of pass with an average over two keep the real streaming short; the log
        // lines checked below follow from these two values.
        s->SetInt("ABN_TIME", 3);
        s->SetInt("ABN_AVG", 2);
        s->SetInt("MaxBitrate", 2000);
        s->SetInt("TargetBitrate", 900);
        s->SetString("BufferSuze", "0.800");
    }
    void TearDown() override {
        // The run's thread uses the pass clock, the encoder and the net layer, so it has to end
        // before anything below is closed or the seam is taken away.
        ABN_WaitForEnd();
        CaptureStop();
        Encoder_Exit();
        CaptureClose();
        NET_LayerClose();
        EnableNetworkSend = 0;
        StreamControlSetSleepForTest(nullptr);
        AbnSetSeamForTest(nullptr);
        if (HasFailure())
            for (const auto& l : log_.Lines()) std::printf("%s\n", l.c_str());
    }
    std::string Ask(const std::string& r) { return control_.Ask(r); }

    // Declared first, so the adapters are in place before the peer is built and before SetUp opens
    // the net layer, and they outlive both the peer and the fixture.
    ScopedTestAdapters adapters_;
    KoplTestPeer peer_{0x7F00000Au};
    DispatchFixture control_;
    LogCapture log_;
};

TEST_F(AbnKoplTest, StartCommandMeasuresTheRateAndMakesItTheTarget) {
    EXPECT_EQ(Ask("abn_start"), "result=1");
    // The run has its own thread, so the first countdown line is awaited; only then do the
    // questions below fall inside a pass.
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains("ABN TIME LEFT "); }));
    EXPECT_EQ(Ask("abn_status"), "result=1");
    EXPECT_EQ(Ask("abn_min_bitrate"), "result=ANY");
    EXPECT_EQ(Ask("abn_max_delay"), "result=ANY");
    uint8_t m[4096];
    const int n = NET_BuildMetaPayload(m, sizeof m);
    ASSERT_GT(n, 16);
    // The first two bytes are a number with its low byte first: 5120 is 0x1400, so m[0] is 0x00
    // and m[1] is 0x14.
    EXPECT_EQ(m[0] | m[1] << 8, 5120);
    EXPECT_EQ(Record(m, n, 0xA0), std::vector<uint8_t>{1});
    EXPECT_EQ(Record(m, n, 0xA1), (std::vector<uint8_t>{0xFF, 0xFF}));

    ABN_WaitForEnd();
    EXPECT_TRUE(log_.Contains("ABN_THREAD started TID="));
    EXPECT_TRUE(log_.Contains("TEST ABN SETTING: maxbitrate=2000"));
    EXPECT_TRUE(log_.Contains("ABN_AVG is set to 2 seconds"));
    // The B after the number is the start of "Bitrate", so this matches just the line of the
    // pass's last second.
    EXPECT_TRUE(log_.Contains("ABN TIME LEFT   1 B"));
    EXPECT_TRUE(log_.Contains("LCD line 1: ABN MODE 1 ALL"));
    EXPECT_TRUE(log_.Contains("LCD line 2: TESTING SPEED..."));
    // The KOPL set-up of a negotiation.
    EXPECT_TRUE(log_.Contains("MULTI0PATH UDP MPUDP_CWND    =200"));
    EXPECT_TRUE(log_.Contains("MULTI0PATH UDP MPUDP_CWND_MIN=200"));
    EXPECT_TRUE(log_.Contains("MULTI0PATH UDP MPUDP_CWND_MAX=200"));
    EXPECT_TRUE(log_.Contains("MULTI0PATH UDP MPUDP_ACK_TO  =1200"));
    EXPECT_GT(peer_.Count(), 0u);

    const int tested = AbnState().bitrate.load();
    // The rate depends on the machine, so only the floor of 64 is fixed; the checks after it build
    // their expected text from the measured value.
    EXPECT_GE(tested, 64);
    EXPECT_TRUE(log_.Contains("ABN tested bitrate " + std::to_string(tested)));
    EXPECT_TRUE(log_.Contains("== ABN, RESTORING VISUAL SETTINGS"));
    EXPECT_EQ(control_.profile.Get("TargetBitrate"), std::to_string(tested));
    EXPECT_EQ(control_.profile.Get("EnableStuffing"), "0");
    EXPECT_EQ(control_.profile.Get("BufferSuze"), "0.800");
    EXPECT_EQ(Ask("abn_vbr"), "result=0.0");
    char text[64];
    // Replies change unit above 1023: 1023 reads "1023 Kbps" and 1024 reads "1.00 Mbps".
    if (tested > 1023) std::snprintf(text, sizeof text, "result=%2.2f Mbps", tested / 1024.0);
    else std::snprintf(text, sizeof text, "result=%d Kbps", tested);
    EXPECT_EQ(Ask("abn_bitrate"), text);
    EXPECT_EQ(Ask("abn_status"), "result=0");
    EXPECT_EQ(StuffingEnabled.load(), 0);
}

}  // namespace
