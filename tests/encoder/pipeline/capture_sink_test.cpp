/*
 * Plays the part of a capture device and calls the pipeline's frame, event and sound sinks
 * directly. A video frame takes a block from the pool, enters the encoder queue with a state and a
 * time, and goes back to the pool when it is popped. Device, converter, decimation, signal and
 * policy settings live in the shared PipelineInputs, and OfflineFlag tells idle from streaming.
 * The fixture therefore sets them before each test and clears the device and converter afterwards.
 * OnVideoFrame answers 0 for a queued picture, -1 when not running, -2 when a drop was queued in
 * its place and -3 when no block was free.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "encoder/capture/chain_capture.h"
#include "encoder/core/stream_control.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/pipeline/audio_encoder.h"
#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/encoder_driver_api.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/video/image_converter.h"
#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/owned_frame.h"
#include "tests/support/scoped_profile.h"

namespace {

using qvtest::OwnedFrame;
using qvtest::PictureFormat;
using fourcc::UYVY;

// The pool with `blocks` in circulation, the encoder running and a stream
// being sent; a device that hands its own pictures unless told otherwise.
class CaptureSinkTest : public ::testing::Test {
protected:
    // The pool must be initialised before Open can fill it. Device and converter start as null, so
    // a test that wants lent pictures calls UseInPlaceDevice and one that wants conversion sets a
    // converter itself.
    void SetUp() override {
        PixelKernelsInit();
        ProcBlockPoolInit();
        Open(8);
        PipelineInputState& s = PipelineInputs();
        s.running = true;
        s.signalLost = false;
        s.formatDiffers = false;
        s.decimation = 0;
        s.formatChangePolicy = 1;
        s.callbackFrames = 0;
        s.captureFailures = 0;
        s.device = nullptr;
        s.converter = nullptr;
        OfflineFlag = 0;
        FrameQueuedEvent().Reset();
        device = driver.Add("cam");
        picture.AllocPacked(PictureFormat(64, 16, 1), UYVY);
    }
    // Holding is switched off and held blocks are released before the queue is flushed and the
    // pool closed; otherwise blocks could still be out when the pool goes away. The pointers are
    // cleared because driver and device end with the fixture.
    void TearDown() override {
        PipelineInputs().running = false;
        ChainCaptureHoldFramesForTest(false);
        ChainCaptureReleaseHeldForTest();
        EncoderQueueFlush();
        ProcBlockPoolClose();
        PipelineInputs().device = nullptr;
        PipelineInputs().converter = nullptr;
        OfflineFlag = 1;
    }
    // Empties the queue first, so that no queued block belongs to the pool being replaced. The
    // second argument is the picture format for converted frames; lent pictures do without it.
    void Open(int blocks, const VideoFormat* format = nullptr) {
        EncoderQueueFlush();
        ASSERT_EQ(ProcBlockPoolOpen(blocks, format), blocks);
    }
    // Makes the fake the current device and has its pictures queued as they are, without a
    // converter.
    void UseInPlaceDevice() {
        device->inPlace = 1;
        PipelineInputs().device = device;
    }
    CaptureFrameSink& Frames() { return *PipelineCaptureSink()->frames; }
    CaptureEventSink& Events() { return *PipelineCaptureSink()->events; }
    CaptureSoundSink& Sound() { return *PipelineCaptureSink()->sound; }
    // Empties the queue as it reads it. Popping gives the blocks back, so a test can send another
    // eight frames through the pool of eight after each call. The state is read before the pop,
    // while the block still belongs to the queue.
    std::vector<int32_t> QueuedStates() {
        std::vector<int32_t> states;
        while (ProcBlock* b = EncoderQueueHead()) {
            states.push_back(b->frame.state);
            EncoderQueuePop();
        }
        return states;
    }

    ScopedProfile profile;
    LogCapture log;
    FakeCaptureDriver driver{"FAKE", "Fake"};
    // Points to the device that SetUp added to the driver above.
    FakeCaptureDevice* device = nullptr;
    OwnedFrame picture;
};

TEST_F(CaptureSinkTest, EmptyPoolRefusesEachFrameWithOneLineAndWakesTheEncoder) {
    Open(0);
    // The counters run on for the whole process, so the test compares differences and not absolute
    // values.
    const int dropped = DroppedPictures.load(), reason1 = dropCounts[1].load();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Frames().OnVideoFrame(i * 0.04, &picture, &picture), -3);
        // A zero timeout only polls. The event must be set after each refused frame too, so that a
        // waiting encoder wakes although nothing was queued.
        EXPECT_EQ(FrameQueuedEvent().Wait(0), plat::kWaitObject0);
    }
    int lines = 0;
    for (const std::string& l : log.Lines())
        lines += l.find("DROP: Video CALL BACK: No free ProcBlocks! Buffered [0] of [0]!") != std::string::npos;
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(DroppedPictures.load() - dropped, 3);
    EXPECT_EQ(dropCounts[1].load() - reason1, 3);
    EXPECT_EQ(CaptureDroppedFrames(), DroppedPictures.load());
    UseInPlaceDevice();
    EXPECT_EQ(Frames().GetFrameBuffer(), nullptr);
    EXPECT_TRUE(log.Contains("DROP: Video CALL BACK: no Media buffer available [0]!"));
}

// The check comes before a block is taken: the queue stays empty and all 8 blocks stay free.
TEST_F(CaptureSinkTest, NotRunningTakesNothing) {
    PipelineInputs().running = false;
    EXPECT_EQ(Frames().OnVideoFrame(0, &picture, nullptr), -1);
    EXPECT_EQ(GetQueueLength(), 0);
    EXPECT_EQ(FreeBlockCount(), 8);
}

// A frame whose device announces a second view but passes none.
TEST_F(CaptureSinkTest, MissingPictureIsQueuedAsDropAndCountedOnlyWhileStreaming) {
    OwnedFrame stereo;
    ASSERT_TRUE(stereo.AllocPacked(PictureFormat(64, 16, 1), UYVY));
    stereo.format.views = 1;
    // The frame is queued as a drop in every row and keeps its time of 1.5, so the encoder still
    // sees that a picture was due. It counts as a capture failure only while a stream is sent and
    // the signal is present. A null first view is treated like the missing second one.
    struct Case {
        bool idle, signalLost;
        const FrameBuffer* view0;
        int failures;
    } cases[] = {
        {false, false, &stereo, 1}, {true, false, &stereo, 0}, {false, true, &stereo, 0}, {false, false, nullptr, 1},
    };
    for (const Case& c : cases) {
        OfflineFlag = c.idle ? 1 : 0;
        PipelineInputs().signalLost = c.signalLost;
        PipelineInputs().captureFailures = 0;
        EXPECT_EQ(Frames().OnVideoFrame(1.5, c.view0, nullptr), -2);
        EXPECT_EQ(PipelineInputs().captureFailures.load(), c.failures) << c.idle << c.signalLost;
        ASSERT_NE(EncoderQueueHead(), nullptr);
        EXPECT_EQ(EncoderQueueHead()->frame.state, kFrameDrop);
        EXPECT_EQ(EncoderQueueHead()->frame.time, 1.5);
        EncoderQueuePop();
    }
    EXPECT_EQ(FreeBlockCount(), 8);
}

TEST_F(CaptureSinkTest, DecimationThinsLentFramesOnly) {
    UseInPlaceDevice();
    // Thinned frames are not removed: all eight are queued, and the thinned ones carry state 1 in
    // place of 2. Code 1 thins every second frame and code 34 every fourth.
    struct Case {
        int code;
        std::vector<int32_t> states;
    } cases[] = {
        {0, {2, 2, 2, 2, 2, 2, 2, 2}},
        {1, {2, 1, 2, 1, 2, 1, 2, 1}},
        {34, {2, 2, 2, 1, 2, 2, 2, 1}},
    };
    for (const Case& c : cases) {
        PipelineInputs().decimation = c.code;
        // The pattern follows the running frame count, so the count goes back to 0 to make each
        // case start at the same phase.
        PipelineInputs().callbackFrames = 0;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(Frames().OnVideoFrame(i * 0.04, &picture, nullptr), 0);
        EXPECT_EQ(QueuedStates(), c.states) << c.code;
    }
    // Devices filling lent frames are thinned alike.
    PipelineInputs().decimation = 1;
    PipelineInputs().callbackFrames = 0;
    for (int i = 0; i < 4; ++i) {
        VideoFrame* f = Frames().GetFrameBuffer();
        ASSERT_NE(f, nullptr);
        // The device marks the frame as filled before queueing it. A frame left empty would go
        // straight back to the pool and never reach the decimation.
        f->state = kFrameReady;
        Frames().QueueFrame(f);
    }
    EXPECT_EQ(QueuedStates(), (std::vector<int32_t>{2, 1, 2, 1}));

    // Converted frames are never thinned.
    device->inPlace = 0;
    const VideoFormat process = PictureFormat(64, 16, 0);
    // Converted pictures are written into the pool's own memory, so the pool is opened again with
    // the process format.
    Open(8, &process);
    ImageConverter converter;
    PipelineInputs().converter = &converter;
    PipelineInputs().callbackFrames = 0;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Frames().OnVideoFrame(i * 0.04, &picture, nullptr), 0);
    EXPECT_EQ(QueuedStates(), (std::vector<int32_t>{2, 2, 2, 2}));
    // Without a converter a device that is not in place has no way to deliver: the frame is queued
    // as a drop and the call returns -2. This also removes the pointer to the local converter
    // before that object ends.
    PipelineInputs().converter = nullptr;
    EXPECT_EQ(Frames().OnVideoFrame(1, &picture, nullptr), -2);  // conversion failed
    EXPECT_EQ(QueuedStates(), (std::vector<int32_t>{kFrameDrop}));
}

// GetFrameBuffer takes a block out of the pool, leaving 7 free, and QueueFrame is the way to give
// it back even when the device has nothing to show. Null and frames from outside the pool are
// ignored.
TEST_F(CaptureSinkTest, EmptyLentFrameGoesStraightBack) {
    UseInPlaceDevice();
    VideoFrame* f = Frames().GetFrameBuffer();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FreeBlockCount(), 7);
    Frames().QueueFrame(f);  // still EMPTY
    EXPECT_EQ(GetQueueLength(), 0);
    EXPECT_EQ(FreeBlockCount(), 8);
    Frames().QueueFrame(nullptr);
    VideoFrame stranger;
    Frames().QueueFrame(&stranger);  // not a frame of the pool
    EXPECT_EQ(GetQueueLength(), 0);
}

// A limit of 5 is below the minimum of six and 9 is above the present count, so both leave 8
// blocks and return 8. BlocksInUse gives 6 with an empty queue: it counts the blocks in
// circulation, not the busy ones.
TEST_F(CaptureSinkTest, LimitBlockCountKeepsAtLeastSix) {
    EXPECT_EQ(Frames().GetBlockCount(), 8);
    EXPECT_EQ(Frames().LimitBlockCount(5), 8);
    EXPECT_EQ(Frames().LimitBlockCount(9), 8);
    EXPECT_EQ(Frames().LimitBlockCount(6), 6);
    EXPECT_EQ(FreeBlockCount(), 6);
    EXPECT_EQ(BlocksInUse(), 6);
}

// The ring holds 512 pairs, or 1024 bytes, and the write index counts bytes: 513 pairs are 1026
// bytes, which wraps to 2. Pair 512 is 0x200, stored as 0 and 2 over pair 0. The null pair at 3 s
// changes nothing, and the first time stays at 2.5 s, or 2500 ms.
TEST_F(CaptureSinkTest, CaptionRingWrapsAfter512Pairs) {
    CaptionReset();
    for (int i = 0; i < 513; ++i) {
        const uint8_t pair[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        Frames().OnCaptionData(2.5, pair);
    }
    Frames().OnCaptionData(3, nullptr);
    const CaptionRing ring = CaptionSnapshot();
    EXPECT_EQ(ring.writeIndex, 2);
    EXPECT_EQ(ring.bytes[0], 0);  // pair 512 over pair 0
    EXPECT_EQ(ring.bytes[1], 2);
    EXPECT_EQ(ring.bytes[2], 1);  // pair 1 still there
    EXPECT_EQ(ring.firstMs, 2500u);
}

// The shared-memory link keeps a block after the encoder is done with it.
TEST_F(CaptureSinkTest, BlockHeldByChainCaptureIsNotReusedUntilReleased) {
    // With a single block the hold shows at once: popping does not free it, the next frame gets
    // -3, and only the release makes room again.
    Open(1);
    UseInPlaceDevice();
    ChainCaptureHoldFramesForTest(true);
    EXPECT_EQ(Frames().OnVideoFrame(0, &picture, nullptr), 0);
    EncoderQueuePop();
    EXPECT_EQ(FreeBlockCount(), 0);
    EXPECT_EQ(Frames().OnVideoFrame(0.04, &picture, nullptr), -3);
    EXPECT_EQ(ChainCaptureReleaseHeldForTest(), 1);
    EXPECT_EQ(FreeBlockCount(), 1);
    EXPECT_EQ(Frames().OnVideoFrame(0.08, &picture, nullptr), 0);
}

// Both queued frames refer to the same lent picture, and each is handed back once, giving 2. The
// frames stay in the queue as drops so that their places in time are kept, and popping them later
// must not return the picture again.
TEST_F(CaptureSinkTest, ReclaimGivesLentViewsBackAndDropsTheFrames) {
    UseInPlaceDevice();
    OwnedFrame lent;
    ASSERT_TRUE(lent.AllocPacked(PictureFormat(64, 16, 1), UYVY));
    lent.owner = device;
    EXPECT_EQ(Frames().OnVideoFrame(0, &lent, nullptr), 0);
    EXPECT_EQ(Frames().OnVideoFrame(0.04, &lent, nullptr), 0);
    Frames().ReclaimQueuedFrames();
    EXPECT_EQ(device->returned, 2);
    EXPECT_EQ(QueuedStates(), (std::vector<int32_t>{kFrameDrop, kFrameDrop}));
    EXPECT_EQ(device->returned, 2);  // nothing handed back twice
    EXPECT_NE(lent.planes.plane0, nullptr);  // the device's memory is untouched
}

// OnNewInputFormat returns true when streaming can go on with the format reported. Policy 0 never
// restarts here: a different format only sets signalLost and formatDiffers, and the return of the
// first format clears both. Repeating the same report must not log the forced loss again.
TEST_F(CaptureSinkTest, FormatChangeUnderPolicyZeroForcesSignalLossOnce) {
    VideoFormat current = PictureFormat(1920, 1080, 1);
    current.rate = 25000;
    SetCurrentInputFormat(current);
    PipelineInputs().formatChangePolicy = 0;
    VideoFormat next = current;
    next.width = 1280;
    next.height = 720;
    EXPECT_FALSE(Events().OnNewInputFormat(next, false));
    EXPECT_FALSE(Events().OnNewInputFormat(next, false));
    int forced = 0;
    for (const std::string& l : log.Lines()) forced += l.find("EVENT: Force SignalLoss of initial Input format") != std::string::npos;
    EXPECT_EQ(forced, 1);
    EXPECT_TRUE(PipelineInputs().formatDiffers.load());
    EXPECT_TRUE(PipelineInputs().signalLost.load());
    EXPECT_FALSE(log.Contains("RESTART-EVENT"));  // streaming goes on under policy 0

    EXPECT_TRUE(Events().OnNewInputFormat(current, false));
    EXPECT_TRUE(log.Contains("EVENT: New Input format is same as previous, continue streaming"));
    EXPECT_FALSE(PipelineInputs().signalLost.load());
    EXPECT_FALSE(PipelineInputs().formatDiffers.load());

    // Policy 1 goes on with an equal format, but restarts if the second argument says that the
    // format changed or if the size differs. Policy 2 restarts even for an equal format.
    PipelineInputs().formatChangePolicy = 1;
    EXPECT_TRUE(Events().OnNewInputFormat(current, false));
    EXPECT_FALSE(Events().OnNewInputFormat(current, true));
    EXPECT_TRUE(log.Contains("RESTART-EVENT: Reason=\"Input format changed\", Code=1"));
    EXPECT_FALSE(Events().OnNewInputFormat(next, false));
    EXPECT_TRUE(log.Contains("EVENT: The input format has changed significantly, restart required"));
    PipelineInputs().formatChangePolicy = 2;
    EXPECT_FALSE(Events().OnNewInputFormat(current, false));
    EXPECT_TRUE(log.Contains("RESTART-EVENT: Reason=\"New Input format\", Code=1"));
    // The input format and RestartCode are shared by the process and are not reset by TearDown, so
    // they are put back here for the tests that follow.
    SetCurrentInputFormat(VideoFormat{});
    RestartCode = 0;
}

TEST_F(CaptureSinkTest, EventsCountAndRestart) {
    // While the count is -1, reported errors are ignored. The first call of OnVideoFrame ends that
    // state, and the next report of 3 is stored.
    PipelineInputs().inputErrors = -1;
    Events().OnInputErrors(3);
    EXPECT_EQ(PipelineInputs().inputErrors.load(), -1);  // not before the first frame
    Frames().OnVideoFrame(0, &picture, nullptr);
    Events().OnInputErrors(3);
    EXPECT_EQ(PipelineInputs().inputErrors.load(), 3);
    Events().OnFramesDropped(2);
    EXPECT_EQ(PipelineInputs().captureFailures.load(), 2);
    Events().OnStart();
    EXPECT_TRUE(PipelineInputs().firstFramePending.load());
    Events().OnDeviceEjected();
    EXPECT_TRUE(log.Contains("RESTART-EVENT: Reason=\"Capture: device ejected\", Code=1"));
    // Signal loss: the device keeps enough frames, so no repeated pictures.
    UseInPlaceDevice();
    device->buffered = 4;
    PipelineInputs().repeatLastPicture = false;
    Events().OnSignalLost();
    EXPECT_FALSE(PipelineInputs().repeatLastPicture.load());
    // With nothing buffered the last picture has to be repeated. OfflineFlag is 1 as well, so this
    // runs as on an idle encoder, and the log must hold the restart for detecting a new signal.
    device->buffered = 0;
    OfflineFlag = 1;
    Events().OnSignalLost();
    EXPECT_TRUE(PipelineInputs().repeatLastPicture.load());
    EXPECT_TRUE(log.Contains("RESTART-EVENT: Reason=\"Capture: Input signal loss, restart for detect new signal\", Code=1"));
    RestartCode = 0;
}

// Gives the sample value for a level in dB below full scale: -20 dB is 32767 * 0.1, rounded to
// 3277, and -50 dB is 104.
int16_t Dbfs(double db) { return static_cast<int16_t>(std::lround(32767 * std::pow(10, db / 20))); }

// A level is (dB + 50) * 128 / 27, cut to an integer. Full scale gives 50 * 128 / 27 = 237, -20 dB
// gives 142 and -50 dB gives 0. A sample of -32768 does not count as a peak, so channel 1 reads 0.
TEST_F(CaptureSinkTest, LevelsMeterOnlyWhileAsked) {
    std::vector<int16_t> block(300 * 20, 0);
    for (int i = 0; i < 300; ++i) {
        block[static_cast<size_t>(i) * 20] = static_cast<int16_t>(i == 7 ? 32767 : 0);
        block[static_cast<size_t>(i) * 20 + 1] = static_cast<int16_t>(i == 9 ? -Dbfs(-50) : -32768);
        block[static_cast<size_t>(i) * 20 + 2] = static_cast<int16_t>(i == 3 ? Dbfs(-20) : 0);
        block[static_cast<size_t>(i) * 20 + 19] = 32767;  // past the 16 metered channels
    }
    uint8_t levels[32];
    Sound().OnAudioData(0, block.data(), 20, 300);
    // The first request finds no levels, but it switches the metering on for the block that
    // follows.
    EXPECT_EQ(AudioLevelsGet(levels, 32), 0);  // nobody had asked
    Sound().OnAudioData(0, block.data(), 20, 300);
    ASSERT_EQ(AudioLevelsGet(levels, 32), 16);
    EXPECT_EQ(levels[0], 237);
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(levels[2], static_cast<int>((20 * std::log10(Dbfs(-20) / 32767.0) + 50) * 128 / 27));
    EXPECT_EQ(levels[15], 0);
    EXPECT_EQ(AudioLevelPeak(), 237);
    // Blocks of 256 samples or fewer are not metered.
    std::vector<int16_t> small(256 * 2, 1000);
    // A metered 1000 would read 93. The level is still 237, so the earlier values were kept.
    Sound().OnAudioData(0, small.data(), 2, 256);
    EXPECT_EQ(AudioLevelsGet(levels, 2), 2);
    EXPECT_EQ(levels[0], 237);
}

// The result is the number of bytes taken: 480 frames * 2 channels * 2 bytes = 1920. An idle
// encoder still accepts the block but buffers nothing. When not running, or with null samples or a
// zero count or channel number, the result is 0.
TEST_F(CaptureSinkTest, SoundReachesTheEncoderWhileStreaming) {
    AudioEncoder encoder;
    encoder.SetSender([](const uint8_t*, int, int, uint32_t, void*) { return 1; }, nullptr);
    ASSERT_EQ(encoder.Open(AudioFormat{48000, 2, 16, kAudioPcm, 0}, 1.0, 3000, 1392), 0);
    SetCurrentAudioEncoder(&encoder);
    std::vector<int16_t> block(480 * 2, 5);
    struct Case {
        const int16_t* samples;
        int channels, count;
        bool running, idle;
        int result;
        uint64_t buffered;
    } cases[] = {
        {block.data(), 2, 480, true, false, 1920, 480},
        {block.data(), 2, 480, true, true, 1920, 0},
        {block.data(), 2, 480, false, false, 0, 0},
        {nullptr, 2, 480, true, false, 0, 0},
        {block.data(), 2, 0, true, false, 0, 0},
        {block.data(), 0, 480, true, false, 0, 0},
    };
    // The encoder's count keeps growing, so each row is measured against the count after the row
    // before.
    uint64_t before = 0;
    for (const Case& c : cases) {
        PipelineInputs().running = c.running;
        OfflineFlag = c.idle ? 1 : 0;
        EXPECT_EQ(Sound().OnAudioData(1.0, c.samples, c.channels, c.count), c.result);
        EXPECT_EQ(encoder.GetBufferedSamples() - before, c.buffered);
        before = encoder.GetBufferedSamples();
    }
    // The encoder is a local object, so the shared pointer to it must be cleared before the test
    // returns.
    SetCurrentAudioEncoder(nullptr);
}

}  // namespace
