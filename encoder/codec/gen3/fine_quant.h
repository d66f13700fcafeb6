#pragma once
// The encoder's fine quantiser for P and R frames. Between two neighbouring
// whole quantisers a P frame can grow or shrink fourfold (most macroblocks
// of a picture cross from one level to the next at once), and each frame's
// size also follows the quality of the reference the frame before left: the
// rate control's per-frame steps then alternate around the target or stay
// under it. This controller keeps one quantiser in sixteenths per slice and
// moves it slowly, in the log domain, by how the recent P and R frames'
// sizes stand against their targets; the macroblock levels are chosen from
// it, so a frame lands between two whole quantisers. Every decoder reads
// the levels as before; the quantiser the header, the DC steps and the
// deadzones come from stays whole (the nearest one).
//
// The rate control keeps the last word where it is coarser for the buffer's
// sake (less than half the buffer left) or for an overflow's floor.
//
// A frame it planned is not stepped finer by the loop for coming in under
// its target: the controller answers that over the next frames, and the
// step fought it. The stepped frame ends near its target, so the
// controller saw nothing amiss, planned the next frame as coarse, and the
// loop stepped that one down again, a whole quantiser a round: with rounds
// to spare (an encoder keeping up with its input) photographic P frames at
// 20,000 kbit/s took 5.6 recodes each, for the same rate and 0.6 dB less.
//
// The P and R frames' targets are each a frame's share of the rate, so the
// bytes I frames take past their share come on top; while the buffer has
// room nothing pulls them back, and at low rates, where an I frame weighs
// five to ten P frames, the stream ran far over its rate. The controller
// therefore judges the P and R frames against their targets less what the
// recent I frames took past their share, spread over the next second.
#include <cstdint>

namespace qvel3 {

struct CSlice;

// Per slice, kept across frames.
struct FineQuant {
    double q16;          // the controller's quantiser in sixteenths; 0 before the first inter frame
    double meanRatio;    // recent P and R frames' size over target, smoothed
    int32_t offset;      // this frame's fine quantiser less 16 x quant
    int32_t frameType;   // the type the offset was chosen for
    int32_t droppedOverflowing;  // this frame's own rounds overflowed and the loop dropped it
    int32_t planned;             // the controller chose this frame's quantiser
    double intraExcess;  // bytes a frame the recent I frames took past their share, smoothed over a second
};

// After the rate control's choice of a coded frame (at the frame start and
// when the loop switches to an I frame): while more than half of the
// buffer is free, the frame's target is at least half a frame's share of
// the rate. The rate control's target falls to a single byte once the
// recent sizes stand at twice the rate (one overflowing frame in the size
// history does it); every frame measured against that overflows, is
// dropped, and leaves the history as it was, so the drops never end.
void FloorFrameTarget(CSlice* s);
// After the rate control's choice at the frame start: may move quant and
// sets the offset.
void FineQuantChoose(CSlice* s);
// Whether the controller chose the quantiser of the frame being coded.
bool FineQuantPlanned(const CSlice* s);
// The macroblock quantiser of a round at band quantiser L, in sixteenths.
int32_t FineQuantOfRound(const CSlice* s, int L);
// The slice loop drops its frame for overflowing. Told apart from the
// driver's stop: the driver stops every slice of a picture once one slice
// dropped, the dropping one too.
void FineQuantOverflowDrop(CSlice* s);
// At the frame end, before the rate control's update.
void FineQuantRecord(CSlice* s);

}  // namespace qvel3
