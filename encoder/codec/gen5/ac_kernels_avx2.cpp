/*
 * AVX2 forms of the AC scan and the block gathering: both gathers run the shared walk of
 * ac_gather::Gather and supply only the scan that gives a block's non-zero set.
 */
#include "encoder/codec/common/ac_scan_avx2.h"
#include "encoder/codec/gen5/ac_kernels.h"

namespace qvel5 {

uint64_t AcScanNonZero_avx2(const uint8_t* raster, int count, const int16_t* block) {
    return qvcodec::AcScanNonZeroAvx2<0xFFFF>(raster, count, block);
}

namespace {

// The raster's registers made once a stretch.
template <bool kIntra>
int Gather(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out) {
    const qvcodec::AcScanRaster raster = qvcodec::PrepareAcScanRaster(job.raster, job.count);
    return ac_gather::Gather<kIntra>(job, first, second, n, out, [&raster](const int16_t* block) {
        // Runs only for blocks that need it: a class 1 block gets an empty set unscanned, and with
        // kIntra false inactive blocks are skipped.
        return qvcodec::AcScanNonZeroPlanned<0xFFFF>(raster, block);
    });
}

}  // namespace

int AcGatherIntra_avx2(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out) {
    return Gather<true>(job, first, second, n, out);
}
int AcGatherInter_avx2(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out) {
    return Gather<false>(job, first, second, n, out);
}

}  // namespace qvel5
