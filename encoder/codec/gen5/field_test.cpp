// The field-or-frame test of a vertical pair of 8x8 blocks.
#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/kernels.h"

namespace qvel5 {

// Lines two apart belong to one field: when their differences carry much
// less energy than those of adjacent lines, the pair is interlaced.
int FieldTransformTest(const int16_t* upper, const int16_t* lower) {
    int16_t diff[64];
    qvcodec::RowDiffStride2_c(diff, upper, lower);
    const uint32_t sameField = Kernel(codec5::BlockEnergy)(diff);
    qvcodec::RowDiffAdjacent_c(diff, upper, lower);
    const uint32_t adjacent = Kernel(codec5::BlockEnergy)(diff);
    return sameField + 256 < adjacent ? 1 : 0;
}

}  // namespace qvel5
