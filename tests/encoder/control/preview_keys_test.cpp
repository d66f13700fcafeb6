// The control port's preview and Dolby Vision keys over the real modules:
// pictures sent raw to the connection, the JPEG qualities, the recent
// fetches and the Dolby state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/net/hashes.h"
#include "encoder/output/dolby_metadata.h"
#include "encoder/output/preview.h"
#include "tests/encoder/control/control_test_support.h"
#include "tests/support/preview_probe.h"

namespace {

class PreviewKeysTest : public ::testing::Test, public DispatchFixture {
protected:
    // The Dolby state outlives the fixture, so it is cleared by hand to make the next test start
    // from "None".
    void TearDown() override { DolbyInfoReset(0); }
    ScopedPreview preview;
};

TEST_F(PreviewKeysTest, PicturesGoStraightToTheConnection) {
    // One preview pass has to run before the requests, so that there is a picture to send.
    PreviewRunPassForTest();
    const std::string bmp = Ask("getbmp");
    ASSERT_EQ(bmp.size(), 388854u + 7);  // "<sent:" ... ">"
    // The six characters of "<sent:" come before the picture's own bytes.
    EXPECT_EQ(bmp.substr(6, 2), "BM");
    EXPECT_EQ(Ask("get::jpegisactive"), "result=0");
    const std::string jpeg = Ask("getjpg");
    ASSERT_GT(jpeg.size(), 20u);
    // FF D8 is the marker that a JPEG stream begins with.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[6]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[7]), 0xD8);
    EXPECT_EQ(Ask("get::jpegisactive"), "result=1");
    EXPECT_GT(Ask("getfhd").size(), 20u);
    // The values add up: getjpg contributes 1 and getfhd 2, so both together read 3.
    EXPECT_EQ(Ask("get::jpegisactive"), "result=3");
}

TEST_F(PreviewKeysTest, QualitiesAreStoredAndClamped) {
    // The limits of 1 and 100 apply to the quality in use; the profile keeps the number as it was
    // sent, 250.
    EXPECT_EQ(Ask("set::jpegsdq::250"), "result=DONE");
    EXPECT_EQ(PreviewGetQuality(1), 100);
    EXPECT_EQ(Ask("set::jpeghdq::-5"), "result=DONE");
    EXPECT_EQ(PreviewGetQuality(2), 1);
    EXPECT_EQ(profile.Get("JpegSmallQ"), "250");
}

TEST_F(PreviewKeysTest, DolbyKeysAnswerTheState) {
    EXPECT_EQ(Ask("get::DolbyInfo_Present"), "result=None");
    std::vector<uint8_t> r(80, 0);
    // The high byte comes first: 0x01 0x00 reads as 256 and, four bytes on, 0x02 0x00 as 512.
    r[64] = 0x01;  // source minimum PQ 256
    r[68] = 0x02;  // diagonal 512
    DolbyHandleHdmiMetadata(r.data(), r.size());
    const struct {
        const char* request;
        const char* answer;
    } cases[] = {
        {"get::DolbyInfo_Present", "result=1"}, {"get::dolbyinfo_size", "result=80"},
        {"get::DolbyInfo_pq_min", "result=256"}, {"get::DolbyInfo_pq_avg", "result=512"},
        {"get::DolbyInfo_trims", "result=0"},   {"get::DolbyInfo_SourceIP", "result="},
        {"get::DolbyInfo_other", "result=unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(c.request), c.answer) << c.request;
}

}  // namespace
