// The programs on the test clip: Brannock (codec generation 3) and Caddlow
// (generation 5) each stream it to a receiver on 127.0.0.1 over plain UDP,
// and the receiver decodes it with that generation's decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/net_receiver.h"
#include "tests/support/program_run.h"
#include "tests/support/receiver/stream_decoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clip.h"

namespace {

// Writes the clip into dir and returns the text for settings.xml, which the caller has to save in
// that same folder because FileSource is a bare file name. A failed write is reported with
// EXPECT_TRUE, as ASSERT_TRUE cannot be used in a function that returns a value.
std::string ClipSettings(TempDir& dir, int port) {
    EXPECT_TRUE(WriteTestClip(dir.Path() + "/clip"));
    return "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER CaptureDriver=\"FSRC\" FileSource=\"clip.yuv\" "
           "video_type=\"7200576\" video_rate=\"25000\" file422=\"1\" DecoderIP=\"127.0.0.1\" udp_port=\"" +
           std::to_string(port) + "\" UseMPUDP=\"0\"/></root>\n";
}

// The generation picks the decoder for the program's stream, so it has to change together with the
// path.
struct Program {
    const char* name;
    const char* path;
    int generation;
};

class StreamProgram : public ::testing::TestWithParam<Program> {};

TEST_P(StreamProgram, StreamsTheClipToTheReceiver) {
    const Program program = GetParam();
    TempDir dir;
    // The receiver comes before the program: its port goes into the settings, and UDP does not
    // resend packets sent before anyone listens.
    NetTestReceiver rx;
    dir.Write("settings.xml", ClipSettings(dir, rx.Port()));
    const qvtest::ProgramRun r = qvtest::RunProgram(program.path, dir, {"-ttl", "30", "-logfile", "x.txt"});
    EXPECT_EQ(r.status, 0);
    qvtest::ExpectInOrder(r.log, {"Encoder_Thread started TID=", "Selected StreamVideoDevice Driver:FSRC Device:clip.yuv",
                                  "Encoder_Open done .... MAX_VBUFFERS=", "CaptureStart - SUCCESS",
                                  "Encoder close and finalization", "Encoder_Exit done."});
    EXPECT_NE(r.log.find("OBSERVE: VET-"), std::string::npos);
    EXPECT_EQ(r.log.find("VideoEncoder open error"), std::string::npos);
    StreamDecoder decoder(program.generation);
    // RunProgram has already delivered the exit status, so the packets decoded here come from a
    // finished run.
    const StreamReport report = decoder.Decode(rx.Packets());
    EXPECT_TRUE(report.metaFirst);
    EXPECT_GT(report.decoded, 0) << report.pictures << " pictures seen";
    EXPECT_GT(report.audioPackets, 0);
    EXPECT_TRUE(report.audioStampsOrdered);
    RawClip clip;
    ASSERT_TRUE(clip.Load(dir.Path() + "/clip.yuv", 75));
    // Coding is lossy, so the pictures are compared by PSNR and not byte for byte. For 8-bit
    // samples, 30 dB means a mean squared error of about 65 (255 * 255 / 1000).
    EXPECT_GT(PsnrAgainstClip(decoder.Pictures(), clip), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Programs, StreamProgram,
                         ::testing::Values(Program{"Brannock", QV_BRANNOCK_PATH, 3},
                                           Program{"Caddlow", QV_CADDLOW_PATH, 5}),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

}  // namespace
