// The frame compressor's cut of a picture into slices and the slice
// compressor's entry points.
#include "encoder/codec/gen5/compressor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace qvel5;

// Four opened slice compressors for the suite (each block is 116 MB, its
// pages touched only where a slice writes).
class Gen5FullCompressor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The codec's set-up runs before any compressor is opened.
        CodecInitOnce(0);
        frame_ = new FullCompressor;
        for (int i = 0; i < 4; ++i) {
            // The suite owns these blocks and the compressors only work in them. The empty
            // parentheses zero the memory.
            blocks_[i] = new uint8_t[kEncMemSize]();
            ASSERT_EQ(frame_->Compressor(i)->Open(blocks_[i], kEncMemSize), 0);
        }
    }
    static void TearDownTestSuite() {
        // The compressors go before the blocks they were opened on, so none is left pointing at
        // freed memory.
        delete frame_;
        for (uint8_t*& b : blocks_) {
            delete[] b;
            b = nullptr;
        }
    }
    static FullCompressor* frame_;
    static uint8_t* blocks_[4];
};
FullCompressor* Gen5FullCompressor::frame_ = nullptr;
uint8_t* Gen5FullCompressor::blocks_[4] = {};

}  // namespace

TEST_F(Gen5FullCompressor, HdPictureGoesAsFourLinkedSlicesOf272Lines) {
    ASSERT_EQ(frame_->Init(1920, 1080, 0, 1, 0, 10), 4);
    EXPECT_EQ(frame_->SliceCount(), 4);
    EXPECT_EQ(frame_->Slice(4), nullptr);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(frame_->Slice(i), frame_->Compressor(i));
        const CSlice* s = frame_->Compressor(i)->Context();
        EXPECT_EQ(s->width, 1920) << i;
        EXPECT_EQ(s->height, 272) << i;
        EXPECT_EQ(s->sliceIndex, i);
        EXPECT_EQ(s->firstLine, 272 * i);
        // The links form a chain in picture order, with null above the first slice and below the
        // last.
        EXPECT_EQ(s->sliceAbove, i ? frame_->Compressor(i - 1)->Context() : nullptr);
        EXPECT_EQ(s->sliceBelow, i < 3 ? frame_->Compressor(i + 1)->Context() : nullptr);
    }
}

TEST_F(Gen5FullCompressor, StereoViewsShareTheSliceLimit) {
    // 1920 x 544 needs two slices a view: four in all, each view linked
    // within itself.
    ASSERT_EQ(frame_->Init(1920, 544, 1, 0, 0, 12), 4);
    const CSlice* second = frame_->Compressor(2)->Context();
    EXPECT_EQ(second->viewIndex, 1);
    // sliceIndex counts on across the views, so the second view starts at 2, while firstLine
    // starts again from 0.
    EXPECT_EQ(second->sliceIndex, 2);
    EXPECT_EQ(second->firstLine, 0);
    EXPECT_EQ(second->sliceAbove, nullptr);
    EXPECT_EQ(second->sliceBelow, frame_->Compressor(3)->Context());
    EXPECT_EQ(frame_->Compressor(1)->Context()->sliceBelow, nullptr);

    struct Case {
        const char* what;
        int width, height, extraPlanes;
    } refused[] = {
        {"UHD needs sixteen slices", 3840, 2160, 0},
        {"stereo of eight slices a view", 3840, 1080, 1},
        {"three views", 1920, 272, 2},
    };
    // The Init above left four slices in place, so these checks also show that a refused picture
    // clears the earlier cut instead of leaving it usable.
    for (const Case& c : refused) {
        EXPECT_EQ(frame_->Init(c.width, c.height, c.extraPlanes, 1, 0, 10), 0) << c.what;
        EXPECT_EQ(frame_->SliceCount(), 0) << c.what;
        EXPECT_EQ(frame_->Slice(0), nullptr) << c.what;
    }
}

TEST_F(Gen5FullCompressor, SliceCompressorRefusesAMissingOrShortBlockAndCodesAFrame) {
    Qvel5Compressor lone;
    EXPECT_FALSE(lone.IsOpen());
    EXPECT_EQ(lone.Open(nullptr, kEncMemSize), -1);
    // One byte short is enough for a refusal.
    EXPECT_EQ(lone.Open(blocks_[0], kEncMemSize - 1), -1);

    // The compressors stay open from the suite's set-up; Init only cuts a new picture, here small
    // enough for one slice.
    ASSERT_EQ(frame_->Init(64, 32, 0, 0, 0, 12), 1);
    qvcodec::SliceCompressor* c = frame_->Slice(0);
    ASSERT_NE(c, nullptr);
    CSlice* s = frame_->Compressor(0)->Context();
    std::vector<uint16_t> planes[3];
    for (int p = 0; p < 3; ++p) {
        const int w = p ? s->chromaWidth : s->width, h = p ? s->chromaHeight : s->height;
        planes[p].assign(static_cast<size_t>(w) * h, 1000);
        // The slice is given pointers into these vectors, so they have to outlive Encode. The
        // pitch is counted in samples, not bytes.
        s->sourcePlanes[p] = planes[p].data();
        s->sourcePitches[p] = w;
    }
    EXPECT_TRUE(c->IsOpen());
    EXPECT_EQ(c->MemSize(), kEncMemSize);
    // The order for a coded frame is BeginFrame, Encode, EndFrame. The first frame comes out as
    // intra without being asked for by name.
    ASSERT_EQ(c->BeginFrame(0, 0), 0);
    EXPECT_EQ(c->FrameTypeLetter(), 'I');
    // The frame header alone takes 7 bytes, so a larger result means that picture data follows it.
    EXPECT_GT(c->Encode(), 7);
    c->EndFrame();
    ASSERT_EQ(c->BeginFrame(1, 0), 0);
    // SkipFrame takes the place of Encode after BeginFrame, and the type letter then reads 'S'.
    EXPECT_EQ(c->SkipFrame(), 1);
    EXPECT_EQ(c->FrameTypeLetter(), 'S');
}
