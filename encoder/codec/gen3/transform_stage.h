#pragma once
// The transform stage of the slice encoder: block activities, the inter,
// intra and skip decision of every 8x8 block, the frame or field transform
// of each luma column pair, the forward transform into the stored
// coefficients (coefficients[]), the picture statistics and the scene-cut
// verdict.
#include <cstdint>

#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

struct PlaneJob {
    CSlice* s;
    const uint8_t* prediction;  // null for an intra frame
    const uint8_t* source;
    int sourcePitch;
    int plane;
};

// 1 when the picture looks like a scene change (inter frames only).
int TransformStage(CSlice* s);
int TransformPlaneInter(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum);
int TransformPlaneIntra(const PlaneJob& job, int firstBand, int endBand, int64_t* activitySum);

// 64 values at the given line step.
uint32_t FieldActivity(const int16_t* values, int lineStep);
bool FieldPreferred(const int16_t* upper, const int16_t* lower);

// The scene-cut rules on the plane counts (nY luma, nB Cb intra blocks),
// the previous and the new mean activity.
int SceneCutVerdict(const CSlice* s, int nY, int nB, int m0, int m);

}  // namespace qvel3
