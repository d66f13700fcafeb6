#include "encoder/codec/common/ac_scan_avx2.h"
#include "encoder/codec/gen5/ac_kernels.h"

namespace qvel5 {

uint64_t AcScanNonZero_avx2(const uint8_t* raster, int count, const int16_t* block) {
    return qvcodec::AcScanNonZeroAvx2<0xFFFF>(raster, count, block);
}

}  // namespace qvel5
