#pragma once
// The slice encode loop: refresh header, motion stage, prefilter, transform
// stage, requantisation and residual pass, then the judgement of the
// round's size: accept, requantise, code the frame again (maybe as an I
// frame) or drop it to a skip frame.
#include <cstdint>

#include "encoder/codec/common/slice_loop.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

// Bytes of the finished frame in frameBuffer, length word included; 0 when
// an oversized slice may not be dropped.
int32_t CodecEncodeSlice(CSlice* s);

// What the loop does after a coding round.
enum class RecodeVerdict : int {
    kAccept = 0,      // the round's frame is the result
    kForceIntra = 1,  // code the frame again as an I frame
    kFullRecode = 2,  // code the frame again from its header (type and quantiser may have changed)
    kRequantise = 3,  // another round on the same motion part with the new quantiser
    kDrop = 4,        // turn the frame into a skip frame
};

using qvcodec::CheckDropBeforeEncode;
// Accept, force intra or requantise (quantiser raised).
RecodeVerdict OverflowRecodeControl(CSlice* s);
int IsSliceOverflow(const CSlice* s, int64_t size);
// Accept, full recode (a drop sets frame type S) or requantise (quantiser lowered).
RecodeVerdict CheckSliceBudget(CSlice* s);
using qvcodec::RestoreRateState;
double PicturePsnr(const CSlice* s, const PictureSet& picture);
uint64_t PictureSumOfSquares(const CSlice* s, const PictureSet& picture);

using qvcodec::FrameBudget;
using qvcodec::HalfSecondFrames;

}  // namespace qvel3
