/*
 * Sends pictures and sound through the NDI output over a loopback runtime and looks at what
 * arrives. A test opens an output with a filled banner frame, then attaches either a plain
 * receiver or the program's own receive device and waits for the result. Connections and pictures
 * arrive asynchronously, so the waits poll with a limit. The output must be gone before the
 * runtime it calls into, which fixes the order of members and of the closing steps.
 */
#include "encoder/output/ndi_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "encoder/capture/ndi_source.h"
#include "encoder/video/video_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/ndi_rig.h"

namespace {

// The rate is in thousandths of a frame per second: 25000 is 25 and 29970 stands for 30000/1001.
VideoFormat Format(uint32_t w, uint32_t h, int32_t rate, uint32_t bits) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.rate = rate;
    f.bits = bits;
    f.sampling = 1;
    return f;
}

// A receiver of the loopback runtime that reads what the output sends.
struct Watcher {
    NDIlib_recv_instance_t recv = nullptr;
    NDIlib_framesync_instance_t sync = nullptr;
    explicit Watcher(const CNdiVideo& v) {
        // The receiver connects by the sender's own source name, so the output has to be open
        // before a Watcher is made.
        const NDIlib_source_t* s = NdiFn().send_get_source_name(v.Sender());
        NDIlib_recv_create_v3_t settings{};
        settings.source_to_connect_to = *s;
        recv = NdiFn().recv_create_v3(&settings);
        sync = NdiFn().framesync_create(recv);
    }
    ~Watcher() {
        // The frame synchroniser was built on the receiver and therefore goes first.
        NdiFn().framesync_destroy(sync);
        NdiFn().recv_destroy(recv);
    }
    // The latest picture, waiting (bounded) for the first.
    bool Latest(NDIlib_video_frame_v2_t& out) {
        for (int i = 0; i < 500; ++i) {
            NDIlib_video_frame_v2_t f{};
            NdiFn().framesync_capture_video(sync, &f, NDIlib_frame_format_type_progressive);
            // The capture call returns at once, with no data until a first picture has arrived.
            if (f.p_data) {
                out = f;
                // The picture memory is given back on the next line, so the caller gets the
                // descriptive fields only and no dangling pointer.
                out.p_data = nullptr;
                NdiFn().framesync_free_video(sync, &f);
                return true;
            }
            // Nobody signals this event; it serves as a 10 ms sleep, which limits the whole wait
            // to about 5 seconds.
            plat::Event wait;
            wait.Wait(10);
        }
        return false;
    }
};

// The runtime is declared before the output, so that the output is destroyed first.
struct OutputRig {
    NdiRig ndi;
    std::unique_ptr<CNdiVideo> video{CreateNdiVideoOutput()};
    bool Open(const VideoFormat& f) {
        if (!video || video->OpenOutput(f, f, 0) != 0) return false;
        // The banner is one of the output's own frames, so it can be fetched only after opening;
        // StartOutput then takes it as the first picture.
        OutputFrame* banner = video->GetEmptyFrame(0);
        if (!banner) return false;
        // Every plane of the banner is sent: the whole block is filled, so
        // that no byte on the wire comes from memory nobody wrote.
        FrameBuffer& b = banner->frame.frameViews[0].buffer;
        if (!b.planes.block || !b.planes.size) return false;
        std::memset(b.planes.block, 0x55, b.planes.size);
        return video->StartOutput(banner) == 0;
    }
};

}  // namespace

TEST(NdiOutput, FrameRatesUseThe1001FormForFractionalRates) {
    EXPECT_DOUBLE_EQ(NdiFrameRate(25000), 25.0);
    // The exact fraction is 29.97003, not 29.97; the plain decimal would drift against real 29.97
    // material.
    EXPECT_DOUBLE_EQ(NdiFrameRate(29970), 30000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(NdiFrameRate(59940), 60000.0 / 1001.0);
    // The formats with alpha are announced as their X forms, in which receivers ignore the fourth
    // byte.
    EXPECT_EQ(NdiPixelFormat(fourcc::BGRA), NdiFourcc("BGRX"));
    EXPECT_EQ(NdiPixelFormat(fourcc::RGBA), NdiFourcc("RGBX"));
    EXPECT_EQ(NdiPixelFormat(fourcc::UYVY), NdiFourcc("UYVY"));
}

TEST(NdiOutput, WithoutARuntimeNoOutputIsMade) {
    NdiRig ndi;
    // Takes away the runtime that NdiRig has just set up: the factories then return null and the
    // driver finds no device, without an error.
    NdiLibSetLoopbackPathForTest(nullptr);
    EXPECT_EQ(CreateNdiVideoOutput(), nullptr);
    EXPECT_EQ(CreateNdiAudioOutput(), nullptr);
    NdiOutputDriver driver;
    EXPECT_EQ(driver.Probe(nullptr), 0);
    EXPECT_EQ(driver.DeviceCount(), 0);
}

// One row of the table: the format asked for, followed by the pixel format, rate fraction and size
// expected at the receiver.
struct DepthCase {
    uint32_t w, h, bits;
    int32_t rate;
    uint32_t fourcc;
    int n, d;
    uint32_t sentW, sentH;
};

class NdiOutputFormats : public ::testing::TestWithParam<DepthCase> {};

TEST_P(NdiOutputFormats, SendsTheDeviceFormat) {
    const DepthCase c = GetParam();
    OutputRig rig;
    ASSERT_TRUE(rig.Open(Format(c.w, c.h, c.rate, c.bits)));
    Watcher w(*rig.video);
    NDIlib_video_frame_v2_t f{};
    ASSERT_TRUE(w.Latest(f));
    EXPECT_EQ(f.FourCC, c.fourcc);
    EXPECT_EQ(f.frame_rate_N, c.n);
    EXPECT_EQ(f.frame_rate_D, c.d);
    EXPECT_EQ(static_cast<uint32_t>(f.xres), c.sentW);
    EXPECT_EQ(static_cast<uint32_t>(f.yres), c.sentH);
}

// Fractional rates are sent over 1001, whole ones as thousandths over 1000. Ten bits switch from
// UYVY to P216. The oversized picture is limited in each direction separately, 4608 to 4096 and
// 2592 to 2160, so its proportions change.
INSTANTIATE_TEST_SUITE_P(
    Cases, NdiOutputFormats,
    ::testing::Values(DepthCase{1280, 720, 8, 29970, NdiFourcc("UYVY"), 30000, 1001, 1280, 720},
                      DepthCase{1280, 720, 10, 50000, NdiFourcc("P216"), 50000, 1000, 1280, 720},
                      DepthCase{4608, 2592, 8, 25000, NdiFourcc("UYVY"), 25000, 1000, 4096, 2160}));

TEST(NdiOutput, StatusCountsTheConnectedReceivers) {
    OutputRig rig;
    ASSERT_TRUE(rig.Open(Format(320, 240, 30000, 8)));
    Watcher a(*rig.video), b(*rig.video);
    NDIlib_video_frame_v2_t f{};
    ASSERT_TRUE(a.Latest(f) && b.Latest(f));
    // Zeroed because the loop searches the text before the first status call has filled it.
    char status[256] = {};
    // A receiver may be counted later than its first picture arrives, so the status is read again
    // for up to about 2 seconds.
    for (int i = 0; i < 200 && !std::strstr(status, " 2 connections"); ++i) {
        rig.video->GetStatusText(status, sizeof status);
        plat::Event wait;
        wait.Wait(10);
    }
    EXPECT_NE(std::strstr(status, "NDI Format Video:"), nullptr) << status;
    EXPECT_NE(std::strstr(status, ",  2 connections"), nullptr) << status;
    EXPECT_EQ(rig.video->ConnectionState(), 1);
}

TEST(NdiOutput, IntoAReceiveDeviceAt2997) {
    OutputRig rig;
    LogCapture log;
    ASSERT_TRUE(rig.Open(Format(640, 480, 29970, 8)));
    NdiSourceDriver driver;
    ASSERT_EQ(driver.Probe(nullptr), 1);
    driver.UpdateDevices();
    ASSERT_EQ(driver.DeviceCount(), 1);
    CaptureDevice* d = driver.GetDevice(0);
    ASSERT_TRUE(d->OpenDevice(-1));
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        plat::Event wait;
        wait.Wait(10);
        // The receive side logs both the fraction and its decimal value, which shows that the rate
        // was not rounded on the way.
        seen = log.Contains("Fps 30000/1001 = 29.970");
    }
    EXPECT_TRUE(seen);
    d->CloseDevice();
    rig.video.reset();  // the runtime goes with the driver
    driver.Shutdown();
}

TEST(NdiOutput, ADrySoundRingResyncsToTheVideoTime) {
    OutputRig rig;
    // Opened, not started: no output thread sends sound meanwhile.
    ASSERT_EQ(rig.video->OpenOutput(Format(320, 240, 25000, 8), Format(320, 240, 25000, 8), 0), 0);
    std::unique_ptr<NdiAudioOutput> audio(CreateNdiAudioOutput());
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(audio->OpenOutput(nullptr, 48000, 2, 25000, 0, 2, 256), 0);
    // Turns on the log line that is checked below.
    audio->logResync = true;
    audio->StartOutput();
    LogCapture log;
    // The ring is empty, yet the send succeeds and the sent count moves on to the video time: 1.0
    // s at 48000 is 48000 frames. The logged tail of 0.900 lies 100 ms before that time.
    EXPECT_EQ(audio->SendUntil(1.0), 0);
    EXPECT_TRUE(log.Contains("Resync to 1.000 | got 0 AudioTail 0.900"));
    EXPECT_EQ(audio->SampleFramesSent(), 48000);
    // Other than 16 bits cannot be sent.
    EXPECT_EQ(audio->SetFormat(48000, 2, 3), -1);
    EXPECT_TRUE(log.Contains("Audio 48000Hz 24bits can't be processed"));
    audio->StopOutput();
    audio->CloseOutput();
}
