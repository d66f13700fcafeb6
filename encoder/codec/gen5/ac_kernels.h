#pragma once
// The kernels of the AC coding's slots (kernel_types.h), declared apart
// from ac_coding.h so that a vector source includes no inline code of the
// portable build.
#include <cstdint>

#include "encoder/codec/common/ac_run_block.h"
#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// Bit k (k < count, at most 63) set where coefficient raster[k] of block is
// non-zero (every bit counts: -32768 too); raster has 64 entries, each
// below 64, the ones from count on read but not used.
uint64_t AcScanNonZero_c(const uint8_t* raster, int count, const int16_t* block);
uint64_t AcScanNonZero_avx2(const uint8_t* raster, int count, const int16_t* block);

// What the gathering of a section's blocks reads: the plan's kept raster
// places (as for AcScanNonZero), the plane's quantised coefficients (64 a
// block) and block information, and the stop flag it tests before each
// block (none: null).
struct AcGatherJob {
    const uint8_t* raster;
    int count;
    const int16_t* coefficients;
    const BlockInfo* info;
    const int32_t* stop;
};

// For x in [0, n): block first + x, then, where second >= 0, block
// second + x, each of them (intra) or each active one (inter) an entry:
// its coefficients, its non-zero set in the plan's order (none for a block
// of class 1, the DC alone), and its first context (intra: bits 9-11 of
// its flags, inter: bits 8-11) with the end context base 129 on. Before
// each block it would add it reads the stop flag; set, it returns -1 less
// the entries written. Else the entries written, at most 2n.
int AcGatherIntra_c(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out);
int AcGatherInter_c(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out);
int AcGatherIntra_avx2(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out);
int AcGatherInter_avx2(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out);

namespace ac_gather {

// The flag bits the gathering reads (quantise.h's, which ac_coding.cpp
// checks against).
constexpr uint32_t kActive = 1u;
constexpr int kClassShift = 12;

// The gathering with the block's scan given (scan(block) -> its non-zero
// set) and the stop's test known when compiled.
template <bool kIntra, bool kStop, class Scan>
[[gnu::always_inline]] inline int GatherWith(const AcGatherJob& job, int first, int second, int n,
                                             qvcodec::AcRunBlock* out, const Scan& scan) {
    const BlockInfo* info = job.info;
    const int16_t* coefficients = job.coefficients;
    const int32_t* stop = job.stop;
    qvcodec::AcRunBlock* o = out;
    const auto add = [&](int index) __attribute__((always_inline)) {
        const uint32_t flags = info[index].flags;
        if (!kIntra && !(flags & kActive)) return true;
        if (kStop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0) return false;
        const int context = kIntra ? static_cast<int>((flags >> 9) & 7) : static_cast<int>((flags >> 8) & 15);
        const int16_t* block = coefficients + 64 * index;
        const uint64_t nonZero = ((flags >> kClassShift) & 15) == 1 ? 0 : scan(block);
        *o++ = {block, nonZero, context + 129, context};
        return true;
    };
    if (second >= 0) {
        for (int x = 0; x < n; ++x)
            if (!add(first + x) || !add(second + x)) return -1 - static_cast<int>(o - out);
    } else {
        for (int x = 0; x < n; ++x)
            if (!add(first + x)) return -1 - static_cast<int>(o - out);
    }
    return static_cast<int>(o - out);
}

// The gathering for the kernels' sources, each with a scan of its own.
template <bool kIntra, class Scan>
[[gnu::always_inline]] inline int Gather(const AcGatherJob& job, int first, int second, int n,
                                         qvcodec::AcRunBlock* out, const Scan& scan) {
    return job.stop ? GatherWith<kIntra, true>(job, first, second, n, out, scan)
                    : GatherWith<kIntra, false>(job, first, second, n, out, scan);
}

}  // namespace ac_gather

}  // namespace qvel5
