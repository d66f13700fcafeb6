#pragma once
// Keeps an inter frame's motion part near its share of the rate when the
// motion stage's own steps cannot. The stage merges 16x16 vectors into
// 32x32 clusters while the motion part takes more than 36 % of the rate;
// at low rates on large pictures it merges them all and the part still
// takes most of the frame (a panning photograph at 3,000 kbit/s: about
// three bytes per cluster, as each cluster's best vector differs a little
// from its neighbours' and the field coder pays for every difference).
//
// Here each cluster's vector is chosen again, in the coder's walk order,
// by its distortion plus a price per coded bit: the vectors the stage
// found, the coder's own prediction from the neighbours, each neighbour's
// vector and no motion. The price rises until the part fits the share or
// reaches a cap that keeps the prediction nearly as good.
// Every decoder reads the field as before.
#include <cstdint>

namespace qvel3 {

struct CSlice;

// After the motion stage wrote its part of size bytes at destination (and
// the prediction): when the part is past the share, the field is chosen
// again, coded over the part and compensated. Returns the part's size.
int32_t FitMotionToShare(CSlice* s, uint8_t* destination, int32_t size);

// Bits the field coder spends on a vector (x, y) against the neighbours'
// vectors above (a) and to the left (l), all biased; an estimate of the
// adaptive coder's cost, used to rank vectors.
int MotionVectorBits(int x, int y, int ax, int ay, int lx, int ly);

}  // namespace qvel3
