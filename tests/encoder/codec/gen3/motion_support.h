#pragma once
// An opened generation-3 slice with its own source picture, for the motion
// tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/codec/gen3/motion.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/core/sysutil.h"

namespace motiontest {

using namespace qvel3;

struct BlockDeleter {
    void operator()(void* p) const { AlignedFree(p); }
};

// A smooth deterministic picture, so that the searches' cost landscape
// leads to a shifted copy.
inline uint8_t Texture(int x, int y, int seed) {
    const double v = 128 + 50 * std::sin(x * 0.21 + seed) * std::cos(y * 0.17 - seed) + 30 * std::sin((x + 2 * y) * 0.07);
    return static_cast<uint8_t>(v);
}
// Hash noise, unrelated between seeds.
inline uint8_t NoiseAt(int x, int y, int seed) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995;
    h ^= h >> 15;
    return static_cast<uint8_t>(h);
}

class MotionSlice {
public:
    MotionSlice(int width, int height, int chromaFormat = 0) {
        CodecInitOnce();
        block_.reset(AlignedAlloc(static_cast<size_t>(CodecEncMemSize()), 64));
        // Cleared, as a block fresh from the system is: these searches run
        // without the intra picture that writes the rest of a context
        // before its first search, and what they pin must not depend on
        // what an earlier test left in the heap.
        if (block_) std::memset(block_.get(), 0, static_cast<size_t>(CodecEncMemSize()));
        s_ = std::make_unique<CSlice>();
        EXPECT_EQ(CodecEncOpen(s_.get(), block_.get(), CodecEncMemSize()), 0);
        // The field coder handles any whole number of 8x8 cells, the encoder
        // only whole macroblocks: a partial size is opened whole, then
        // narrowed, so the field's edge rules can still be tried.
        const int wholeWidth = (width + 15) / 16 * 16, wholeHeight = (height + 15) / 16 * 16;
        EXPECT_EQ(CodecEncInitSlice(s_.get(), wholeWidth, wholeHeight, chromaFormat, 0, 8, 0, nullptr), 0);
        if (wholeWidth != width || wholeHeight != height) {
            EXPECT_EQ(SetSliceGeometry(s_.get(), width, height, chromaFormat, 0, 1), 0);
            s_->encCoefficients[1] = s_->encCoefficients[0] + width * height;
            s_->encCoefficients[2] = s_->encCoefficients[1] + s_->chromaWidth * s_->chromaHeight;
            qvcodec::ResetMotionFields(s_.get());
        }
        for (int p = 0; p < 3; ++p) {
            const int w = p ? s_->chromaWidth : width, h = p ? s_->chromaHeight : height;
            input_[p].assign(static_cast<size_t>(w) * h, 128);
            s_->inputPlanes[p] = input_[p].data();
            s_->inputPitches[p] = w;
        }
        s_->workerCount = 0;
        s_->fps = 25.0;
        s_->bitrate = 20000;
    }
    CSlice* s() { return s_.get(); }
    uint8_t* Input(int plane) { return input_[plane].data(); }
    uint8_t* Ref(int which, int plane) { return qvcodec::MotionTraits<CSlice>::Ref(s_.get(), which, plane); }
    uint8_t* Pred(int plane) { return qvcodec::MotionTraits<CSlice>::Pred(s_.get(), plane); }
    int PlaneWidth(int plane) const { return plane ? s_->chromaWidth : s_->width; }
    int PlaneHeight(int plane) const { return plane ? s_->chromaHeight : s_->height; }

    // Source = texture moved by (dx, dy) samples against the reference.
    void MovingPicture(int dx, int dy, int seed = 1) {
        for (int p = 0; p < 3; ++p) {
            const int w = PlaneWidth(p), h = PlaneHeight(p);
            uint8_t* r0 = Ref(0, p);
            uint8_t* r1 = Ref(1, p);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    r0[y * w + x] = Texture(x, y, seed + p);
                    r1[y * w + x] = Texture(x + 1, y, seed + p);
                    input_[p][y * w + x] = Texture(x - (p ? dx / 2 : dx), y - (p ? dy / 2 : dy), seed + p);
                }
        }
    }

private:
    std::unique_ptr<void, BlockDeleter> block_;
    std::unique_ptr<CSlice> s_;
    std::vector<uint8_t> input_[3];
};

}  // namespace motiontest
