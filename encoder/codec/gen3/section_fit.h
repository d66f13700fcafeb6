#pragma once
// Keeps a round's AC sections inside what their coders can carry. Each AC
// section holds at most kAcBufferBytes; a round whose luma section passes
// that is an overflowing frame, and with the one round a loaded driver
// allows it is dropped (and the driver drops the other slices of the
// picture with it, whose next frames then bridge two pictures and grow).
// At high rates the frame target stands within twice that capacity, and
// P frames at one quantiser vary severalfold, so no per-frame choice from
// the recent sizes keeps them all inside without coding most frames far
// under the target.
//
// After the requantisation of a round, before its sections are coded, the
// levels give each component a cost figure; bytes per unit of cost are
// learnt per slice from the rounds already coded. When a section's
// forecast passes its share of the capacity, the round is requantised at a
// coarser quantiser first. Every decoder reads the levels as before.
#include <cstdint>

namespace qvel3 {

struct CSlice;

// Per slice, kept across frames.
struct SectionFit {
    double bytesPerCost[2][3];  // [I frame, other][component]; 0 before the first coded section
    int64_t cost[3];            // the round's cost figures
    int32_t plannedQ16;         // the frame's quantiser in sixteenths before a fit raised it; 0 when none did
    int32_t fitQuant;           // the quantiser this frame's fit reached; 0 when none
    int32_t spread;             // the fit's rounds spread the macroblock levels (RequantizeBand)
    // What the last requantisation found of the cost figures (unscaled),
    // and its row step; 0 when unknown or already taken.
    int64_t levelCost[3];
    int32_t levelCostRowStep;
};


// The cost figure of a component at the levels the last requantisation
// left: the non-zero AC levels of the blocks its coder will code, each by
// its magnitude's bit length; with rowStep above 1, of every rowStep-th
// macroblock row only, scaled to the whole slice.
int64_t AcSectionCost(const CSlice* s, int component, int rowStep = 1);
// The same figure as the last requantisation found it, when it went over
// those rows (and so left levelCostRowStep at rowStep), else counted
// again; the requantisation's figure serves once.
int64_t RequantizedAcCost(CSlice* s, int component, int rowStep);
// The bytes the component's section is forecast to take at that cost.
double AcSectionForecast(const CSlice* s, int component, int64_t cost);
// At the start of a frame's coding.
void SectionFitBeginFrame(CSlice* s);
// The round's requantisation at quant, and while a forecast passes its
// share, quant raised and the round requantised. Leaves the round's costs
// for SectionFitLearn.
void RequantizeRoundToSections(CSlice* s);
// After the round's sections were coded without overflow.
void SectionFitLearn(CSlice* s);

}  // namespace qvel3
