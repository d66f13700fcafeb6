// The system-sound capture over a fake device: the format test, the
// client's set-up and its failures, packets and silence, default-device
// changes and the timed restarts.
#include <gtest/gtest.h>

#include <memory>

#include "plugins/openfx/sound/win_sound_cap.h"
#include "tests/support/fake_core_audio.h"
#include "tests/support/fake_sound_sink.h"

namespace {

// Each test gets a fresh log, fake system and sink. The tests steer the device through the fields
// of sys, both before a capture is made and while it runs. Captures are locals of the tests, so
// they are gone before these members are destroyed.
class SoundCapTest : public ::testing::Test {
protected:
    // The constructor already asks for the enumerator, so a test that wants this to fail must set
    // failEnumerator before calling Make.
    std::unique_ptr<CWinSoundCap> Make() { return std::make_unique<CWinSoundCap>(FakeSoundSystem::Create); }
    // Made, format-tested, set up and started.
    std::unique_ptr<CWinSoundCap> Running() {
        // A function that returns a value cannot use ASSERT, so a failed step is recorded and the
        // capture is returned all the same. The three calls have to come in this order.
        auto cap = Make();
        EXPECT_TRUE(cap->TestFormat()) << log.All();
        EXPECT_TRUE(cap->SetFormat(2, 48000, 0)) << log.All();
        EXPECT_TRUE(cap->Start(&sink)) << log.All();
        return cap;
    }

    SoundLogLines log;
    FakeSoundSystem sys;
    RecordingSoundSink sink;
};

// The type follows from the tag and the width together: 32 bits is a float under one tag and an
// integer under the other, while 16 bits is taken as PCM and refused as float. The refusal prints
// the format's own tag for extensible formats too, such as 0x1 for 24-bit PCM.
TEST_F(SoundCapTest, MixFormatsGiveTheSampleTypeOrAreRefused) {
    struct Case {
        uint16_t tag, bits;
        bool extensible;
        int type;  // -1: refused
        const char* line;
    } cases[] = {
        {WAVE_FORMAT_IEEE_FLOAT, 32, true, kSoundFloat32, " SCAP: ASampleFmt - Float 32b"},
        {WAVE_FORMAT_IEEE_FLOAT, 64, true, kSoundFloat64, " SCAP: ASampleFmt - Float 64b"},
        {WAVE_FORMAT_IEEE_FLOAT, 32, false, kSoundFloat32, " SCAP: ASampleFmt - Float 32b"},
        {WAVE_FORMAT_PCM, 16, true, kSoundInt16, " SCAP: ASampleFmt - Fixed 16b"},
        {WAVE_FORMAT_PCM, 32, false, kSoundInt32, " SCAP: ASampleFmt - Fixed 32b"},
        {WAVE_FORMAT_PCM, 24, true, -1, "*SCAP: Found format 0x1 is unsupported by Varnock"},
        {WAVE_FORMAT_PCM, 8, true, -1, "*SCAP: Found format 0x1 is unsupported by Varnock"},
        {WAVE_FORMAT_IEEE_FLOAT, 16, true, -1, "*SCAP: Found format 0x3 is unsupported by Varnock"},
        {WAVE_FORMAT_ALAW, 8, true, -1, "*SCAP: Found format 0x6 is unsupported by Varnock"},
        {0, 16, true, -1, "*SCAP: Found format 0x0 is unsupported by Varnock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The log is shared by all rounds of the loop; without clearing it, a line from an earlier
        // case could satisfy a later one.
        log.Clear();
        sys.mix = FakeMix{c.tag, c.bits, 48000, 2, c.extensible};
        auto cap = Make();
        EXPECT_EQ(cap->TestFormat(), c.type >= 0);
        EXPECT_TRUE(log.Has(c.line)) << log.All();
        // The rate and channels are logged for refused formats as well.
        EXPECT_TRUE(log.Has(" SCAP: SampleRate 48000Hz Channels 2")) << log.All();
        if (c.type >= 0) {
            EXPECT_EQ(cap->GetNativeSampleType(), c.type);
            EXPECT_EQ(cap->GetSampleType(), c.type);
        }
    }
}

TEST_F(SoundCapTest, SetUpCallsAreLoggedAndTheClientIsLoopbackSharedForOneSecond) {
    // The rate and buffer size are picked so that the real buffer differs from the one asked for:
    // 22050 frames at 44100 Hz last half a second, not one.
    sys.mix.rate = 44100;
    sys.bufferFrames = 22050;
    auto cap = Make();
    EXPECT_EQ(cap->GetNativeRate(), 0);  // no mix format before the test
    ASSERT_TRUE(cap->TestFormat());
    // All three values differ from the mix format. The first two must have no effect on what is
    // delivered, and the third is read back through Option.
    ASSERT_TRUE(cap->SetFormat(8, 96000, 7));
    EXPECT_EQ(sys.initMode, AUDCLNT_SHAREMODE_SHARED);
    // Loopback is the one flag set. There is no event flag, which fits a capture that is read by
    // polling.
    EXPECT_EQ(sys.initFlags, 0x20000u);
    // Durations count units of 100 ns, so 10000000 is the one second asked for. BufferDuration is
    // worked out from the frames the device really gave: 22050 / 44100 s is 5000000 units.
    EXPECT_EQ(sys.initDuration, 10000000);
    EXPECT_EQ(cap->BufferDuration(), 5000000);
    EXPECT_EQ(cap->Option(), 7);
    // The capture delivers the mix format whatever was asked.
    EXPECT_EQ(cap->GetRate(), 44100);
    EXPECT_EQ(cap->GetChannels(), 2);
    EXPECT_EQ(cap->GetLatencyMs(), 0);
    const std::vector<std::string> expected = {
        " SCAP: Notifications registered", " SCAP: Default End-point found", " SCAP: Client activated",
        " SCAP: ASampleFmt - Float 32b",   " SCAP: SampleRate 44100Hz Channels 2", " SCAP: Buffer alloced",
        " SCAP: Capture service accessed",
    };
    // The whole list is compared, so an extra line, a missing one or a changed order fails. Start
    // and Stop come after it and have their lines checked on their own.
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_TRUE(cap->Start(&sink));
    EXPECT_TRUE(log.Has(" SCAP: Capture Device started Successfully"));
    EXPECT_EQ(sink.resets, 1);
    cap->Stop();
    EXPECT_TRUE(log.Has(" SCAP: Capture Device Stopped"));
    EXPECT_EQ(sys.stops, 1);
    cap.reset();
    // Destroying the capture must release every device object and take back the registration for
    // notifications; a registration left behind would call into a deleted object.
    EXPECT_EQ(sys.liveObjects, 0);
    EXPECT_EQ(sys.Registered(), 0u);
}

// Each row names the field of the fake that makes one call fail. The first three calls belong to
// the format test, the others to SetFormat, so a row also fixes the step at which the failure
// shows.
TEST_F(SoundCapTest, EachFailingCallHasItsLine) {
    const HRESULT err = static_cast<HRESULT>(0x88890004u);
    struct Case {
        HRESULT FakeSoundSystem::*fail;
        bool atTest;  // fails the format test, else SetFormat
        const char* line;
    } cases[] = {
        {&FakeSoundSystem::failEndpoint, true, "*SCAP: No OutputDevice? End-Point Err 88890004"},
        {&FakeSoundSystem::failActivate, true, "*SCAP: Activate Err"},
        {&FakeSoundSystem::failMixFormat, true, "*SCAP: MixFmt Err"},
        {&FakeSoundSystem::failInitialize, false, "*SCAP: Client Init Err"},
        {&FakeSoundSystem::failBufferSize, false, "*SCAP: BuffSize Err"},
        {&FakeSoundSystem::failService, false, "*SCAP: GetService Err"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.Clear();
        // The member access binds tighter than the pointer-to-member operator, so this sets the
        // field of sys that c.fail points to.
        sys.*c.fail = err;
        auto cap = Make();
        const bool tested = cap->TestFormat();
        EXPECT_EQ(tested, !c.atTest);
        if (tested) {
            EXPECT_FALSE(cap->SetFormat(2, 48000, 0));
            // A failed set-up is left to the polls to repair: it asks for a restart, and the
            // failed Start below does not withdraw the error, which LastResult still returns
            // afterwards.
            EXPECT_TRUE(cap->RestartNeeded());
            // Everything was closed: starting finds no client.
            EXPECT_FALSE(cap->Start(&sink));
        }
        EXPECT_TRUE(log.Has(c.line)) << log.All();
        EXPECT_EQ(cap->LastResult(), err);
        // The failure is cleared so that the next row fails at its own call. The count of live
        // objects then shows that a set-up broken off halfway released what it had already got.
        sys.*c.fail = S_OK;
        cap.reset();
        EXPECT_EQ(sys.liveObjects, 0);
    }
}

// The failure happens in the constructor, which cannot return it, so each later call has to notice
// the missing enumerator itself. Stop has no result to check and is called to run that path too.
TEST_F(SoundCapTest, WithoutAnEnumeratorEveryOperationFails) {
    sys.failEnumerator = E_FAIL;
    auto cap = Make();
    EXPECT_TRUE(log.Has("*SCAP: COM EnumInst Err 80004005")) << log.All();
    EXPECT_FALSE(log.Has("Notifications registered"));
    EXPECT_FALSE(cap->TestFormat());
    EXPECT_FALSE(cap->SetFormat(2, 48000, 0));
    EXPECT_FALSE(cap->Start(&sink));
    EXPECT_FALSE(cap->Poll());
    cap->Stop();
    // The format test gave up before it even asked for an end-point.
    EXPECT_EQ(sys.endpointLookups, 0);
}

TEST_F(SoundCapTest, PacketsAndSilentPacketsReachTheSinkAndAreReleased) {
    auto cap = Running();
    sys.QueueTone(480);
    sys.QueueSilent(240);
    sys.QueueTone(100);
    // One poll takes all the packets that are waiting, not just the first.
    EXPECT_TRUE(cap->Poll());
    ASSERT_EQ(sink.blocks.size(), 3u);
    EXPECT_FALSE(sink.blocks[0].silent);
    // Two channels of 4 bytes make 8 bytes a frame, so 480 frames are 3840 bytes.
    EXPECT_EQ(sink.blocks[0].bytes, 480u * 2 * 4);
    EXPECT_EQ(sink.blocks[0].channels, 2);
    EXPECT_EQ(sink.blocks[0].rate, 48000);
    EXPECT_EQ(sink.blocks[0].type, kSoundFloat32);
    // Silence of the packet's length, with no samples.
    EXPECT_TRUE(sink.blocks[1].silent);
    EXPECT_EQ(sink.blocks[1].bytes, 240u * 2 * 4);
    EXPECT_EQ(sink.blocks[2].bytes, 100u * 2 * 4);
    // Each packet is handed back once, in order and with its full frame count. The silent one is
    // included, since it takes up room in the device's buffer as well.
    EXPECT_EQ(sys.released, (std::vector<uint32_t>{480, 240, 100}));
    EXPECT_EQ(sys.PacketsLeft(), 0u);
    // The tone came through as it was made: the fake's first sample is 0,
    // the quarter period of 1 kHz at 48 kHz (frame 12) is the amplitude.
    float s12;
    // Frame 12 starts at byte 96, and the 4 bytes there are its first channel.
    std::memcpy(&s12, sink.blocks[0].data.data() + 12 * 8, 4);
    EXPECT_NEAR(s12, 0.5f, 1e-6);
    // Nothing waiting: still running, nothing delivered.
    EXPECT_TRUE(cap->Poll());
    EXPECT_EQ(sink.blocks.size(), 3u);
}

TEST_F(SoundCapTest, TwentyChannelsAreDeliveredAsTheDeviceHasThem) {
    // Running asks for 2 channels, so the 20 seen below can only come from the device's mix
    // format.
    sys.mix.channels = 20;
    auto cap = Running();
    EXPECT_EQ(cap->GetChannels(), 20);
    sys.QueueTone(64);
    cap->Poll();
    ASSERT_EQ(sink.blocks.size(), 1u);
    EXPECT_EQ(sink.blocks[0].channels, 20);
    EXPECT_EQ(sink.blocks[0].bytes, 64u * 20 * 4);
}

// One change of the default is reported three times, once for each role, and every report is
// logged. Only the report for the render side in the console role sets the wish to restart, so
// three reports do not cause three restarts.
TEST_F(SoundCapTest, OnlyARenderConsoleChangeAsksForARestart) {
    auto cap = Running();
    sys.ChangeDefault("microphone", eCapture);
    EXPECT_EQ(log.Count("!SCAP: Default Device changed!"), 3);
    EXPECT_FALSE(cap->RestartNeeded());
    sys.ChangeDefault("headphones");
    EXPECT_EQ(log.Count("!SCAP: Default Device changed!"), 6);
    EXPECT_EQ(log.Count("!SCAP: Render Device needs restart"), 1);
    EXPECT_TRUE(cap->RestartNeeded());
}

TEST_F(SoundCapTest, ADefaultChangeRestartsOnTheNewDeviceWithANewSync) {
    auto cap = Running();
    sys.QueueTone(100);
    cap->Poll();
    // The new format is in place before the change is announced, because the restart reads it
    // again. Type, rate and channels all differ from the first device's.
    sys.mix = FakeMix{WAVE_FORMAT_PCM, 16, 44100, 6, true};
    sys.ChangeDefault("headphones");
    // This packet is queued before the restarting poll, which leaves it alone; the next poll
    // delivers it.
    sys.QueueTone(200);
    log.Clear();
    EXPECT_FALSE(cap->Poll());  // the restart's poll reads nothing
    // The old client is stopped before the new end-point is looked up, and the format test and the
    // set-up then run as they did the first time. No registration line appears, since the
    // registration outlives the client. The capture is started again because it was running
    // before.
    const std::vector<std::string> expected = {
        " SCAP: Try to Restart",
        " SCAP: Capture Device Stopped",
        " SCAP: Default End-point found",
        " SCAP: Client activated",
        " SCAP: ASampleFmt - Fixed 16b",
        " SCAP: SampleRate 44100Hz Channels 6",
        " SCAP: Buffer alloced",
        " SCAP: Capture service accessed",
        " SCAP: Capture Device Restarted Successfully",
        " SCAP: Need to start (runVal=OFF)",
        " SCAP: Capture Device started Successfully",
    };
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_FALSE(cap->RestartNeeded());
    EXPECT_EQ(sink.formatChanges, 1);
    EXPECT_EQ(sink.resets, 2);
    EXPECT_EQ(cap->GetSampleType(), kSoundInt16);
    EXPECT_EQ(cap->GetRate(), 44100);
    cap->Poll();
    ASSERT_EQ(sink.blocks.size(), 2u);
    // 200 frames of 6 channels of 2 bytes are 2400 bytes. The first block in the list is still the
    // one from the old device.
    EXPECT_EQ(sink.blocks[1].bytes, 200u * 6 * 2);
    EXPECT_EQ(sink.blocks[1].channels, 6);
    EXPECT_EQ(sink.blocks[1].type, kSoundInt16);
}

TEST_F(SoundCapTest, RestartsAreTriedAtMostEveryTenthOfASecond) {
    auto cap = Running();
    sys.failEndpoint = static_cast<HRESULT>(0x80070490u);
    // Just the first two lookups fail, so the third try finds the device without the test stepping
    // in.
    sys.failEndpointTimes = 2;
    sys.ChangeDefault("headphones");
    struct Step {
        double at;
        int tries;  // "Try to Restart" lines so far
        bool restarted;
    } steps[] = {
        {1000.0, 1, false},     // first try: no end-point
        {1000.0625, 1, false},  // too soon
        {1000.09375, 1, false},
        {1000.125, 2, false},   // second try: still none
        {1000.1875, 2, false},
        {1000.25, 3, true},     // third: the device is back
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        sink.now = s.at;
        // False is expected in the last step too, where the restart succeeds, because the poll
        // that restarts reads no packets.
        EXPECT_FALSE(cap->Poll());
        EXPECT_EQ(log.Count(" SCAP: Try to Restart"), s.tries);
        EXPECT_EQ(log.Has("Capture Device Restarted Successfully"), s.restarted);
    }
    EXPECT_EQ(log.Count("*SCAP: No OutputDevice? End-Point Err 80070490"), 2);
    EXPECT_TRUE(cap->Poll());  // running again
}

TEST_F(SoundCapTest, AFailedSetUpIsRestartedOnceStarted) {
    // The restart is timed by the sink's clock: the sink given to Start
    // counts even when the device cannot start then.
    sys.failInitialize = E_FAIL;
    auto cap = Make();
    ASSERT_TRUE(cap->TestFormat());
    EXPECT_FALSE(cap->SetFormat(2, 48000, 0));
    // The call fails for want of a client, yet it leaves behind the sink and the wish to run. The
    // next poll needs both: the first to time the restart, the second to start the capture once it
    // is set up.
    EXPECT_FALSE(cap->Start(&sink));
    sys.failInitialize = S_OK;
    EXPECT_FALSE(cap->Poll());
    EXPECT_TRUE(log.Has("Capture Device Restarted Successfully")) << log.All();
    EXPECT_TRUE(log.Has("Need to start (runVal=OFF)"));
    sys.QueueTone(10);
    EXPECT_TRUE(cap->Poll());
    EXPECT_EQ(sink.blocks.size(), 1u);
}

// Stop withdraws the wish to run, so the poll after it starts nothing and the count stays at the
// one start made in Running. A refused Start keeps the wish, and the polls go on trying.
TEST_F(SoundCapTest, AStoppedCaptureIsStartedAgainByPollOnlyWhenWanted) {
    auto cap = Running();
    cap->Stop();
    EXPECT_FALSE(cap->Poll());
    EXPECT_EQ(sys.starts, 1);
    // A start the device refused is retried by the polls.
    sys.failStart = E_FAIL;
    EXPECT_FALSE(cap->Start(&sink));
    EXPECT_FALSE(cap->Poll());
    sys.failStart = S_OK;
    EXPECT_FALSE(cap->Poll());
    // The refused attempts are not counted, so the two starts are the one in Running and the one
    // the last poll made. The sink was reset just as often, so a refused start does not begin a
    // new sync.
    EXPECT_EQ(sys.starts, 2);
    EXPECT_EQ(sink.resets, 2);
    EXPECT_TRUE(cap->Poll());
}

TEST_F(SoundCapTest, SoundCapCreateRunsTheFormatTest) {
    // SoundCapCreate takes no arguments, so the fake is put in through a setting shared by the
    // whole process. It has to be set back to null before the test ends.
    SoundCapSetEnumeratorFactory(FakeSoundSystem::Create);
    std::unique_ptr<CSoundCap> ok(SoundCapCreate());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetNativeSampleType(), kSoundFloat32);
    sys.mix.bits = 24;
    sys.mix.tag = WAVE_FORMAT_PCM;
    EXPECT_EQ(SoundCapCreate(), nullptr);
    SoundCapSetEnumeratorFactory(nullptr);
    ok.reset();
    // Two captures were made and one was refused, so a count of 0 also shows that the refused one
    // was deleted inside SoundCapCreate.
    EXPECT_EQ(sys.liveObjects, 0);
}

TEST(SoundSampleBytes, PerType) {
    EXPECT_EQ(SoundSampleBytes(kSoundInt16), 2);
    EXPECT_EQ(SoundSampleBytes(kSoundInt32), 4);
    EXPECT_EQ(SoundSampleBytes(kSoundFloat32), 4);
    EXPECT_EQ(SoundSampleBytes(kSoundFloat64), 8);
    // A number that is none of the types has the size 0, so code that divides by the size must
    // check for it first.
    EXPECT_EQ(SoundSampleBytes(4), 0);
}

}  // namespace
