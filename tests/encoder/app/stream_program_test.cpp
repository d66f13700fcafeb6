// The programs on the test clip: Brannock streams it to a receiver on
// 127.0.0.1 over plain UDP; Caddlow, whose codec generation cannot open
// yet, keeps retrying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/net_receiver.h"
#include "tests/support/program_run.h"
#include "tests/support/receiver/stream_decoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clip.h"

namespace {

std::string ClipSettings(TempDir& dir, int port) {
    EXPECT_TRUE(WriteTestClip(dir.Path() + "/clip"));
    return "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER CaptureDriver=\"FSRC\" FileSource=\"clip.yuv\" "
           "video_type=\"7200576\" video_rate=\"25000\" file422=\"1\" DecoderIP=\"127.0.0.1\" udp_port=\"" +
           std::to_string(port) + "\" UseMPUDP=\"0\"/></root>\n";
}

TEST(StreamProgram, BrannockStreamsTheClipToTheReceiver) {
    TempDir dir;
    NetTestReceiver rx;
    dir.Write("settings.xml", ClipSettings(dir, rx.Port()));
    const qvtest::ProgramRun r = qvtest::RunProgram(QV_BRANNOCK_PATH, dir, {"-ttl", "30", "-logfile", "x.txt"});
    EXPECT_EQ(r.status, 0);
    qvtest::ExpectInOrder(r.log, {"Encoder_Thread started TID=", "Selected StreamVideoDevice Driver:FSRC Device:clip.yuv",
                                  "Encoder_Open done .... MAX_VBUFFERS=", "CaptureStart - SUCCESS",
                                  "Encoder close and finalization", "Encoder_Exit done."});
    EXPECT_NE(r.log.find("OBSERVE: VET-"), std::string::npos);
    StreamDecoder decoder;
    const StreamReport report = decoder.Decode(rx.Packets());
    EXPECT_TRUE(report.metaFirst);
    EXPECT_GT(report.decoded, 0) << report.pictures << " pictures seen";
    EXPECT_GT(report.audioPackets, 0);
    EXPECT_TRUE(report.audioStampsOrdered);
    RawClip clip;
    ASSERT_TRUE(clip.Load(dir.Path() + "/clip.yuv", 75));
    EXPECT_GT(PsnrAgainstClip(decoder.Pictures(), clip), 30.0);
}

TEST(StreamProgram, CaddlowRetriesTheOpenWithoutHalting) {
    TempDir dir;
    NetTestReceiver rx;
    dir.Write("settings.xml", ClipSettings(dir, rx.Port()));
    const qvtest::ProgramRun r = qvtest::RunProgram(QV_CADDLOW_PATH, dir, {"-ttl", "8", "-logfile", "x.txt"});
    EXPECT_EQ(r.status, 0);
    qvtest::ExpectInOrder(r.log, {"Encoder_Open: VideoEncoder open error 3, restart needed",
                                  "Opening of Encoder fails, possible wrong settings",
                                  "RESTART-EVENT: Reason=\"Opening of Encoder fail\", Code=1",
                                  "Encoder_Open: VideoEncoder open error 3, restart needed"});
    EXPECT_EQ(r.log.find("HALT"), std::string::npos);
    EXPECT_EQ(r.log.find("Opening of Encoder fails, possible insufficient memory"), std::string::npos);
}

}  // namespace
