#pragma once
// Block information, DC sections and the refresh map of a generation-3
// slice frame: the PRESENT, INTRA, QUANT, DCVAL and INTERLACE sections (P
// and R frames; QUANT, DCVAL and INTERLACE in I frames) and the RECYCLE
// section of R frames, written by the encoder and read back by decoders.
#include <cstdint>

#include "encoder/codec/common/block_flag_coding.h"
#include "encoder/codec/gen3/section.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

// BlockInfo flag bits.
constexpr uint32_t kBlockActive = 1u << 0;       // coded: DC in DCVAL, maybe AC
constexpr uint32_t kBlockIntra = 1u << 1;
constexpr uint32_t kBlockProgressive = 1u << 2;  // frame transform of the luma column
constexpr uint32_t kBlockChroma = 1u << 3;       // DC level shift
constexpr int kBlockRecycleShift = 4;            // bits 4-5: refresh-map entry
constexpr int kBlockQuantShift = 8;              // bits 8-11: level
constexpr int kBlockExtentShift = 12;            // bits 12-15: extent class

inline int BlockLevel(uint32_t flags) { return (flags >> kBlockQuantShift) & 15; }
inline int BlockExtent(uint32_t flags) { return (flags >> kBlockExtentShift) & 15; }
// A block whose AC levels its plane's coder codes: in an I frame every
// block, else the active ones, with an extent past the DC.
inline bool BlockHasCodedAc(uint32_t flags, bool intraFrame) {
    return (intraFrame || (flags & kBlockActive) != 0) && BlockExtent(flags) > 1;
}
inline int BlockRecycle(uint32_t flags) { return (flags >> kBlockRecycleShift) & 3; }

// Geometry of the three block planes of a slice.
struct BlockPlanes {
    int cols[3], rows[3];  // 8x8 blocks per row and block rows, by plane
    int mbCols, mbRows;
};
BlockPlanes SliceBlockPlanes(const CSlice* s);

// Records of plane p inside an array laid out as the slice's (Y, U, V).
template <class Info>
Info* PlaneRecords(const CSlice* s, Info* base, int plane) {
    return base + (s->planeBlockInfo[plane] - s->planeBlockInfo[0]);
}

int PredictDc(const BlockInfo* planeRecords, int x, int y, int blocksPerRow);
int PredictIntraDc(const BlockInfo* planeRecords, int x, int y, int blocksPerRow);

// Low bit set when the two agree in the coded bit, bit 3 and the refresh
// state and, when coded, in the intra bit, the frame-transform bit, the
// level and the DC level.
int BlockInfoEqual(const BlockInfo& a, const BlockInfo& b);

// Encoder. records is laid out as the slice's block-information array.
void EncodeIntraBlockFlags(const CSlice* s, const BlockInfo* records, SectionWriter* quant, SectionWriter* interlace);
void EncodeInterBlockFlags(const CSlice* s, const BlockInfo* records, SectionWriter* quant, SectionWriter* present,
                           SectionWriter* interlace, ArithCoder* intra);
void EncodeDcSection(const CSlice* s, const BlockInfo* records, ArithCoder* dc, int frameType);
// Writes the sections of the slice's frame type from the copied records
// (encBlockInfo), or the records given, at output. 0, or 1 on overflow
// (stop flag set, the part's size 510000). The part's size goes to
// dcPartSize.
int EncodeBlockInfoAndDc(CSlice* s, uint8_t* output);
int EncodeBlockInfoAndDc(CSlice* s, uint8_t* output, const BlockInfo* records);

// Decoder: rebuilds records from the sections at data (available bytes
// left in the frame). Returns the bytes the sections occupy, or 0 (logged).
int32_t DecodeBlockInfoAndDc(CSlice* s, const uint8_t* data, int32_t available, BlockInfo* records);
void FillUncodedBlockInfo(const CSlice* s, BlockInfo* records);

// Refresh map.
void SetupRefreshMap(CSlice* s);
int32_t WriteRefreshHeader(CSlice* s, uint8_t* output);
int32_t ReadRefreshHeader(const uint8_t* data, int32_t available, CSlice* s);

// Buffer sizes of the sections (they cover a 4096 x 576 slice).
constexpr int kPresentBuffer = qvcodec::kPresentBuffer;
constexpr int kIntraBuffer = qvcodec::kIntraBuffer;
constexpr int kQuantBuffer = qvcodec::kLevelBuffer;
constexpr int kDcBuffer = 65536;  // capacity 65534
constexpr int kInterlaceBuffer = qvcodec::kFieldBuffer;
constexpr int kPresentReader = qvcodec::kPresentReader;
constexpr int kQuantReader = qvcodec::kLevelReader;
constexpr int kInterlaceReader = qvcodec::kFieldReader;

}  // namespace qvel3
