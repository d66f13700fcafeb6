#pragma once
// What every codec generation's slice context holds under one name: the
// geometry, the frame and packet buffers, the motion fields, the rate-control
// state and the parameters the video encoder driver writes between frames.
// Generation-independent routines are written once against this base (or as
// templates over a context derived from it, with SliceTraits for the
// constants that differ); each generation derives its own CSlice.
#include <atomic>
#include <cstdint>

#include "encoder/codec/common/codec_pool.h"
#include "encoder/codec/common/motion_record.h"

namespace qvcodec {

// The driver's side of a slice: its second virtual operation is told the
// slice index when the slice detects fast motion.
class SliceEventSink {
public:
    virtual ~SliceEventSink() = default;
    virtual void SliceFastMotion(int sliceIndex) = 0;
};

enum FrameType : int32_t { kFrameI = 0, kFrameP = 1, kFrameR = 2, kFrameS = 3 };

// Rate-state values the slice loop saves before a round and may restore.
struct SavedRate {
    int32_t quant;
    int32_t quantP;
    int32_t sizeP;
    int32_t quantFloorP;
    int32_t sizeHistory[4];
};

// Plain data throughout, so that a context is cleared with one memset when
// it opens; the words another thread touches are reached through
// std::atomic_ref (see SliceAbort and friends below). A context starts and
// ends on cache-line bounds: the slices of a picture run on their own
// threads, and two contexts allocated side by side must not share a line.
struct alignas(64) SliceCore {
    // Geometry.
    int32_t width, height;
    int32_t chromaWidth, chromaHeight;
    int32_t chromaFormat;  // 0 4:2:0, 1 4:2:2, 2 4:4:4
    int32_t rgbMode;
    int32_t bitDepth;
    CodecPool* pool;

    // Motion fields: one record per 8x8 cell and per 16x16 block; which
    // one is current (0 the 8x8 field, 1 the 16x16 field, 2 the 16x16 field
    // with clustered 32x32 levels).
    MotionRecord* motionField;
    MotionRecord* motionField16;
    int32_t motionFieldMode;

    // Refresh map: one byte per 16x16 block, column-major.
    uint8_t* refreshMap;
    int32_t refreshPosition, refreshState;

    int32_t resultSize;  // bytes of the finished compressed frame
    uint8_t* frameBuffer;
    int32_t* sectionSizes;  // 64 sizes by section id
    uint8_t* packetBuffer;
    uint8_t** packetTable;
    int32_t* packetSizes;
    int32_t packetCount;

    int32_t viewIndex, sliceIndex, firstLine;
    uint8_t threadMode;
    int32_t workerCount;
    SliceEventSink* eventSink;

    // Motion state of the frame.
    int32_t motionFlags, motionClass, staticMotion, lowMotion;
    int32_t motionSizeAverage, motionSize;
    int32_t secondRefInUse;
    int32_t motionSectionSize;
    // Blocks and bytes of the last 16x16 field coding, for the choice of motion mode.
    int32_t mvBlocksCoded, mvBytesCoded;
    // Of the last 16x16 estimation: well-matched blocks, reserved, cost sum, sums of |x| and |y|.
    int64_t motionStats[5];
    // The statistics counters of the 8x8 pass and of the 32x32 analysis,
    // cleared as each pass starts.
    int64_t motionStats8x8[2], motionStats32x32[2];
    int32_t analysisLevel;
    int32_t frameSize;  // bytes coded so far in the current round

    // Rate control.
    int32_t frameType, prevFrameType;
    int32_t targetSize;
    int32_t sizeHistory[4];  // oldest first
    int32_t skipRun;
    int32_t quantI, sizeI;
    int32_t quantFloorI, quantFloorIFrames;
    int32_t quantP, sizeP;
    int32_t quantFloorP, quantFloorPFrames;
    int32_t oversize;
    int32_t minQuant;
    uint64_t quantSum;
    int32_t quantWindowIntra;
    int32_t quantWindowCount;
    int32_t framesSinceIntra;
    int32_t frameCount;
    int32_t intraCount, interCount;
    int32_t lastRefIntra, prevLastRefIntra;
    int64_t sumQuant, sumQuantI, sumQuantP;
    int64_t totalBits;
    int64_t sumSizeI, sumSizeP;
    SavedRate savedRate;

    // Per-round figures of the slice loop.
    int32_t overflowCount, roundQuant;
    int32_t maxRounds, rounds;
    int32_t abortRequest, abortFlag;

    // Parameters written by the driver between frames.
    int32_t quant;
    double fps;
    double bufferSeconds;  // 0: no rate buffer
    int32_t interlaced;
    int32_t toolFlags;
    int32_t maxQuantI, maxQuantP;
    int32_t minQuantLevel;
    int32_t analysisLimit;
    int32_t refreshActive;
    int32_t dropEnable;
    int32_t sceneCheck;
    int32_t gopLength;
    int32_t rateDrops;
    int32_t packetSize;  // 0: no packet-count overflow test
    int32_t bitrate;     // units of 1,024 bit/s; 0: no rate control
    int32_t bufferRoom;  // kBufferRoomUnset until the driver sets it
    int32_t motionModeLevel;
    // Tool switches: transform stage, then motion stage.
    int32_t allowFieldTransform, forceFieldTransform;
    int32_t allowSecondRef, allowBiPred, allowDcSearch, allowFieldSearch, alwaysTestField;
    int32_t allowMv8x8, allowMv32x32, forceMv8x8, forceMv32x32, compensateDuringSearch;

    int32_t singlePassMode;
    // Developer aids the driver hands on unchanged: "DebugMode" and the
    // console's two test values ("t", "y").
    int32_t debugMode;
    int32_t testValue1, testValue2;
    int32_t psnrEnable;
    double psnrPrediction, psnrResult;
    int32_t energyEnable;
    int64_t energy;
};

constexpr int32_t kBufferRoomUnset = 0x12345678;

// Constants in which the generations differ. Each generation specialises
// this for its CSlice.
template <class Slice>
struct SliceTraits;
// Expected members:
//   static constexpr uint16_t kVectorBias;          // 4096 / 16384
//   static constexpr int32_t kMotionPartCopyLimit;  // 262143 / 524291
//   static constexpr int kPsnrPeak;                 // 255 / 4095

inline void SliceAbort(SliceCore* s) {
    std::atomic_ref<int32_t>(s->abortRequest).store(1, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(s->abortFlag).store(1, std::memory_order_relaxed);
}
inline bool SliceAbortRequested(SliceCore* s) {
    return std::atomic_ref<int32_t>(s->abortRequest).load(std::memory_order_relaxed) != 0;
}
inline bool SliceAbortFlagged(SliceCore* s) {
    return std::atomic_ref<int32_t>(s->abortFlag).load(std::memory_order_relaxed) != 0;
}
inline void SliceClearAbortRequest(SliceCore* s) {
    std::atomic_ref<int32_t>(s->abortRequest).store(0, std::memory_order_relaxed);
}
inline void SliceClearAbort(SliceCore* s) {
    std::atomic_ref<int32_t>(s->abortRequest).store(0, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(s->abortFlag).store(0, std::memory_order_relaxed);
}

// "IPRS????" by frame type; a space for no context.
char FrameTypeLetter(const SliceCore* s);

// No-motion start of both motion fields for the current geometry.
template <class Slice>
void ResetMotionFields(Slice* s) {
    constexpr uint16_t bias = SliceTraits<Slice>::kVectorBias;
    int cells = s->width * s->height / 64;
    ResetMotionRecords(s->motionField, cells, bias, 0, 0, 131072);
    ResetMotionRecords(s->motionField16, cells / 4, bias, 1, 1, 131072);
}

}  // namespace qvcodec
