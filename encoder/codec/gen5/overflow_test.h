#pragma once
// Whether a coded size would overflow the slice's rate and buffer model.
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// 1 when size bytes would overflow, else 0.
int OverflowTest(const CSlice* s, int64_t size);

}  // namespace qvel5
