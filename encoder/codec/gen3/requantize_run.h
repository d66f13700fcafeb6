#pragma once
// The requantisation of a run of blocks (the RequantizeRun slot), written
// once over the level's quantiser: each instruction-set level inlines its
// own, so the block's record, table rows and mask stay in registers across
// the run where a call per block spilled them.
#include <cstdint>

#include "encoder/codec/common/block_kernel_types.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/block_info.h"

namespace qvel3 {

// Quantizer: uint32_t Block(x, thresholds, multipliers, limits, levels,
// dc) as QuantizeClampCost into its mask, *dc the DC level in two's
// complement; void MarkDc() to set the mask's DC entry to 1; void
// Ahead(coeff, levels) given each block's data before the block (a cache
// hint, or nothing); LevelCost as AcLevelCost.
template <int across, class Quantizer, class LevelCost>
[[gnu::always_inline]] inline uint32_t RequantizeRunT(const qvcodec::RequantRun& run, Quantizer& quantizer,
                                                      LevelCost levelCost) {
    // Taken once: the stores to the records would make them be read
    // again per block.
    BlockInfo* info = run.info;
    const int16_t* coeff = run.coeff;
    int16_t* levels = run.levels;
    const qvcodec::MacroblockQuant* quant = run.quant;
    const int macroblocks = run.macroblocks;
    const int16_t* const rows[2] = {run.rows[0], run.rows[1]};
    const uint16_t* const limitRows[2] = {run.limits[0], run.limits[1]};
    const bool intraFrame = run.intraFrame;
    uint32_t sum = 0;
    for (int m = 0; m < macroblocks; ++m) {
        const qvcodec::MacroblockQuant mq = quant[m];
        for (int x = 0; x < across; ++x, ++info, coeff += 64, levels += 64) {
            quantizer.Ahead(coeff, levels);
            // The flags are worked on in a register and stored once.
            uint32_t flags = (info->flags & ~(15u << kBlockQuantShift)) | mq.bits;
            if (!(flags & kBlockActive)) {
                info->flags = flags;
                if (BlockHasCodedAc(flags, intraFrame)) sum += levelCost(levels);
                continue;
            }
            const int intra = (flags & kBlockIntra) != 0 ? 1 : 0;
            const int16_t* row = rows[intra] + mq.rowOffset;
            const uint16_t* limits = limitRows[intra] + mq.limitOffset;
            int16_t dc;
            const uint32_t codeAndCost =
                quantizer.Block(coeff, reinterpret_cast<const uint16_t*>(row + 128), row, limits, levels, &dc);
            flags = (flags & ~(15u << kBlockExtentShift)) | ((codeAndCost & 15) << kBlockExtentShift);
            info->storedDc = dc;
            if ((codeAndCost & 15) == 0) {
                if (flags & kBlockIntra) {
                    flags |= 1u << kBlockExtentShift;
                    quantizer.MarkDc();
                } else {
                    flags &= ~kBlockActive;
                }
            }
            info->flags = flags;
            // Where the coder codes no AC (an extent of 0 or 1) every AC
            // level is 0, and so is the kernel's cost.
            sum += codeAndCost >> 4;
        }
    }
    return sum;
}

}  // namespace qvel3
