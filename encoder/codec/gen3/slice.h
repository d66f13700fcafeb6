#pragma once
// The generation-3 slice context and the encoder interface the video encoder
// driver calls. Every buffer comes from the context's own pool, taken once
// when the context opens; buffers are sized for the largest slice so that a
// layout change needs no new memory.
#include <cstdint>

#include "encoder/codec/common/codec_limits.h"
#include "encoder/codec/common/codec_pool.h"
#include "encoder/codec/common/slice_core.h"
#include "encoder/codec/gen3/fine_quant.h"
#include "encoder/codec/gen3/section_fit.h"
#include "encoder/codec/gen3/block_info.h"

namespace qvel3 {

using qvcodec::MotionRecord;

constexpr int kMaxSliceWidth = 4096;
constexpr int kMaxSliceHeight = 576;
constexpr int kMaxSliceArea = 4096 * 576;  // 2,359,296
constexpr int kMaxChromaFormat = 2;
using qvcodec::kFrameSizeLimit;
using qvcodec::kMaxPackets;
using qvcodec::kPacketSlotBytes;
constexpr uint16_t kVectorBias = 4096;

// Buffer requests (the pool rounds each up to 64 bytes).
constexpr int kMotionFieldBytes = 589824;     // 36,864 records of 16 bytes
constexpr int kBlockInfoBytes = 884992;       // Y, U, V records
constexpr int kCoefficientBytes = 14155776;   // one int16 per sample, 3 planes
constexpr int kDequantTableBytes = 6144;      // 3 sets x 16 levels x 64 steps
constexpr int kCoefficientMaskBytes = 128;
constexpr int kRefreshMapBytes = 9216;        // one byte per macroblock
constexpr int kSectionSizesBytes = 256;       // 64 int32 by section id
constexpr int kPacketBufferBytes = kMaxPackets * kPacketSlotBytes;
constexpr int kPacketTableBytes = kMaxPackets * 8;
constexpr int kPacketSizesBytes = kMaxPackets * 4;
constexpr int kPictureBlockBytes = 7839744;   // three plane regions
constexpr int kPlaneRegionBytes = 2613248;
constexpr int kPlaneOffset = 126976;          // room for the padded border
constexpr int kCompanionBytes = 2359296;      // luma-sized copy of the source
constexpr int kQuantTableBytes = 18432;       // 3 sets x 16 levels x 384 bytes
constexpr int kFrameBufferBytes = 575536;
constexpr int kSplitBufferBytes = 4816896;    // used as two halves
constexpr int kMotionField16Bytes = 147456;
constexpr int kMotionSaveBytes = 262144;

constexpr int32_t kDecoderMemSize = 46822208;
constexpr int32_t kEncoderGroupBytes = 41243392;
constexpr int32_t kEncMemSize = kDecoderMemSize + kEncoderGroupBytes;  // 88,065,600

// Error codes of the encoder interface.
using qvcodec::kErrBadBlock;
using qvcodec::kErrChromaFormat;
using qvcodec::kErrDecoderPool;
using qvcodec::kErrEncoderPool;
using qvcodec::kErrNullContext;
using qvcodec::kErrTooLarge;

// Eight words per picture set.
struct PictureSet {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    uint8_t* base;        // the set's block
    int64_t blockSize;    // kPictureBlockBytes
    uint8_t* lumaRef;     // equals y; the motion search reads the reference's luma here
    int64_t zero;
    uint8_t* companion;   // luma-sized plane, row length = width
};

// Picture-set slots.
enum PictureSlot {
    kSlotCurrent = 0,
    kSlotReference = 1,
    kSlotSpare = 2,
    kSlotSecondRef = 3,  // a copy of another slot's record
    kSlotWork = 4,       // the encoder's work picture
    kSlotPrediction = 5, // a copy of slot 0's record
    kPictureSlots = 6,
};

// On cache lines of its own: the driver creates the contexts one after the
// other, and one slice thread's writes to the end of its context must not
// take the line holding the start of the next slice's.
struct alignas(64) CSlice : qvcodec::SliceCore {
    BlockInfo* planeBlockInfo[3];
    int16_t* coefficients[3];
    int16_t* dequantTables;    // per-slice copy of the global step rows
    int16_t* coefficientMask;  // 64 entries, QMATRIX section
    uint8_t* inputPlanes[3];
    int32_t inputPitches[3];   // 0: the plane's width
    PictureSet pictures[kPictureSlots];
    CSlice* sliceAbove;
    CSlice* sliceBelow;

    // Encoder group.
    int16_t* encCoefficients[3];
    int16_t* quantTables;      // per set and level: multipliers, thresholds, deadzone thresholds
    BlockInfo* encBlockInfo;
    uint8_t* work73760[3];     // working buffers of the coding stages
    uint8_t* splitHalves[2];   // the two halves of the 4,816,896-byte buffer: the copy of the current picture's rows an I frame reads, and of the references' rows above a dropped picture's padding writes (reconstruct.h)
    uint8_t* work4718592[2];
    uint8_t* motionSave;       // a kept motion part
    int32_t* motionSaveSizes;  // its section sizes
    uint8_t* work65536[3];
    uint8_t* work327680;

    // Bitstream stages (rate control, residual pass, block information,
    // refresh map; see frame_control.h, residual.h, block_coding.h).
    int32_t motionPenaltyBase;
    bool currentRowsAboveWritten;  // a round wrote the current picture's rows above since they were saved (reconstruct.h)
    uint8_t referenceRowsKept;     // the references whose rows above this frame's motion stage kept (bit 0 the first, bit 1 the second; reconstruct.h)
    double refreshFronts[3];       // current, previous and older R-frame fronts, in macroblock columns
    int32_t refreshLimits[3][3];   // per front: full-column edge, right limit, partial-column rows (pixels)
    uint16_t refreshEnd, refreshCount;
    uint16_t dcSteps[3];           // inter, intra chroma, intra luma
    int32_t coeffExtent;           // X: 1 + last non-zero scan position of the mask
    int32_t maskSize;              // QMATRIX section size
    int32_t acSizes[3];            // AC section sizes by component (0 luma)
    int32_t dcPartSize;            // block-information and DCVAL sections
    int32_t residualSize;
    int32_t headerSectionsSize;    // frame header, refresh and motion sections before QMATRIX

    // Transform stage, requantisation and the slice encode loop.
    int32_t sizeLimit;             // the mode decision's size limit (overflow log lines)
    int32_t intraPercent;
    int32_t maxQuantRound;         // the round ran at the largest quantiser
    int32_t motionSizeSaved, analysisLevelSaved;
    int32_t roundQuants[4];        // the round's quantiser, as the self-checks print it
    FineQuant fineQuant;           // the encoder's fine quantiser of P and R frames
    SectionFit sectionFit;         // keeps the AC sections inside their coders
};

}  // namespace qvel3

namespace qvcodec {
template <>
struct SliceTraits<qvel3::CSlice> {
    static constexpr uint16_t kVectorBias = 4096;
    static constexpr int32_t kMotionPartCopyLimit = 262143;
    static constexpr int kPsnrPeak = 255;
};
}  // namespace qvcodec

namespace qvel3 {

// The encoder interface, in the order the driver uses it.
void CodecInitOnce();
void CodecInitTables();
int32_t CodecEncMemSize();
int CodecEncOpen(CSlice* s, void* block, int32_t size);
// A context with the decoder buffers only (kDecoderMemSize bytes).
int CodecDecOpen(CSlice* s, void* block, int32_t size);
int CodecEncInitSlice(CSlice* s, int width, int height, int chromaFormat, int rgbMode, int sampleBits,
                      int keepState, qvcodec::SliceEventSink* eventSink);
void CodecEncAbort(CSlice* s);
// Fills a 144-byte picture record describing slot index; returns record.
void* CodecEncGetPicture(void* record, const CSlice* s, int index);
char CodecFrameTypeLetter(const CSlice* s);
void CodecEncClose(CSlice* s);
const char* ChromaFormatName(int chromaFormat);

// Geometry set-up shared by the encoder's slice set-up and the decoder.
int SetSliceGeometry(CSlice* s, int width, int height, int chromaFormat, int rgbMode, int keepState);
// Fills each plane region of a picture set with 128.
void ClearPictureSet(PictureSet* p);
}  // namespace qvel3
