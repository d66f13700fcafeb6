#pragma once
// The motion-vector field of an inter slice and its five symbol-coded
// sections (sign, flag, x, y, shape). Decoders outside this system read the
// sections, so the walk, the neighbours and the contexts are fixed to the
// bit. Written once over the shared slice base; the vector bias is the only
// generation constant and is passed in.
#include <cstdint>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/motion_record.h"
#include "encoder/codec/common/slice_core.h"

namespace qvcodec {

// Ids of the five motion sections in the slice's section-size record.
constexpr int kMotionSectionIdBase = 16;
constexpr int kMotionSections = 5;
// Working storage of one field coder call (coders, queues, done map, the
// five output buffers); the caller hands in at least this much.
constexpr int32_t kMvCoderWorkBytes = 262144;

// Rounded average of two biased components, halves away from zero.
int AverageBiased(int a, int b, int bias = 4096);

void MergeMotionLevels8x8(MotionRecord* field, int columns, int rows);
void MergeMotionLevels16x16(MotionRecord* coarseField, int columns16, int rows16, int mode);

// Codes the field into the five sections back to back at destination. The
// total written, headers included, or 510000 and more on an overflow.
// work: kMvCoderWorkBytes of scratch.
int32_t EncodeMvField8x8(SliceCore* s, uint8_t* destination, MotionRecord* field, uint8_t* work,
                         uint16_t bias = 4096);
int32_t EncodeMvField16x16(SliceCore* s, uint8_t* destination, MotionRecord* coarseField, uint8_t* work,
                           uint16_t bias = 4096);

// Reads the five sections at data (available bytes left in the frame) into
// the 8x8 field. The bytes consumed, or 0 when a section is not
// symbol-coded, runs past the frame, or a vector cannot be read.
int32_t DecodeMvField(const uint8_t* data, int32_t available, const uint8_t* refreshMap, MotionRecord* field,
                      int width, int height, uint16_t bias = 4096);

// One component: prefix on the group's contexts, value bits, sign. A
// prefix longer than the longest legal vector sets *broken.
int DecodeVectorComponent(int prediction, ArithCoder* magnitude, ArithCoder* sign, int group,
                          bool* broken, uint16_t bias = 4096);

// Every 16x16 record into its 2x2 cells (level 1); motionFieldMode = 1.
void ExpandMotionField16x16(SliceCore* s);
// Every cell of a merged block takes its block's vectors, rows [firstRow,
// endRow) of 8x8 cells.
void SpreadMotionField(SliceCore* s, int firstRow, int endRow);
// Over all rows: as two task-pool jobs split at row (height / 128) * 8 with
// parallel set and more than one worker, else here.
void SpreadMotionFieldJobs(SliceCore* s, int parallel);

}  // namespace qvcodec
