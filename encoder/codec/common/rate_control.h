#pragma once
// Per-slice rate control shared by the codec generations: the frame type,
// the quantiser from the target rate and the room left in the buffer, and
// the running averages after each frame. Sizes are bytes of compressed frame
// including the length word; rates are units of 1,024 bit/s.
#include "encoder/codec/common/slice_core.h"

namespace qvcodec {

// Steps of the frame start that need no generation fields: clears the abort
// words and the result, sets the buffer room, decides the frame type and,
// unless the caller fixes it, the quantiser. Returns true when a quantiser
// was chosen.
bool RateControlBeginFrame(SliceCore* s, int skip, int forceIntra);
// Chooses the quantiser for the frame type; stores it in quant and sets
// targetSize.
int RateControlChooseQuant(SliceCore* s);
// After the frame (frameSize is its final size).
void RateControlUpdate(SliceCore* s);
// The slice loop's variant when its rounds run out.
void RateControlUpdateAverages(SliceCore* s);

}  // namespace qvcodec
