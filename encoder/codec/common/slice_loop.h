#pragma once
// What the slice loops of both generations share: the drop test before a
// frame is coded, the restore of the rate state saved when the motion mode
// fell, the energy of a picture, and the per-frame windows they compute.
#include <cstdint>

#include "encoder/codec/common/slice_core.h"

namespace qvcodec {

// Frames in half a second, never 0; the frame budget in bytes at the target
// rate (a frame rate of 0 counts as 1).
int HalfSecondFrames(const SliceCore* s);
long FrameBudget(const SliceCore* s);

// 1 when it turned the frame into a skip frame (logged at level 3).
int CheckDropBeforeEncode(SliceCore* s);
// Puts the saved quantisers, P size and the four last sizes back when the
// saved quantiser is the higher.
void RestoreRateState(SliceCore* s);

// The motion class of the coming frame after a P or R frame's motion part
// (0 static, 1 low motion, 2 search on, 3 search off) and the running motion
// size average. Classes 0 and 1 let the rate state drift finer: entering
// them saves it (with the activity average and the motion size average into
// the generation's two saved words); on the way back to 2 or 3 it comes
// back, as it does on a burst of motion bytes, and the driver hears of the
// fast motion. staticBefore: the motion stage was off before this frame's.
void UpdateMotionClass(SliceCore* s, int staticBefore, int32_t* savedActivity, int32_t* savedMotionSize);

// Sum of squares over the picture's three planes (luma width x height,
// chroma chromaWidth x chromaHeight samples); sumOfSquares is the
// generation's kernel for its sample type.
template <class Set, class Samples>
uint64_t PictureSumOfSquares(const SliceCore* s, const Set& picture, uint64_t (*sumOfSquares)(const Samples*, int)) {
    const int luma = s->width * s->height, chroma = s->chromaWidth * s->chromaHeight;
    return sumOfSquares(picture.y, luma) + sumOfSquares(picture.u, chroma) + sumOfSquares(picture.v, chroma);
}

}  // namespace qvcodec
