// The generation-5 decoder against the encoder: every frame of a moving
// sequence decodes to the encoder's own reconstruction bit for bit, and the
// encoder's self-checks find nothing to report; damaged frames fail with
// the part's line and leave the references as they were.
#include "encoder/codec/gen5/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/gen5/encode_slice.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/mv_coding.h"
#include "encoder/codec/gen5/quantise.h"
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

// One pass a frame at 20,000 kbit/s, no scene test, the motion level, and
// a refresh band for the R frames.
void SequenceSettings(CSlice* s, int motionLevel) {
    s->singlePassMode = 1;
    s->sceneCheck = 0;
    s->bitrate = 20000;
    s->fps = 25;
    s->motionModeLevel = motionLevel;
    s->refreshFronts[0] = 3;
    s->refreshFronts[1] = 2;
    s->refreshFronts[2] = 1;
}

// I, P, P, R, P of a moving picture at a fixed quantiser.
void RunOracle(const OracleCase& c) {
    SCOPED_TRACE(Name(c));
    HeaderMode mode(c.extended);
    std::unique_ptr<qvtest::ScopedTaskPool> pool;
    if (c.threaded) pool = std::make_unique<qvtest::ScopedTaskPool>(4);
    EncoderHarness e(kW, kH, c.chromaFormat, 5);
    ASSERT_TRUE(e.ok());
    CSlice* s = e.slice5();
    SequenceSettings(s, c.motionLevel);
    s->threadMode = static_cast<uint8_t>(c.threaded);
    s->workerCount = c.threaded ? 4 : 0;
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

// A receiver that joins a running stream, or loses its first intra
// picture, gets inter pictures first: with and without jobs, at the level
// that predicts from both references, each decodes against the cleared
// references (it read through a null second reference before) and the
// picture stays incomplete until the intra picture, which is the
// encoder's. (The picture before it stays the second reference, so later
// inter pictures may still differ where they predict from it.)
TEST(Gen5Join, InterPicturesBeforeTheFirstIntraDecodeAsIncomplete) {
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "threaded" : "inline");
        std::unique_ptr<qvtest::ScopedTaskPool> pool;
        if (threaded) pool = std::make_unique<qvtest::ScopedTaskPool>(4);
        EncoderHarness e(kW, kH, 1, 5);
        ASSERT_TRUE(e.ok());
        CSlice* s = e.slice5();
        SequenceSettings(s, 12);
        DecoderHarness d(1, 5);
        ASSERT_TRUE(d.ok());
        d.object()->SetThreading(threaded, 4);
        // The receiver joins after the first picture.
        const int types[] = {qvcodec::kFrameI, qvcodec::kFrameP, qvcodec::kFrameR, qvcodec::kFrameP,
                             qvcodec::kFrameI};
        for (int frame = 0; frame < 5; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            s->quant = 30;
            EncodedFrame coded;
            // The first inter picture is mid-grey: the cleared second
            // reference predicts it best.
            RawPicture source = qvtest::SyntheticPicture(kW, kH, 1, frame, 3, 1, 2, 1, 12);
            if (frame == 1)
                for (auto& plane : source.wide) std::fill(plane.begin(), plane.end(), 2048);
            ASSERT_TRUE(e.Encode(source, types[frame], &coded, 1316));
            if (frame == 0) continue;
            RawPicture out;
            ASSERT_EQ(d.DecodePackets(coded.packets, &out), coded.size);
            const bool joined = frame < 4;
            EXPECT_EQ(d.object()->IsPictureIncomplete(false), joined);
            if (!joined) {
                EXPECT_EQ(FirstDifference(out, coded.reconstruction), "");
            }
        }
    }
}

// An I frame and a P frame of 4:2:2 at motion level 4, with the offsets of
// the P frame's parts.
class Gen5DecoderFrames : public ::testing::Test {
protected:
    void SetUp() override {
        encoder_ = std::make_unique<EncoderHarness>(kW, kH, 1, 5);
        ASSERT_TRUE(encoder_->ok());
        CSlice* s = encoder_->slice5();
        s->singlePassMode = 1;
        s->sceneCheck = 0;
        s->bitrate = 20000;
        s->fps = 25;
        s->motionModeLevel = 4;
        s->quant = 30;
        ASSERT_TRUE(encoder_->Encode(qvtest::SyntheticPicture(kW, kH, 1, 0, 3, 1, 2, 1, 12), qvcodec::kFrameI, &i0_, 0));
        s->quant = 30;
        ASSERT_TRUE(
            encoder_->Encode(qvtest::SyntheticPicture(kW, kH, 1, 1, 3, 1, 2, 1, 12), qvcodec::kFrameP, &p1_, 0, false, false));
        ASSERT_EQ(p1_.frameType, qvcodec::kFrameP);
        motion_ = 7;
        quant_ = motion_ + s->partSizes[kPartMotion];
        base_ = quant_ + s->partSizes[kPartQuant];
        acY_ = static_cast<int32_t>(p1_.frame.size()) - s->acSizes[0];
        ASSERT_GT(s->acSizes[0], 3);
        ASSERT_GT(base_, quant_);
        encoder_->EndFrame();
    }

    // A decoder that has decoded the I frame.
    std::unique_ptr<DecoderHarness> Decoder(int threaded) {
        auto d = std::make_unique<DecoderHarness>(1, 5);
        EXPECT_TRUE(d->ok());
        d->object()->SetThreading(threaded, 4);
        EXPECT_EQ(d->DecodeFrame(i0_.frame.data(), nullptr), i0_.size);
        return d;
    }

    std::unique_ptr<EncoderHarness> encoder_;
    EncodedFrame i0_, p1_;
    int32_t motion_ = 0, quant_ = 0, base_ = 0, acY_ = 0;
};

// A section header at offset whose length passes every byte left in the
// frame (the length word unchanged).
void OverlongSection(std::vector<uint8_t>* frame, int32_t at) {
    const int32_t left = static_cast<int32_t>(frame->size()) - at;
    const uint32_t fixed = qvcodec::ReadLe24(frame->data() + at) & kSectionFixedLength;
    qvcodec::WriteLe24(frame->data() + at, fixed | static_cast<uint32_t>((left - 3 + 2) / 2));
}

// The last section (AC_Y) cut to its first bytes, the frame's length word
// following: the coefficients run out of input.
void CutLastSection(std::vector<uint8_t>* frame, int32_t at, int32_t keep) {
    qvcodec::WriteLe24(frame->data() + at, kSectionFixedLength | static_cast<uint32_t>(keep / 2));
    frame->resize(static_cast<size_t>(at + 3 + keep));
    qvcodec::WriteLe32(frame->data(), static_cast<uint32_t>(frame->size() - 4));
}

// Every damage fails the frame with its part's line, inline or with jobs;
// the picture is reported incomplete and the references stay as they were,
// so the intact frame still decodes to the encoder's picture.
TEST_F(Gen5DecoderFrames, DamagedFramesFailWithThePartsLine) {
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> apply;
        const char* line;
    };
    const Damage damages[] = {
        {"unknown frame type byte", [](std::vector<uint8_t>* f) { (*f)[4] = 0xD6; }, "Bad header of frame"},
        {"motion section past the frame", [&](std::vector<uint8_t>* f) { OverlongSection(f, motion_); }, "Bad MV part"},
        {"quantiser section past the frame", [&](std::vector<uint8_t>* f) { OverlongSection(f, quant_); },
         "Bad Quant section"},
        {"base section past the frame", [&](std::vector<uint8_t>* f) { OverlongSection(f, base_); }, "Bad Base part"},
        {"AC_Y section past the frame", [&](std::vector<uint8_t>* f) { OverlongSection(f, acY_); }, "Bad AC[0] part"},
        {"AC_Y without the stored bit", [&](std::vector<uint8_t>* f) { (*f)[acY_ + 2] &= 0x7F; }, "Bad AC[0] part"},
        {"AC_Y cut to two bytes", [&](std::vector<uint8_t>* f) { CutLastSection(f, acY_, 2); }, "Bad AC data"},
        {"AC_Y cut to nothing", [&](std::vector<uint8_t>* f) { CutLastSection(f, acY_, 0); }, "Bad AC data"},
    };
    for (int threaded : {0, 1}) {
        std::unique_ptr<qvtest::ScopedTaskPool> pool;
        if (threaded) pool = std::make_unique<qvtest::ScopedTaskPool>(4);
        auto d = Decoder(threaded);
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(damage.what) + (threaded ? " threaded" : ""));
            ASSERT_EQ(d->DecodeFrame(i0_.frame.data(), nullptr), i0_.size);
            std::vector<uint8_t> bad = p1_.frame;
            damage.apply(&bad);
            LogCapture log;
            EXPECT_EQ(d->object()->Decode(bad.data()), 0);
            EXPECT_GE(log.Find(damage.line), 0);
            EXPECT_TRUE(d->object()->IsPictureIncomplete(false));
            d->object()->SetPictureIncomplete(false);
            RawPicture out;
            ASSERT_EQ(d->DecodeFrame(p1_.frame.data(), &out), p1_.size);
            EXPECT_EQ(FirstDifference(out, p1_.reconstruction), "");
        }
    }
}

// The block information the walks leave from an earlier frame (here
// overwritten with noise) does not reach the next frame's picture, inline
// or with jobs; nor that of a frame whose base part broke.
TEST_F(Gen5DecoderFrames, StaleBlockInformationDoesNotReachThePicture) {
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "threaded" : "inline");
        std::unique_ptr<qvtest::ScopedTaskPool> pool;
        if (threaded) pool = std::make_unique<qvtest::ScopedTaskPool>(4);
        auto d = Decoder(threaded);
        CSlice* s = d->decoder5()->Context();
        std::mt19937 rng(3);
        for (int p = 0; p < 3; ++p) {
            const int blocks = (p ? s->chromaWidth * s->chromaHeight : s->width * s->height) / 64;
            for (int k = 0; k < blocks; ++k)
                s->blockInfo[p][k] = BlockInfo{static_cast<uint32_t>(rng()), static_cast<int16_t>(rng()), 0};
        }
        RawPicture out;
        ASSERT_EQ(d->DecodeFrame(p1_.frame.data(), &out, false), p1_.size);
        EXPECT_EQ(FirstDifference(out, p1_.reconstruction), "");
        std::vector<uint8_t> bad = p1_.frame;
        OverlongSection(&bad, base_);
        EXPECT_EQ(d->object()->Decode(bad.data()), 0);
        d->object()->SetPictureIncomplete(false);
        ASSERT_EQ(d->DecodeFrame(p1_.frame.data(), &out, false), p1_.size);
        EXPECT_EQ(FirstDifference(out, p1_.reconstruction), "");
    }
}

// Bytes after the last section: the count read comes back, nothing is
// rebuilt and the picture is reported incomplete.
TEST_F(Gen5DecoderFrames, AFrameLongerThanItsSectionsIsNotRebuilt) {
    auto d = Decoder(0);
    std::vector<uint8_t> longer = p1_.frame;
    longer.insert(longer.end(), 6, 0);
    qvcodec::WriteLe32(longer.data(), static_cast<uint32_t>(longer.size() - 4));
    d->object()->SetPictureIncomplete(false);
    LogCapture log;
    EXPECT_EQ(d->object()->Decode(longer.data()), p1_.size);
    EXPECT_GE(log.Find("NotFull processed " + std::to_string(p1_.size + 6) + " != " + std::to_string(p1_.size)), 0);
    EXPECT_TRUE(d->object()->IsPictureIncomplete(false));
}

// A motion field whose vector reads 40 rows above the picture, past the
// 31 padded rows: refused before compensation, the sequential form too.
TEST_F(Gen5DecoderFrames, AVectorPastThePaddedRowsIsRefused) {
    CSlice* s = encoder_->slice5();
    for (int k = 0; k < kW * kH / 64; ++k) {
        s->motionField[k] = s->motionField[0];
        s->motionField[k].x0 = s->motionField[k].x1 = s->motionField[k].y0 = s->motionField[k].y1 = kVectorBias;
        s->motionField[k].bi = s->motionField[k].ref2 = s->motionField[k].level = 0;
    }
    s->motionField[3].y0 = s->motionField[3].y1 = static_cast<uint16_t>(kVectorBias - 2 * 40);
    std::vector<uint8_t> part(600000);
    const int32_t n = EncodeMvField8x8(s, part.data(), s->motionField);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, 510000);
    std::vector<uint8_t> far(p1_.frame.begin(), p1_.frame.begin() + motion_);
    far.insert(far.end(), part.begin(), part.begin() + n);
    far.insert(far.end(), p1_.frame.begin() + quant_, p1_.frame.end());
    qvcodec::WriteLe32(far.data(), static_cast<uint32_t>(far.size() - 4));
    for (int threaded : {0, 1}) {
        std::unique_ptr<qvtest::ScopedTaskPool> pool;
        if (threaded) pool = std::make_unique<qvtest::ScopedTaskPool>(4);
        auto d = Decoder(threaded);
        LogCapture log;
        EXPECT_EQ(DecompressSlice(d->decoder5()->Context(), far.data()), 0) << threaded;
        EXPECT_EQ(DecompressSliceSequential(d->decoder5()->Context(), far.data()), 0) << threaded;
        EXPECT_GE(log.Find("Bad MV part"), 0) << threaded;
    }
}

// The object's slots: sizes, the header checks and the refresh state.
TEST(Gen5Decompress, SlotsFollowTheirContract) {
    std::unique_ptr<qvcodec::QvelDecompress> d(CodecCreateDecompress());
    EXPECT_EQ(d->MemSize(), kDecMemSize);
    EXPECT_FALSE(d->IsOpen());
    std::vector<uint8_t> block(static_cast<size_t>(kDecMemSize));
    EXPECT_EQ(d->Open(block.data(), kDecMemSize - 1), -1);
    EXPECT_EQ(d->Open(nullptr, kDecMemSize), -1);
    uint8_t frame[16] = {};
    qvcodec::WriteLe32(frame, 510000);
    ASSERT_EQ(WriteFrameHeader(frame + 4, qvcodec::kFrameP, 1920, 272, 0), 3);
    EXPECT_EQ(d->Setup(frame, 1, 0, 0), -10);
    qvcodec::WriteLe32(frame, 3);
    EXPECT_EQ(d->Setup(frame, 1, 0, 0), -3) << "not open";
    ASSERT_EQ(d->Open(block.data(), kDecMemSize), 0);
    EXPECT_TRUE(d->IsOpen());
    qvcodec::WriteLe32(frame, 510000);
    EXPECT_TRUE(d->CheckFrame(frame));
    EXPECT_TRUE(d->IsCompatible(frame, 1));
    EXPECT_EQ(d->Setup(frame, 1, 0, 0), -10);
    qvcodec::WriteLe32(frame, 3);
    frame[4] = 0x33;
    {
        LogCapture log;
        EXPECT_EQ(d->Setup(frame, 1, 0, 0), -11);
        EXPECT_GE(log.Find("V5 Wrong Video type"), 0);
    }
    frame[4] = kFrameKindStandard;
    EXPECT_EQ(d->Setup(frame, 1, 0, 0), 0);
    int32_t size[2] = {};
    d->GetSize(size);
    EXPECT_EQ(size[0], 1920);
    EXPECT_EQ(size[1], 272);
    EXPECT_TRUE(d->IsCompatible(frame, 1));
    EXPECT_FALSE(d->IsCompatible(frame, 2));
    // A skip frame returns its header bytes.
    frame[6] |= 0xC0;
    EXPECT_EQ(d->Decode(frame), 7);
    EXPECT_EQ(d->SetPictureIncomplete(true), 0);
    EXPECT_TRUE(d->IsPictureIncomplete(false));
    EXPECT_EQ(d->SetPictureIncomplete(false), 2);
    EXPECT_FALSE(d->IsPictureIncomplete(false));
    EXPECT_TRUE(d->IsPictureIncomplete(true));
    EXPECT_TRUE(d->IsPictureIncomplete(false)) << "a restart clears the state";
    EXPECT_EQ(d->Reset(), 0);
    d->GetSize(size);
    EXPECT_EQ(size[0], 0);
}

// The self-checks report what differs: a changed DC of the encoder's
// entries, a base part that cannot be decoded, and an intra frame's AC part
// read with the inter first context.
TEST_F(Gen5DecoderFrames, SelfChecksReportDifferences) {
    CSlice* s = encoder_->slice5();
    InfoPlanes decoded(s);
    ASSERT_EQ(CheckBaseDecode(s, s->basePart, decoded.planes, s->blockInfo), 0);
    const int lumaBlocks = kW * kH / 64;
    int active = -1;
    for (int k = 0; k < lumaBlocks && active < 0; ++k)
        if (s->blockInfo[0][k].flags & kBlockActive) active = k;
    ASSERT_GE(active, 0);
    {
        LogCapture log;
        s->blockInfo[0][active].dc = static_cast<int16_t>(s->blockInfo[0][active].dc + 5);
        EXPECT_EQ(CheckBaseDecode(s, s->basePart, decoded.planes, s->blockInfo), 1);
        s->blockInfo[0][active].dc = static_cast<int16_t>(s->blockInfo[0][active].dc - 5);
        EXPECT_GE(log.Find("Comp#0 err, bn#" + std::to_string(active)), 0);
        EXPECT_GE(log.Find("field QuantDC  dec"), 0);
        EXPECT_GE(log.Find("Total err 1 FrameType = P"), 0);
    }
    {
        LogCapture log;
        const int32_t size = s->baseSize;
        s->baseSize = 2;
        EXPECT_EQ(CheckBaseDecode(s, s->basePart, decoded.planes, s->blockInfo), 1);
        s->baseSize = size;
        EXPECT_GE(log.Find("Base decompress err"), 0);
    }
    const int extent = s->scanExtent;
    s->scanExtent = 0;
    EXPECT_EQ(CheckBaseDecode(s, nullptr, decoded.planes, s->blockInfo), 0) << "nothing coded, nothing checked";
    s->scanExtent = extent;

    s->quant = 30;
    EncodedFrame intra;
    ASSERT_TRUE(encoder_->Encode(qvtest::SyntheticPicture(kW, kH, 1, 2, 3, 1, 2, 1, 12), qvcodec::kFrameI, &intra, 0,
                                 false, false));
    ASSERT_GE(s->scanExtent, 2) << "the picture needs AC coefficients";
    // Every block of a slice takes one level, and a single context read as
    // another fresh one decodes alike: give every other block a second
    // level, so that the inter first context differs between blocks where
    // the intra one the encoder used does not.
    const int level = BlockLevel(s->blockInfo[0][0].flags);
    for (int k = 1; k < lumaBlocks; k += 2) s->blockInfo[0][k].flags = WithLevel(s->blockInfo[0][k].flags, level ^ 1);
    EXPECT_GT(CheckAcDecode(s, 0, s->blockInfo[0], s->encCoefficients[0], s->quantMatrix, s->scanExtent, false), 0);
    encoder_->EndFrame();
}

// Rows [first, first + rows) of every plane (in luma lines).
RawPicture Band(const RawPicture& full, int first, int rows) {
    RawPicture r;
    r.Allocate(full.width, rows, full.chromaFormat, full.bits);
    for (int p = 0; p < 3; ++p) {
        const int scale = full.PlaneHeight(p) == full.height ? 1 : 2;
        const size_t w = static_cast<size_t>(full.PlaneWidth(p));
        const auto from = full.wide[p].begin() + static_cast<ptrdiff_t>(w * (first / scale));
        std::copy(from, from + static_cast<ptrdiff_t>(w * r.PlaneHeight(p)), r.wide[p].begin());
    }
    return r;
}

// Two slices of one picture pad their references from each other: the
// decoders, linked as the encoders are, rebuild both slices' pictures.
TEST(Gen5TwoSlices, NeighboursPadTheReferencesAsInTheEncoder) {
    constexpr int kSliceH = 32;
    EncoderHarness top(kW, kSliceH, 1, 5), bottom(kW, kSliceH, 1, 5);
    ASSERT_TRUE(top.ok() && bottom.ok());
    EncoderHarness* encoders[2] = {&top, &bottom};
    for (EncoderHarness* e : encoders) {
        CSlice* s = e->slice5();
        s->singlePassMode = 1;
        s->sceneCheck = 0;
        s->bitrate = 20000;
        s->fps = 25;
        s->motionModeLevel = 12;
    }
    top.slice5()->sliceBelow = bottom.slice5();
    bottom.slice5()->sliceAbove = top.slice5();
    DecoderHarness upper(1, 5), lower(1, 5);
    ASSERT_TRUE(upper.ok() && lower.ok());
    upper.object()->SetSlicePosition(0, 0, 0, nullptr, lower.object());
    lower.object()->SetSlicePosition(1, kSliceH, 0, upper.object(), nullptr);
    DecoderHarness* decoders[2] = {&upper, &lower};
    const int types[] = {qvcodec::kFrameI, qvcodec::kFrameP, qvcodec::kFrameP};
    for (int frame = 0; frame < 3; ++frame) {
        // Vertical motion, so that vectors reach into the other slice.
        const RawPicture full = qvtest::SyntheticPicture(kW, 2 * kSliceH, 1, frame, 1, 3, 2, 1, 12);
        EncodedFrame coded[2];
        for (int k = 0; k < 2; ++k) {
            encoders[k]->slice5()->quant = 30;
            ASSERT_TRUE(encoders[k]->Encode(Band(full, k * kSliceH, kSliceH), types[frame], &coded[k], 1316, false,
                                            false));
        }
        for (EncoderHarness* e : encoders) e->EndFrame();
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE("frame " + std::to_string(frame) + " slice " + std::to_string(k));
            RawPicture out;
            ASSERT_EQ(decoders[k]->DecodePackets(coded[k].packets, &out, false), coded[k].size);
            EXPECT_EQ(FirstDifference(out, coded[k].reconstruction), "");
        }
        for (DecoderHarness* d : decoders) d->SwapReferences();
    }
}

}  // namespace
