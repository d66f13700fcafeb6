/*
 * Drives an opened encoder through size switches, statistics output and quality measurement, with
 * the fixture supplying the encoder, the profile and the captured log. The switch tests open one
 * format, then call SwitchFormat and check the return code, the log and the slices. The other two
 * tests work through process-wide variables such as FrameStatsFile and PsnrEnabled, which are set
 * before Open and put back at the end. Pictures go in through the fixture's Picture call, whose
 * positive result means the picture was coded.
 */
#include <gtest/gtest.h>

#include "encoder/core/log.h"
#include "platform/fs.h"
#include "encoder/pipeline/video_encoder_inputs.h"
#include "tests/encoder/pipeline/driver_fixture.h"

namespace drivertest {
namespace {

using SwitchTest = DriverTest;

// A still scene of fine grain whose block activity does not change when
// the picture is scaled down, so the codec's scene-cut test stays quiet and
// only the driver's choice decides the next picture's type.
void FillGrain(VideoFrame* frame, const VideoFormat& f) {
    ASSERT_TRUE(frame->Alloc(f, fourcc::PLAN, false));
    FrameBuffer& b = frame->frameViews[0].buffer;
    // The fixed seed gives the same grain on every call, so both switch modes code the same
    // picture. The generator's upper 16 bits are used because the low bits of such a generator
    // repeat after short periods.
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) b.planes.plane0[y * b.planes.pitch + x] = static_cast<uint8_t>(100 + next() % 40);
    for (uint32_t y = 0; y < f.height / 2; ++y)
        for (uint32_t x = 0; x < f.width / 2; ++x) {
            b.planes.plane1[y * b.planes.chromaPitch + x] = static_cast<uint8_t>(120 + next() % 16);
            b.planes.plane2[y * b.planes.chromaPitch + x] = static_cast<uint8_t>(120 + next() % 16);
        }
    frame->state = kFrameReady;
}

// One value of the setting, with the mode word the log must show and the type the first picture
// after the switch must have.
struct Step {
    int dynamicIntra;
    const char* mode;
    int nextType;
};

TEST_F(SwitchTest, StepDownCarriesReferencesUnlessTheSettingForbids) {
    for (const Step& s : {Step{0, "P/R", qvcodec::kFrameP}, Step{1, "Intra", qvcodec::kFrameI}}) {
        // Without this, the second pass could match the line logged by the first.
        log_.Clear();
        profile_->SetInt("codecDynamicIntra", s.dynamicIntra);
        ASSERT_EQ(venc().Open(Format(1920, 1080), 8, 0), 0);
        VideoFrame big;
        FillGrain(&big, Format(1920, 1080));
        // Two pictures at the old size give the encoder references that the P/R switch can carry
        // over.
        for (uint32_t i = 0; i < 2; ++i) ASSERT_GT(Picture(&big, i), 0);
        ASSERT_EQ(venc().SwitchFormat(Format(1280, 720)), 0);
        EXPECT_EQ(venc().CodedWidth(), 1280);
        EXPECT_TRUE(log_.Contains(std::string("SwitchFmt: switched to ") )) << s.mode;
        // The slice count is read back from the encoder after the switch, so the test does not fix
        // a number for 1280x720.
        EXPECT_TRUE(log_.Contains(std::string("b at ") + std::to_string(venc().NumSlices()) + " Slices, " + s.mode +
                                  " mode"))
            << s.mode;
        // The same scene at the new size: nothing for a scene cut to see.
        VideoFrame small;
        ASSERT_TRUE(small.Alloc(Format(1280, 720), fourcc::PLAN, false));
        ASSERT_EQ(big.ScaleTo(small, 1), 0);
        small.state = kFrameReady;
        // Checked before the next Picture call, so the value is what the switch left behind: 1 in
        // Intra mode, 0 when references are carried.
        EXPECT_EQ(KeyFrameRequest.load(), s.nextType == qvcodec::kFrameI ? 1 : 0) << s.mode;
        ASSERT_GT(Picture(&small, 2), 0);
        for (int i = 0; i < venc().NumSlices(); ++i) EXPECT_EQ(venc().Slice(i)->codec->frameType, s.nextType) << s.mode;
    }
}

// A refused switch answers 2 and must leave the encoder as it was opened: the slice count noted
// beforehand and the coded width of 1280 both have to survive.
TEST_F(SwitchTest, SwitchNeedingMoreThanEightSlicesChangesNothing) {
    ASSERT_EQ(venc().Open(Format(1280, 720), 8, 0), 0);
    const int slices = venc().NumSlices();
    EXPECT_EQ(venc().SwitchFormat(Format(1920, 1080, 0, 25000, 7)), 2);
    EXPECT_TRUE(log_.Contains("Required number of slices (16) more than QVEL limit (8)"));
    EXPECT_EQ(venc().NumSlices(), slices);
    EXPECT_EQ(venc().CodedWidth(), 1280);
}

TEST_F(SwitchTest, StatisticsFileAndQualityFigures) {
    const std::string path = profile_.Dir().File("proc.txt");
    FrameStatsFile = plat::FileOpenWrite(path.c_str(), true);
    ASSERT_GE(FrameStatsFile.load(), 0);
    ASSERT_EQ(venc().Open(Format(720, 576), 8, 0), 0);
    VideoFrame frame;
    for (uint32_t i = 0; i < 3; ++i) {
        FillPicture(&frame, Format(720, 576), static_cast<int>(i));
        ASSERT_GT(Picture(&frame, i), 0);
        // The argument is in seconds; 0.012 shows up as 12 in the Time column.
        venc().WriteFrameStats(0.012);
    }
    // The exchange leaves -1 in the shared variable, so a later writer cannot pick up the closed
    // handle. Closing comes before the file is read back.
    plat::FileClose(FrameStatsFile.exchange(-1));
    const std::string text = profile_.Dir().Read("proc.txt");
    const std::string header = "TIME;FrNo;Type;Time;QCval;InterQ;IntraQ;MVSmode;Pass;DataSize;MvPSNR;ResPSNR;NewBl\r\n";
    ASSERT_EQ(text.compare(0, header.size(), header), 0);
    int lines = 0;
    for (char c : text) lines += c == '\n';
    // One header line and one line for each of the three pictures.
    EXPECT_EQ(lines, 4);
    EXPECT_NE(text.find(";1;I;12;"), std::string::npos) << text;  // frame 1 of one slice, 12 ms
    int q1 = -1, q2 = -1;
    VideoEncoderQuality(&q1, &q2);
    // Both quality figures are compared with slice 0: the quantiser it used, then its minimum.
    EXPECT_EQ(q1, venc().Slice(0)->codec->quant);
    EXPECT_EQ(q2, venc().Slice(0)->codec->minQuant);
    EXPECT_EQ(FramesCoded.load(), 3);
}

TEST_F(SwitchTest, QualityMeasurementJoinsTheDecodedSlices) {
    PsnrEnabled = 1;
    ASSERT_EQ(venc().Open(Format(960, 540), 8, 0), 0);
    ASSERT_EQ(venc().NumSlices(), 2);
    VideoFrame frame;
    FillPicture(&frame, Format(960, 540), 0);
    ASSERT_GT(Picture(&frame, 0), 0);
    const FrameBuffer& joined = venc().MeasurementFrame().frameViews[0].buffer;
    ASSERT_NE(joined.planes.plane0, nullptr);
    for (int i = 0; i < 2; ++i) {
        const qvcodec::SliceCore* c = venc().Slice(i)->codec;
        const FramePlanes p = SlicePicture(*venc().Codec(), c, 1);  // the reconstruction, after the swap
        // Samples every seventh row of the slice. The 540 limit keeps the comparison inside the
        // picture if a slice's height runs past the last picture row.
        for (int y = 0; y < c->height && c->firstLine + y < 540; y += 7)
            ASSERT_EQ(std::memcmp(joined.Plane0Line(static_cast<uint64_t>(c->firstLine + y)), p.planes.plane0 + y * p.planes.pitch,
                                  960),
                      0)
                << "slice " << i << " row " << y;
        EXPECT_GT(c->psnrResult, 20.0);
    }
    PsnrEnabled = 0;
}

}  // namespace
}  // namespace drivertest
