// The system-sound capture against a private PulseAudio server: the
// default sink's monitor with a tone playing into it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "plugins/openfx/sound/win_sound_cap.h"
#include "tests/support/fake_sound_sink.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace {

using qvtest::PulseServer;

// Polls the capture, as the sender thread does between frames, until the
// condition holds or a generous limit for a loaded machine has passed.
bool PollUntil(CSoundCap& cap, RecordingSoundSink& sink, const std::function<bool()>& done) {
    // The limit is taken from the steady clock, so setting the system time during a run cannot
    // shorten or stretch it. The condition is tested before the limit, so one that already holds
    // returns true without a poll.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        // The answer is ignored on purpose: a poll that does a restart reads nothing and returns
        // false, which is a normal step on the way to the condition.
        cap.Poll();
        // The capture times its restarts by the sink's clock, not by the machine's. If this stood
        // still, a restart that failed once would never come due again; at 0.001 s a turn, the
        // tenth of a second between tries takes about 100 turns.
        sink.now += 0.001;
        plat::SleepMs(1);
    }
    return true;
}

// Gives 0 when there is no float block with sound in it, so a caller can tell a missing tone from
// a quiet one. Silent blocks and other sample types are skipped, since their bytes are not floats
// to be read.
float PeakFloat(const RecordingSoundSink& sink) {
    float peak = 0;
    for (const auto& b : sink.blocks) {
        if (b.silent || b.type != kSoundFloat32) continue;
        // The bound leaves an incomplete sample at the end unread, and memcpy reads the float
        // without asking for any alignment of the byte buffer.
        for (size_t i = 0; i + 4 <= b.data.size(); i += 4) {
            float v;
            std::memcpy(&v, b.data.data() + i, 4);
            peak = std::max(peak, std::fabs(v));
        }
    }
    return peak;
}

// The capture made, set up and started as the sender thread does it; null
// (and the test fails) when any step fails.
std::unique_ptr<CSoundCap> StartedCapture(RecordingSoundSink& sink, SoundLogLines& log) {
    std::unique_ptr<CSoundCap> cap(SoundCapCreate());
    // The order matters: SetFormat needs the capture that passed the format test, and Start needs
    // the client that SetFormat made. The short circuit stops at the first step that fails. The
    // device's own channels and rate are asked for.
    if (!cap || !cap->SetFormat(cap->GetNativeChannels(), cap->GetNativeRate(), 0) || !cap->Start(&sink)) {
        // ADD_FAILURE does not leave the function, which is why null is returned as well. Each
        // caller must stop on it with ASSERT_NE before using the pointer.
        ADD_FAILURE() << "the capture did not start:\n" << log.All();
        return nullptr;
    }
    return cap;
}

// The locals are destroyed in reverse order, so the capture goes first, while the sink it delivers
// to, the log and the server still exist. Keep that order in the other tests here too.
TEST(SoundPulse, FloatStereoMonitorDeliversTheTone) {
    PulseServer server({{"one", "float32le", 48000, 2}}, {"load-module module-sine sink=one frequency=1000"});
    ASSERT_TRUE(server.Ready()) << server.Log();
    SoundLogLines log;
    RecordingSoundSink sink;
    std::unique_ptr<CSoundCap> cap = StartedCapture(sink, log);
    ASSERT_NE(cap, nullptr);
    // Both lines come from the format test that runs inside SoundCapCreate, before any sound is
    // read.
    EXPECT_TRUE(log.Has(" SCAP: ASampleFmt - Float 32b")) << log.All();
    EXPECT_TRUE(log.Has(" SCAP: SampleRate 48000Hz Channels 2"));
    EXPECT_EQ(cap->GetNativeSampleType(), kSoundFloat32);
    EXPECT_EQ(cap->GetNativeRate(), 48000);
    EXPECT_EQ(cap->GetNativeChannels(), 2);
    EXPECT_EQ(sink.resets, 1);
    // A tenth of a second of sound.
    ASSERT_TRUE(PollUntil(*cap, sink, [&] { return sink.SoundBytes() >= 4800 * 8; })) << log.All();
    for (const auto& b : sink.blocks) {
        EXPECT_EQ(b.channels, 2);
        EXPECT_EQ(b.rate, 48000);
        EXPECT_EQ(b.type, kSoundFloat32);
        // A frame is 2 channels of 4 bytes, so a block that is not a multiple of 8 would have
        // split a frame.
        EXPECT_EQ(b.bytes % 8, 0u);
    }
    // The sine module plays at a fifth of full scale or so: present, in range.
    const float peak = PeakFloat(sink);
    // PeakFloat returns 0 for silence alone, so the lower bound is what proves that the tone was
    // captured and not just blocks of the right size.
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, 1.0f);
    cap->Stop();
    EXPECT_TRUE(log.Has(" SCAP: Capture Device Stopped"));
}

// The refusal comes from the format test, so no capture is handed out and nothing is left to stop.
// The sample format line is logged before the refusal, which lets the log name the width that was
// found.
TEST(SoundPulse, TwentyFourBitSinkIsRefused) {
    PulseServer server({{"deep", "s24le", 48000, 2}});
    ASSERT_TRUE(server.Ready()) << server.Log();
    SoundLogLines log;
    EXPECT_EQ(SoundCapCreate(), nullptr);
    EXPECT_TRUE(log.Has(" SCAP: ASampleFmt - Fixed 24b")) << log.All();
    EXPECT_TRUE(log.Has("*SCAP: Found format 0x1 is unsupported by Varnock")) << log.All();
}

// The channel count goes through unreduced at this level; the cut to 16 channels is made later, by
// SoundBuffer.
TEST(SoundPulse, TwentyChannelsAreDelivered) {
    PulseServer server({{"wide", "float32le", 48000, 20}}, {"load-module module-sine sink=wide frequency=440"});
    ASSERT_TRUE(server.Ready()) << server.Log();
    SoundLogLines log;
    RecordingSoundSink sink;
    std::unique_ptr<CSoundCap> cap = StartedCapture(sink, log);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->GetChannels(), 20);
    // A frame is 20 channels of 4 bytes, 80 bytes, so this waits for 480 frames, a hundredth of a
    // second.
    ASSERT_TRUE(PollUntil(*cap, sink, [&] { return sink.SoundBytes() >= 480 * 80; })) << log.All();
    EXPECT_EQ(sink.blocks.front().channels, 20);
    EXPECT_EQ(sink.blocks.front().bytes % 80, 0u);
}

TEST(SoundPulse, ADefaultSinkChangeRestartsOnTheNewSink) {
    // The two sinks differ in both sample type and rate, so either value shows which of them the
    // capture is on.
    PulseServer server({{"one", "float32le", 48000, 2}, {"two", "s16le", 44100, 2}},
                       {"load-module module-sine sink=one frequency=1000",
                        "load-module module-sine sink=two frequency=500"});
    ASSERT_TRUE(server.Ready()) << server.Log();
    SoundLogLines log;
    RecordingSoundSink sink;
    std::unique_ptr<CSoundCap> cap = StartedCapture(sink, log);
    ASSERT_NE(cap, nullptr);
    // Sound from the first sink must have arrived before the switch, so that the change meets a
    // capture that is running.
    ASSERT_TRUE(PollUntil(*cap, sink, [&] { return sink.SoundBytes() > 0; })) << log.All();

    ASSERT_TRUE(server.Control({"set-default-sink", "two"}));
    // The notification arrives on the layer's thread; the polls restart.
    ASSERT_TRUE(PollUntil(*cap, sink, [&] { return log.Has("Capture Device Restarted Successfully"); }))
        << log.All();
    EXPECT_TRUE(log.Has("!SCAP: Default Device changed!"));
    EXPECT_TRUE(log.Has("!SCAP: Render Device needs restart"));
    // One try is enough because the new default sink is already there when the restart looks for
    // it.
    EXPECT_EQ(log.Count(" SCAP: Try to Restart"), 1) << log.All();
    EXPECT_TRUE(log.Has(" SCAP: ASampleFmt - Fixed 16b"));
    EXPECT_EQ(sink.formatChanges, 1);
    EXPECT_EQ(sink.resets, 2);  // a new sync
    EXPECT_EQ(cap->GetRate(), 44100);
    EXPECT_EQ(cap->GetSampleType(), kSoundInt16);
    // Blocks from the first sink are still in the list. The count taken here makes the wait below
    // ask for a further block, so that back() is one delivered after the restart.
    const size_t before = sink.blocks.size();
    ASSERT_TRUE(PollUntil(*cap, sink, [&] { return sink.blocks.size() > before && sink.SoundBytes() > 0; }));
    EXPECT_EQ(sink.blocks.back().rate, 44100);
    EXPECT_EQ(sink.blocks.back().type, kSoundInt16);
}

TEST(SoundPulse, RemovingTheCapturedSinkMovesTheCaptureToTheNextDefault) {
    PulseServer server({{"one", "float32le", 48000, 2}}, {"load-module module-sine sink=one frequency=1000"});
    ASSERT_TRUE(server.Ready()) << server.Log();
    // A device that comes and goes (an interface unplugged): its own module.
    std::string module;
    // The last argument receives what the command prints, the index of the loaded module, which is
    // needed to unload just this sink later.
    ASSERT_TRUE(server.Control({"load-module", "module-null-sink", "sink_name=usb", "format=s16le", "rate=44100",
                                "channels=2"},
                               &module));
    ASSERT_TRUE(server.Control({"load-module", "module-sine", "sink=usb", "frequency=500"}));
    // The default is set before the capture is made, so the capture starts on this sink; the rate
    // of 44100 checked below confirms it.
    ASSERT_TRUE(server.Control({"set-default-sink", "usb"}));
    SoundLogLines log;
    RecordingSoundSink sink;
    std::unique_ptr<CSoundCap> cap = StartedCapture(sink, log);
    ASSERT_NE(cap, nullptr);
    ASSERT_EQ(cap->GetRate(), 44100);
    ASSERT_TRUE(PollUntil(*cap, sink, [&] { return sink.SoundBytes() > 0; })) << log.All();

    while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
    // Unloading takes the sink away under the running capture. The sink that is left is "one", so
    // the restart has to end on 48000 Hz and float samples.
    ASSERT_TRUE(server.Control({"unload-module", module}));
    ASSERT_TRUE(PollUntil(*cap, sink, [&] { return log.Has("Capture Device Restarted Successfully"); }))
        << log.All();
    EXPECT_EQ(cap->GetRate(), 48000);
    EXPECT_EQ(cap->GetSampleType(), kSoundFloat32);
    const size_t before = sink.blocks.size();
    ASSERT_TRUE(PollUntil(*cap, sink, [&] { return sink.blocks.size() > before; }));
    EXPECT_EQ(sink.blocks.back().rate, 48000);
}

TEST(SoundPulse, WithoutAServerThereIsNoEndPoint) {
    // The directory exists but the socket file in it is not created, so a connection has nothing
    // to reach.
    TempDir nowhere;
    // The variable points at a socket nobody serves; nothing is started.
    setenv("PULSE_SERVER", ("unix:" + nowhere.File("none")).c_str(), 1);
    SoundLogLines log;
    EXPECT_EQ(SoundCapCreate(), nullptr);
    // The environment belongs to the whole process, so the variable is removed before another test
    // can see it.
    unsetenv("PULSE_SERVER");
    EXPECT_TRUE(log.Has("*SCAP: No OutputDevice? End-Point Err 80070490")) << log.All();
}

}  // namespace
