/*
 * Checks the gen5 slice codec from memory sizes up to coded frames, with exact numbers for buffer
 * layouts, error codes and rate state. The fixture zeroes one large block, and its tests reopen
 * the encoder context over it, so contents carry over while the open state does not. Within a test
 * the order is open, initialise the slice, begin a frame, skip or finish it, then end it. The
 * standard or extended mode is process-wide, so a test that switches it puts it back to 0.
 */
#include "encoder/codec/gen5/slice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "encoder/codec/common/picture_record.h"
#include "encoder/codec/gen5/encode_slice.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/kernels.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/codec/codec_harness.h"

namespace {

using namespace qvel5;

// One encoder context over one caller block for the whole suite: the block
// is 116 MB.
class Gen5Slice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CodecInitOnce(0);
        block_ = new uint8_t[kEncMemSize]();
        slice_ = new CSlice{};
    }
    static void TearDownTestSuite() {
        delete slice_;
        delete[] block_;
    }
    // Opening again rebuilds the context over the same block, which matters because some tests lay
    // a decoder context or a bare pool over it. A failed open is fatal here, so the test body does
    // not run on a broken context.
    void SetUp() override { ASSERT_EQ(CodecEncOpen(slice_, block_, kEncMemSize), 0); }

    static uint8_t* block_;
    static CSlice* slice_;
};
uint8_t* Gen5Slice::block_ = nullptr;
CSlice* Gen5Slice::slice_ = nullptr;

TEST(Gen5Sizes, MemorySizesAddUp) {
    EXPECT_EQ(CodecEncMemSize(), 117452480);  // with the coding thread's scratch
    EXPECT_EQ(CodecDecMemSize(), 70341440);
    // The encoder part adds 7839744 bytes to the decoder's 70341440. That is 3 x 2613248, the
    // price of the 8-bit luma plane in three picture sets (20652032 - 18038784 in
    // PictureSetLayout).
    EXPECT_EQ(CodecContextMemSize(1), 78181184);
    EXPECT_EQ(CodecContextMemSize(0), 70341440);
}

// Tests the size from both sides: one byte less is refused, and the exact size leaves under 128
// bytes free. A layout change must therefore move the size constant with it.
TEST_F(Gen5Slice, OpenNeedsTheWholeBlockAndUsesNoMore) {
    CSlice other{};
    EXPECT_EQ(CodecEncOpen(&other, block_, kEncMemSize - 1), kErrBadBlock);
    EXPECT_EQ(CodecEncOpen(&other, nullptr, kEncMemSize), kErrBadBlock);
    EXPECT_EQ(CodecEncOpen(nullptr, block_, kEncMemSize), kErrNullContext);
    ASSERT_EQ(CodecEncOpen(slice_, block_, kEncMemSize), 0);
    EXPECT_EQ(CodecMemFailures(slice_->pool), 0);
    // What the layout takes is the size less the pool's own overhead.
    EXPECT_LT(CodecMemFreeTotal(slice_->pool), 128);
    // A decoder context over the same block: no 8-bit luma, no encoder part.
    EXPECT_EQ(CodecDecOpen(&other, block_, kDecMemSize - 1), kErrBadBlock);
    // This context lies over the same bytes as slice_, so the test does not touch slice_ again;
    // the next SetUp reopens it.
    ASSERT_EQ(CodecDecOpen(&other, block_, kDecMemSize), 0);
    EXPECT_LT(CodecMemFreeTotal(other.pool), 128);
    // Without its own byte plane, luma8 is only an alias of the 16-bit luma. The null luma8Base is
    // what tells the two cases apart.
    EXPECT_EQ(other.pictureA.luma8, reinterpret_cast<uint8_t*>(other.pictureA.y));
    EXPECT_EQ(other.pictureA.luma8Base, nullptr);
}

// The offsets follow from one padded plane: 4096 x 576 samples plus 126976 of padding at both ends
// is 2613248 samples, or 5226496 bytes at two bytes a sample. Hence u starts at 253952 + 5226496 =
// 5480448 and v another 5226496 on. Chroma planes get the full luma size, whatever the format.
TEST_F(Gen5Slice, PictureSetLayout) {
    CodecPool* pool = CodecMemInit(block_, kDecMemSize);
    PictureSet set;
    EXPECT_EQ(AllocPictureSet(pool, &set, 1), 20652032);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(set.y) - reinterpret_cast<uint8_t*>(set.base), 253952);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(set.u) - reinterpret_cast<uint8_t*>(set.base), 5480448);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(set.v) - reinterpret_cast<uint8_t*>(set.base), 10706944);
    EXPECT_EQ(set.luma8 - set.luma8Base, 126976);
    PictureSet plain;
    // Three wide planes take 15679488 bytes, which leaves 2359296 of this total for the rest. The
    // set with a byte plane costs 2613248 more.
    EXPECT_EQ(AllocPictureSet(pool, &plain, 0), 18038784);
    // A clear fills each plane's whole region, padding rows included, and
    // nothing after it: the side buffer follows the byte plane.
    std::memset(set.luma8Base, 7, kLuma8Bytes);
    // A value the clear does not write, so that an overrun of the byte plane would show in the
    // side buffer.
    std::memset(set.side, 9, kSideBytes);
    ClearPictureSet(&set);
    // The negative index reaches the first padding sample. 2048 and 128 are the middle of the
    // 12-bit and 8-bit ranges, so the wide planes and the byte plane are cleared to the same grey.
    EXPECT_EQ(set.y[-kPlanePadSamples], 2048);
    EXPECT_EQ(set.v[kMaxSliceArea + kPlanePadSamples - 1], 2048);
    EXPECT_EQ(set.luma8[-kPlanePadSamples], 128);
    EXPECT_EQ(set.luma8[kMaxSliceArea + kPlanePadSamples - 1], 128);
    EXPECT_EQ(set.side[0], 9);
    EXPECT_EQ(set.side[kSideBytes - 1], 9);
}

TEST_F(Gen5Slice, InitSliceSizes) {
    struct Case {
        int width, height, chromaFormat, result;
    };
    // 4096 x 576 is the largest area accepted. 1920 x 1080 is smaller but refused, since 1080 is
    // no multiple of 16 while 1088 is. 65536 x 65536 is 2 to the power 32, which a 32-bit product
    // would wrap to 0 and let through.
    const Case cases[] = {
        {4096, 576, 0, 0},   {1920, 1088, 1, 0},   {16, 16, 2, 0},     {4097, 576, 0, kErrTooLarge},
        {4096, 577, 0, kErrTooLarge}, {1920, 1080, 0, kErrTooLarge}, {0, 16, 0, kErrTooLarge},
        {-16, 16, 0, kErrTooLarge},   {65536, 65536, 0, kErrTooLarge}, {1920, 1088, 3, kErrChromaFormat},
    };
    // The order counts: 16 x 16 in format 2 is the last accepted case, and the refusals after it
    // must leave exactly those values in the slice.
    for (const Case& c : cases) {
        EXPECT_EQ(CodecEncInitSlice(slice_, c.width, c.height, c.chromaFormat, 0, 10, 0, nullptr), c.result)
            << c.width << "x" << c.height << " format " << c.chromaFormat;
    }
    // A refused initialisation leaves the slice as the last good one made
    // it: a slice left with an unknown chroma format (or a geometry its
    // planes were not laid out for) would be decoded so by the next frame
    // whose header names no format.
    EXPECT_EQ(slice_->width, 16);
    EXPECT_EQ(slice_->height, 16);
    EXPECT_EQ(slice_->chromaFormat, 2);
    EXPECT_EQ(CodecEncInitSlice(nullptr, 16, 16, 0, 0, 8, 0, nullptr), kErrNullContext);
    // The decoder's reset keeps its 0 x 0.
    EXPECT_EQ(CodecDecReset(slice_), 0);
    EXPECT_EQ(slice_->width, 0);
}

TEST_F(Gen5Slice, InitSliceLayoutAndDefaults) {
    ASSERT_EQ(CodecEncInitSlice(slice_, 1920, 544, 0, 1, 10, 0, nullptr), 0);
    // One record per 8 x 8 block: 16320 for luma, then 4080 for a chroma plane halved both ways in
    // format 0.
    EXPECT_EQ(slice_->blockInfo[1] - slice_->blockInfo[0], 1920 * 544 / 64);
    EXPECT_EQ(slice_->blockInfo[2] - slice_->blockInfo[1], 960 * 272 / 64);
    EXPECT_EQ(slice_->headerFlags, 0);  // standard mode
    EXPECT_EQ(slice_->quant, 70);
    EXPECT_EQ(slice_->quantI, 3);
    EXPECT_EQ(slice_->bufferRoom, qvcodec::kBufferRoomUnset);
    EXPECT_EQ(slice_->gopLength, 100000000);
    EXPECT_EQ(slice_->sourcePitches[0], 1920);
    EXPECT_EQ(slice_->sourcePitches[1], 960);
    EXPECT_EQ(slice_->refreshPosition, -1);
    EXPECT_EQ(slice_->packetTable[254] - slice_->packetTable[0], 254 * 2000);
    const MvRecord& r = slice_->motionField[0];
    EXPECT_EQ(r.x0, 16384);
    EXPECT_EQ(r.y1, 16386);
    EXPECT_EQ(r.cost, 131072);
    EXPECT_EQ(slice_->motionField16[0].ref2, 1);
    EXPECT_EQ(slice_->motionField16[0].level, 1);
    EXPECT_EQ(slice_->pictureA.y[0], 2048);

    // The mode must be switched before the slice is initialised, because the initialisation
    // derives headerFlags from it.
    CodecInitOnce(1);
    ASSERT_EQ(CodecEncInitSlice(slice_, 1920, 1088, 1, 0, 12, 1, nullptr), 0);
    EXPECT_EQ(slice_->headerFlags, 6);
    CodecInitOnce(0);
}

// The initialisation leaves bufferRoom unset and the first begun frame fills it, so bitrate and
// bufferSeconds have to be set in between. The 960000 expected here equals 3000 x 5 x 64.
TEST_F(Gen5Slice, FirstFramesAndTheBufferFill) {
    ASSERT_EQ(CodecEncInitSlice(slice_, 1920, 544, 0, 0, 12, 0, nullptr), 0);
    slice_->bitrate = 3000;
    slice_->bufferSeconds = 5;
    ASSERT_EQ(CodecEncBeginFrame(slice_, 0, 0), 0);
    EXPECT_EQ(slice_->bufferRoom, 960000);
    EXPECT_EQ(slice_->frameType, qvcodec::kFrameI);
    // Half of what the quantiser has above 20, rounded down: 70 would give 25, and 20 or less
    // gives 0.
    EXPECT_EQ(slice_->quantOffset, slice_->quant <= 20 ? 0 : (slice_->quant - 20) / 2);

    // A skipped frame: size word, 3-byte standard header.
    ASSERT_EQ(CodecEncBeginFrame(slice_, 1, 0), 0);
    EXPECT_EQ(slice_->frameType, qvcodec::kFrameS);
    EXPECT_EQ(CodecEncSkipFrame(slice_), 1);
    // The size word does not count itself: it says 3, the header starts at byte 4, and the whole
    // frame is 4 + 3 = 7 bytes.
    EXPECT_EQ(ReadLe32(slice_->frameBuffer), 3);
    EXPECT_EQ(slice_->frameBuffer[4], 0xD7);
    EXPECT_EQ(slice_->frameSize, 7);
    EXPECT_EQ(CodecEncPacketize(slice_, 1392, 1), 1);
    EXPECT_EQ(slice_->packetCount, 1);
    EXPECT_EQ(slice_->packetSizes[0], 16);

    // Debug mode: every motion tool on, level 12, quantiser 10.
    slice_->debugMode = 1;
    // Cleared first, so that the 1 expected below can only come from debug mode.
    slice_->allowBiPred = 0;
    ASSERT_EQ(CodecEncBeginFrame(slice_, 0, 0), 0);
    EXPECT_EQ(slice_->quant, 10);
    EXPECT_EQ(slice_->motionModeLevel, 12);
    EXPECT_EQ(slice_->allowBiPred, 1);
}

TEST_F(Gen5Slice, EndFrameRotatesThePictureSets) {
    ASSERT_EQ(CodecEncInitSlice(slice_, 64, 64, 0, 0, 8, 0, nullptr), 0);
    // Copies taken by value before the frame, since the rotation rewrites the slice's own sets. A
    // becomes B, B becomes C and C becomes A; the old B also serves as second reference.
    const PictureSet a = slice_->pictureA, b = slice_->pictureB, c = slice_->pictureC;
    ASSERT_EQ(CodecEncBeginFrame(slice_, 0, 0), 0);
    // No slice is coded in this test, so it supplies a frame size itself.
    slice_->frameSize = 1000;
    CodecEncEndFrame(slice_);
    EXPECT_EQ(slice_->pictureB.y, a.y);  // the reconstruction is the reference
    EXPECT_EQ(slice_->pictureA.y, c.y);
    EXPECT_EQ(slice_->pictureC.y, b.y);
    EXPECT_EQ(slice_->secondReference.y, b.y);
    EXPECT_EQ(slice_->frameCount, 1);
    EXPECT_EQ(slice_->refreshState, 2);
    // A skipped frame rotates nothing.
    ASSERT_EQ(CodecEncBeginFrame(slice_, 1, 0), 0);
    CodecEncSkipFrame(slice_);
    CodecEncEndFrame(slice_);
    EXPECT_EQ(slice_->pictureB.y, a.y);
    CodecEncAbort(slice_);
    EXPECT_TRUE(qvcodec::SliceAbortRequested(slice_));
    EXPECT_TRUE(qvcodec::SliceAbortFlagged(slice_));
}

TEST_F(Gen5Slice, GetPictureDescribesTwelveBitPlanes) {
    ASSERT_EQ(CodecEncInitSlice(slice_, 1920, 544, 1, 0, 8, 0, nullptr), 0);
    for (int slot : {0, 1, 2, 4}) {
        qvcodec::CodecPictureRecord r;
        CodecEncGetPicture(&r, slice_, slot);
        EXPECT_EQ(r.bits, 12u) << slot;
        // Pitches are in bytes: 1920 samples of two bytes make 3840, and the 960 chroma samples
        // make 1920.
        EXPECT_EQ(r.pitch, 3840u) << slot;
        EXPECT_EQ(r.lineBytes, 3840u) << slot;
        EXPECT_EQ(r.chromaPitch, 1920u) << slot;
        EXPECT_EQ(r.rows, 544u) << slot;
        EXPECT_NE(r.planes[0], nullptr) << slot;
    }
    qvcodec::CodecPictureRecord r;
    // A slot without a picture shows as a null plane, and a null context as zero width.
    CodecEncGetPicture(&r, slice_, 3);
    EXPECT_EQ(r.planes[0], nullptr);
    CodecEncGetPicture(&r, nullptr, 0);
    EXPECT_EQ(r.width, 0u);
}

TEST(Gen5Init, TablesRunOncePerArgument) {
    CodecInitOnce(0);
    // The counter is process-wide and earlier tests may have raised it, so only differences are
    // compared. Only the latest argument is remembered: going from 0 to 1 and back builds the
    // tables twice.
    const int runs = CodecInitTablesRuns();
    CodecInitOnce(0);
    EXPECT_EQ(CodecInitTablesRuns(), runs);
    CodecInitOnce(1);
    EXPECT_EQ(CodecInitTablesRuns(), runs + 1);
    EXPECT_EQ(CodecExtendedMode(), 1);
    // A copy, because the switch back to 0 may rewrite the global table.
    const qvel5::CodecKernelTable extended = g_codecKernels;
    CodecInitOnce(0);
    EXPECT_EQ(CodecInitTablesRuns(), runs + 2);
    EXPECT_EQ(extended.entries, g_codecKernels.entries);
}

}  // namespace

namespace {

// The coding thread's scratch (the base part's writers, the motion-field
// coder's area, the weak-group reset's marks) comes from the context's
// pool: a P slice coded on a thread that never coded before takes nothing
// from the heap.
TEST(Gen5SliceMemory, CodingOnAFreshThreadTakesNothingFromTheHeap) {
    if (!qvtest::AllocationCounter::Available()) GTEST_SKIP() << "no sanitizer runtime to count allocations with";
    qvtest::EncoderHarness h(640, 272, 1, 5);
    ASSERT_TRUE(h.ok());
    CSlice* s = h.slice5();
    s->singlePassMode = 1;
    s->sceneCheck = 0;
    s->bitrate = 20000;
    s->fps = 25;
    s->motionModeLevel = 4;
    s->quant = 30;
    qvtest::EncodedFrame first;
    ASSERT_TRUE(h.Encode(qvtest::SyntheticPicture(640, 272, 1, 0, 2, 1, 2, 1, 12), qvcodec::kFrameI, &first));
    const qvtest::RawPicture next = qvtest::SyntheticPicture(640, 272, 1, 1, 2, 1, 2, 1, 12);
    int allocations = -1, frameType = -1;
    int32_t size = 0;
    // A new thread has no thread-local buffers left from earlier coding, so scratch taken lazily
    // from the heap would be counted here.
    std::thread coder([&] {
        for (int p = 0; p < 3; ++p) {
            s->sourcePlanes[p] = const_cast<uint16_t*>(next.wide[p].data());
            s->sourcePitches[p] = next.PlaneWidth(p);
        }
        s->refreshActive = 0;
        qvtest::AllocationCounter counter;
        CodecEncBeginFrame(s, 0, 0);
        // Type and quantiser are set after the frame has begun, because beginning it chooses them
        // itself.
        s->frameType = qvcodec::kFrameP;
        s->quant = 30;
        size = CodecEncodeSlice(s);
        frameType = s->frameType;
        // Read before the thread ends, so its teardown stays out of the count. The join below
        // makes the three results visible to the main thread.
        allocations = counter.Allocations();
    });
    coder.join();
    EXPECT_GT(size, 0);
    EXPECT_EQ(frameType, qvcodec::kFrameP);
    EXPECT_EQ(allocations, 0);
    h.EndFrame();
}

}  // namespace
