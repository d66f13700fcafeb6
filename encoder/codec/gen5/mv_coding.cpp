#include "encoder/codec/gen5/mv_coding.h"

#include <cstring>
#include <memory>

namespace qvel5 {

namespace {

constexpr int32_t kSavedMotionLimit = 524291;
constexpr int kMaxCells = kMaxSliceArea / 64;

// The coder's scratch: one per coding thread, taken at its first field.
// Held through a pointer: a thread-local array this size would sit in the
// static TLS of every thread of the process and crowd small thread stacks.
uint8_t* CoderWork() {
    static thread_local std::unique_ptr<uint64_t[]> work;
    if (!work) work = std::make_unique<uint64_t[]>(qvcodec::kMvCoderWorkBytes5 / 8);
    return reinterpret_cast<uint8_t*>(work.get());
}

}  // namespace

int32_t EncodeMvField8x8(CSlice* s, uint8_t* destination, MvRecord* field) {
    return qvcodec::EncodeMvField8x8(s, destination, field, CoderWork(), kMvField);
}

int32_t EncodeMvField16x16(CSlice* s, uint8_t* destination, MvRecord* field) {
    return qvcodec::EncodeMvField16x16(s, destination, field, CoderWork(), kMvField);
}

int32_t DecodeMvField(const uint8_t* data, int32_t available, const uint8_t* mapBytes, MvRecord* field, int width,
                      int height) {
    return qvcodec::DecodeMvField(data, available, mapBytes, field, width, height, kMvField);
}

int32_t StoreMvSection(CSlice* s, const uint8_t* section, int32_t length) {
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
    static thread_local std::unique_ptr<uint8_t[]> visitedStore;
    if (!visitedStore) visitedStore = std::make_unique<uint8_t[]>(kMaxCells);
    uint8_t* visited = visitedStore.get();
    std::memset(visited, 0, static_cast<size_t>(columns) * rows);
    const BlockInfo* info = s->blockInfo[0];
    int reset = 0;
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r) {
            MvRecord& m = s->motionField[r * columns + c];
            if (visited[r * columns + c] || m.level > 3) continue;
            const int span = 1 << m.level;
            int intra = 0, inter = 0;
            for (int j = r; j < r + span && j < rows; ++j)
                for (int i = c; i < c + span && i < columns; ++i) {
                    visited[j * columns + i] = 1;
                    if (info[j * columns + i].flags & 2) ++intra;
                    else ++inter;
                }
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
