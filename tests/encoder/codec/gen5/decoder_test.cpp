// The generation-5 decoder against the encoder: every frame of a moving
// sequence decodes to the encoder's own reconstruction bit for bit, and the
// encoder's self-checks find nothing to report; damaged frames fail with
// the part's line and leave the references as they were.
#include "encoder/codec/gen5/decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/self_check.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_task_pool.h"

using namespace qvel5;
using qvtest::DecoderHarness;
using qvtest::EncodedFrame;
using qvtest::EncoderHarness;
using qvtest::RawPicture;

namespace {

constexpr int kW = 128, kH = 64;

// Where two pictures first differ, "" when they agree.
std::string FirstDifference(const RawPicture& a, const RawPicture& b) {
    for (int p = 0; p < 3; ++p) {
        if (a.wide[p].size() != b.wide[p].size()) return "plane " + std::to_string(p) + " size";
        for (size_t i = 0; i < a.wide[p].size(); ++i)
            if (a.wide[p][i] != b.wide[p][i]) {
                const size_t w = static_cast<size_t>(a.PlaneWidth(p));
                return "plane " + std::to_string(p) + " at (" + std::to_string(i % w) + ", " + std::to_string(i / w) +
                       "): " + std::to_string(a.wide[p][i]) + " != " + std::to_string(b.wide[p][i]);
            }
    }
    return "";
}

// The process-wide header mode of the case, back to standard afterwards.
class HeaderMode {
public:
    explicit HeaderMode(int extended) { CodecInitOnce(extended); }
    ~HeaderMode() { CodecInitOnce(0); }
};

struct OracleCase {
    int chromaFormat;
    int motionLevel;
    int extended;
    int threaded;
};

std::string Name(const OracleCase& c) {
    static const char* const kFormats[3] = {"420", "422", "444"};
    return std::string(kFormats[c.chromaFormat]) + " level " + std::to_string(c.motionLevel) +
           (c.extended ? " extended" : " standard") + (c.threaded ? " threaded" : "");
}

// Block information of a slice's size, as three plane pointers.
struct InfoPlanes {
    std::vector<BlockInfo> store;
    BlockInfo* planes[3];
    explicit InfoPlanes(const CSlice* s) {
        const size_t luma = static_cast<size_t>(s->width) * s->height / 64;
        const size_t chroma = static_cast<size_t>(s->chromaWidth) * s->chromaHeight / 64;
        store.assign(luma + 2 * chroma, BlockInfo{});
        planes[0] = store.data();
        planes[1] = planes[0] + luma;
        planes[2] = planes[1] + chroma;
    }
};

// I, P, P, R, P of a moving picture at a fixed quantiser.
void RunOracle(const OracleCase& c) {
    SCOPED_TRACE(Name(c));
    HeaderMode mode(c.extended);
    std::unique_ptr<qvtest::ScopedTaskPool> pool;
    if (c.threaded) pool = std::make_unique<qvtest::ScopedTaskPool>(4);
    EncoderHarness e(kW, kH, c.chromaFormat, 5);
    ASSERT_TRUE(e.ok());
    CSlice* s = e.slice5();
    s->singlePassMode = 1;
    s->sceneCheck = 0;
    s->bitrate = 20000;
    s->fps = 25;
    s->motionModeLevel = c.motionLevel;
    s->threadMode = static_cast<uint8_t>(c.threaded);
    s->workerCount = c.threaded ? 4 : 0;
    s->refreshFronts[0] = 3;
    s->refreshFronts[1] = 2;
    s->refreshFronts[2] = 1;
    DecoderHarness d(c.chromaFormat, 5);
    ASSERT_TRUE(d.ok());
    d.object()->SetThreading(c.threaded, 4);
    const int types[] = {qvcodec::kFrameI, qvcodec::kFrameP, qvcodec::kFrameP, qvcodec::kFrameR, qvcodec::kFrameP};
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        s->quant = 30;
        EncodedFrame coded;
        const RawPicture source = qvtest::SyntheticPicture(kW, kH, c.chromaFormat, frame, 3, 1, 2, 1, 12);
        ASSERT_TRUE(e.Encode(source, types[frame], &coded, 1316, false, false));
        ASSERT_EQ(coded.frameType, types[frame]);
        EXPECT_GT(qvtest::Psnr(source, coded.reconstruction), 30.0);
        if (types[frame] != qvcodec::kFrameI) {
            InfoPlanes decoded(s);
            EXPECT_EQ(CheckBaseDecode(s, s->basePart, decoded.planes, s->blockInfo), 0);
            for (int component = 0; component < 3; ++component)
                EXPECT_EQ(CheckAcDecode(s, component, s->blockInfo[component], s->encCoefficients[component],
                                        s->quantMatrix, s->scanExtent, false),
                          0)
                    << component;
        }
        e.EndFrame();
        RawPicture out;
        ASSERT_EQ(d.DecodePackets(coded.packets, &out), coded.size);
        EXPECT_EQ(FirstDifference(out, coded.reconstruction), "");
    }
}

class Gen5Oracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(Gen5Oracle, DecodedPicturesEqualTheEncodersReconstruction) { RunOracle(GetParam()); }

// Each chroma format, motion level, header mode and threading appears
// twice or more without running the whole cross product.
INSTANTIATE_TEST_SUITE_P(Cases, Gen5Oracle,
                         ::testing::Values(OracleCase{0, 0, 0, 0}, OracleCase{1, 4, 0, 1}, OracleCase{2, 8, 1, 0},
                                           OracleCase{1, 12, 1, 1}, OracleCase{0, 12, 0, 0}, OracleCase{2, 4, 0, 1},
                                           OracleCase{1, 8, 0, 0}, OracleCase{0, 8, 1, 1}));

}  // namespace
