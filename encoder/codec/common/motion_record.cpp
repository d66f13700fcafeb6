/*
 * Fills motion records in bulk: one source over a 2x2 group of cells, with the given level going
 * to the top-left one, or one start value over a whole field.
 */
#include "encoder/codec/common/motion_record.h"

namespace qvcodec {

void SetMv2x2(const MotionRecord* source, MotionRecord* cell, int rowStride, int level) {
    // Read first: source may be one of the cells written.
    const MotionRecord s = *source;
    MotionRecord* cells[4] = {cell, cell + 1, cell + rowStride, cell + rowStride + 1};
    // Each cell's refresh and cost stay as they were.
    for (MotionRecord* c : cells) {
        c->x0 = s.x0;
        c->y0 = s.y0;
        c->x1 = s.x1;
        c->y1 = s.y1;
        c->bi = s.bi;
        c->ref2 = s.ref2;
    }
    cell->level = static_cast<uint8_t>(level);
}

void CopyMv2x2(const MotionRecord* source, MotionRecord* cell, int rowStride, int level) {
    const MotionRecord s = *source;
    MotionRecord* cells[4] = {cell, cell + 1, cell + rowStride, cell + rowStride + 1};
    for (MotionRecord* c : cells) {
        *c = s;
        // The source's own level must not spread through the group.
        c->level = 0;
    }
    cell->level = static_cast<uint8_t>(level);
}

void ResetMotionRecords(MotionRecord* field, int count, uint16_t bias, uint8_t ref2, uint8_t level, int32_t cost) {
    MotionRecord r{};
    r.x0 = r.y0 = r.x1 = bias;
    // A bias of 4096 gives 4098, one whole sample from y0, while bi stays 0.
    r.y1 = static_cast<uint16_t>(bias + 2);
    r.ref2 = ref2;
    r.level = level;
    r.cost = cost;
    for (int i = 0; i < count; ++i) field[i] = r;
}

}  // namespace qvcodec
