/*
 * Sets up the state of one coded slice and turns its pictures over from frame to frame. An open
 * function lays a pool over the caller's block and takes buffers of fixed size; an init function
 * then sets the dimensions and places the plane pointers inside them, so it must come second and
 * can be repeated without new memory. Each encoded frame runs between CodecEncBeginFrame and
 * CodecEncEndFrame, which rotates the picture sets. Kernels and tables are shared by all slices
 * and are built under one lock.
 */
#include "encoder/codec/gen5/slice.h"

#include <cstring>
#include <mutex>

#include "encoder/codec/common/picture_record.h"
#include "encoder/codec/common/rate_control.h"
#include "encoder/codec/gen5/codec_tables.h"
#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/motion.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/codec/gen5/reconstruct.h"
#include "encoder/kernels/kernel_slots.h"

namespace qvel5 {

namespace {

// The size is in bytes, not in elements of T. Results are not checked one by one: the callers ask
// CodecMemFailures once after a whole group of takes.
template <class T>
T* Take(CodecPool* pool, int32_t bytes) {
    return static_cast<T*>(CodecMemAlloc(pool, bytes));
}

// Takes the buffers both an encoder and a decoder slice need. For block entries and coefficients
// only element 0 is allocated, large enough for three planes; InitCommon points elements 1 and 2
// into it once the size is known.
void TakeDecoderPart(CSlice* s, bool withLuma8) {
    CodecPool* pool = s->pool;
    s->motionField = Take<MotionRecord>(pool, kMotionFieldBytes);
    s->blockInfo[0] = Take<BlockInfo>(pool, kBlockInfoBytes);
    s->decCoefficients[0] = Take<int16_t>(pool, kCoefficientBytes);
    s->quantWork = Take<uint16_t>(pool, kQuantWorkBytes);
    s->quantMatrix = Take<int16_t>(pool, kQuantMatrixBytes);
    s->refreshMap = Take<uint8_t>(pool, kRefreshMapBytes);
    s->sectionSizes = Take<int32_t>(pool, kSectionSizesBytes);
    s->packetBuffer = Take<uint8_t>(pool, kPacketAreaBytes);
    // Eight bytes per entry, the size of a pointer in a 64-bit build.
    s->packetTable = Take<uint8_t*>(pool, kMaxPackets * 8);
    s->packetSizes = Take<int32_t>(pool, kMaxPackets * 4);
    AllocPictureSet(pool, &s->pictureC, withLuma8);
    AllocPictureSet(pool, &s->pictureA, withLuma8);
    AllocPictureSet(pool, &s->pictureB, withLuma8);
}

// Runs after TakeDecoderPart on the same pool. In a decoder slice these pointers stay null from
// the clearing in OpenPool, which the null tests in ResetMotionFields and CodecEncBeginFrame rely
// on.
void TakeEncoderPart(CSlice* s) {
    CodecPool* pool = s->pool;
    s->encCoefficients[0] = Take<int16_t>(pool, kCoefficientBytes);
    s->activity16 = Take<int16_t>(pool, kActivityMap16Bytes);
    s->savedBlockInfo = Take<BlockInfo>(pool, kBlockInfoBytes);
    for (int16_t*& map : s->activityMaps) map = Take<int16_t>(pool, kActivityMapBytes);
    s->activity16Second = Take<int16_t>(pool, kActivityMap16Bytes);
    s->frameBuffer = Take<uint8_t>(pool, kOutputFrameBytes);
    s->motionField16 = Take<MotionRecord>(pool, kMotionField16Bytes);
    s->savedMotion = Take<uint8_t>(pool, kSavedMotionBytes);
    s->savedMotionSizes = Take<int32_t>(pool, 256);
    for (uint8_t*& part : s->acParts) part = Take<uint8_t>(pool, kPartBytes);
    s->basePart = Take<uint8_t>(pool, kBasePartBytes);
    s->baseWork = Take<uint8_t>(pool, kBaseWorkBytes);
    s->mvCoderWork = Take<uint8_t>(pool, kMvFieldScratchBytes);
    s->mvVisited = Take<uint8_t>(pool, kMvVisitedBytes);
    s->analysisFlags = Take<uint8_t>(pool, kAnalysisFlagsBytes);
    // Points into the slice itself, so a bytewise copy of a CSlice would still use the tables of
    // the original.
    s->quantTables = &s->quantTablesStore;
    AllocPictureSet(pool, &s->encoderPicture, 1);
}

// Lays the pool over the block and takes the decoder part; 0 or the error.
int OpenPool(CSlice* s, void* block, int32_t size, int32_t needed, bool withLuma8) {
    if (!s) return kErrNullContext;
    // Both refusals come before the slice is cleared, so a rejected call leaves its old contents
    // as they were.
    if (!block || size < needed) return kErrBadBlock;
    // Opening again drops every earlier pointer and setting, including referenceKept.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->pool = CodecMemInit(block, size);
    if (!s->pool) return kErrBadBlock;
    TakeDecoderPart(s, withLuma8);
    return CodecMemFailures(s->pool) != 0 ? kErrDecoderPool : 0;
}

// Sets the adjustable settings first and the running state of rate control after them.
// CodecEncInitSlice skips all of it when the settings are kept, so statistics and frame history
// then survive too.
void LoadRateDefaults(CSlice* s) {
    s->bitrate = 0;
    s->fps = 24.0;
    s->bufferSeconds = 5.0;
    s->bufferRoom = qvcodec::kBufferRoomUnset;
    s->gopLength = 100000000;
    s->maxRounds = 3;
    s->maxQuantI = 300;
    s->maxQuantP = 300;
    s->minQuantLevel = 0;
    s->analysisLimit = 15;
    s->dropEnable = 1;
    s->sceneCheck = 1;
    s->refreshActive = 0;
    s->forceIntra = 0;
    s->rateDrops = 1;
    s->interlaced = 1;
    s->allowFieldTransform = 1;
    s->forceFieldTransform = 0;
    s->allowFieldSearch = 1;
    s->alwaysTestField = 0;
    s->allowSecondRef = s->allowBiPred = s->allowDcSearch = s->allowMv8x8 = s->allowMv32x32 = 1;
    s->packetSize = 0;
    s->motionModeLevel = 0;
    s->singlePassMode = 0;
    s->debugMode = 0;
    s->psnrEnable = 0;
    s->energyEnable = 0;

    s->quant = 70;
    s->prevFrameType = -1;
    std::memset(s->sizeHistory, 0, sizeof s->sizeHistory);
    s->framesSinceIntra = 10000000;
    s->skipRun = 0;
    // With quant 70 this gives (70 + 2) / 4 = 18, which the cap then brings down to 3.
    const int quantI = (s->quant + 2) / 4;
    s->quantI = quantI < 3 ? quantI : 3;
    s->quantP = s->quant;
    s->sizeI = s->sizeP = 0;
    s->quantFloorI = 0;
    s->minQuant = 7;
    // A window of one entry whose sum is 7, the same value as minQuant.
    s->quantSum = 7;
    s->quantWindowCount = 1;
    s->quantWindowIntra = 0;
    s->frameCount = 0;
    s->intraCount = s->interCount = 0;
    s->sumQuant = s->sumQuantI = s->sumQuantP = 0;
    s->totalBits = 0;
    s->sumSizeI = s->sumSizeP = 0;
    s->motionClass = 3;
    s->analysisLevel = 400;
    s->activityRms = 400;
}

// The picture-set layout the decoder's reference handling compares with.
void RecordLayout(CSlice* s) {
    // From here on these two fields hold the addresses of set C's y and u planes instead of the
    // 8-bit copy that AllocPictureSet placed there. InitCommon is the sole caller, so a later
    // rotation does not update them.
    s->encoderPicture.luma8 = reinterpret_cast<uint8_t*>(s->pictureC.y);
    s->encoderPicture.luma8Base = reinterpret_cast<uint8_t*>(s->pictureC.u);
    const PictureSet* sets[2] = {&s->pictureA, &s->pictureB};
    uint16_t* (*layouts[2])[3] = {&s->layoutA, &s->layoutB};
    for (int i = 0; i < 2; ++i) {
        (*layouts[i])[0] = sets[i]->y;
        (*layouts[i])[1] = sets[i]->u;
        (*layouts[i])[2] = sets[i]->v;
    }
}

// The steps every initialisation shares.
int InitCommon(CSlice* s, int width, int height, int chromaFormat, int formatFlag, int bitDepth, int keep) {
    // In 64 bits: a product that wraps, or a negative size, would pass the
    // area test and move the plane pointers outside their buffers.
    const int64_t area = static_cast<int64_t>(width) * height;
    // Zero is let through on purpose here, because CodecDecReset passes a size of 0 by 0;
    // CodecEncInitSlice makes its own stricter test.
    if (width < 0 || height < 0 || width > kMaxSliceWidth || area > kMaxSliceArea) return kErrTooLarge;
    // Refused before anything is written: a slice left with an unknown
    // chroma format would be decoded with it by the next frame whose header
    // names no format (its compensation has no handler for it).
    if (chromaFormat < 0 || chromaFormat > kMaxChromaFormat) return kErrChromaFormat;
    s->width = width;
    s->height = height;
    s->chromaFormat = chromaFormat;
    s->rgbMode = formatFlag;
    s->bitDepth = bitDepth;
    // For 1920x1088 the chroma planes are 960x544 with format 0, 960x1088 with format 1 and
    // 1920x1088 with format 2.
    switch (chromaFormat) {
        case 0: s->chromaWidth = width / 2, s->chromaHeight = height / 2; break;
        case 1: s->chromaWidth = width / 2, s->chromaHeight = height; break;
        case 2: s->chromaWidth = width, s->chromaHeight = height; break;
        default: return kErrChromaFormat;
    }
    s->dcBias = 0;
    if (s->motionField) std::memset(s->motionField, 0, kMotionFieldBytes);
    // One entry per 8x8 block, planes back to back. At 1920x1088 with chroma format 0 there are
    // 32640 luma and 8160 chroma blocks, so plane 1 starts at entry 32640 and plane 2 at 40800.
    const int64_t lumaBlocks = area / 64;
    const int64_t chromaBlocks = static_cast<int64_t>(s->chromaWidth) * s->chromaHeight / 64;
    if (s->blockInfo[0]) {
        std::memset(s->blockInfo[0], 0, kBlockInfoBytes);
        s->blockInfo[1] = s->blockInfo[0] + lumaBlocks;
        s->blockInfo[2] = s->blockInfo[1] + chromaBlocks;
    }
    if (s->decCoefficients[0]) {
        // Coefficients follow the same order at 64 per block: in that example plane 1 starts at
        // 2088960 and plane 2 at 2611200.
        s->decCoefficients[1] = s->decCoefficients[0] + area;
        s->decCoefficients[2] = s->decCoefficients[1] + chromaBlocks * 64;
    }
    if (s->refreshMap) std::memset(s->refreshMap, 0, kRefreshMapBytes);
    // With keep set, the refresh progress and the three pictures survive, so an encoder can be
    // initialised again and go on predicting from them.
    if (!keep) {
        s->refreshPosition = -1;
        s->refreshState = 0;
    }
    qvcodec::SliceClearAbort(s);
    s->resultSize = 0;
    if (s->packetBuffer && s->packetTable && s->packetSizes) {
        // Each packet has a fixed slot in one buffer, so these pointers depend on the slot size
        // and not on the slice dimensions.
        for (int i = 0; i < kMaxPackets; ++i) s->packetTable[i] = s->packetBuffer + i * kPacketSlotBytes;
        std::memset(s->packetSizes, 0, kMaxPackets * 4);
    }
    s->packetCount = 0;
    if (!keep) {
        ClearPictureSet(&s->pictureA);
        ClearPictureSet(&s->pictureB);
        ClearPictureSet(&s->pictureC);
    }
    // Both references exist from the start, as after a rotation (the second
    // is the spare): a stream joined on an inter picture, or one whose
    // first intra picture was lost, predicts from the cleared pictures and
    // stays incomplete (refreshState) until an intra picture or a full
    // refresh comes, where it read through a null plane before.
    if (!s->referenceKept) s->secondReference = s->pictureC;
    RecordLayout(s);
    return 0;
}

// Needs the dimensions InitCommon stores. Sizes that are multiples of 16 make every chroma area a
// multiple of 64, so these offsets equal those of decCoefficients.
void LayOutEncoderPlanes(CSlice* s) {
    const int64_t area = static_cast<int64_t>(s->width) * s->height;
    const int64_t chroma = static_cast<int64_t>(s->chromaWidth) * s->chromaHeight;
    if (s->encCoefficients[0]) {
        s->encCoefficients[1] = s->encCoefficients[0] + area;
        s->encCoefficients[2] = s->encCoefficients[1] + chroma;
    }
}

// Guards the three variables below it.
std::mutex initLock;
int lastExtendedMode = 0;
bool tablesBuilt = false;
int tableRuns = 0;

}  // namespace

// Carves one buffer into three equal regions, each with padding ahead of its first sample so that
// reads above and left of a plane stay inside the buffer. The returned byte count is the nominal
// one and does not tell whether the takes succeeded; a failed take leaves the plane pointers null.
int32_t AllocPictureSet(CodecPool* pool, PictureSet* set, int withLuma8) {
    *set = PictureSet{};
    uint16_t* base = Take<uint16_t>(pool, kPictureBytes);
    uint8_t* luma8 = withLuma8 ? Take<uint8_t>(pool, kLuma8Bytes) : nullptr;
    set->side = Take<uint8_t>(pool, kSideBytes);
    set->base = base;
    set->planeArea = kPlaneAreaSamples;
    if (base) {
        set->y = base + kPlanePadSamples;
        set->u = base + kPlaneRegionSamples + kPlanePadSamples;
        set->v = base + 2 * kPlaneRegionSamples + kPlanePadSamples;
    }
    if (withLuma8) {
        set->luma8Base = luma8;
        set->luma8 = luma8 ? luma8 + kPlanePadSamples : nullptr;
    } else {
        // Without an 8-bit copy luma8 is an alias of the 16-bit luma plane, and luma8Base stays
        // null to mark that no separate buffer exists.
        set->luma8 = reinterpret_cast<uint8_t*>(set->y);
    }
    return kPictureBytes + (withLuma8 ? kLuma8Bytes : 0) + kSideBytes;
}

// Fills whole regions, padding included, so a vector pointing past the picture edge also reads
// grey. A set whose buffer was never taken is left alone.
void ClearPictureSet(PictureSet* set) {
    if (!set->base) return;
    auto fill = Kernel(line::FillWords);
    for (uint16_t* plane : {set->y, set->u, set->v}) fill(plane - kPlanePadSamples, kMidGrey, kPlaneRegionSamples);
    if (set->luma8Base) Kernel(line::FillBytes)(set->luma8Base, 128, kPlaneRegionSamples);
}

// Does nothing for a decoder slice, which has no 16x16 field.
void ResetMotionFields(CSlice* s) {
    if (s->motionField && s->motionField16) qvcodec::ResetMotionFields(s);
}

// Takes no lock itself; CodecInitOnce calls it with initLock held. Nothing called from here may
// ask for CodecExtendedMode or CodecInitTablesRuns, since a std::mutex cannot be locked twice by
// one thread.
void CodecInitTables() {
    InstallCodecKernels();
    BuildCodecTables();
    InitQuantTables();
    ++tableRuns;
}

void CodecInitOnce(int extendedMode) {
    // Slices and decoders may open at once; every caller returns with the
    // tables of its argument complete.
    std::lock_guard<std::mutex> hold(initLock);
    // A different mode builds everything again: calls with 0, 0 and 1 make two runs.
    if (tablesBuilt && extendedMode == lastExtendedMode) return;
    lastExtendedMode = extendedMode;
    CodecInitTables();
    tablesBuilt = true;
}

int CodecExtendedMode() {
    std::lock_guard<std::mutex> hold(initLock);
    return lastExtendedMode;
}

int CodecInitTablesRuns() {
    std::lock_guard<std::mutex> hold(initLock);
    return tableRuns;
}

int32_t CodecEncMemSize() { return kEncMemSize; }
int32_t CodecDecMemSize() { return kDecMemSize; }
int32_t CodecContextMemSize(int withLuma8) { return withLuma8 ? kContextMemSizeWithLuma8 : kDecMemSize; }

// The two error codes tell which half of the buffers did not fit: kErrDecoderPool for the shared
// part, kErrEncoderPool for the rest. After success the slice still has no dimensions until
// CodecEncInitSlice runs.
int CodecEncOpen(CSlice* s, void* block, int32_t size) {
    const int r = OpenPool(s, block, size, kEncMemSize, true);
    if (r != 0) return r;
    TakeEncoderPart(s);
    return CodecMemFailures(s->pool) != 0 ? kErrEncoderPool : 0;
}

int CodecDecOpen(CSlice* s, void* block, int32_t size) { return OpenPool(s, block, size, kDecMemSize, false); }

int CodecEncInitSlice(CSlice* s, int width, int height, int chromaFormat, int formatFlag, int bitDepth,
                      int keepSettings, qvcodec::SliceEventSink* driverObject) {
    if (!s) return kErrNullContext;
    // No header carries a size that is not a multiple of 16 (1080 lines are
    // written as 1088), and the 16-line walks would leave its last lines
    // uncoded; the driver rounds slice sizes before it opens them.
    if (width <= 0 || height <= 0 || width % 16 != 0 || height % 16 != 0) return kErrTooLarge;
    const int r = InitCommon(s, width, height, chromaFormat, formatFlag, bitDepth, keepSettings);
    if (r != 0) return r;
    s->eventSink = driverObject;
    // Bit 1 is set, the chroma format sits from bit 2 up and the format flag in bit 4: flag 1 with
    // format 2 gives 26, flag 0 with format 1 gives 6. The mode is read here, so CodecInitOnce has
    // to come first.
    s->headerFlags = CodecExtendedMode() > 0 ? ((((formatFlag & 1) << 2) | chromaFormat) << 2) | 2 : 0;
    if (keepSettings) s->quantFloorI = 0;
    else LoadRateDefaults(s);
    for (int p = 0; p < 3; ++p) {
        // No source is attached yet; the pitches assume tightly packed planes and count samples.
        s->sourcePlanes[p] = nullptr;
        s->sourcePitches[p] = p == 0 ? width : s->chromaWidth;
    }
    LayOutEncoderPlanes(s);
    ResetMotionFields(s);
    return 0;
}

int CodecDecInitSlice(CSlice* s, int width, int height, int chromaFormat, int formatFlag, int keepReference) {
    if (!s) return kErrNullContext;
    const int r = InitCommon(s, width, height, chromaFormat, formatFlag, kMaxBitDepth, 0);
    if (r != 0 || !keepReference) return r;
    // InitCommon has just cleared set B to grey. While referenceKept is set, neither InitCommon
    // nor SwapReferencePictures replaces secondReference.
    s->secondReference = s->pictureB;
    s->referenceKept = 1;
    return 0;
}

// Brings the slice to an empty 0 by 0 state with grey pictures; the buffers stay in the pool for
// the next CodecDecInitSlice.
int CodecDecReset(CSlice* s) {
    if (!s) return kErrNullContext;
    return InitCommon(s, 0, 0, 0, 0, kMaxBitDepth, 0);
}

int CodecEncBeginFrame(CSlice* s, int skip, int forceI) {
    if (s->frameBuffer) std::memset(s->frameBuffer, 0, 4);
    // The offset grows by one for every two steps of quant above 20: 20 gives 0, 30 gives 5 and 70
    // gives 25.
    if (qvcodec::RateControlBeginFrame(s, skip, forceI || s->forceIntra, RateControlChooseQuant))
        s->quantOffset = s->quant <= 20 ? 0 : (s->quant - 20) / 2;
    // Comes after rate control so that its choice of quant is overridden; quantOffset keeps the
    // value derived before.
    if (s->debugMode && !skip) {
        s->allowMv8x8 = s->allowMv32x32 = s->allowSecondRef = s->allowBiPred = s->allowDcSearch = 1;
        s->motionModeLevel = 12;
        s->quant = 10;
    }
    return 0;
}

// Rate control runs first, while the picture sets and lastRefIntra are still those of the frame
// just coded.
void CodecEncEndFrame(CSlice* s) {
    qvcodec::RateControlUpdate(s);
    SwapReferencePictures(s);
}

void CodecEncAbort(CSlice* s) {
    if (s) qvcodec::SliceAbort(s);
}

void SwapReferencePictures(CSlice* s) {
    // An S frame leaves the pictures and the intra history untouched, so the next frame predicts
    // from the same references.
    if (s->frameType == qvcodec::kFrameS) return;
    // The reconstruction becomes the reference; the old reference is kept
    // as the second one and the spare takes the next reconstruction.
    const PictureSet current = s->pictureA;
    // Has to read set B before it is overwritten below. If A, B and C hold buffers 1, 2 and 3, the
    // result is A = 3, B = 1, C = 2 with buffer 2 as second reference; the next frame is rebuilt
    // in buffer 3, so neither reference is disturbed. Only the pointers move, not the samples.
    if (!s->referenceKept) s->secondReference = s->pictureB;
    s->pictureA = s->pictureC;
    s->pictureC = s->pictureB;
    s->pictureB = current;
    // The older value is saved before lastRefIntra takes the new one.
    s->prevLastRefIntra = s->lastRefIntra;
    s->lastRefIntra = s->frameType == qvcodec::kFrameI ? 1 : 0;
    if (s->frameType == qvcodec::kFrameI) s->refreshState = 2;
}

// Describes a picture set without copying samples: the plane pointers lead into the slice's own
// buffers, whose contents change as later frames are rebuilt. Slots 0, 1 and 2 are sets A, B and
// C, slot 4 the encoder picture; slot 3, a slot out of range or a null slice yields a record of
// zeros.
void* CodecEncGetPicture(void* record, const CSlice* s, int slot) {
    qvcodec::CodecPictureRecord r{};
    const PictureSet* sets[5] = {};
    if (s) sets[0] = &s->pictureA, sets[1] = &s->pictureB, sets[2] = &s->pictureC, sets[4] = &s->encoderPicture;
    if (s && slot >= 0 && slot < 5 && sets[slot]) {
        const PictureSet& p = *sets[slot];
        r.width = static_cast<uint32_t>(s->width);
        r.height = static_cast<uint32_t>(s->height);
        r.sampling = static_cast<uint32_t>(s->chromaFormat);
        r.bits = kMaxBitDepth;
        r.mode = static_cast<uint32_t>(s->rgbMode);
        r.space = static_cast<uint32_t>(s->frameTags[0]);
        r.range = s->frameTags[1];
        // Pitches are in bytes at two per sample: a width of 1920 gives 3840 for luma, and 1920
        // for chroma unless the format is 2.
        r.lineBytes = r.pitch = static_cast<uint64_t>(s->width) * 2;
        r.rows = static_cast<uint64_t>(s->height);
        r.chromaPitch = static_cast<uint64_t>(s->chromaFormat == 2 ? s->width : s->width / 2) * 2;
        r.planes[0] = reinterpret_cast<uint8_t*>(p.y);
        r.planes[1] = reinterpret_cast<uint8_t*>(p.u);
        r.planes[2] = reinterpret_cast<uint8_t*>(p.v);
    }
    // The caller's memory must hold a whole CodecPictureRecord; copying bytes asks no alignment of
    // it.
    std::memcpy(record, &r, sizeof r);
    return record;
}

char CodecFrameTypeLetter(const CSlice* s) { return qvcodec::FrameTypeLetter(s); }

}  // namespace qvel5
