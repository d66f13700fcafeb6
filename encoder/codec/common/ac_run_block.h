#pragma once
// A block of a run the AC walk codes in one call (AcSectionCoder::Run in
// ac_block_coder.h), apart from the coder so that vector sources that
// gather runs include no inline code of the portable build.
#include <cstdint>

namespace qvcodec {

// A block's walk inputs worked out ahead.
struct AcRunBlock {
    const int16_t* block;
    uint64_t nonZero;  // bit k: the k-th kept position is non-zero
    int32_t endBase;   // the first context plus 129
    int32_t first;
};

}  // namespace qvcodec
