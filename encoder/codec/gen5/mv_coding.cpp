/*
 * Adapts the shared qvcodec motion-vector field coder to this generation and keeps the motion data
 * around it. The encode and decode calls forward their arguments with kMvField, and the encoders
 * also lend the slice's scratch area. Separately, a coded section can be saved on the slice along
 * with its section sizes, and groups lying mostly on intra cells can have their vectors
 * neutralised in place.
 */
#include "encoder/codec/gen5/mv_coding.h"

#include <cstring>

namespace qvel5 {

namespace {

constexpr int32_t kSavedMotionLimit = 524291;
constexpr int kMaxCells = kMaxSliceArea / 64;

static_assert(kMvFieldScratchBytes >= qvcodec::kMvCoderWorkBytes5, "the field coder's work area must fit");
static_assert(kMvVisitedBytes >= kMaxCells, "one visited mark per 8x8 cell");

// The coder's scratch: the slice's pool area.
uint8_t* CoderWork(CSlice* s) { return s->mvCoderWork; }

}  // namespace

int32_t EncodeMvField8x8(CSlice* s, uint8_t* destination, MvRecord* field) {
    return qvcodec::EncodeMvField8x8(s, destination, field, CoderWork(s), kMvField);
}

int32_t EncodeMvField16x16(CSlice* s, uint8_t* destination, MvRecord* field) {
    return qvcodec::EncodeMvField16x16(s, destination, field, CoderWork(s), kMvField);
}

int32_t DecodeMvField(const uint8_t* data, int32_t available, const uint8_t* mapBytes, MvRecord* field, int width,
                      int height) {
    return qvcodec::DecodeMvField(data, available, mapBytes, field, width, height, kMvField);
}

int32_t StoreMvSection(CSlice* s, const uint8_t* section, int32_t length) {
    // A refused section returns 0, the same as an empty one, and leaves the saved bytes and sizes
    // untouched.
    if (length < 0 || length > kSavedMotionLimit || !s->savedMotion) return 0;
    std::memcpy(s->savedMotion, section, static_cast<size_t>(length));
    if (s->savedMotionSizes && s->sectionSizes)
        for (int k = 0; k < qvcodec::kMotionSections; ++k)
            s->savedMotionSizes[k] = s->sectionSizes[qvcodec::kMotionSectionIdBase + k];
    return length;
}

int ResetWeakMvGroups(CSlice* s) {
    const int columns = s->width / 8, rows = s->height / 8;
    if (columns <= 0 || rows <= 0) return 0;
    if (columns * rows > kMaxCells) return 0;
    uint8_t* visited = s->mvVisited;
    if (!visited) return 0;
    // Marks left from an earlier call would make whole groups be skipped.
    std::memset(visited, 0, static_cast<size_t>(columns) * rows);
    const BlockInfo* info = s->blockInfo[0];
    int reset = 0;
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r) {
            MvRecord& m = s->motionField[r * columns + c];
            // The level limit keeps span at 8 cells or fewer.
            if (visited[r * columns + c] || m.level > 3) continue;
            const int span = 1 << m.level;
            int intra = 0, inter = 0;
            // Cells past the picture edge are not counted: with 10 columns, a span of 4 at column
            // 8 covers only columns 8 and 9.
            for (int j = r; j < r + span && j < rows; ++j)
                for (int i = c; i < c + span && i < columns; ++i) {
                    visited[j * columns + i] = 1;
                    if (info[j * columns + i].flags & 2) ++intra;
                    else ++inter;
                }
            // A tie keeps the vectors: of four cells, three intra reset the group, two do not.
            if (inter < intra) {
                m.x0 = m.y0 = m.x1 = m.y1 = kVectorBias;
                m.bi = 0;
                m.ref2 = 0;
                ++reset;
            }
        }
    return reset;
}

}  // namespace qvel5
