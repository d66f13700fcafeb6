// The plug-in end to end: Brannock listening on link channel 0 streams to a
// test receiver while the OpenFX test host renders the test clip through
// the Lanterra bundle into its link. The host's reference is the plug-in's
// 8-bit pack through the encoder's own RGB to YUV conversion, so the PSNR
// measures the link, the pack and the codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/net.h"
#include "tests/support/link_namespace.h"
#include "tests/support/net_receiver.h"
#include "tests/support/program_run.h"
#include "tests/support/pulse_server.h"
#include "tests/support/receiver/stream_decoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clip.h"

namespace {

// audioCodec: the encoder's sound codec (3: uncompressed PCM, which the
// test can read back; the default 0 is AAC).
std::string Settings(int udpPort, int controlPort, int audioCodec = 0) {
    return "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER DecoderIP=\"127.0.0.1\" UseMPUDP=\"0\" "
           "video_type=\"7200576\" video_rate=\"25000\" CaptureDriver=\"VARN\" VarnockChannel=\"0\" AudioCodec=\"" +
           std::to_string(audioCodec) + "\" udp_port=\"" + std::to_string(udpPort) + "\" PHPENCODER=\"" +
           std::to_string(controlPort) + "\"/></root>\n";
}

// The frequency of a tone in one channel of interleaved samples, from its
// rising zero crossings (placed between samples by linear interpolation);
// 0 with fewer than three crossings (silence).
double RisingCrossingHz(const std::vector<int16_t>& samples, int channels, int channel, double rate) {
    std::vector<double> at;
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    for (size_t i = 1; i < frames; ++i) {
        const double a = samples[(i - 1) * channels + channel], b = samples[i * channels + channel];
        if (a < 0 && b >= 0) at.push_back(static_cast<double>(i - 1) + a / (a - b));
    }
    if (at.size() < 3) return 0;
    return static_cast<double>(at.size() - 1) * rate / (at.back() - at.front());
}

// Waits for a line of the encoder's log (it is written as the run goes).
bool WaitForLog(TempDir& dir, const std::string& text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (dir.Read("x.txt").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the stream the receiver holds decodes at least count
// pictures (the encoder streams them; a line of its log does not say so).
bool WaitForDecoded(NetTestReceiver& rx, int count, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        StreamDecoder decoder;
        if (decoder.Decode(rx.Packets()).decoded >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

int RenderedCount(const std::string& report) {
    const size_t p = report.rfind("rendered ");
    return p == std::string::npos ? -1 : std::atoi(report.c_str() + p + 9);
}

// One run: Brannock on channel 0, the host rendering the clip for 6 s (in
// `mode`: cpu, or opencl / cuda with every image a device buffer); the
// stream decoded and compared with the host's reference.
void RunEndToEnd(bool sound, const std::string& mode = "cpu") {
    plat::SocketStartup();
    qvtest::UseOwnLinkNamespace();
    TempDir encoderDir, hostDir;
    NetTestReceiver rx;
    ASSERT_TRUE(WriteTestClip(hostDir.Path() + "/clip"));
    for (const char* f : {"/halvoy", "/halvoy/conf", "/halvoy/conf/log"}) plat::MakeDirectory((hostDir.Path() + f).c_str());
    hostDir.Write("halvoy/conf/log/pluglog.txt", "");
    setenv("PROGRAMDATA", hostDir.Path().c_str(), 1);
    const int controlPort = qvtest::FreeLoopbackPort();
    encoderDir.Write("settings.xml", Settings(rx.Port(), controlPort, sound ? 3 : 0));
    qvtest::ProgramProcess encoder(QV_BRANNOCK_PATH, encoderDir, {"-ttl", "900", "-logfile", "x.txt"});
    ASSERT_TRUE(encoder.Started());
    ASSERT_TRUE(WaitForLog(encoderDir, "Device opened", 90)) << encoderDir.Read("x.txt");
    qvtest::ProgramProcess hostProcess(QV_OFX_TEST_HOST_PATH, hostDir,
                                       {"-path", QV_LANTERRA_BUNDLE_DIR, "-mode", mode, "-frames", "150", "-size",
                                        "720x576", "-rate", "25", "-clip", "clip.yuv", "-reference", "reference.yuv"});
    ASSERT_TRUE(hostProcess.Started());
    const qvtest::ProgramRun host = hostProcess.Wait();
    EXPECT_EQ(qvtest::AskWhenListening(controlPort, "quit"), "result=1");
    const qvtest::ProgramRun run = encoder.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(host.status, 0) << hostDir.Read("stderr.txt");
    const std::string report = hostDir.Read("stderr.txt");
    const int rendered = RenderedCount(report);
    EXPECT_GT(rendered, 20) << report << hostDir.Read("halvoy/conf/log/pluglog.txt").substr(0, 4000);
    qvtest::ExpectInOrder(run.log, {"Selected StreamVideoDevice Driver:VARN", "New Connection accepted"});
    const std::string plugLog = hostDir.Read("halvoy/conf/log/pluglog.txt");
    EXPECT_NE(plugLog.find("Supported modes: CPU"), std::string::npos);
    EXPECT_NE(plugLog.find("DO PACK"), std::string::npos);
    if (mode == "opencl") {
        // The pictures were packed on the device from the host's buffers:
        // kernels were made (and freed at unload), none was missing.
        EXPECT_NE(plugLog.find("Supported modes: CPU OpenCL"), std::string::npos) << plugLog.substr(0, 3000);
        const size_t freed = plugLog.rfind("OclFreeResources - #");
        ASSERT_NE(freed, std::string::npos);
        EXPECT_NE(plugLog.compare(freed, 22, "OclFreeResources - #0 "), 0) << plugLog.substr(freed, 40);
        EXPECT_EQ(plugLog.find("No Kernel"), std::string::npos);
    } else if (mode == "cuda") {
        EXPECT_NE(plugLog.find(" CUDA"), std::string::npos) << plugLog.substr(0, 3000);
        EXPECT_NE(plugLog.find("New CUDA stream #"), std::string::npos);
    }

    StreamDecoder decoder;
    const StreamReport decoded = decoder.Decode(rx.Packets());
    // Frames the host rendered faster than the rate, catching up after a
    // stalled render (e.g. a GPU pass building its kernels with PoCL's
    // cache empty, as in a fresh build), come back to back, and the sender
    // keeps pace with the clock: the others are what the stream must carry.
    const size_t crowdedAt = report.rfind("crowded ");
    const int crowded = crowdedAt == std::string::npos ? 0 : std::atoi(report.c_str() + crowdedAt + 8);
    if (crowded) std::printf("%d of %d frames rendered faster than the rate\n", crowded, rendered);
    EXPECT_GT(rendered - crowded, 20) << report;
    EXPECT_GE(decoded.decoded, (rendered - crowded) * 8 / 10)
        << decoded.pictures << " pictures seen, " << rendered << " rendered, " << crowded << " of them crowded";
    RawClip reference;
    ASSERT_TRUE(reference.Load(hostDir.Path() + "/reference.yuv", 400));
    // The pictures before one the receiver could not decode compare (the
    // later ones were predicted from a picture it never had); the first 40
    // of them are enough, as each match may search the whole reference.
    std::map<uint32_t, qvtest::RawPicture> intact;
    for (const auto& [ts, picture] : decoder.Pictures())
        if ((!decoded.firstUndecoded || ts < *decoded.firstUndecoded) && intact.size() < 40) intact.emplace(ts, picture);
    const std::vector<double> psnr = PicturePsnrsAgainstClip(intact, reference);
    ASSERT_FALSE(psnr.empty());
    double sum = 0;
    std::string each;
    for (double v : psnr) {
        sum += v;
        each += " " + std::to_string(static_cast<int>(v));
    }
    EXPECT_GT(*std::max_element(psnr.begin(), psnr.end()), 40.0) << "dB of each picture:" << each;
    EXPECT_GT(sum / static_cast<double>(psnr.size()), 30.0) << "dB of each picture:" << each;
    if (sound) {
        // The default sink's monitor carried the tone to the encoder.
        EXPECT_NE(plugLog.find("ASampleFmt - Float 32b"), std::string::npos) << plugLog.substr(0, 3000);
        EXPECT_NE(plugLog.find("Snd Stream started"), std::string::npos);
        // The encoder takes the link's sound in sync ("A-ok") and streams
        // it, whichever came first: the encoder's start or the plug-in's
        // first sound.
        EXPECT_NE(run.log.find(" A-ok("), std::string::npos);
        EXPECT_GT(decoded.audioPackets, 0) << decoded.pictures << " pictures seen";
        // The tone's frequency, packet by packet (silent ones, before the
        // capture delivered, give none): the median within 2 %.
        std::vector<double> hz;
        for (const StreamDecoder::PcmPacket& p : decoder.PcmPackets()) {
            EXPECT_EQ(p.channels, 2);
            if (const double f = RisingCrossingHz(p.samples, p.channels, 0, 48000.0); f > 0) hz.push_back(f);
        }
        ASSERT_GE(hz.size(), 10u) << decoder.PcmPackets().size() << " PCM packets";
        std::nth_element(hz.begin(), hz.begin() + hz.size() / 2, hz.end());
        EXPECT_NEAR(hz[hz.size() / 2], 1000.0, 20.0)
            << hz.size() << " of " << decoder.PcmPackets().size() << " PCM packets with a tone";
        EXPECT_TRUE(decoded.audioStampsOrdered);
    }
    unsetenv("PROGRAMDATA");
    plat::SocketCleanup();
}

TEST(LanterraProgram, RenderedFramesReachTheEncoderAndDecode) { RunEndToEnd(false); }

// The GPU render paths through the host: its images are OpenCL buffers on
// its queue, or the CUDA layer's memory on its stream.
#ifdef QV_POCL_CACHE_DIR
TEST(LanterraProgram, OpenClRendersOfTheHostsBuffersReachTheEncoder) {
    setenv("POCL_CACHE_DIR", QV_POCL_CACHE_DIR, 1);
    RunEndToEnd(false, "opencl");
}
#endif

#ifdef QV_CUDA_LAYER_PATH
TEST(LanterraProgram, CudaRendersOfTheLayersMemoryReachTheEncoder) {
    setenv("QvCudaRuntime", QV_CUDA_LAYER_PATH, 1);
    RunEndToEnd(false, "cuda");
    unsetenv("QvCudaRuntime");
}
#endif

// An encoder stopped while the host renders and started again on the same
// channel: the plug-in connects to the new one, whose stream (to a receiver
// of its own) decodes.
TEST(LanterraProgram, AnEncoderRestartedHalfwayIsReconnected) {
    plat::SocketStartup();
    qvtest::UseOwnLinkNamespace();
    TempDir firstDir, secondDir, hostDir;
    NetTestReceiver rx1, rx2;
    ASSERT_TRUE(WriteTestClip(hostDir.Path() + "/clip"));
    for (const char* f : {"/halvoy", "/halvoy/conf", "/halvoy/conf/log"}) plat::MakeDirectory((hostDir.Path() + f).c_str());
    hostDir.Write("halvoy/conf/log/pluglog.txt", "");
    setenv("PROGRAMDATA", hostDir.Path().c_str(), 1);
    const int port1 = qvtest::FreeLoopbackPort();
    firstDir.Write("settings.xml", Settings(rx1.Port(), port1));
    qvtest::ProgramProcess first(QV_BRANNOCK_PATH, firstDir, {"-ttl", "900", "-logfile", "x.txt"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForLog(firstDir, "Device opened", 90)) << firstDir.Read("x.txt");
    // The host renders until the test has seen what it waits for (at most
    // 7500 frames at 25, 5 min): it outlasts both encoders' start-ups
    // however loaded the machine is.
    qvtest::ProgramProcess hostProcess(QV_OFX_TEST_HOST_PATH, hostDir,
                                       {"-path", QV_LANTERRA_BUNDLE_DIR, "-frames", "7500", "-size", "720x576",
                                        "-rate", "25", "-clip", "clip.yuv", "-stop", "stop"});
    ASSERT_TRUE(hostProcess.Started());
    // Pictures flow (a sync line of code 3) and are streamed, then the
    // first encoder quits. The sync line comes once the capture runs, which
    // on a loaded machine can be before the first picture went out.
    ASSERT_TRUE(WaitForLog(firstDir, "Sync#3", 90)) << firstDir.Read("x.txt");
    EXPECT_TRUE(WaitForDecoded(rx1, 1, 90)) << firstDir.Read("x.txt");
    EXPECT_EQ(qvtest::AskWhenListening(port1, "quit"), "result=1");
    const qvtest::ProgramRun run1 = first.Wait();
    EXPECT_EQ(run1.status, 0);

    const int port2 = qvtest::FreeLoopbackPort();
    secondDir.Write("settings.xml", Settings(rx2.Port(), port2));
    qvtest::ProgramProcess second(QV_BRANNOCK_PATH, secondDir, {"-ttl", "900", "-logfile", "x.txt"});
    ASSERT_TRUE(second.Started());
    const bool reconnected = WaitForLog(secondDir, "Sync#3", 120);
    // At least a second of pictures after the restart, then the host ends.
    const bool streamed = reconnected && WaitForDecoded(rx2, 25, 120);
    hostDir.Write("stop", "");
    const qvtest::ProgramRun host = hostProcess.Wait();
    EXPECT_EQ(qvtest::AskWhenListening(port2, "quit"), "result=1");
    const qvtest::ProgramRun run2 = second.Wait();
    EXPECT_TRUE(reconnected) << run2.log.substr(0, 6000);
    EXPECT_TRUE(streamed);
    EXPECT_EQ(run2.status, 0);
    EXPECT_EQ(host.status, 0) << hostDir.Read("stderr.txt");
    qvtest::ExpectInOrder(run2.log, {"Selected StreamVideoDevice Driver:VARN", "New Connection accepted"});

    StreamDecoder decoder1, decoder2;
    const StreamReport before = decoder1.Decode(rx1.Packets());
    const StreamReport after = decoder2.Decode(rx2.Packets());
    EXPECT_GT(before.decoded, 0);
    // At least a second of pictures after the restart.
    EXPECT_GE(after.decoded, 25) << after.pictures << " pictures seen after the restart";
    unsetenv("PROGRAMDATA");
    plat::SocketCleanup();
}

// The same with a private PulseAudio server whose default sink plays a
// 1000 Hz tone: the plug-in captures its monitor and the sound is streamed
// with the pictures.
TEST(LanterraProgram, TheDefaultSinksToneIsStreamedWithThePictures) {
    qvtest::PulseServer pulse({{"one", "float32le", 48000, 2}}, {"load-module module-sine sink=one frequency=1000"});
    ASSERT_TRUE(pulse.Ready()) << pulse.Log();
    RunEndToEnd(true);
}

}  // namespace
