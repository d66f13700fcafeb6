/*
 * Connects the shared motion routines to generation 3's slice type in both directions. The
 * MotionTraits members are the hooks through which shared code reaches prediction and reference
 * extension for this slice, and the qvel3 functions are plain entry points with the slice type
 * fixed. Both sides only forward, so what passes between calls lives in the CSlice: its motion
 * fields, reference pictures and work buffer.
 */
#include "encoder/codec/gen3/motion.h"

#include "encoder/codec/common/motion_cluster32.h"
#include "encoder/codec/common/motion_comp.h"
#include "encoder/codec/common/motion_estimate16.h"
#include "encoder/codec/common/motion_search.h"
#include "encoder/codec/common/motion_stage.h"
#include "encoder/codec/gen3/reconstruct.h"

namespace qvcodec {
using G3 = MotionTraits<qvel3::CSlice>;
void G3::CompensateBlock(S* s, const MotionRecord* field, int column, int row) {
    // The namespace is required: an unqualified name would find this member first and recurse
    // without end.
    qvcodec::CompensateBlock(s, field, column, row);
}
int G3::CompensateRows(S* s, int firstRow, int endRow) {
    // The traits signature has no field parameter, so the slice's own motionField is used; the
    // qvel3 counterpart below lets the caller choose.
    return qvcodec::MotionCompensateRows(s, s->motionField, firstRow, endRow);
}
int G3::CompensatePlanes(S* s, int firstRow, int endRow, int planeBits) {
    return qvcodec::CompensatePlanesJob(s, s->motionField, firstRow, endRow, planeBits);
}
void G3::CompensatePicture(S* s) { qvcodec::MotionCompensatePicture(s); }
void G3::ExtendReferences(S* s) {
    // Comes before the padding, which may write the rows above the reference planes (see
    // PadsRowsAbove).
    qvel3::KeepReferenceRowsAbove(s);
    qvcodec::PadReferenceLuma(s);
    qvcodec::PadReferenceChroma(s, Ref(s, 0, 1), Ref(s, 0, 2));
}
}  // namespace qvcodec

namespace qvel3 {

void MotionCompensatePicture(CSlice* s) { qvcodec::MotionCompensatePicture(s); }
int MotionCompensateRows(CSlice* s, const MotionRecord* field, int firstRow, int endRow) {
    return qvcodec::MotionCompensateRows(s, field, firstRow, endRow);
}
int CompensatePlanesJob(CSlice* s, const MotionRecord* field, int firstRow, int endRow, int planeBits) {
    return qvcodec::CompensatePlanesJob(s, field, firstRow, endRow, planeBits);
}
void CompensateBlock(CSlice* s, const MotionRecord* field, int column, int row) {
    qvcodec::CompensateBlock(s, field, column, row);
}
void PadReferenceLuma(CSlice* s) { qvcodec::PadReferenceLuma(s); }
void PadReferenceChroma(CSlice* s, uint8_t* firstCb, uint8_t* firstCr) {
    qvcodec::PadReferenceChroma(s, firstCb, firstCr);
}
bool PadsRowsAbove(CSlice* s, int ref) { return qvcodec::PadsRowsAbove(s, ref); }

int32_t EncodeMvField8x8(CSlice* s, uint8_t* destination) {
    // The coder's scratch is the transform stage's large work buffer, so this may run only while
    // that stage leaves it free.
    return qvcodec::EncodeMvField8x8(s, destination, s->motionField, s->work4718592[0], kVectorBias);
}
int32_t EncodeMvField16x16(CSlice* s, uint8_t* destination) {
    // Same scratch as the 8x8 coder, so the two must not run at once on one slice.
    return qvcodec::EncodeMvField16x16(s, destination, s->motionField16, s->work4718592[0], kVectorBias);
}
int32_t EncodeCurrentMvField(CSlice* s, uint8_t* destination) { return qvcodec::EncodeCurrentMvField(s, destination); }
int32_t CompensateAndEncodeMvs(CSlice* s, uint8_t* destination) {
    return qvcodec::CompensateAndEncodeMvs(s, destination);
}

int EstimateMotion8x8(CSlice* s) { return qvcodec::EstimateMotion8x8(s); }
int EstimateMotion16x16(CSlice* s, uint8_t* compensationTarget, int compensate) {
    return qvcodec::EstimateMotion16x16(s, compensationTarget, compensate);
}
int ClusterMotion32x32(CSlice* s, int apply) { return qvcodec::ClusterMotion32x32(s, apply); }
int MergeMotionClusters(CSlice* s, int level) { return qvcodec::MergeMotionClusters(s, level); }
int32_t EncodeMotionSection(CSlice* s, uint8_t* destination) { return qvcodec::EncodeMotionSection(s, destination); }

}  // namespace qvel3
