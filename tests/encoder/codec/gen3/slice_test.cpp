/*
 * Checks how an encoder slice is opened over a caller's memory block, sized, reset, stopped and
 * described as a picture record. The fixture opens the slice, and its tests then call
 * CodecEncInitSlice before they look at pointers, defaults or picture sets, since that call lays
 * them out. Refusals are told apart by value: -1 for a missing or short block, -3 for a null
 * slice, -5 for the chroma format and -7 for the dimensions.
 */
#include "encoder/codec/gen3/slice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "encoder/codec/common/picture_record.h"
#include "encoder/core/sysutil.h"

namespace {

using namespace qvel3;

// unique_ptr<void> has no usable default deleter, and memory from AlignedAlloc has to go back
// through AlignedFree.
struct BlockDeleter {
    void operator()(void* p) const { AlignedFree(p); }
};

// One opened context over a block of exactly CodecEncMemSize bytes.
class SliceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CodecInitOnce();
        block_.reset(AlignedAlloc(static_cast<size_t>(CodecEncMemSize()), 64));
        slice_ = std::make_unique<CSlice>();
        ASSERT_EQ(CodecEncOpen(slice_.get(), block_.get(), CodecEncMemSize()), 0);
    }
    // Members are destroyed in reverse order, so the slice goes before the block it was opened
    // over. Swapping the two would free the memory under a live slice.
    std::unique_ptr<void, BlockDeleter> block_;
    std::unique_ptr<CSlice> slice_;
};

TEST(CodecEncOpen, NeedsTheWholeBlock) {
    EXPECT_EQ(CodecEncMemSize(), 88065600);
    std::unique_ptr<void, BlockDeleter> block(AlignedAlloc(88065600, 64));
    auto s = std::make_unique<CSlice>();
    // A null slice gives -3 even though its block is good. The same slice opens at the full size
    // after two refusals, so a failed open does not spoil it for another try.
    EXPECT_EQ(CodecEncOpen(s.get(), block.get(), 88065600 - 1), -1);
    EXPECT_EQ(CodecEncOpen(s.get(), nullptr, 88065600), -1);
    EXPECT_EQ(CodecEncOpen(nullptr, block.get(), 88065600), -3);
    EXPECT_EQ(CodecEncOpen(s.get(), block.get(), 88065600), 0);
    EXPECT_EQ(CodecMemFailures(s->pool), 0);
    EXPECT_EQ(s->pictures[kSlotWork].blockSize, kPictureBlockBytes);
    EXPECT_NE(s->pictures[kSlotWork].companion, nullptr);
}

TEST_F(SliceFixture, GeometryLimitsAndChromaFormats) {
    struct Case {
        int width, height, chroma, result, chromaWidth, chromaHeight;
    } cases[] = {
        {4096, 576, 0, 0, 2048, 288},  {4096, 577, 0, -7, 0, 0}, {4097, 1, 0, -7, 0, 0},
        {-16, 16, 0, -7, 0, 0},        {1920, 576, 1, 0, 960, 576}, {1024, 512, 2, 0, 1024, 512},
        {1920, 544, 3, -5, 0, 0},
        // Partial macroblocks are refused: they would code samples past the rows given.
        {360, 96, 0, -7, 0, 0},        {368, 100, 2, -7, 0, 0},
    };
    // The slice is reused from row to row and the order matters: two -7 refusals follow 1920x544
    // with format 3. The checks after the loop therefore also show that a -7 leaves the stored
    // size and format alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " chroma " << c.chroma);
        EXPECT_EQ(CodecEncInitSlice(slice_.get(), c.width, c.height, c.chroma, 0, 8, 0, nullptr), c.result);
        if (c.result == 0) {
            EXPECT_EQ(slice_->chromaWidth, c.chromaWidth);
            EXPECT_EQ(slice_->chromaHeight, c.chromaHeight);
            // The planes are packed without gaps. For 4096x576 in format 0 the third plane's block
            // records start 2048 * 288 / 64 = 9216 after the second's.
            EXPECT_EQ(slice_->coefficients[1], slice_->coefficients[0] + c.width * c.height);
            EXPECT_EQ(slice_->planeBlockInfo[2],
                      slice_->planeBlockInfo[1] + c.chromaWidth * c.chromaHeight / 64);
        }
    }
    // A refused chroma format keeps the new size and format, as decoders expect.
    EXPECT_EQ(slice_->width, 1920);
    EXPECT_EQ(slice_->chromaFormat, 3);
    EXPECT_EQ(CodecEncInitSlice(nullptr, 16, 16, 0, 0, 8, 0, nullptr), -3);
}

TEST_F(SliceFixture, InitSliceLoadsDefaultsAndClearsPictures) {
    CodecEncInitSlice(slice_.get(), 64, 32, 0, 0, 8, 0, nullptr);
    CSlice& s = *slice_;
    EXPECT_EQ(s.quant, 70);
    EXPECT_EQ(s.bufferRoom, 0x12345678);
    EXPECT_EQ(s.quantI, 3);
    EXPECT_EQ(s.quantP, 70);
    EXPECT_EQ(s.maxRounds, 3);
    EXPECT_EQ(s.prevFrameType, -1);
    EXPECT_EQ(s.allowMv32x32, 1);
    EXPECT_EQ(s.forceMv8x8, 0);
    EXPECT_EQ(CodecFrameTypeLetter(&s), 'I');
    EXPECT_EQ(CodecFrameTypeLetter(nullptr), ' ');
    for (int i = 0; i < 3; ++i) {
        const PictureSet& p = s.pictures[i];
        EXPECT_EQ(p.y, p.base + kPlaneOffset);
        EXPECT_EQ(p.lumaRef, p.y);
        // The probes take the first byte, one past a plane region and the last byte, so the fill
        // has to cover the whole block, margins included.
        for (size_t at : {size_t{0}, size_t{kPlaneRegionBytes} + 17, size_t{kPictureBlockBytes} - 1})
            EXPECT_EQ(p.base[at], 128) << "set " << i << " at " << at;
    }
    // These slots share planes after init, so writing samples through one changes the other.
    EXPECT_EQ(s.pictures[kSlotSecondRef].y, s.pictures[kSlotSpare].y);
    EXPECT_EQ(s.pictures[kSlotPrediction].y, s.pictures[kSlotCurrent].y);
    EXPECT_EQ(s.packetTable[254], s.packetBuffer + 2000 * 254);
    const MotionRecord& m = s.motionField[64 * 32 / 64 - 1];
    EXPECT_EQ(m.x0, 4096);
    EXPECT_EQ(m.y1, 4098);
    EXPECT_EQ(m.cost, 131072);
    EXPECT_EQ(s.motionField16[0].ref2, 1);
    EXPECT_EQ(s.motionField16[0].level, 1);
}

TEST_F(SliceFixture, AbortSetsBothWordsAndGeometryClearsThem) {
    CodecEncInitSlice(slice_.get(), 64, 32, 0, 0, 8, 0, nullptr);
    CodecEncAbort(slice_.get());
    EXPECT_EQ(slice_->abortRequest, 1);
    EXPECT_EQ(slice_->abortFlag, 1);
    CodecEncAbort(nullptr);
    // Setting the geometry again drops a pending stop, so a request made before CodecEncInitSlice
    // does not reach the coding after it.
    CodecEncInitSlice(slice_.get(), 64, 32, 0, 0, 8, 0, nullptr);
    EXPECT_EQ(slice_->abortRequest, 0);
    EXPECT_EQ(slice_->abortFlag, 0);
}

TEST_F(SliceFixture, PictureRecordDescribesTheSlot) {
    CodecEncInitSlice(slice_.get(), 1920, 544, 1, 1, 8, 0, nullptr);
    slice_->firstLine = 544;
    slice_->viewIndex = 1;
    qvcodec::CodecPictureRecord r;
    EXPECT_EQ(CodecEncGetPicture(&r, slice_.get(), 1), &r);
    EXPECT_EQ(r.width, 1920u);
    EXPECT_EQ(r.height, 544u);
    EXPECT_EQ(r.sampling, 1u);
    EXPECT_EQ(r.bits, 8u);
    EXPECT_EQ(r.views, 1);
    EXPECT_EQ(r.mode, 1u);
    EXPECT_EQ(r.pitch, 1920u);
    EXPECT_EQ(r.chromaPitch, 960u);
    EXPECT_EQ(r.planes[0], slice_->pictures[1].y);
    EXPECT_EQ(r.planes[2], slice_->pictures[1].v);
    EXPECT_EQ(r.planes[3], nullptr);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.firstLineWord, uint64_t{544} << 32);
}

TEST(ChromaFormatName, NamesTheThreeFormats) {
    EXPECT_STREQ(ChromaFormatName(0), "4:2:0");
    EXPECT_STREQ(ChromaFormatName(1), "4:2:2");
    EXPECT_STREQ(ChromaFormatName(2), "4:4:4");
}

}  // namespace
