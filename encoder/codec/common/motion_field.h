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

// What the generations' fields differ in: the vector bias and the largest
// component, the walk order, the section header and the five sections'
// capacities (sign, flag, x, y, shape) on the 8x8 and the 16x16 grid.
struct MvFieldFormat {
    uint16_t bias;
    int componentMax;
    bool rowMajor;
    SectionFormat sections;
    int32_t capacity8[kMotionSections];
    int32_t capacity16[kMotionSections];
};
inline constexpr MvFieldFormat kGen3MvField{
    4096, 8191, false, kGen3Sections, {18448, 9232, 65534, 65534, 23056}, {9232, 4624, 65534, 65534, 11536}};
inline constexpr MvFieldFormat kGen5MvField{
    16384, 0x7FFF, true, kGen5Sections, {18448, 9232, 131070, 131070, 23056}, {9232, 4624, 131070, 131070, 11536}};
// Working storage a generation-5 field coder call needs.
constexpr int32_t kMvCoderWorkBytes5 = 393216;
// The format of the generation whose vectors carry this bias.
const MvFieldFormat& MvFieldFormatForBias(uint16_t bias);

// Rounded average of two biased components, halves away from zero.
int AverageBiased(int a, int b, int bias = 4096);
// The same for the field walk and the 8x8 search, which take it for every
// block: the library is built position-independent, so the compiler keeps
// every call to the exported one (which another definition could replace
// at load) out of line.
[[gnu::always_inline]] inline int AverageBiasedInline(int a, int b, int bias) {
    // Without a branch on the sign of the neighbours' sum, a coin toss that
    // the 8x8 search lost to mispredictions: a negative sum's half rounds
    // away from zero where the shift rounds down, which its one less gives.
    const int s = (a - bias) + (b - bias);
    return bias + ((s + 1 + (s >> 31)) >> 1);
}

void MergeMotionLevels8x8(MotionRecord* field, int columns, int rows);
void MergeMotionLevels16x16(MotionRecord* coarseField, int columns16, int rows16, int mode);

// Codes the field into the five sections back to back at destination. The
// total written, headers included, or 510000 and more on an overflow.
// work: kMvCoderWorkBytes of scratch.
int32_t EncodeMvField8x8(SliceCore* s, uint8_t* destination, MotionRecord* field, uint8_t* work,
                         uint16_t bias = 4096);
int32_t EncodeMvField16x16(SliceCore* s, uint8_t* destination, MotionRecord* coarseField, uint8_t* work,
                           uint16_t bias = 4096);
// The same in a given format (the bias forms pick it by the bias).
int32_t EncodeMvField8x8(SliceCore* s, uint8_t* destination, MotionRecord* field, uint8_t* work,
                         const MvFieldFormat& format);
int32_t EncodeMvField16x16(SliceCore* s, uint8_t* destination, MotionRecord* coarseField, uint8_t* work,
                           const MvFieldFormat& format);

// Reads the five sections at data (available bytes left in the frame) into
// the 8x8 field. The bytes consumed, or 0 when a section is not
// symbol-coded, runs past the frame, or a vector cannot be read.
int32_t DecodeMvField(const uint8_t* data, int32_t available, const uint8_t* refreshMap, MotionRecord* field,
                      int width, int height, uint16_t bias = 4096);
int32_t DecodeMvField(const uint8_t* data, int32_t available, const uint8_t* refreshMap, MotionRecord* field,
                      int width, int height, const MvFieldFormat& format);

// One component: prefix on the group's contexts, value bits, sign. A
// prefix longer than the longest legal vector sets *broken.
int DecodeVectorComponent(int prediction, ArithCoder* magnitude, ArithCoder* sign, int group,
                          bool* broken, uint16_t bias = 4096);
int DecodeVectorComponent(int prediction, ArithCoder* magnitude, ArithCoder* sign, int group, bool* broken,
                          const MvFieldFormat& format);

// Every 16x16 record into its 2x2 cells (level 1); motionFieldMode = 1.
void ExpandMotionField16x16(SliceCore* s);
// Every cell of a merged block takes its block's vectors, rows [firstRow,
// endRow) of 8x8 cells.
void SpreadMotionField(SliceCore* s, int firstRow, int endRow);
// Over all rows: as two task-pool jobs split at row (height / 128) * 8 with
// parallel set and more than one worker, else here.
void SpreadMotionFieldJobs(SliceCore* s, int parallel);

}  // namespace qvcodec
