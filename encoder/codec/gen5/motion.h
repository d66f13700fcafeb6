#pragma once
// Generation 5's motion entry points: the shared motion routines of
// encoder/codec/common instantiated on qvel5::CSlice. The search runs on
// 8-bit copies (the luma source reduced once a picture, the references'
// 8-bit luma planes); the prediction on the 12-bit pictures (motion_comp.h).
#include <cstdint>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/motion_field.h"
#include "encoder/codec/common/motion_traits.h"
#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/motion_comp.h"
#include "encoder/codec/gen5/slice.h"

namespace qvcodec {
template <>
struct MotionTraits<qvel5::CSlice> {
    using S = qvel5::CSlice;
    static PredKernel Pred16x16(int i) { return qvel5::g_phaseKernels.predict16x16[i]; }
    static SadKernel Sad16x16(int i) { return qvel5::g_phaseKernels.sad16x16[i]; }
    static SadKernel Sad16x8(int i) { return qvel5::g_phaseKernels.fieldSad16x8[i]; }
    static SadKernel Sad8x8(int i) { return qvel5::g_phaseKernels.sad8x8[i]; }
    // The fused sums the search takes where a generation's table has them:
    // each gives the sums of the separate kernels above in one call.
    static SadCrossStepsKernel SadCrossSteps8x8() { return Kernel(codec5::SadCrossSteps8x8); }
    static SadCrossHalfKernel SadCrossHalf8x8() { return Kernel(codec5::SadCrossHalf8x8); }
    static SadPairKernel SadHVPair8x8() { return Kernel(codec5::SadHVPair8x8); }
    static SadTwoSumsKernel SadTwoSums16x16() { return Kernel(codec5::SadTwoSums16x16); }
    static SadTwoKernel SadTwo16x16() { return Kernel(codec5::SadTwo16x16); }
    static SadTwoKernel SadTwo8x8() { return Kernel(codec5::SadTwo8x8); }
    static SadHalfCrossKernel SadHalfCross16x16() { return Kernel(codec5::SadHalfCross16x16); }
    static SadCrossKernel SadCross16x16() { return Kernel(codec5::SadCross16x16); }
    static SadCrossBarKernel SadCrossBar16x16() { return Kernel(codec5::SadCrossBar16x16); }
    static SadPairKernel SadHVPair16x16() { return Kernel(codec5::SadHVPair16x16); }
    static PackedPredKernel PackedPred16x16() { return Kernel(codec5::PackedPred16x16); }
    static SadAverageCrossKernel SadAverageCross16x16() { return Kernel(codec5::SadAverageCross16x16); }
    static SadAveragePredKernel SadAveragePred16x16(int i) { return qvel5::g_phaseKernels.sadAveragePred16x16[i]; }
    // The 8-bit luma planes searched: picture set B, the second reference.
    static uint8_t* Ref(S* s, int ref, int) { return ref ? s->secondReference.luma8 : s->pictureB.luma8; }
    static uint8_t* Pred(S* s, int) { return reinterpret_cast<uint8_t*>(s->encoderPicture.y); }
    // While the search copies its blocks from the reduced source, that is
    // the copy already: the search does not store it again.
    static uint8_t* SourceCopy(S* s) { return s->sourceBytesReady ? nullptr : s->pictureA.side; }
    static uint8_t* PreviousSourceCopy(S* s) { return s->pictureB.side; }
    static const int32_t* Limits(S* s, int ref) { return s->refreshLimits[ref ? 1 : 0]; }
    static int PenaltyBase(S* s) { return s->quantOffset; }
    static S* Above(S*) { return nullptr; }
    static S* Below(S*) { return nullptr; }
    // The encoder picture set's side buffer is free: the field coder's
    // storage, then the copy of a field that parallel passes read their
    // neighbours across job borders from.
    static uint8_t* CoderWork(S* s) { return s->encoderPicture.side; }
    static MotionRecord* Snapshot(S* s) { return reinterpret_cast<MotionRecord*>(s->encoderPicture.side + kMvCoderWorkBytes); }
    static uint8_t* SaveBuffer(S* s) { return s->savedMotion; }
    static int32_t* SaveSizes(S* s) { return s->savedMotionSizes; }
    static constexpr int32_t kSaveLimit = SliceTraits<S>::kMotionPartCopyLimit;
    static constexpr uint16_t kBias = SliceTraits<S>::kVectorBias;
    static constexpr int kComponentLimit = 65535;
    static constexpr bool kSubstituteAboveOrZero = true;
    static constexpr bool kTryEntryVector = true;
    static constexpr bool kLeftAboveNeighbours = true;
    static constexpr bool kSecondRefZeroFirst = true;
    static constexpr bool kPairRules5 = true;
    static constexpr bool kClusterTriesAbove = true;
    static const uint16_t* SourceAt(S* s, int x, int y) {
        return s->sourcePlanes[0] + static_cast<ptrdiff_t>(y) * s->sourcePitches[0] + x;
    }
    static const uint8_t* SourceBytesAt(S* s, int x, int y) {
        return s->pictureA.side + static_cast<ptrdiff_t>(y) * s->width + x;
    }
    // The reduced source, which the searches fetch ahead of their blocks
    // (only a hint: a search outside the motion section reads the 12-bit
    // source).
    static const uint8_t* Input(S* s, int) { return s->pictureA.side; }
    static int InputPitch(S* s, int) { return s->width; }
    static void PrefetchSource16x16(S* s, int x, int y) {
        const uint8_t* p = SourceBytesAt(s, x, y);
        for (int k = 0; k < 16; ++k) __builtin_prefetch(p + static_cast<ptrdiff_t>(k) * s->width);
    }
    // The source's blocks in bytes: copied from the reduced source while it
    // is there, else reduced from the 12-bit source (the same bytes).
    static void LoadSource8x8(S* s, int x, int y, uint8_t* dst) {
        if (s->sourceBytesReady) return Kernel(codec5::CopyBytes8x8)(SourceBytesAt(s, x, y), dst, s->width);
        Kernel(codec5::ReduceBlock8x8)(SourceAt(s, x, y), dst, s->sourcePitches[0]);
    }
    static void LoadSource16x16(S* s, int x, int y, uint8_t* dst) {
        if (s->sourceBytesReady) return Kernel(codec5::CopyBytes16x16)(SourceBytesAt(s, x, y), dst, s->width);
        Kernel(codec5::ReduceBlock16x16)(SourceAt(s, x, y), dst, s->sourcePitches[0]);
    }
    static void LoadSourceField16x8(S* s, int x, int y, uint8_t* dst) {
        if (s->sourceBytesReady) return Kernel(codec5::CopyBytes16x8)(SourceBytesAt(s, x, y), dst, 2 * s->width);
        Kernel(codec5::ReduceBlock16x8)(SourceAt(s, x, y), dst, 2 * s->sourcePitches[0]);
    }
    static void StoreSource16x16(const uint8_t* src, uint8_t* dst, int pitch) {
        Kernel(codec5::StoreBlock16x16)(src, dst, pitch);
    }
    static uint32_t SadAverage16x16(const uint8_t* a, const uint8_t* p, const uint8_t* q) {
        return Kernel(codec5::SadAverage16x16)(a, p, q);
    }
    static int InterlaceTest16x16(const uint8_t* packed) { return Kernel(codec5::DetectFieldBlock16x16)(packed); }
    static uint32_t MeanRemovedSad16x16(const uint8_t* ref, const uint8_t* packed, int pitch) {
        return Kernel(codec5::MeanRemovedSad16x16)(ref, packed, pitch);
    }
    static uint32_t MeanRemovedSadBar16x16(const uint8_t* ref, const uint8_t* packed, int pitch, uint32_t plain,
                                           int32_t bar) {
        return Kernel(codec5::MeanRemovedSadBar16x16)(ref, packed, pitch, plain, bar);
    }
    static bool SecondRefUseless(const S* s) { return s->referenceKept != 0; }
    // Long steps stop on either abort flag.
    static bool AbortSeen(S* s) { return SliceAbortRequested(s) || SliceAbortFlagged(s); }
    static void CompensateBlock(S* s, const MotionRecord* field, int column, int row);
    static int CompensateRows(S* s, int firstRow, int endRow);
    static int CompensatePlanes(S* s, int firstRow, int endRow, int planeBits);
    static void CompensatePicture(S* s);
    static void ExtendReferences(S* s);
};
}  // namespace qvcodec

namespace qvel5 {

// The tool word for a motion level (and the second-reference indicator),
// stored in the slice; the same table the motion section applies.
int SetMotionToolFlags(CSlice* s, int level);

void MotionCompensatePicture(CSlice* s);
int32_t EncodeMvField8x8(CSlice* s, uint8_t* destination);
int32_t EncodeMvField16x16(CSlice* s, uint8_t* destination);
int32_t EncodeCurrentMvField(CSlice* s, uint8_t* destination);
int32_t CompensateAndEncodeMvs(CSlice* s, uint8_t* destination);
int32_t EncodeMotionVectors(CSlice* s, uint8_t* destination);
int32_t EncodeMotionSection(CSlice* s, uint8_t* destination);
// The luma source reduced to bytes into picture set A's side buffer, as
// the analysis stores it.
void ReduceSourceToBytes(CSlice* s);

int EstimateMotion8x8(CSlice* s);
int EstimateMotion16x16(CSlice* s, int compensate);
int ClusterMotion32x32(CSlice* s, int force);
int MergeMotionClusters(CSlice* s, int level);
int VoteVector4(int p, int q, int r, int s);

}  // namespace qvel5
