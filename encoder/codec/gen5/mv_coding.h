#pragma once
// The motion-vector field of a generation-5 predicted slice: the shared
// field coder of common/motion_field.h in generation 5's format (bias
// 0x4000, components 0..0x7FFF, row-major walk, 3-byte section headers and
// its capacities), the copy of a coded motion part a recode round reuses,
// and the reset of groups whose blocks are mostly intra.
#include <cstdint>

#include "encoder/codec/common/motion_field.h"
#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

inline constexpr const qvcodec::MvFieldFormat& kMvField = qvcodec::kGen5MvField;

inline int MergeMvField8x8(MvRecord* field, int columns, int rows) {
    qvcodec::MergeMotionLevels8x8(field, columns, rows);
    return 1;
}
inline int MergeMvField16x16(MvRecord* field, int columns, int rows, int gridState) {
    qvcodec::MergeMotionLevels16x16(field, columns, rows, gridState);
    return 1;
}

// Sum of the five sections written at destination, or 510000 and more on
// an overflow; sizes into the slice's section sizes 16..20.
int32_t EncodeMvField8x8(CSlice* s, uint8_t* destination, MvRecord* field);
int32_t EncodeMvField16x16(CSlice* s, uint8_t* destination, MvRecord* field);
// Bytes of the five sections at data (available bytes), or 0 when one
// cannot be opened or a vector cannot be read.
int32_t DecodeMvField(const uint8_t* data, int32_t available, const uint8_t* mapBytes, MvRecord* field, int width,
                      int height);

inline int AverageMvComponents(int a, int b) { return qvcodec::AverageBiased(a, b, kVectorBias); }
inline int UnbiasMvComponent(int a) { return a - kVectorBias; }
inline int MvComponentMagnitude(int a) { return a < kVectorBias ? kVectorBias - a : a - kVectorBias; }

// Keeps a copy of a coded motion part and its five section sizes: length,
// or 0 when it exceeds 524,291 bytes.
int32_t StoreMvSection(CSlice* s, const uint8_t* section, int32_t length);
// The 8x8 field walked column by column: every merged group whose blocks
// are fewer non-intra than intra gets the zero vector; the groups reset.
int ResetWeakMvGroups(CSlice* s);

}  // namespace qvel5
