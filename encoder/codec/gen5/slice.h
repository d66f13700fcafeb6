#pragma once
// The generation-5 slice context and its entry points in the order the video
// encoder driver calls them. Every sample inside the codec is 16-bit with a
// 12-bit range whatever the video's bit depth; an 8-bit copy of luma is kept
// for motion search only. Every buffer comes from the context's own pool,
// taken once when the context opens and sized for the largest slice.
#include <cstdint>

#include "encoder/codec/common/codec_limits.h"
#include "encoder/codec/common/codec_pool.h"
#include "encoder/codec/common/slice_core.h"

namespace qvel5 {

using qvcodec::MotionRecord;
using MvRecord = qvcodec::MotionRecord;

constexpr int kMaxSliceWidth = 4096;
constexpr int kMaxSliceArea = 2359296;
constexpr int kMaxChromaFormat = 2;
constexpr int kMaxBitDepth = 12;
using qvcodec::kFrameSizeLimit;
using qvcodec::kMaxPackets;
using qvcodec::kPacketSlotBytes;
constexpr uint16_t kVectorBias = 16384;
constexpr uint16_t kMidGrey = 2048;

// Buffer requests (the pool rounds each up to 64 bytes).
constexpr int32_t kMotionFieldBytes = 589824;
constexpr int32_t kBlockInfoBytes = 884992;
constexpr int32_t kCoefficientBytes = 14155776;
constexpr int32_t kQuantWorkBytes = 6144;
constexpr int32_t kQuantMatrixBytes = 128;
constexpr int32_t kRefreshMapBytes = 9216;
constexpr int32_t kSectionSizesBytes = 256;
constexpr int32_t kPacketAreaBytes = kMaxPackets * kPacketSlotBytes;
constexpr int32_t kOutputFrameBytes = 641073;
constexpr int32_t kMotionField16Bytes = 147456;
constexpr int32_t kSavedMotionBytes = 524292;
constexpr int32_t kActivityMapBytes = 221184;
constexpr int32_t kActivityMap16Bytes = 18432;
constexpr int32_t kPartBytes = 131073;
constexpr int32_t kBasePartBytes = 655365;

// A picture set: three 16-bit planes, each with 31 rows of 4096 samples of
// padding before and after its 2,359,296 samples, in one allocation.
constexpr int32_t kPlanePadSamples = 126976;
constexpr int32_t kPlaneRegionSamples = 2613248;
constexpr int32_t kPlaneAreaSamples = 3 * kPlaneRegionSamples;  // 7,839,744
constexpr int32_t kPictureBytes = 2 * kPlaneAreaSamples;        // 15,679,488
constexpr int32_t kLuma8Bytes = kPlaneRegionSamples;            // 2,613,248
constexpr int32_t kSideBytes = 2359296;

// The coding thread's scratch, taken from the pool with the encoder buffers
// so that nothing comes from the process heap while coding: the base
// part's section writers (base_part.cpp checks that they fit), the
// motion-field coder's work area and the weak-group reset's visited marks.
constexpr int32_t kBaseWorkBytes = 196608;
constexpr int32_t kMvFieldScratchBytes = 393216;
constexpr int32_t kMvVisitedBytes = kMaxSliceArea / 64;
// The analysis's flag bits of every block of the three planes, kept for the
// recode rounds.
constexpr int32_t kAnalysisFlagsBytes = 3 * (kMaxSliceArea / 64);

constexpr int32_t kDecMemSize = 70341440;
constexpr int32_t kContextMemSizeWithLuma8 = 78181184;
constexpr int32_t kEncoderBufferBytes = 38534016 + kBaseWorkBytes + kMvFieldScratchBytes + kMvVisitedBytes +
                                           kAnalysisFlagsBytes;
constexpr int32_t kEncMemSize = kContextMemSizeWithLuma8 + kEncoderBufferBytes;  // 117,452,480

// Error codes of the entry points.
using qvcodec::kErrBadBlock;
using qvcodec::kErrChromaFormat;
using qvcodec::kErrDecoderPool;
using qvcodec::kErrEncoderPool;
using qvcodec::kErrNullContext;
using qvcodec::kErrTooLarge;

struct PictureSet {
    uint16_t* y;
    uint16_t* u;
    uint16_t* v;
    uint16_t* base;         // the 16-bit allocation
    int64_t planeArea;      // kPlaneAreaSamples
    uint8_t* luma8;         // encoder contexts; a decoder points it at y
    uint8_t* luma8Base;     // null in a decoder-only context
    uint8_t* side;          // kSideBytes
};

// One 8-byte entry per 8x8 block and plane.
struct BlockInfo {
    uint32_t flags;  // 0 active, 1 intra, 2 progressive, 3-4 refresh, 8-11 level, 12-15 extent
    int16_t dc;
    int16_t reserved;
};
static_assert(sizeof(BlockInfo) == 8, "block information entry");

// The quantised DC as the shared base-part coder reaches it.
inline int16_t& BlockDc(BlockInfo& b) { return b.dc; }
inline int16_t BlockDc(const BlockInfo& b) { return b.dc; }

// Quantiser tables of one slice: banks 0 chroma intra, 1 inter, 2 luma
// intra; per level the reciprocals R, the plain thresholds A and the
// weighted thresholds B, 64 entries each in coefficient order.
struct QuantTables {
    uint16_t t[3][16][3][64];
};
// The steps of the same banks and levels (entry 0 the DC step): the
// slice's quantiser work table.
using StepTables = uint16_t[3][16][64];

struct CSlice : qvcodec::SliceCore {
    int16_t dcBias;
    int32_t headerFlags;
    int32_t forceIntra;
    int32_t debugMode;
    int32_t quantOffset;
    int32_t activityRms;
    int32_t predictionLimit;
    int32_t referenceKept;
    // 1 while the motion section runs: picture set A's side buffer holds the
    // luma source reduced to bytes, which the search copies its blocks from.
    int32_t sourceBytesReady;
    int32_t frameTags[2];

    BlockInfo* blockInfo[3];
    int16_t* decCoefficients[3];
    uint16_t* quantWork;
    int16_t* quantMatrix;
    uint16_t* sourcePlanes[3];
    int32_t sourcePitches[3];
    PictureSet pictureA, pictureB, pictureC;
    PictureSet secondReference;
    PictureSet encoderPicture;
    // The plane entries of sets A and B as the last initialisation laid
    // them out, for the decoder's reference handling.
    uint16_t* layoutA[3];
    uint16_t* layoutB[3];

    // Encoder buffers.
    int16_t* encCoefficients[3];
    int16_t* activity16;
    BlockInfo* savedBlockInfo;
    int16_t* activityMaps[2];
    int16_t* activity16Second;
    uint8_t* savedMotion;
    int32_t* savedMotionSizes;
    uint8_t* acParts[3];
    uint8_t* basePart;
    uint8_t* baseWork;     // kBaseWorkBytes
    uint8_t* mvCoderWork;  // kMvFieldScratchBytes
    uint8_t* mvVisited;    // kMvVisitedBytes
    uint8_t* analysisFlags;  // kAnalysisFlagsBytes

    // Residual coding: the encoder's quantiser tables (null in a decoder),
    // the quantiser values the last table build and the DC steps used, the
    // scan extent, the section sizes of the residual and the base part.
    QuantTables* quantTables;
    QuantTables quantTablesStore;
    int32_t quantLuma, quantChroma;
    int32_t dcQuantLuma, dcQuantChroma;
    int32_t weightShift;
    int32_t scanExtent;
    int32_t quantSectionSize;
    int32_t acSizes[3];
    int32_t baseSize;
    int32_t baseSectionSizes[5];
    // Padding: the slices above and below in the same frame (or null), and
    // the pending conversion of the whole reference into its 8-bit copy.
    // Analysis: intra shares of the last analysed frame (percent).
    int32_t intraPercent, lumaIntraPercent;
    const CSlice* sliceAbove;
    const CSlice* sliceBelow;
    int32_t luma8RefreshPending;

    // Clean-area bounds of references 1 and 2, as the motion search reads
    // them: full-column edge F, right limit R, height H of the partly
    // refreshed column (samples).
    int32_t refreshLimits[2][3];

    // Slice loop: the bytes of the current round by part (enum SlicePart),
    // the residual size of the round before (refresh mode) and the rate
    // state kept while the motion mode is low.
    int32_t partSizes[10];
    int32_t lastResidualSize;
    int32_t savedActivityAverage, savedMotionSizeAverage;
    // Refresh (R) frames: the refreshed widths in 16-sample columns of this
    // frame, the frame before and the one before it, as the driver sets
    // them; the map's end and the count being refreshed, as the refresh
    // section carries them.
    double refreshFronts[3];
    int32_t refreshEnd, refreshCount;
};

// The refresh state and the "is this the first frame" rule read these.
constexpr int kPictureSlotA = 0;
constexpr int kPictureSlotB = 1;
constexpr int kPictureSlotC = 2;
constexpr int kPictureSlotEncoder = 4;

}  // namespace qvel5

namespace qvcodec {
template <>
struct SliceTraits<qvel5::CSlice> {
    static constexpr uint16_t kVectorBias = 16384;
    static constexpr int32_t kMotionPartCopyLimit = 524291;
    static constexpr int kPsnrPeak = 4095;
};
}  // namespace qvcodec

namespace qvel5 {

// Process-wide: the extended-mode value of the last CodecInitOnce (0 before
// any) and how many times the tables were built.
void CodecInitOnce(int extendedMode);
int CodecExtendedMode();
int CodecInitTablesRuns();
void CodecInitTables();

int32_t CodecEncMemSize();
int32_t CodecDecMemSize();
int32_t CodecContextMemSize(int withLuma8);
int CodecEncOpen(CSlice* s, void* block, int32_t size);
int CodecDecOpen(CSlice* s, void* block, int32_t size);
int CodecEncInitSlice(CSlice* s, int width, int height, int chromaFormat, int formatFlag, int bitDepth,
                      int keepSettings, qvcodec::SliceEventSink* driverObject);
int CodecDecInitSlice(CSlice* s, int width, int height, int chromaFormat, int formatFlag, int keepReference);
int CodecDecReset(CSlice* s);
// Bytes one picture set needs: 20,652,032 with the 8-bit luma plane,
// 18,038,784 without; the set's pointers are null where the pool ran out.
int32_t AllocPictureSet(CodecPool* pool, PictureSet* set, int withLuma8);
void ClearPictureSet(PictureSet* set);
void ResetMotionFields(CSlice* s);

int CodecEncBeginFrame(CSlice* s, int skip, int forceI);
int CodecEncSkipFrame(CSlice* s);
void CodecEncEndFrame(CSlice* s);
void CodecEncAbort(CSlice* s);
void SwapReferencePictures(CSlice* s);
int CodecEncPacketize(CSlice* s, int packetSize, int streamByte);
// Fills a 144-byte picture record of slot 0-2 (sets A to C) or 4 (the
// encoder picture set); returns record.
void* CodecEncGetPicture(void* record, const CSlice* s, int slot);
char CodecFrameTypeLetter(const CSlice* s);

// The quantiser of the coming frame (stores quant and frameBudget).
int RateControlChooseQuant(qvcodec::SliceCore* s);

}  // namespace qvel5
