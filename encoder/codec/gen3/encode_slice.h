#pragma once
// The slice encode loop: refresh header, motion stage, prefilter, transform
// stage, requantisation and residual pass, then the judgement of the
// round's size: accept, requantise, code the frame again (maybe as an I
// frame) or drop it to a skip frame.
#include <cstdint>

#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

// Bytes of the finished frame in frameBuffer, length word included; 0 when
// an oversized slice may not be dropped.
int32_t CodecEncodeSlice(CSlice* s);
int CheckDropBeforeEncode(CSlice* s);
int OverflowRecodeControl(CSlice* s);
int IsSliceOverflow(const CSlice* s, int64_t size);
int CheckSliceBudget(CSlice* s);
void RestoreRateState(CSlice* s);
double PicturePsnr(const CSlice* s, const PictureSet& picture);
uint64_t PictureSumOfSquares(const CSlice* s, const PictureSet& picture);

// The loop's frame-rate windows, never 0 (half a second of frames, and the
// per-frame byte budget at the target rate).
int HalfSecondFrames(const CSlice* s);
long FrameBudget(const CSlice* s);

}  // namespace qvel3
