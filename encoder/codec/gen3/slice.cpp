/*
 * Sets up, re-dimensions and closes a slice context whose buffers are all carved from one
 * caller-supplied block. Opening zeroes the context and takes the buffers at their largest size; a
 * later geometry call only moves the plane pointers inside them. The decoder's buffers form a
 * first group that both kinds of context take, and the encoder adds a second. An encoder context
 * must be opened before its slice is initialised, and that initialisation either starts a new
 * stream or, with keepState set, carries parameters, rate state and pictures over.
 */
#include "encoder/codec/gen3/slice.h"

#include <cstring>
#include <mutex>

#include "encoder/codec/gen3/codec_tables.h"
#include "encoder/codec/gen3/denoise_tables.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/common/picture_record.h"
#include "encoder/codec/gen3/quant_tables.h"
#include "encoder/codec/gen3/reconstruct.h"

namespace qvel3 {

namespace {

// The size is in bytes, not elements. Callers take a whole group without testing each pointer,
// then check the pool's failure count once.
template <class T>
T* Take(CodecPool* pool, int32_t bytes) {
    return static_cast<T*>(CodecMemAlloc(pool, bytes));
}

// One picture set and its companion; a failed piece leaves null pointers
// and is counted by the pool.
void TakePictureSet(CodecPool* pool, PictureSet* p) {
    uint8_t* block = Take<uint8_t>(pool, kPictureBlockBytes);
    uint8_t* companion = Take<uint8_t>(pool, kCompanionBytes);
    *p = PictureSet{};
    p->base = block;
    p->blockSize = kPictureBlockBytes;
    p->companion = companion;
    // Offsets are added only to a real block, so a failed request leaves null planes rather than
    // small bogus addresses. In a good one y starts at byte 126,976, u at 2,740,224 and v at
    // 5,353,472.
    if (block) {
        p->y = block + kPlaneOffset;
        p->u = block + kPlaneRegionBytes + kPlaneOffset;
        p->v = block + 2 * kPlaneRegionBytes + kPlaneOffset;
    }
    p->lumaRef = p->y;
}

// Only element 0 of the record and coefficient arrays is taken here; SetSliceGeometry places the
// other two planes inside the same buffer. Slots 0 to 2 get memory of their own, while slots 3 and
// 5 later become copies of their records.
void TakeDecoderGroup(CSlice* s) {
    CodecPool* pool = s->pool;
    s->motionField = Take<MotionRecord>(pool, kMotionFieldBytes);
    s->planeBlockInfo[0] = Take<BlockInfo>(pool, kBlockInfoBytes);
    s->coefficients[0] = Take<int16_t>(pool, kCoefficientBytes);
    s->dequantTables = Take<int16_t>(pool, kDequantTableBytes);
    s->coefficientMask = Take<int16_t>(pool, kCoefficientMaskBytes);
    s->refreshMap = Take<uint8_t>(pool, kRefreshMapBytes);
    s->sectionSizes = Take<int32_t>(pool, kSectionSizesBytes);
    s->packetBuffer = Take<uint8_t>(pool, kPacketBufferBytes);
    s->packetTable = Take<uint8_t*>(pool, kPacketTableBytes);
    s->packetSizes = Take<int32_t>(pool, kPacketSizesBytes);
    for (int i = 0; i < 3; ++i) TakePictureSet(pool, &s->pictures[i]);
}

void TakeEncoderGroup(CSlice* s) {
    CodecPool* pool = s->pool;
    s->encCoefficients[0] = Take<int16_t>(pool, kCoefficientBytes);
    s->quantTables = Take<int16_t>(pool, kQuantTableBytes);
    s->encBlockInfo = Take<BlockInfo>(pool, kBlockInfoBytes);
    for (uint8_t*& b : s->work73760) b = Take<uint8_t>(pool, 73760);
    s->frameBuffer = Take<uint8_t>(pool, kFrameBufferBytes);
    uint8_t* split = Take<uint8_t>(pool, kSplitBufferBytes);
    s->splitHalves[0] = split;
    // The halves are 2,408,448 bytes each and share one allocation; a failed request leaves both
    // null.
    s->splitHalves[1] = split ? split + kSplitBufferBytes / 2 : nullptr;
    for (uint8_t*& b : s->work4718592) b = Take<uint8_t>(pool, 4718592);
    s->motionField16 = Take<MotionRecord>(pool, kMotionField16Bytes);
    s->motionSave = Take<uint8_t>(pool, kMotionSaveBytes);
    s->motionSaveSizes = Take<int32_t>(pool, 256);
    for (uint8_t*& b : s->work65536) b = Take<uint8_t>(pool, 65536);
    s->work327680 = Take<uint8_t>(pool, 327680);
    TakePictureSet(pool, &s->pictures[kSlotWork]);
}

// Must run before LoadRateStartState, which derives its starting quantisers from quant.
void LoadParameterDefaults(CSlice* s) {
    s->quant = 70;
    s->analysisLevel = 400;
    s->fps = 24.0;
    s->bufferSeconds = 5.0;
    s->interlaced = 1;
    s->toolFlags = 0;
    s->maxQuantI = 300;
    s->maxQuantP = 300;
    s->minQuantLevel = 0;
    s->analysisLimit = 15;
    s->refreshActive = 0;
    s->dropEnable = 1;
    s->sceneCheck = 1;
    s->gopLength = 100000000;
    s->rateDrops = 1;
    s->packetSize = 0;
    s->bitrate = 0;
    s->bufferRoom = qvcodec::kBufferRoomUnset;
    s->motionModeLevel = 0;
    s->maxRounds = 3;
    s->allowFieldTransform = 1;
    s->forceFieldTransform = 0;
    s->allowSecondRef = 1;
    s->allowBiPred = 1;
    s->allowDcSearch = 1;
    s->allowFieldSearch = 1;
    s->alwaysTestField = 0;
    s->allowMv8x8 = 1;
    s->allowMv32x32 = 1;
    s->forceMv8x8 = 0;
    s->forceMv32x32 = 0;
    s->compensateDuringSearch = 0;
}

void LoadRateStartState(CSlice* s) {
    s->frameType = qvcodec::kFrameI;
    s->prevFrameType = -1;
    s->targetSize = 0;
    std::memset(s->sizeHistory, 0, sizeof s->sizeHistory);
    s->skipRun = 0;
    s->framesSinceIntra = 10000000;
    int quantI = (s->quant + 2) / 4;
    s->quantI = quantI < 3 ? quantI : 3;
    s->quantP = s->quant;
    s->sizeI = s->sizeP = 0;
    s->oversize = 0;
    s->frameCount = s->intraCount = s->interCount = 0;
    s->lastRefIntra = s->prevLastRefIntra = 0;
    s->sumQuant = s->sumQuantI = s->sumQuantP = 0;
    s->totalBits = 0;
    s->sumSizeI = s->sumSizeP = 0;
    s->minQuant = 7;
    // A sum of 7 with a count of 1 describes a window already holding one value, so the count does
    // not start at zero.
    s->quantSum = 7;
    s->quantWindowCount = 1;
    s->quantWindowIntra = 0;
    s->motionClass = 3;
}

std::once_flag initOnce;

}  // namespace

// Covers the padded borders as well as the visible samples, but leaves the companion plane alone.
// A set with no memory is skipped.
void ClearPictureSet(PictureSet* p) {
    if (!p->base) return;
    std::memset(p->base, 128, static_cast<size_t>(3) * kPlaneRegionBytes);
}

// Each direct call rebuilds everything; CodecInitOnce is the entry that guards against repeated or
// concurrent runs.
void CodecInitTables() {
    CodecKernelsInit();
    BuildGlobalTables();
    InitTransformAndQuantTables();
    BuildDenoiseTables();
}

void CodecInitOnce() {
    // Slice threads and decoders may open at once; every caller returns with
    // the tables complete.
    std::call_once(initOnce, CodecInitTables);
}

int32_t CodecEncMemSize() { return kEncMemSize; }

// The context uses the caller's block directly, so the block must stay valid for as long as the
// context is in use. The failure count is read after each group so that the error code tells which
// group did not fit.
int CodecEncOpen(CSlice* s, void* block, int32_t size) {
    if (!s) return kErrNullContext;
    if (!block || size < kEncMemSize) return kErrBadBlock;
    // Wipes everything the context held, including any earlier pool pointer, so the pool is
    // attached only afterwards.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->pool = CodecMemInit(block, size);
    TakeDecoderGroup(s);
    if (CodecMemFailures(s->pool) != 0) return kErrDecoderPool;
    TakeEncoderGroup(s);
    if (CodecMemFailures(s->pool) != 0) return kErrEncoderPool;
    return 0;
}

// Apart from work327680, the encoder-group pointers stay null from the memset, so such a context
// cannot go through CodecEncInitSlice.
int CodecDecOpen(CSlice* s, void* block, int32_t size) {
    if (!s) return kErrNullContext;
    if (!block || size < kDecoderMemSize) return kErrBadBlock;
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->pool = CodecMemInit(block, size);
    TakeDecoderGroup(s);
    if (CodecMemFailures(s->pool) != 0) return kErrDecoderPool;
    // A decoder never cuts packets: the block-information reader decodes
    // its plain sections into the packet slots.
    s->work327680 = s->packetBuffer;
    return 0;
}

// Size errors return before anything is changed, but an unknown chroma format is found only after
// the new width and height are stored. Motion records, block records, the refresh map and packet
// sizes are cleared on every call; keepState protects only the refresh position and state and the
// picture contents.
int SetSliceGeometry(CSlice* s, int width, int height, int chromaFormat, int rgbMode, int keepState) {
    // A negative size would move every plane pointer below its buffer.
    if (width < 0 || height < 0 || width > kMaxSliceWidth || height > kMaxSliceHeight ||
        static_cast<int64_t>(width) * height > kMaxSliceArea)
        return kErrTooLarge;
    s->width = width;
    s->bitDepth = 8;
    s->height = height;
    s->chromaFormat = chromaFormat;
    switch (chromaFormat) {
        case 0: s->chromaWidth = width / 2, s->chromaHeight = height / 2; break;
        case 1: s->chromaWidth = width / 2, s->chromaHeight = height; break;
        case 2: s->chromaWidth = width, s->chromaHeight = height; break;
        default: return kErrChromaFormat;
    }
    s->rgbMode = rgbMode;

    std::memset(s->motionField, 0, kMotionFieldBytes);
    // There is one record per 8x8 block, the planes back to back. For 1920x544 in 4:2:0, U starts
    // at record 16,320 and V at 20,400.
    s->planeBlockInfo[1] = s->planeBlockInfo[0] + width * height / 64;
    s->planeBlockInfo[2] = s->planeBlockInfo[1] + s->chromaWidth * s->chromaHeight / 64;
    std::memset(s->planeBlockInfo[0], 0, kBlockInfoBytes);
    // Coefficients follow the same plane order with one value per sample, so block n of a plane
    // starts at 64 * n.
    s->coefficients[1] = s->coefficients[0] + width * height;
    s->coefficients[2] = s->coefficients[1] + s->chromaWidth * s->chromaHeight;

    std::memset(s->refreshMap, 0, kRefreshMapBytes);
    if (!keepState) {
        s->refreshPosition = -1;
        s->refreshState = 0;
    }
    qvcodec::SliceClearAbort(s);
    s->frameSize = 0;
    for (int i = 0; i < kMaxPackets; ++i) s->packetTable[i] = s->packetBuffer + kPacketSlotBytes * i;
    std::memset(s->packetSizes, 0, kPacketSizesBytes);
    s->packetCount = 0;

    if (!keepState)
        for (int i = 0; i < 3; ++i) ClearPictureSet(&s->pictures[i]);
    // These copy the records, not the samples: slot 3 shares slot 2's memory and slot 5 shares
    // slot 0's, so a write through one shows in the other.
    s->pictures[kSlotSecondRef] = s->pictures[kSlotSpare];
    s->pictures[kSlotPrediction] = s->pictures[kSlotCurrent];
    CopyDequantTables(s);
    return 0;
}

// Sizes that are not multiples of 16 are refused with the same code as oversized ones: a height of
// 540 fails, 544 passes. With keepState at 0 all parameters return to their defaults, so a
// caller's own settings must be applied after this call.
int CodecEncInitSlice(CSlice* s, int width, int height, int chromaFormat, int rgbMode, int sampleBits,
                      int keepState, qvcodec::SliceEventSink* eventSink) {
    (void)sampleBits;  // the codec always codes 8 bits
    if (!s) return kErrNullContext;
    // The encoder's macroblocks, and the 8x8 chroma blocks of 4:2:0 and
    // 4:2:2, must tile the slice: a partial one codes samples from past the
    // rows the caller gave, so the stream would change from run to run. The
    // driver lays slices out in whole macroblocks.
    if (width % 16 != 0 || height % 16 != 0) return kErrTooLarge;
    int r = SetSliceGeometry(s, width, height, chromaFormat, rgbMode, keepState);
    if (r != 0) return r;
    s->eventSink = eventSink;
    // The quantiser floors are reset even when the rest of the rate state is kept.
    s->quantFloorI = s->quantFloorIFrames = 0;
    s->quantFloorP = s->quantFloorPFrames = 0;
    if (!keepState) {
        LoadParameterDefaults(s);
        LoadRateStartState(s);
        CopyQuantTables(s);
        // What a section cost at the last stream's format says nothing of
        // this one's.
        s->sectionFit = SectionFit{};
        // Nor does the last stream's fine quantiser, which the rate state
        // just forgot.
        s->fineQuant = FineQuant{};
    }
    for (uint8_t*& p : s->inputPlanes) p = nullptr;
    // Mirrors the plane layout of the decoder's coefficients and needs the chroma size that
    // SetSliceGeometry has just worked out.
    s->encCoefficients[1] = s->encCoefficients[0] + width * height;
    s->encCoefficients[2] = s->encCoefficients[1] + s->chromaWidth * s->chromaHeight;
    qvcodec::ResetMotionFields(s);
    s->referenceRowsKept = 0;
    SaveCurrentPicture(s);
    return 0;
}

void CodecEncAbort(CSlice* s) {
    if (s) qvcodec::SliceAbort(s);
}

// The record points at the slot's live planes, so no samples are copied. A null context or an
// index out of range still writes a record, with every field zero.
void* CodecEncGetPicture(void* record, const CSlice* s, int index) {
    qvcodec::CodecPictureRecord r{};
    if (s && index >= 0 && index < kPictureSlots) {
        const PictureSet& p = s->pictures[index];
        r.width = static_cast<uint32_t>(s->width);
        r.height = static_cast<uint32_t>(s->height);
        r.sampling = static_cast<uint32_t>(s->chromaFormat);
        r.bits = 8;
        r.views = s->viewIndex;
        r.mode = static_cast<uint32_t>(s->rgbMode);
        r.lineBytes = r.pitch = static_cast<uint64_t>(s->width);
        r.rows = static_cast<uint64_t>(s->height);
        r.chromaPitch = static_cast<uint64_t>(s->chromaFormat == 2 ? s->width : s->width / 2);
        r.planes[0] = p.y;
        r.planes[1] = p.u;
        r.planes[2] = p.v;
        r.firstLineWord = static_cast<uint64_t>(static_cast<uint32_t>(s->firstLine)) << 32;
    }
    // Built locally and copied out as bytes, so the caller's buffer needs room for the whole
    // record but no particular alignment.
    std::memcpy(record, &r, sizeof r);
    return record;
}

char CodecFrameTypeLetter(const CSlice* s) { return qvcodec::FrameTypeLetter(s); }

// Does not free the block given at opening, which stays the caller's. The buffer pointers keep
// their old values, so the context must be opened again before further use.
void CodecEncClose(CSlice* s) {
    if (!s) return;
    CodecMemReset(s->pool);
    s->width = 0;
}

// Uses the same numbering that SetSliceGeometry accepts. The strings are literals and must not be
// freed.
const char* ChromaFormatName(int chromaFormat) {
    switch (chromaFormat) {
        case 0: return "4:2:0";
        case 1: return "4:2:2";
        case 2: return "4:4:4";
        default: return "UNKNOWN";
    }
}

}  // namespace qvel3
