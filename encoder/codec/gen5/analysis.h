#pragma once
// The pass over every 8x8 block of a slice before its residual is
// quantised: source activity, the residual against the prediction, whether
// a block is coded and whether intra, frame or field transform of each
// vertical luma pair, the forward transform into the encoder coefficient
// planes and the 8-bit copy of luma for motion search; from the totals the
// average activity, the prediction limit, the first I frame's quantiser,
// the intra shares and the scene-change verdict.
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

struct AnalysisJob {
    CSlice* s;
    int firstRow, endRow;  // 16-line rows
    int lumaIntra, chromaIntra[2];
    int64_t activitySum, squareSum;
    bool reduceSource = true;  // write the 8-bit luma copy
};

// 1 when the frame should be coded as an I frame (scene change).
// sourceBytesMade: the motion section has left this picture's 8-bit luma
// copy in picture set A (the same bytes), so the analysis need not write it.
int AnalyseSlicePicture(CSlice* s, bool sourceBytesMade = false);
// The scene-change rule of a predicted frame from the previous and the new
// average activity and the intra blocks of each plane.
int SceneChangeVerdict(int prev, int avg, bool previousIntra, int lumaIntra, int uIntra, int vIntra, int lumaBlocks,
                       int chromaBlocks);
int AnalyseLumaRows(AnalysisJob* job, int firstRow, int endRow, int64_t* activitySum, int64_t* squareSum);
int AnalyseChromaRows(AnalysisJob* job, int plane, int firstRow, int endRow);
int AnalyseBandJob(AnalysisJob* job);

// The block to transform (source for intra, the residual otherwise), with
// the flags' active and intra bits decided. sourceActivity: the source's
// BlockActivity8x8, as its copy measured it.
const int16_t* ClassifyBlock(uint32_t* flags, const int16_t* source, const uint16_t* prediction, int16_t* residual,
                             int pitch, int quant, int forceCoded, uint32_t sourceActivity);

// Whether a classified P block is surely coded and predicted from its
// source activity A and residual energy E alone, whatever the quantiser, its
// refresh state and its residual's activity (E from 1 to below the first
// intra bound, no more than A * 2048, A from 2 on, and E below 4097 where A
// is below 50): the analysis settles nearly every block so.
inline bool PlainlyPredicted(uint32_t A, uint32_t E) {
    if (E - 1 >= 313600u) return false;
    if (A >= 50) return A * 2048 >= E;
    return A >= 2 && E < 4097;  // and so E <= A * 2048
}
// The classification's verdict on a coded block: intra from the source's
// activity A, the residual's energy E and activity R and the quantiser.
bool IntraByMeasures(uint32_t A, uint32_t E, uint32_t R, int quant);

int64_t SumAndSquares16(const int16_t* values, int count, int64_t* squareSum);
// Sum of the luma activities of 16x16 rows [first, end) (and of their
// squares); fills the 16x16 activity map of those rows when averages is
// given.
int64_t Average2x2Activity(const CSlice* s, const int16_t* activities, int16_t* averages, int firstRow, int endRow,
                           int64_t* squareSum);
void ResetOverflowState(CSlice* s);
// What a recode round needs of the analysis again besides its transform
// (which the quantiser leaves as it is, see TransformCoefficients): its flag
// bits (active, intra, progressive, refresh), which the quantiser changes,
// kept in the encoder context's analysis-flags area; false when the
// transform is quantised in place, so that a round has to analyse again.
// The rest of what the analysis writes (activity maps, the 8-bit luma copy,
// the totals) no round changes.
bool KeepAnalysis(CSlice* s);
// Puts each flag word's analysis bits back.
void RestoreAnalysis(CSlice* s);

}  // namespace qvel5
