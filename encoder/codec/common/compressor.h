#pragma once
// The object interface of a codec's encoder: a slice compressor over one
// slice context, and a frame compressor that cuts a picture into slices.
// The encoder program drives the codec through its entry points; these
// serve tools and tests that code whole pictures.
#include <cstdint>

#include "encoder/codec/common/slice_core.h"

namespace qvcodec {

class SliceCompressor {
public:
    virtual int32_t MemSize() = 0;
    virtual bool IsOpen() = 0;
    virtual int Open(void* block, int32_t size) = 0;
    virtual int InitSlice(int width, int height, int chromaFormat, int formatFlag, int bitDepth, int keepSettings,
                          SliceEventSink* driverObject) = 0;
    virtual int BeginFrame(int skip, int forceI) = 0;
    virtual int32_t Encode() = 0;
    virtual void EndFrame() = 0;
    virtual int SkipFrame() = 0;
    virtual void ResetMotion() = 0;
    virtual void Abort() = 0;
    virtual int32_t FrameBudget() = 0;
    virtual char FrameTypeLetter() = 0;
    virtual void Reserved() = 0;

protected:
    ~SliceCompressor() = default;
};

class FrameCompressor {
public:
    virtual int Init(int width, int height, int extraPlanes, int chromaFormat, int formatFlag, int bitDepth) = 0;
    virtual int Reserved1() = 0;
    virtual void Reserved2() = 0;
    virtual int SliceCount() = 0;
    virtual SliceCompressor* Slice(int index) = 0;
    virtual int Reserved5() = 0;
    virtual int Reserved6() = 0;
    virtual int Reserved7() = 0;
    virtual int Reserved8() = 0;
    virtual int Reserved9() = 0;

protected:
    ~FrameCompressor() = default;
};

}  // namespace qvcodec
