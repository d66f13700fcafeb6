#pragma once
// Generation 5's encoder objects: a slice compressor over one context and a
// frame compressor that cuts a picture into up to eight slices (two views
// of a stereo pair share the eight).
#include <cstdint>

#include "encoder/codec/common/compressor.h"
#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

class Qvel5Compressor : public qvcodec::SliceCompressor {
public:
    Qvel5Compressor() : s_{} {}

    int32_t MemSize() override;
    bool IsOpen() override;
    int Open(void* block, int32_t size) override;
    int InitSlice(int width, int height, int chromaFormat, int formatFlag, int bitDepth, int keepSettings,
                  qvcodec::SliceEventSink* driverObject) override;
    int BeginFrame(int skip, int forceI) override;
    int32_t Encode() override;
    void EndFrame() override;
    int SkipFrame() override;
    void ResetMotion() override;
    void Abort() override;
    int32_t FrameBudget() override;
    char FrameTypeLetter() override;
    void Reserved() override {}

    CSlice* Context() { return &s_; }

private:
    CSlice s_;
};

// final: the interface's slots hold no destructor, so the object is deleted
// only as itself.
class FullCompressor final : public qvcodec::FrameCompressor {
public:
    static constexpr int kSliceLimit = 8;

    FullCompressor() = default;

    // The slice count, or 0 (logged) when the picture needs more slices than
    // the limit or a slice fails to initialise. The compressors must be
    // opened (through Compressor) before.
    int Init(int width, int height, int extraPlanes, int chromaFormat, int formatFlag, int bitDepth) override;
    int Reserved1() override { return 0; }
    void Reserved2() override {}
    int SliceCount() override { return count_; }
    // The initialised ones; null at and past the count.
    qvcodec::SliceCompressor* Slice(int index) override;
    int Reserved5() override { return 0; }
    int Reserved6() override { return 0; }
    int Reserved7() override { return 0; }
    int Reserved8() override { return 0; }
    int Reserved9() override { return 0; }

    // Any of the eight, to open it before Init.
    Qvel5Compressor* Compressor(int index) { return index >= 0 && index < kSliceLimit ? &slices_[index] : nullptr; }

private:
    int32_t count_ = 0;
    int32_t reserved_ = 0;
    int32_t limit_ = kSliceLimit;
    Qvel5Compressor slices_[kSliceLimit];
};

}  // namespace qvel5
