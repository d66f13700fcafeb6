/*
 * Runs the NDI capture driver against scripted senders. The driver turns announced sources into
 * devices, whose receiving threads take frames from HoldingSink, fill them and queue them back,
 * while sound and signal events reach the same sink. Test and threads share the sink's fields
 * under its mutex, and its condition variable wakes the waiting test. A sender must exist before
 * the device list is updated, and capture must stop before held frames are freed. Two tests work
 * without a device: one feeds a receiver raw bytes over a socket, the other checks format
 * conversion.
 */
#include "encoder/capture/ndi_source.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "encoder/video/video_frame.h"
#include "platform/socket.h"
#include "tests/support/log_capture.h"
#include "tests/support/ndi_rig.h"

namespace {

constexpr uint32_t kUyvy = NdiFourcc("UYVY");

// Keeps what the device delivers; frames stay held until the test releases
// them (or are given back at once when autoRelease).
struct HoldingSink : CaptureFrameSink, CaptureSoundSink, CaptureEventSink {
    // Guards the fields below that the receiving threads change. Predicates given to WaitFor and
    // SendUntil run with it held, so they must not lock it themselves.
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::unique_ptr<VideoFrame>> held;
    std::vector<VideoFormat> formats;
    std::vector<int> soundChannels;
    std::vector<int16_t> firstSound;
    int64_t soundSamples = 0;
    // Once frames reaches limit, the device gets no more buffers. Only frames queued as ready are
    // counted, not those taken and still being filled.
    int frames = 0, lost = 0, limit = 1000;
    bool autoRelease = true;
    uint8_t firstByte0 = 0, firstByte1 = 0;
    uint32_t height = 0;
    bool interlaced = false, secondField = false;

    int OnVideoFrame(double, const FrameBuffer*, const FrameBuffer*) override { return 0; }
    int OnCaptionData(double, const uint8_t*) override { return 0; }
    VideoFrame* GetFrameBuffer() override {
        std::lock_guard<std::mutex> g(m);
        if (frames >= limit) return nullptr;
        // The sink keeps ownership and lends a plain pointer. Each frame is allocated on its own,
        // so growth of the deque doesn't move it, and it stays in held even after autoRelease has
        // given it back.
        held.push_back(std::make_unique<VideoFrame>());
        return held.back().get();
    }
    void QueueFrame(VideoFrame* f) override {
        std::unique_lock<std::mutex> g(m);
        // A frame can also come back without a picture; it is then released like the others but
        // not counted.
        if (f->state == kFrameReady) {
            // What the tests compare is copied here, before the release below hands the buffer
            // back.
            const FrameBuffer& b = f->frameViews[0].buffer;
            ++frames;
            height = b.format.height;
            interlaced = b.format.interlaced;
            firstByte0 = b.planes.plane0 ? b.planes.plane0[0] : 0;
            secondField = b.secondField.plane0 != nullptr;
            firstByte1 = secondField ? b.secondField.plane0[0] : 0;
        }
        if (autoRelease) {
            // Releasing leads back into the device, which may even finish a postponed close on its
            // last frame, so it runs without the sink's lock.
            g.unlock();
            f->ReleaseExternal();
            g.lock();
        }
        cv.notify_all();
    }
    int GetBlockCount() override { return 8; }
    int LimitBlockCount(int c) override { return c; }
    int GetQueueLength() override { return 0; }
    void ReclaimQueuedFrames() override {}
    bool IsStreaming() override { return true; }
    bool RestartOnSyncLoss() override { return true; }
    bool AllowsFormatChange() override { return true; }
    void ShowPanelText(const char*) override {}
    int OnAudioData(double, const int16_t* s, int channels, int count) override {
        std::lock_guard<std::mutex> g(m);
        // Must be tested before the push below, since an empty list marks the first delivery. Only
        // that delivery's samples are kept, interleaved.
        if (soundChannels.empty()) firstSound.assign(s, s + channels * count);
        soundChannels.push_back(channels);
        soundSamples += count;
        cv.notify_all();
        // The result is in bytes, two for each 16-bit value.
        return channels * count * 2;
    }
    void OnSignalLost() override {
        std::lock_guard<std::mutex> g(m);
        ++lost;
        cv.notify_all();
    }
    bool OnNewInputFormat(const VideoFormat& f, bool) override {
        std::lock_guard<std::mutex> g(m);
        formats.push_back(f);
        return true;
    }
    // Waits at most five seconds and returns the predicate's last value, so a false means that it
    // ran out of time. The caller must not hold m.
    template <typename P> bool WaitFor(P done) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(5), done);
    }
    void ReleaseAll() {
        std::deque<std::unique_ptr<VideoFrame>> out;
        {
            // The frames are moved out under the lock and released without it, for the same reason
            // as in QueueFrame. They are freed when out goes out of scope, after the last one has
            // been released.
            std::lock_guard<std::mutex> g(m);
            out.swap(held);
        }
        for (auto& f : out) f->ReleaseExternal();
    }
};

struct SourceRig {
    NdiRig ndi;
    NdiSourceDriver driver;
    HoldingSink sink;
    // The one sink takes all three roles: frames, sound and events.
    CaptureSink capture{&sink, &sink, &sink};
    SourceRig() { EXPECT_EQ(driver.Probe(nullptr), 1); }
    // The receiving threads stop before the held frames are freed: a thread
    // may be filling a frame it took from the sink.
    ~SourceRig() {
        for (int i = 0; i < driver.DeviceCount(); ++i)
            if (NdiSourceDevice* d = Device(i)) {
                d->StopCapture();
                d->CloseDevice();
            }
        // Comes before Shutdown because a close postponed for held frames completes only when they
        // are returned.
        sink.ReleaseAll();
        driver.Shutdown();
    }
    NdiSourceDevice* Device(int i) { return static_cast<NdiSourceDevice*>(driver.GetDevice(i)); }
    // The device list is read here, so the sender has to be created before this call. Returns null
    // if there is no device or it can't be opened.
    NdiSourceDevice* OpenFirst() {
        driver.UpdateDevices();
        NdiSourceDevice* d = Device(0);
        if (!d || !d->OpenDevice(-1)) return nullptr;
        VideoFormat want;
        want.space = 1;
        d->StartCapture(&capture, &want, nullptr, 0);
        return d;
    }
};

// Keeps sending until the predicate holds (the runtime keeps only the latest
// picture, so a steady sender is what a receiver sees).
template <typename Send, typename P> bool SendUntil(HoldingSink& sink, Send send, P done) {
    // Up to 500 rounds with a wait of at most 10 ms each, so it gives up after about five seconds
    // plus the time spent sending. The sink's lock is taken only after send() and dropped before
    // the next one, which leaves the receiving threads free to deliver.
    for (int i = 0; i < 500; ++i) {
        send();
        std::unique_lock<std::mutex> g(sink.m);
        if (sink.cv.wait_for(g, std::chrono::milliseconds(10), done)) return true;
    }
    return false;
}

}  // namespace

TEST(NdiSource, SourcesBecomeDevicesOnceEach) {
    SourceRig rig;
    LogCapture log;
    ScriptedNdiSender a("Cam A");
    ASSERT_NE(a.send, nullptr);
    // The same source announced twice, as two runtimes would list it.
    rig.ndi.dir.Write("copy.ndi", a.Name() + "\n" + a.Url() + "\n");
    // Name and address match the first announcement, so the two entries must give one device.
    rig.driver.UpdateDevices();
    ASSERT_EQ(rig.driver.DeviceCount(), 1);
    EXPECT_STREQ(rig.Device(0)->GetName(), "Stream_0");
    EXPECT_TRUE(log.Contains("Card#0: Name=" + a.Name() + " URL=" + a.Url()));
    ScriptedNdiSender b("Cam B");
    rig.driver.UpdateDevices();
    ASSERT_EQ(rig.driver.DeviceCount(), 2);
    EXPECT_STREQ(rig.Device(1)->GetName(), "Stream_1");
    // Descriptions carry no ":", "[" or "]".
    EXPECT_EQ(std::string(rig.Device(1)->GetDescription()).find_first_of(":[]"), std::string::npos);
    // A source that has gone keeps its device and its index; only its availability drops to 0.
    // Indices held elsewhere thus go on meaning the same source.
    b.Close();
    rig.driver.UpdateDevices();
    EXPECT_EQ(rig.driver.DeviceCount(), 2);
    EXPECT_EQ(rig.Device(0)->IsAvailable(), 1);
    EXPECT_EQ(rig.Device(1)->IsAvailable(), 0);
}

TEST(NdiSource, SegmentedFieldsAreDeliveredAsInterlacedFramesOfBothFields) {
    SourceRig rig;
    ScriptedNdiSender s("Fields");
    NdiSourceDevice* d = rig.OpenFirst();
    ASSERT_NE(d, nullptr);
    // Two fields of 540 lines make one interlaced frame of 1080. The different fill bytes show
    // which field went where: 0x10 from field 0 into the first, 0x20 from field 1 into the second.
    ASSERT_TRUE(SendUntil(
        rig.sink,
        [&] {
            s.Video(1920, 540, kUyvy, NDIlib_frame_format_type_field_0, 0x10);
            s.Video(1920, 540, kUyvy, NDIlib_frame_format_type_field_1, 0x20);
        },
        [&] { return rig.sink.frames >= 2; }));
    // The sender has stopped, but the receiving threads still run, so the fields are read under
    // the lock.
    std::lock_guard<std::mutex> g(rig.sink.m);
    ASSERT_FALSE(rig.sink.formats.empty());
    EXPECT_EQ(rig.sink.formats[0].width, 1920u);
    EXPECT_EQ(rig.sink.formats[0].height, 1080u);
    EXPECT_TRUE(rig.sink.formats[0].interlaced);
    EXPECT_EQ(rig.sink.height, 1080u);
    EXPECT_TRUE(rig.sink.secondField);
    EXPECT_EQ(rig.sink.firstByte0, 0x10);
    EXPECT_EQ(rig.sink.firstByte1, 0x20);
}

TEST(NdiSource, AStreamStartingOnTheOddFieldIsSkippedUntilAnEvenOne) {
    SourceRig rig;
    LogCapture log;
    ScriptedNdiSender s("Odd");
    NdiSourceDevice* d = rig.OpenFirst();
    ASSERT_NE(d, nullptr);
    // Only field 1 is sent, so no frame can be started. The condition is a log line, which
    // SendUntil checks at least every 10 ms, as the log doesn't wake the sink.
    EXPECT_TRUE(SendUntil(
        rig.sink, [&] { s.Video(720, 288, kUyvy, NDIlib_frame_format_type_field_1, 0x20, 25, 1); },
        [&] { return log.Contains("Skip first OddField"); }));
    EXPECT_EQ(rig.sink.frames, 0);
    // The same connection delivers as soon as a field 0 arrives, so the skipping ends by itself
    // without a reopen.
    EXPECT_TRUE(SendUntil(
        rig.sink,
        [&] {
            s.Video(720, 288, kUyvy, NDIlib_frame_format_type_field_0, 0x10, 25, 1);
            s.Video(720, 288, kUyvy, NDIlib_frame_format_type_field_1, 0x20, 25, 1);
        },
        [&] { return rig.sink.frames >= 1; }));
}

TEST(NdiSource, UnknownFourccIsRefusedWithItsName) {
    SourceRig rig;
    LogCapture log;
    ScriptedNdiSender s("Odd format");
    ASSERT_NE(rig.OpenFirst(), nullptr);
    // The message must spell out the four characters, and no picture in this format may reach the
    // sink.
    EXPECT_TRUE(SendUntil(
        rig.sink, [&] { s.Video(64, 64, NdiFourcc("ABCD"), NDIlib_frame_format_type_progressive, 1, 25, 1, 128); },
        [&] { return log.Contains("Unsupported NDI Video format - \"ABCD\""); }));
    EXPECT_EQ(rig.sink.frames, 0);
}

TEST(NdiSource, SoundFollowsThePicturesAtTheStreamsChannels) {
    SourceRig rig;
    ScriptedNdiSender s("Sound");
    ASSERT_NE(rig.OpenFirst(), nullptr);
    // 1600 samples at 48000 Hz last 1/30 s, exactly one picture at 30 frames/s. 3200 samples per
    // channel therefore mean that at least two sends were heard.
    ASSERT_TRUE(SendUntil(
        rig.sink,
        [&] {
            s.Sound(48000, 2, 1600, 10000);
            s.Video(320, 240, kUyvy, NDIlib_frame_format_type_progressive, 0x40, 30, 1);
        },
        [&] { return rig.sink.soundSamples >= 3200 && rig.sink.frames >= 3; }));
    std::lock_guard<std::mutex> g(rig.sink.m);
    EXPECT_EQ(rig.sink.soundChannels[0], 2);
    // The receiver reads 16-bit sound 4 dB below the sender's reference.
    ASSERT_FALSE(rig.sink.firstSound.empty());
    // 4 dB down is a factor of 10^(-4/20), about 0.631, so 10000 arrives as 6310; the tolerance of
    // 2 allows for rounding.
    EXPECT_NEAR(rig.sink.firstSound[0], 6310, 2);
}

// The statistics line gives the picture's time code from the first frame's
// and the sound's time code from its picture's (here 10 ms ahead, or a
// frame later when the sound of the next picture came first), not 0.
TEST(NdiSource, StatisticsGiveTheTimeCodeOffsets) {
    SourceRig rig;
    LogCapture log;
    ScriptedNdiSender s("Stats");
    ASSERT_NE(rig.OpenFirst(), nullptr);
    constexpr int64_t kFrame = 333333;  // 30 frames/s in 100 ns units
    // Numbers the pictures. Sound and picture of one round use the same n, so their time codes
    // advance together and keep their distance.
    int64_t n = 0;
    std::vector<int16_t> pcm(2 * 1600, 1000);
    std::vector<uint8_t> picture(320 * 2 * 240, 0x40);
    ASSERT_TRUE(SendUntil(
        rig.sink,
        [&] {
            // Time codes start at 10000000, one second in 100 ns units, so that an offset measured
            // from 0 would show. The sound adds 100000, or 10 ms, and is sent before its picture.
            NDIlib_audio_frame_interleaved_16s_t a{48000, 2, 1600, 10000000 + n * kFrame + 100000, 0, pcm.data()};
            NdiFn().util_send_send_audio_interleaved_16s(s.send, &a);
            NDIlib_video_frame_v2_t f{};
            f.xres = 320;
            f.yres = 240;
            f.FourCC = kUyvy;
            f.frame_rate_N = 30;
            f.frame_rate_D = 1;
            f.frame_format_type = NDIlib_frame_format_type_progressive;
            f.line_stride_in_bytes = 640;
            f.p_data = picture.data();
            f.timecode = 10000000 + n * kFrame;
            NdiFn().send_send_video_v2(s.send, &f);
            ++n;
        },
        [&] { return log.Contains("   Code V:"); }));
    // Only the first line with both markers is judged; without such a line the loop ends in the
    // FAIL below.
    for (const std::string& line : log.Lines()) {
        const size_t at = line.find("   Code V:");
        if (line.find("Fr#") == std::string::npos || at == std::string::npos) continue;
        double codeV = 0, codeA = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + at, "   Code V:%lf A:%lf", &codeV, &codeA), 2) << line;
        EXPECT_GT(codeV, 0.5) << line;  // a second of pictures after the first
        // The bounds admit both cases: 10 ms for the matching picture, and 10 + 33.3 = 43.3 ms
        // when the sound is measured against the picture before. An offset of 0 falls below the
        // lower one.
        EXPECT_GT(codeA, 0.005) << line;
        EXPECT_LT(codeA, 0.1) << line;
        return;
    }
    FAIL() << "no statistics line";
}

TEST(NdiSource, ClosingWhileFramesAreHeldWaitsForTheirReturn) {
    SourceRig rig;
    LogCapture log;
    // The sink now keeps what it gets, and the limit of 2 stops further buffers, so exactly two
    // frames are out when the device is closed.
    rig.sink.autoRelease = false;
    rig.sink.limit = 2;
    ScriptedNdiSender s("Held");
    NdiSourceDevice* d = rig.OpenFirst();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(SendUntil(
        rig.sink, [&] { s.Video(320, 240, kUyvy, NDIlib_frame_format_type_progressive, 0x40, 30, 1); },
        [&] { return rig.sink.frames >= 2; }));
    d->StopCapture();
    // Can't complete yet, since the sink still holds memory the device lent. The rig's destructor
    // calls StopCapture and CloseDevice once more, so both must accept a device that is already
    // closed.
    d->CloseDevice();
    EXPECT_TRUE(log.Contains("Closing postponed due 2 frames are still not released"));
    EXPECT_TRUE(d->ClosePending());
    // Returning the second frame finishes the close inside this call, so the checks below need no
    // wait.
    rig.sink.ReleaseAll();
    EXPECT_TRUE(log.Contains("Close Device after last frame collected"));
    EXPECT_FALSE(d->ClosePending());
    EXPECT_EQ(d->FramesOut(), 0);
}

TEST(NdiSource, ALostSenderIsReportedAsSignalLoss) {
    SourceRig rig;
    LogCapture log;
    // Held by pointer so that the sender can be destroyed in the middle of the test, which is what
    // ends the connection.
    auto s = std::make_unique<ScriptedNdiSender>("Lost");
    ASSERT_NE(rig.OpenFirst(), nullptr);
    ASSERT_TRUE(SendUntil(
        rig.sink, [&] { s->Video(320, 240, kUyvy, NDIlib_frame_format_type_progressive, 0x40, 30, 1); },
        [&] { return rig.sink.frames >= 1; }));
    s.reset();
    EXPECT_TRUE(rig.sink.WaitFor([&] { return rig.sink.lost > 0; }));
    EXPECT_TRUE(log.Contains("NDI connection LOST"));
}

// A peer whose record sizes disagree loses its connection; the receiver and
// the encoder go on.
TEST(NdiSource, ARecordWhoseSizeDisagreesClosesThatConnection) {
    NdiRig ndi;
    ASSERT_TRUE(NdiLibLoad());
    LogCapture log;
    plat::Socket l = plat::SocketCreate(plat::kSocketTcp);
    // Port 0 lets the system pick a free one. SocketLocalAddress then writes the real port into a,
    // from which the address text is made.
    plat::SocketAddress a{plat::kLoopbackAddress, 0};
    ASSERT_TRUE(plat::SocketBind(l, a) && plat::SocketListen(l, 4) && plat::SocketLocalAddress(l, a));
    const std::string url = plat::SocketAddressText(a);
    NDIlib_recv_create_v3_t settings{};
    // Only the pointer is stored here, so url has to stay alive while settings is used.
    settings.source_to_connect_to = {"hostile", url.c_str()};
    NDIlib_recv_instance_t r = NdiFn().recv_create_v3(&settings);
    plat::Socket c = plat::SocketAccept(l, nullptr, 5000);
    ASSERT_TRUE(c.Valid());
    // A video record of 100 bytes that names no picture size.
    const uint8_t bad[] = {'Q', 'N', 'D', 'R', 1, 0, 1, 0, 100, 0, 0, 0, 0, 0, 0, 0};
    // The header's 16 bytes are followed by the 100 it announces, 116 in all. The record is
    // complete, so the receiver refuses it for its content and not for missing bytes.
    std::vector<uint8_t> record(bad, bad + sizeof bad);
    record.resize(sizeof bad + 100, 0);
    ASSERT_EQ(plat::SocketSendAll(c, record.data(), record.size(), 1000), static_cast<long>(record.size()));
    uint8_t byte;
    EXPECT_EQ(plat::SocketReceive(c, &byte, 1, 5000), 0);  // closed by the receiver
    EXPECT_TRUE(log.Contains("refused (picture size), connection closed"));
    NdiFn().recv_destroy(r);
    plat::SocketClose(c);
    plat::SocketClose(l);
}

TEST(NdiSource, FramePaceFollowsTheRate) {
    // Formats with alpha or padding map to the closest known layout: PA16 to P216, UYVA to UYVY
    // and BGRX to BGRA. An unknown code gives 0, which callers must treat as unsupported.
    EXPECT_EQ(NdiFrameFormat(NdiFourcc("PA16")), fourcc::P216);
    EXPECT_EQ(NdiFrameFormat(NdiFourcc("BGRX")), fourcc::BGRA);
    EXPECT_EQ(NdiFrameFormat(NdiFourcc("UYVA")), fourcc::UYVY);
    EXPECT_EQ(NdiFrameFormat(NdiFourcc("ABCD")), 0u);
    NDIlib_video_frame_v2_t f{};
    f.xres = 1920;
    f.yres = 540;
    f.FourCC = kUyvy;
    f.frame_rate_N = 30000;
    f.frame_rate_D = 1001;
    f.frame_format_type = NDIlib_frame_format_type_field_0;
    const VideoFormat v = NdiFrameVideoFormat(f);
    // 30000 / 1001 is 29.97003 frames/s, kept in thousandths as 29970 with the rest dropped. A
    // single field is enough to mark the format as interlaced.
    EXPECT_EQ(v.rate, 29970);
    EXPECT_TRUE(v.interlaced);
    EXPECT_EQ(v.sampling, 1u);
}
