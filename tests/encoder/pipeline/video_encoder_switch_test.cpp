#include <gtest/gtest.h>

#include "encoder/core/log.h"
#include "platform/fs.h"
#include "tests/encoder/pipeline/driver_fixture.h"

namespace drivertest {
namespace {

using SwitchTest = DriverTest;

struct Step {
    int dynamicIntra;
    const char* mode;
    int nextType;
};

TEST_F(SwitchTest, StepDownCarriesReferencesUnlessTheSettingForbids) {
    for (const Step& s : {Step{0, "P/R", qvcodec::kFrameP}, Step{1, "Intra", qvcodec::kFrameI}}) {
        log_.Clear();
        profile_->SetInt("codecDynamicIntra", s.dynamicIntra);
        ASSERT_EQ(venc().Open(Format(1920, 1080), 8, 0), 0);
        VideoFrame big;
        for (uint32_t i = 0; i < 2; ++i) {
            FillPicture(&big, Format(1920, 1080), static_cast<int>(i));
            ASSERT_GT(Picture(&big, i), 0);
        }
        ASSERT_EQ(venc().SwitchFormat(Format(1280, 720)), 0);
        EXPECT_EQ(venc().CodedWidth(), 1280);
        EXPECT_TRUE(log_.Contains(std::string("SwitchFmt: switched to ") )) << s.mode;
        EXPECT_TRUE(log_.Contains(std::string("b at ") + std::to_string(venc().NumSlices()) + " Slices, " + s.mode +
                                  " mode"))
            << s.mode;
        // The same scene at the new size: nothing for a scene cut to see.
        VideoFrame small;
        ASSERT_TRUE(small.Alloc(Format(1280, 720), fourcc::PLAN, false));
        ASSERT_EQ(big.ScaleTo(small, 1), 0);
        small.state = kFrameReady;
        // Only the Intra mode asks for an I picture; with carried references
        // the codec's own scene verdict decides.
        EXPECT_EQ(KeyFrameRequest.load(), s.nextType == qvcodec::kFrameI ? 1 : 0) << s.mode;
        ASSERT_GT(Picture(&small, 2), 0);
        if (s.nextType == qvcodec::kFrameI) EXPECT_EQ(venc().Slice(0)->codec->frameType, qvcodec::kFrameI);
    }
}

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
        venc().WriteFrameStats(0.012);
    }
    plat::FileClose(FrameStatsFile.exchange(-1));
    const std::string text = profile_.Dir().Read("proc.txt");
    const std::string header = "TIME;FrNo;Type;Time;QCval;InterQ;IntraQ;MVSmode;Pass;DataSize;MvPSNR;ResPSNR;NewBl\r\n";
    ASSERT_EQ(text.compare(0, header.size(), header), 0);
    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 4);
    EXPECT_NE(text.find(";1;I;12;"), std::string::npos) << text;  // frame 1 of one slice, 12 ms
    int q1 = -1, q2 = -1;
    VideoEncoderQuality(&q1, &q2);
    EXPECT_EQ(q1, venc().Slice(0)->codec->quant);
    EXPECT_EQ(q2, venc().Slice(0)->codec->minQuant);
    EXPECT_EQ(FramesCoded.load(), 3);
}

}  // namespace
}  // namespace drivertest
