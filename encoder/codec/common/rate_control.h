#pragma once
// Per-slice rate control shared by the codec generations: the frame type,
// the quantiser from the target rate and the room left in the buffer, and
// the running averages after each frame. Sizes are bytes of compressed frame
// including the length word; rates are units of 1,024 bit/s.
#include "encoder/codec/common/slice_core.h"

#include <cstdint>

namespace qvcodec {

// A generation's quantiser choice: stores quant and targetSize, returns quant.
using QuantChooser = int (*)(SliceCore* s);

// Steps of the frame start that need no generation fields: clears the abort
// words and the result, sets the buffer room, decides the frame type and,
// unless the caller fixes it, the quantiser (with the generation's chooser).
// Returns true when a quantiser was chosen.
bool RateControlBeginFrame(SliceCore* s, int skip, int forceIntra, QuantChooser choose);
// Generation 3's quantiser choice for the frame type; stores it in quant and
// sets targetSize.
int RateControlChooseQuant(SliceCore* s);

// What every generation's quantiser rules read, computed once per choice.
struct RateFigures {
    bool intra;
    int64_t bitrate;
    double fps;
    int64_t recentSize;   // mean of the four recent sizes
    int64_t recentRate;   // 85 % of the rate those sizes make
    int64_t frameBudget;  // bytes per frame at the target rate
    int64_t room;         // left in the buffer
    int64_t bufferSize;   // the whole buffer (the room when there is none), at least 1
    int64_t maxQuant;     // of the frame's type
    int64_t interRate;    // the rate the last inter frame's size makes
};
// The figures of the coming frame; also stores the long-run quantiser
// average (minQuant).
RateFigures RateControlFigures(SliceCore* s);
// Signed rounded square root of a size difference in hundreds of bytes:
// negative when size is above target.
int RateControlStep(int64_t target, int64_t size);
// The rule without a target rate: each type keeps its own fixed quantiser
// (quantI starts as a quarter of quant); targetSize 1024.
int64_t RateControlNoTarget(SliceCore* s, bool intra);
// After the frame (frameSize is its final size).
void RateControlUpdate(SliceCore* s);
// The slice loop's variant when its rounds run out.
void RateControlUpdateAverages(SliceCore* s);

}  // namespace qvcodec
