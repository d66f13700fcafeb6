// Two encoders chained over the shared-memory link: Brannock playing the
// test clip (planar pictures, packed for the link) with "-chain 2" feeds a
// second Brannock listening on link channel 2, whose stream reaches the
// receiver with the clip's pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/net.h"
#include "tests/support/net_receiver.h"
#include "tests/support/program_run.h"
#include "tests/support/receiver/stream_decoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clip.h"

namespace {

// Both encoders are set up for the clip's format, so that neither opens
// for a larger picture first.
std::string Settings(const std::string& keys) {
    return "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER DecoderIP=\"127.0.0.1\" UseMPUDP=\"0\" "
           "video_type=\"7200576\" video_rate=\"25000\" " +
           keys + "/></root>\n";
}

// Each program's sanitizer report is kept as stderr.txt in its folder.
TEST(ChainProgram, TheFirstEncoderFeedsTheSecondOverTheLink) {
    plat::SocketStartup();
    TempDir first, second;
    NetTestReceiver firstRx, rx;
    ASSERT_TRUE(WriteTestClip(first.Path() + "/clip"));
    const int firstPort = qvtest::FreeLoopbackPort(), secondPort = qvtest::FreeLoopbackPort();
    second.Write("settings.xml", Settings("CaptureDriver=\"VARN\" VarnockChannel=\"2\" udp_port=\"" +
                                          std::to_string(rx.Port()) + "\" PHPENCODER=\"" +
                                          std::to_string(secondPort) + "\""));
    first.Write("settings.xml",
                Settings("CaptureDriver=\"FSRC\" FileSource=\"clip.yuv\" file422=\"1\" udp_port=\"" +
                         std::to_string(firstRx.Port()) + "\" PHPENCODER=\"" +
                         std::to_string(firstPort) + "\""));
    // The second listens first. The time limits only bound a failing run:
    // quits end both once the stream arrived. Two sanitised encoders that
    // start together on a loaded machine can take more than half a minute
    // before the second one streams.
    qvtest::ProgramProcess downstream(QV_BRANNOCK_PATH, second, {"-ttl", "900", "-logfile", "x.txt"});
    qvtest::ProgramProcess upstream(QV_BRANNOCK_PATH, first, {"-ttl", "900", "-chain", "2", "-logfile", "x.txt"});
    ASSERT_TRUE(downstream.Started() && upstream.Started());
    EXPECT_TRUE(rx.WaitFor(60, 75000)) << rx.Count() << " packets from the second encoder";
    EXPECT_EQ(qvtest::AskWhenListening(firstPort, "quit"), "result=1");
    const qvtest::ProgramRun up = upstream.Wait();
    EXPECT_EQ(qvtest::AskWhenListening(secondPort, "quit"), "result=1");
    const qvtest::ProgramRun down = downstream.Wait();
    EXPECT_EQ(up.status, 0);
    EXPECT_EQ(down.status, 0);
    qvtest::ExpectInOrder(up.log, {"ChainCapture enabled on channel #2", "Starting ChainCapture..."});
    qvtest::ExpectInOrder(down.log, {"Selected StreamVideoDevice Driver:VARN Device:Channel2", "New Connection accepted",
                                     "CaptureStart - SUCCESS"});
    StreamDecoder decoder;
    const StreamReport report = decoder.Decode(rx.Packets());
    EXPECT_GT(report.decoded, 0) << report.pictures << " pictures seen";
    // The pictures passed the link intact: the clip comes out of the
    // second. A fault of the link (planes, packing, lines) spoils every
    // picture, the best one too. Only the pictures before one the receiver
    // could not decode compare: the later ones were predicted from a
    // picture it never had.
    RawClip clip;
    ASSERT_TRUE(clip.Load(first.Path() + "/clip.yuv", 75));
    std::map<uint32_t, qvtest::RawPicture> intact;
    for (const auto& [ts, picture] : decoder.Pictures())
        if (!report.firstUndecoded || ts < *report.firstUndecoded) intact.emplace(ts, picture);
    const std::vector<double> psnr = PicturePsnrsAgainstClip(intact, clip);
    ASSERT_FALSE(psnr.empty());
    double sum = 0;
    std::string each;
    for (double v : psnr) {
        sum += v;
        each += " " + std::to_string(static_cast<int>(v));
    }
    EXPECT_GT(*std::max_element(psnr.begin(), psnr.end()), 40.0) << "dB of each picture:" << each;
    EXPECT_GT(sum / static_cast<double>(psnr.size()), 30.0)
        << "dB of each picture:" << each << " (" << report.packets << " packets, " << report.decoded << " of "
        << report.pictures << " pictures decoded)";
    plat::SocketCleanup();
}

}  // namespace
