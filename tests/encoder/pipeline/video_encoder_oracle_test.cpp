// What the driver sends decodes, slice by slice, to exactly the picture the
// driver's own slices reconstructed, with either codec generation's
// decoder classes.
#include <gtest/gtest.h>

#include "encoder/pipeline/video_encoder_inputs.h"
#include "tests/encoder/pipeline/driver_fixture.h"
#include "tests/support/receiver/stream_decoder.h"

namespace drivertest {
namespace {

struct Oracle {
    int generation;
    VideoFormat format;
    int kbps, interlacedSetting, slices, firstKind;
    std::vector<int> heights;  // of the slices, in order
};

// The driver made for another generation than the suite's, for one case.
class GenerationScope {
public:
    explicit GenerationScope(int generation) : other_(generation != 3) {
        if (other_) Switch(qvel5::GenerationDescriptor());
    }
    ~GenerationScope() {
        if (other_) Switch(qvel3::GenerationDescriptor());
    }

private:
    static void Switch(const qvcodec::CodecDescriptor& d) {
        TheVideoEncoder().Exit();
        RegisterBuildCodec(&d);
        ApplyCodecGeneration();
        EXPECT_EQ(TheVideoEncoder().Init(), 0);
    }
    bool other_;
};

// How near slice rows of the coded picture are to the source's, rounded to
// 8 bits: the rows the driver served the codec were the right ones.
double SlicePsnr(const qvtest::RawPicture& coded, const qvtest::RawPicture& source, int firstLine) {
    const qvtest::RawPicture mine = To8Bit(coded);
    qvtest::RawPicture rows;
    const int height = std::min(coded.height, source.height - firstLine);
    rows.Allocate(coded.width, height, coded.chromaFormat);
    qvtest::RawPicture cut = rows;
    for (int c = 0; c < 3; ++c) {
        const int first = c == 0 || coded.chromaFormat != 0 ? firstLine : firstLine / 2;
        const size_t bytes = rows.planes[c].size();
        std::memcpy(rows.planes[c].data(), source.planes[c].data() + static_cast<size_t>(first) * source.PlaneWidth(c),
                    bytes);
        std::memcpy(cut.planes[c].data(), mine.planes[c].data(), bytes);
    }
    return qvtest::Psnr(cut, rows);
}

class OracleTest : public DriverTest, public ::testing::WithParamInterface<Oracle> {};

TEST_P(OracleTest, SentSlicesDecodeToTheReconstruction) {
    const Oracle o = GetParam();
    GenerationScope scope(o.generation);
    profile_->SetInt("codecInterlaced", o.interlacedSetting);
    SetTargetBitrateInEffect(o.kbps);
    VideoFormat format = o.format;
    format.bits = static_cast<uint32_t>(CodecMaxBits());
    ASSERT_EQ(venc().Open(format, 8, 0), 0);
    ASSERT_EQ(venc().NumSlices(), o.slices);
    for (int i = 0; i < o.slices; ++i) {
        EXPECT_EQ(venc().Slice(i)->codec->width, static_cast<int>(o.format.width)) << "slice " << i;
        EXPECT_EQ(venc().Slice(i)->codec->height, o.heights[static_cast<size_t>(i)]) << "slice " << i;
    }
    // One decoder per slice, linked as the encoder's slices are: motion may
    // reach into the neighbours' references, so every slice of a picture is
    // decoded before any swaps its references.
    SliceDecoders decoders(qvtest::GenerationCodecFor(o.generation), o.slices, static_cast<int>(o.format.sampling));
    ASSERT_TRUE(decoders.ok());
    int coded = 0;
    for (uint32_t picture = 0; picture < 4; ++picture) {
        VideoFrame frame;
        FillPicture(&frame, format, static_cast<int>(picture));
        const qvtest::RawPicture source = TestPicture(format, static_cast<int>(picture));
        sent_.clear();
        const int packets = Picture(&frame, picture);
        if (packets == 0) continue;
        ++coded;
        for (int i = 0; i < o.slices; ++i) {
            const qvcodec::SliceCore* s = venc().Slice(i)->codec;
            ASSERT_NE(s->frameType, qvcodec::kFrameS);
            std::vector<std::vector<uint8_t>> mine;
            for (const SentPacket& p : Sent(o.firstKind + i)) mine.push_back(p.bytes);
            ASSERT_EQ(static_cast<int>(mine.size()), s->packetCount) << "slice " << i;
            const int above = i > 0 && venc().Slice(i - 1)->codec->viewIndex == s->viewIndex ? i - 1 : -1;
            const int below = i + 1 < o.slices && venc().Slice(i + 1)->codec->viewIndex == s->viewIndex ? i + 1 : -1;
            ASSERT_EQ(decoders.Decode(i, mine, s->firstLine, s->viewIndex, above, below), SliceDecoders::kDecoded)
                << "picture " << picture << " slice " << i;
            const qvtest::RawPicture decoded = decoders.Current(i);
            const qvtest::RawPicture rebuilt = SlicePictureOf(*venc().Codec(), s, 1);
            ASSERT_EQ(decoded.bits, o.generation == 5 ? 12 : 8);
            if (o.interlacedSetting == 0) {
                EXPECT_GT(SlicePsnr(rebuilt, source, s->firstLine), 30.0) << "picture " << picture << " slice " << i;
            }
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(decoded.planes[c], rebuilt.planes[c]) << "picture " << picture << " slice " << i << " plane " << c;
                ASSERT_EQ(decoded.wide[c], rebuilt.wide[c]) << "picture " << picture << " slice " << i << " plane " << c;
            }
        }
        decoders.SwapReferences();
    }
    EXPECT_GE(coded, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, OracleTest,
    ::testing::Values(Oracle{3, Format(1920, 1080, 0), 10000, 0, 4, 64, {272, 272, 272, 272}},  // kinds 64 to 67
                      Oracle{3, Format(1280, 720, 1), 40000, 0, 4, 68, {192, 192, 192, 144}},  // four slices by rate
                      Oracle{3, Format(720, 576, 0, 25000, 0, 1), 6000, 2, 2, 72, {288, 288}},  // fields as views
                      Oracle{5, Format(1920, 1080, 0), 10000, 0, 4, 64, {272, 272, 272, 272}},
                      // Generation 5 carries more per slice: two slices at this rate.
                      Oracle{5, Format(1280, 720, 1), 40000, 0, 2, 74, {368, 352}},
                      Oracle{5, Format(720, 576, 0, 25000, 0, 1), 6000, 2, 2, 72, {288, 288}}),
    [](const ::testing::TestParamInfo<Oracle>& i) {
        const Oracle& o = i.param;
        return "Gen" + std::to_string(o.generation) + "_" + std::to_string(o.format.width) + "x" +
               std::to_string(o.format.height) + "_" + std::to_string(o.slices) + "slices";
    });

}  // namespace
}  // namespace drivertest
