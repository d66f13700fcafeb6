/*
 * Turns a slice's block flags and DC values into the byte sections of its base part, and reads
 * them back. On the encoding side one pass over the blocks feeds several section writers at once,
 * and the finished sections are then appended one after another to the slice's output, with an
 * overflow and stop check after each. Decoding hands the same plane view to the shared reader.
 * Block entries can also be reset to a known state that carries only the refresh bits.
 */
#include "encoder/codec/gen5/base_part.h"

#include <atomic>

#include "encoder/codec/common/block_flag_coding.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/codec/gen5/sections.h"

namespace qvel5 {

using namespace qvcodec;

namespace {

constexpr int32_t kDcCapacity = 131070;
// Equals the size of dcOut: 131070 + 3 = 131073.
constexpr int32_t kLargestSection = 131073;
constexpr BlockFlagFormat kBlockFlags{kGen5Sections, 0, kBlockRefreshShift, 3u, kDcCapacity, 32767};

// The writers' buffers, in the slice's pool (its baseWork area).
struct BaseWork {
    uint8_t presentRaw[kPresentBuffer], presentOut[kPresentBuffer];
    uint8_t intraOut[kIntraBuffer];
    uint8_t levelRaw[kLevelBuffer], levelOut[kLevelBuffer];
    uint8_t dcOut[kDcCapacity + 3];
    uint8_t fieldRaw[kFieldBuffer], fieldOut[kFieldBuffer];
    // The writers are told 128 and 256 entries; the 16 and 48 beyond lie past the limit they are
    // given.
    ArithSymbol intraList[128 + 16];
    ArithSymbol dcList[256 + 48];
};
static_assert(sizeof(BaseWork) <= kBaseWorkBytes, "the base part's writers must fit their pool area");
static_assert(alignof(BaseWork) <= 64, "pool areas are 64-byte aligned");

// Every encode of one slice uses this same area, so two of them must not overlap.
BaseWork& Work(CSlice* s) { return *reinterpret_cast<BaseWork*>(s->baseWork); }

template <class Info>
InfoPlanes<Info> Planes(const CSlice* s, Info* const* info) {
    return MakeInfoPlanes<Info>(s, info[0], info[1], info[2]);
}

}  // namespace

int EncodeBaseSections(CSlice* s, const BlockInfo* const* info) {
    const bool intraFrame = s->frameType == kFrameI;
    BaseWork& w = Work(s);
    ByteSectionWriter present, level, field;
    ByteSectionWriterInit(&present, w.presentOut, kPresentBuffer, w.presentRaw, kPresentBuffer);
    ByteSectionWriterInit(&level, w.levelOut, kLevelBuffer, w.levelRaw, kLevelBuffer);
    ByteSectionWriterInit(&field, w.fieldOut, kFieldBuffer, w.fieldRaw, kFieldBuffer);
    SymbolWriter intra, dc;
    SymbolWriterInit(&intra, w.intraOut, kIntraBuffer, w.intraList, 128);
    SymbolWriterInit(&dc, w.dcOut, sizeof w.dcOut, w.dcList, 256);

    const auto g = Planes<const BlockInfo>(s, info);
    if (intraFrame) EncodeIntraBlockFlagsT(g, &level, &field);
    else EncodeInterBlockFlagsT(g, &level, &present, &field, &intra);

    uint8_t* out = s->basePart;
    int32_t total = 0;
    for (int32_t& n : s->baseSectionSizes) n = 0;
    int section = 0;
    // After each section: an overflow ends the part; a stop another task
    // asked for ends it with what was written.
    auto after = [&](int32_t n, int32_t length, int slot) {
        // The sum is tested before it is stored: with a limit of 510000, a total of 400000 and a
        // section of 110000 already overflow.
        if (n > kLargestSection || total + n >= kSectionOverflow) {
            std::atomic_ref<int32_t>(s->abortRequest).store(1, std::memory_order_relaxed);
            s->baseSize = kSectionOverflow;
            return 1;
        }
        total += n;
        s->baseSectionSizes[section++] = n;
        if (s->sectionSizes) s->sectionSizes[slot] = length;
        if (SliceAbortRequested(s)) {
            s->baseSize = total;
            return 0;
        }
        // Negative means carry on; 0 and 1 are final results that the caller returns as they are.
        return -1;
    };
    auto plain = [&](ByteSectionWriter* writer, int slot) {
        int32_t length = 0;
        const int32_t n = FinishSection(writer, out + total, &length);
        return after(n, length, slot);
    };
    auto coded = [&](SymbolWriter* writer, int slot) {
        int32_t length = 0;
        const int32_t n = SymbolWriterFinishAndCopy(writer, out + total, &length);
        return after(n, length, slot);
    };
    int r;
    if (!intraFrame) {
        if ((r = plain(&present, kSlotPresent)) >= 0) return r;
        if ((r = coded(&intra, kSlotIntra)) >= 0) return r;
    }
    if ((r = plain(&level, kSlotLevel)) >= 0) return r;
    // DC values are coded only now, so a stop seen after the level section saves this pass.
    EncodeDcSectionT(g, &dc, s->frameType);
    if ((r = coded(&dc, kSlotDc)) >= 0) return r;
    if ((r = plain(&field, kSlotField)) >= 0) return r;
    s->baseSize = total;
    return 0;
}

int32_t DecodeBaseSections(CSlice* s, const uint8_t* data, int32_t available, BlockInfo* const* info) {
    // A decoder's context has no encoder buffers; the readers' few
    // kilobytes live on the decoding thread's stack.
    BaseReadBuffers read;
    return DecodeBaseSectionsT(Planes<BlockInfo>(s, info), kBlockFlags, s->frameType, data, available, &read);
}

void InitBlockInfo(CSlice* s, BlockInfo* const* info) {
    auto g = Planes<BlockInfo>(s, info);
    for (int m = 0; m < g.mbCols; ++m)
        for (int r = 0; r < g.mbRows; ++r) {
            // The map is stored column by column: with 34 rows, column 2, row 5 is entry 2 * 34 +
            // 5 = 73. Without a map the state is 0.
            const uint32_t refresh = (s->refreshMap ? s->refreshMap[m * g.mbRows + r] & 3u : 0u) << kBlockRefreshShift;
            const block_flags::Blocks b = block_flags::BlocksOf(g, m, r);
            for (int k = 0; k < b.count; ++k) {
                BlockInfo& e = g.plane[b.plane[k]][b.index[k]];
                // Assigns the whole word, so no flag bit from earlier use of the entry survives.
                e.flags = kBlockProgressive | refresh;
                e.dc = 0;
            }
        }
}

}  // namespace qvel5
