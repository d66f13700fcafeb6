/*
 * Ties the shared motion routines to the generation-5 slice. The traits members pass compensation
 * on to this generation's 12-bit prediction, which writes into encoderPicture, and the qvel5
 * functions hand the slice's own fields and buffers to the shared templates. EncodeMotionSection
 * also brackets the shared section with a byte copy of the luma source, and sourceBytesReady tells
 * the block loaders when they may read it.
 */
#include "encoder/codec/gen5/motion.h"

#include "encoder/codec/common/motion_cluster32.h"
#include "encoder/codec/common/motion_comp.h"
#include "encoder/codec/common/motion_estimate16.h"
#include "encoder/codec/common/motion_search.h"
#include "encoder/codec/common/motion_stage.h"
#include "encoder/codec/gen5/reconstruct.h"

namespace qvcodec {
using G5 = MotionTraits<qvel5::CSlice>;
void G5::CompensateBlock(S* s, const MotionRecord* field, int column, int row) {
    // The field is row-major with one record per 8x8 block: at width 640 a row has 80, so column 5
    // of row 2 is record 165. The pointer must lie inside the whole field, since edge smoothing
    // reads the records to the left and above.
    qvel5::MotionCompensateBlock(s, field + static_cast<ptrdiff_t>(row) * (s->width / 8) + column, column, row,
                                 s->encoderPicture);
}
// Returns 1 when an abort flag is seen before a row, leaving that row and those after it
// unpredicted.
int G5::CompensateRows(S* s, int firstRow, int endRow) {
    return qvel5::MotionCompensateRows(s, s->motionField, firstRow, endRow, s->encoderPicture);
}
int G5::CompensatePlanes(S* s, int firstRow, int endRow, int planeBits) {
    return qvel5::MotionCompensatePlanes(s, s->motionField, firstRow, endRow, s->encoderPicture, planeBits);
}
void G5::CompensatePicture(S* s) { qvcodec::MotionCompensatePicture(s); }
void G5::ExtendReferences(S* s) { qvel5::PadReference(s); }
}  // namespace qvcodec

namespace qvel5 {

int SetMotionToolFlags(CSlice* s, int level) {
    // The requested level is in the slice only while the flags are chosen; motionFlags and
    // secondRefInUse keep their new values.
    const int kept = s->motionModeLevel;
    s->motionModeLevel = level;
    s->motionFlags = qvcodec::ChooseMotionFlags(s, qvcodec::G5::SecondRefUseless(s));
    s->motionModeLevel = kept;
    // One of bits 5, 6 or 10 is enough: 0x40 gives 1, 0x80 gives 0.
    s->secondRefInUse = (s->motionFlags & 0x460) ? 1 : 0;
    return s->motionFlags;
}

void MotionCompensatePicture(CSlice* s) { qvcodec::MotionCompensatePicture(s); }
int32_t EncodeMvField8x8(CSlice* s, uint8_t* destination) {
    return qvcodec::EncodeMvField8x8(s, destination, s->motionField, qvcodec::G5::CoderWork(s), kVectorBias);
}
int32_t EncodeMvField16x16(CSlice* s, uint8_t* destination) {
    return qvcodec::EncodeMvField16x16(s, destination, s->motionField16, qvcodec::G5::CoderWork(s), kVectorBias);
}
int32_t EncodeCurrentMvField(CSlice* s, uint8_t* destination) { return qvcodec::EncodeCurrentMvField(s, destination); }
int32_t CompensateAndEncodeMvs(CSlice* s, uint8_t* destination) {
    return qvcodec::CompensateAndEncodeMvs(s, destination);
}
int32_t EncodeMotionVectors(CSlice* s, uint8_t* destination) { return qvcodec::EncodeMotionVectors(s, destination); }
int32_t EncodeMotionSection(CSlice* s, uint8_t* destination) {
    // The luma source reduced to bytes once, where the analysis leaves it:
    // every search then copies its blocks from it instead of reducing the
    // 12-bit source again.
    ReduceSourceToBytes(s);
    // Set only after the reduction, because the loaders then copy from the side buffer.
    s->sourceBytesReady = 1;
    const int32_t size = qvcodec::EncodeMotionSection(s, destination);
    // Cleared whatever the size, so later searches reduce the current 12-bit source instead of
    // copying old bytes.
    s->sourceBytesReady = 0;
    return size;
}

void ReduceSourceToBytes(CSlice* s) {
    const ReduceRowKernel reduce = Kernel(codec5::ReduceRowToBytes);
    // Output rows are packed at width, the stride SourceBytesAt assumes, whatever the source
    // pitch.
    for (int y = 0; y < s->height; ++y)
        reduce(s->pictureA.side + static_cast<ptrdiff_t>(y) * s->width,
               s->sourcePlanes[0] + static_cast<ptrdiff_t>(y) * s->sourcePitches[0], s->width);
}

int EstimateMotion8x8(CSlice* s) { return qvcodec::EstimateMotion8x8(s); }
int EstimateMotion16x16(CSlice* s, int compensate) {
    return qvcodec::EstimateMotion16x16(s, qvcodec::G5::Pred(s, 0), compensate);
}
int ClusterMotion32x32(CSlice* s, int force) { return qvcodec::ClusterMotion32x32(s, force); }
int MergeMotionClusters(CSlice* s, int level) { return qvcodec::MergeMotionClusters(s, level); }
int VoteVector4(int p, int q, int r, int s) { return qvcodec::VoteOfFour(p, q, r, s, kVectorBias); }

}  // namespace qvel5
