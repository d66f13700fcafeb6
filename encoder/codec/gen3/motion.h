#pragma once
// Generation 3's motion entry points: the shared motion routines of
// encoder/codec/common instantiated on qvel3::CSlice.
#include <cstdint>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/motion_field.h"
#include "encoder/codec/common/motion_traits.h"
#include "encoder/codec/gen3/kernels.h"
#include "encoder/codec/gen3/slice.h"

namespace qvcodec {
template <>
struct MotionTraits<qvel3::CSlice> {
    using S = qvel3::CSlice;
    static const CodecKernelTable& K() { return qvel3::g_codecKernels; }
    static PredKernel Pred8x8(int i) { return qvel3::HalfPelPred8x8[i]; }
    static PredKernel Pred8x4(int i) { return qvel3::HalfPelPred8x4[i]; }
    static PredKernel Pred16x16(int i) { return qvel3::HalfPelPred16x16[i]; }
    static PackedPredKernel PackedPred16x16() { return Kernel(codec::PackedPred16x16, K()); }
    static SadHalfCrossKernel SadHalfCross16x16() { return Kernel(codec::SadHalfCross16x16, K()); }
    static SadCrossKernel SadCross16x16() { return Kernel(codec::SadCross16x16, K()); }
    static SadCrossBarKernel SadCrossBar16x16() { return Kernel(codec::SadCrossBar16x16, K()); }
    static SadPairKernel SadHVPair16x16() { return Kernel(codec::SadHVPair16x16, K()); }
    static const PredKernel* Pred4x4Array() { return qvel3::HalfPelPred4x4; }
    static const PredKernel* Pred4x8Array() { return qvel3::HalfPelPred4x8; }
    static SadKernel Sad16x16(int i) { return qvel3::HalfPelSad16x16[i]; }
    static SadKernel Sad16x8(int i) { return qvel3::HalfPelSad16x8[i]; }
    static SadKernel Sad8x8(int i) { return qvel3::HalfPelSad8x8[i]; }
    static SadCrossHalfKernel SadCrossHalf8x8() { return Kernel(codec::SadCrossHalf8x8, K()); }
    static SadPairKernel SadHVPair8x8() { return Kernel(codec::SadHVPair8x8, K()); }
    static SadCrossStepsKernel SadCrossSteps8x8() { return Kernel(codec::SadCrossSteps8x8, K()); }
    static SadTwoKernel SadTwo8x8() { return Kernel(codec::SadTwo8x8, K()); }
    static SadTwoKernel SadTwo16x16() { return Kernel(codec::SadTwo16x16, K()); }
    static SadTwoSumsKernel SadTwoSums16x16() { return Kernel(codec::SadTwoSums16x16, K()); }
    static SadAveragePredKernel SadAveragePred16x16(int i) { return qvel3::HalfPelSadAverage16x16[i]; }
    static SadAverageCrossKernel SadAverageCross16x16() { return Kernel(codec::SadAverageCross16x16, K()); }
    static uint8_t* PlaneOf(const qvel3::PictureSet& p, int plane) { return plane == 0 ? p.y : (plane == 1 ? p.u : p.v); }
    static uint8_t* Ref(S* s, int ref, int plane) {
        return PlaneOf(s->pictures[ref ? qvel3::kSlotSecondRef : qvel3::kSlotReference], plane);
    }
    static uint8_t* Pred(S* s, int plane) { return PlaneOf(s->pictures[qvel3::kSlotPrediction], plane); }
    static const uint8_t* Input(S* s, int plane) { return s->inputPlanes[plane]; }
    static int InputPitch(S* s, int plane) {
        if (s->inputPitches[plane]) return s->inputPitches[plane];
        return plane == 0 ? s->width : s->chromaWidth;
    }
    static uint8_t* SourceCopy(S* s) { return s->pictures[qvel3::kSlotCurrent].companion; }
    static uint8_t* PreviousSourceCopy(S* s) { return s->pictures[qvel3::kSlotReference].companion; }
    // The refresh map keeps one triple per front: this frame's, the previous
    // R frame's, an older one. The reference holds the refreshed area of the
    // frame before, the second reference that of the one before it.
    static const int32_t* Limits(S* s, int ref) { return s->refreshLimits[ref ? 2 : 1]; }
    static int PenaltyBase(S* s) { return s->motionPenaltyBase; }
    static S* Above(S* s) { return s->sliceAbove; }
    static S* Below(S* s) { return s->sliceBelow; }
    // The transform stage's large work buffer is free while the motion
    // stage runs.
    static uint8_t* CoderWork(S* s) { return s->work4718592[0]; }
    static MotionRecord* Snapshot(S* s) { return reinterpret_cast<MotionRecord*>(s->work4718592[0] + kMvCoderWorkBytes); }
    static uint8_t* SaveBuffer(S* s) { return s->motionSave; }
    static int32_t* SaveSizes(S* s) { return s->motionSaveSizes; }
    static constexpr int32_t kSaveLimit = SliceTraits<S>::kMotionPartCopyLimit;
    static constexpr uint16_t kBias = SliceTraits<S>::kVectorBias;
    static constexpr int kComponentLimit = 8191;
    // The search rules in which generation 5 differs: all off here.
    static constexpr bool kSubstituteAboveOrZero = false;
    static constexpr bool kTryEntryVector = false;
    static constexpr bool kLeftAboveNeighbours = false;
    static constexpr bool kSecondRefZeroFirst = false;
    static constexpr bool kPairRules5 = false;
    static constexpr bool kClusterTriesAbove = false;
    // The source blocks: the 8-bit input copied.
    static void LoadSource8x8(S* s, int x, int y, uint8_t* dst) {
        Kernel(codec::Copy8x8Packed, K())(Input(s, 0) + static_cast<ptrdiff_t>(y) * InputPitch(s, 0) + x, dst,
                                          InputPitch(s, 0));
    }
    // The rows of a 16x16 source block asked for ahead of their loads.
    static void PrefetchSource16x16(S* s, int x, int y) {
        const int pitch = InputPitch(s, 0);
        const uint8_t* p = Input(s, 0) + static_cast<ptrdiff_t>(y) * pitch + x;
        for (int k = 0; k < 16; ++k) __builtin_prefetch(p + static_cast<ptrdiff_t>(k) * pitch);
    }
    static void LoadSource16x16(S* s, int x, int y, uint8_t* dst) {
        Kernel(codec::Copy16x16Packed, K())(Input(s, 0) + static_cast<ptrdiff_t>(y) * InputPitch(s, 0) + x, dst,
                                            InputPitch(s, 0));
    }
    // One field's 8 lines from line y.
    static void LoadSourceField16x8(S* s, int x, int y, uint8_t* dst) {
        Kernel(codec::Copy16x8Packed, K())(Input(s, 0) + static_cast<ptrdiff_t>(y) * InputPitch(s, 0) + x, dst,
                                           2 * InputPitch(s, 0));
    }
    static void StoreSource16x16(const uint8_t* src, uint8_t* dst, int pitch) {
        Kernel(codec::Copy16x16, K())(src, dst, 16, pitch);
    }
    static uint32_t SadAverage16x16(const uint8_t* a, const uint8_t* p, const uint8_t* q) {
        return Kernel(codec::SadAverage16x16, K())(a, p, q);
    }
    static int InterlaceTest16x16(const uint8_t* packed) { return Kernel(codec::InterlaceTest16x16, K())(packed); }
    static uint32_t MeanRemovedSad16x16(const uint8_t* ref, const uint8_t* packed, int pitch) {
        return Kernel(codec::SadDcRemoved16x16, K())(ref, packed, pitch);
    }
    static uint32_t MeanRemovedSadBar16x16(const uint8_t* ref, const uint8_t* packed, int pitch, uint32_t plain,
                                           int32_t bar) {
        return Kernel(codec::SadDcRemovedBar16x16, K())(ref, packed, pitch, plain, bar);
    }
    static bool SecondRefUseless(const S* s) { return s->lastRefIntra != 0; }
    // The stop the long steps watch.
    static bool AbortSeen(S* s) { return SliceAbortRequested(s); }
    // Prediction and reference extension (gen3/motion.cpp).
    static void CompensateBlock(S* s, const MotionRecord* field, int column, int row);
    static int CompensateRows(S* s, int firstRow, int endRow);
    static int CompensatePlanes(S* s, int firstRow, int endRow, int planeBits);
    static void CompensatePicture(S* s);
    static void ExtendReferences(S* s);
};
}  // namespace qvcodec

namespace qvel3 {

// Prediction into slot 5 from the 8x8 field.
void MotionCompensatePicture(CSlice* s);
int MotionCompensateRows(CSlice* s, const MotionRecord* field, int firstRow, int endRow);
int CompensatePlanesJob(CSlice* s, const MotionRecord* field, int firstRow, int endRow, int planeBits);
void CompensateBlock(CSlice* s, const MotionRecord* field, int column, int row);
void PadReferenceLuma(CSlice* s);
void PadReferenceChroma(CSlice* s, uint8_t* firstCb, uint8_t* firstCr);
// Whether those write the rows above reference ref's planes this frame (0
// the first, 1 the second).
bool PadsRowsAbove(CSlice* s, int ref);

// The field coders over the slice's own fields and work storage.
int32_t EncodeMvField8x8(CSlice* s, uint8_t* destination);
int32_t EncodeMvField16x16(CSlice* s, uint8_t* destination);
// The coder of the current field (16x16 when motionFieldMode >= 1).
int32_t EncodeCurrentMvField(CSlice* s, uint8_t* destination);
// Compensation and field coding side by side; the coder's result.
int32_t CompensateAndEncodeMvs(CSlice* s, uint8_t* destination);

int EstimateMotion8x8(CSlice* s);
int EstimateMotion16x16(CSlice* s, uint8_t* compensationTarget, int compensate);
int ClusterMotion32x32(CSlice* s, int apply);
int MergeMotionClusters(CSlice* s, int level);
int32_t EncodeMotionSection(CSlice* s, uint8_t* destination);

}  // namespace qvel3
