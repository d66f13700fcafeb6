#pragma once
// The generation-independent block kernels, one function per instruction
// set level: _c portable, then _sse2, _sse41, _avx2. Every variant of a
// kernel gives the portable result for the inputs its callers pass (8-bit
// samples; coefficient blocks within 16 bits).
#include <cstdint>

#include "encoder/codec/common/block_kernel_types.h"

namespace qvcodec {

#define QV_SAD_KERNELS(X)                                                         \
    X(Sad16x16) X(Sad16x8) X(Sad8x8) X(SadH16x16) X(SadH16x8) X(SadH8x8) X(SadV16x16) \
    X(SadV16x8) X(SadV8x8) X(SadHV16x16) X(SadHV16x8) X(SadHV8x8)
#define QV_PRED_KERNELS(X)                                                                       \
    X(Copy16x16) X(Copy8x16) X(Copy8x8) X(Copy8x4) X(PredH16x16) X(PredH8x8) X(PredH8x4)         \
    X(PredV16x16) X(PredV8x8) X(PredV8x4) X(PredHV16x16) X(PredHV8x8) X(PredHV8x4)
#define QV_PRED4_KERNELS(X) X(Copy4x4) X(PredH4x4) X(PredV4x4) X(PredHV4x4)
// Two 4x4 blocks stacked (the 4:2:2 chroma of one 8x8 luma block).
#define QV_PRED4X8_KERNELS(X) X(Copy4x8) X(PredH4x8) X(PredV4x8) X(PredHV4x8)
// Two of those side by side, predicted as one 8x8 block (the copy is Copy8x8).
#define QV_CHROMA_PRED8X8_KERNELS(X) X(ChromaPredH8x8) X(ChromaPredV8x8) X(ChromaPredHV8x8)

#define QV_DECLARE_SAD(name, suffix) uint32_t name##_##suffix(const uint8_t* ref, const uint8_t* packed, int refStep);
#define QV_DECLARE_PRED(name, suffix) \
    void name##_##suffix(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep);

#define QV_DECLARE_LEVEL(suffix)                                                                  \
    QV_SAD_KERNELS(QV_SAD_##suffix)                                                              \
    QV_PRED_KERNELS(QV_PRED_##suffix)                                                            \
    void Copy16x16Packed_##suffix(const uint8_t* src, uint8_t* packed, int srcStep);              \
    void Copy16x8Packed_##suffix(const uint8_t* src, uint8_t* packed, int srcStep);               \
    void Average8x8_##suffix(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep);      \
    int InterlaceTest16x16_##suffix(const uint8_t* packed);                                       \
    void RowDiffAdjacent_##suffix(int16_t* out, const int16_t* a, const int16_t* b);              \
    void RowDiffStride2_##suffix(int16_t* out, const int16_t* a, const int16_t* b);               \
    void CopyCoeffs_##suffix(int16_t* dst, const int16_t* src);                                   \
    void OrCoeffs_##suffix(const int16_t* src, int16_t* dst);                                     \
    void ZeroCoeffs_##suffix(int16_t* block);                                                     \
    void AccumulateCoeffMask_##suffix(const int16_t* levels, int16_t* mask);                      \
    uint32_t SumSquares8x8_##suffix(const int16_t* block);                                        \
    void Residual8x8_##suffix(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep); \
    uint32_t ResidualEnergy8x8_##suffix(const int16_t* src, const uint8_t* pred, int16_t* out, int predStep);

#define QV_SAD_c(name) QV_DECLARE_SAD(name, c)
#define QV_PRED_c(name) QV_DECLARE_PRED(name, c)
#define QV_SAD_sse2(name) QV_DECLARE_SAD(name, sse2)
#define QV_PRED_sse2(name) QV_DECLARE_PRED(name, sse2)

QV_DECLARE_LEVEL(c)
QV_DECLARE_LEVEL(sse2)
QV_PRED4_KERNELS(QV_PRED_c)
QV_PRED4X8_KERNELS(QV_PRED_c)
QV_CHROMA_PRED8X8_KERNELS(QV_PRED_c)
QV_CHROMA_PRED8X8_KERNELS(QV_PRED_sse2)
#define QV_PRED_avx2(name) QV_DECLARE_PRED(name, avx2)
QV_CHROMA_PRED8X8_KERNELS(QV_PRED_avx2)
QV_PRED_avx2(Copy16x16)
// The 4x4 copy has no vector kernel.
void PredH4x4_sse2(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep);
void PredV4x4_sse2(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep);
void PredHV4x4_sse2(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep);
void PredH4x8_sse2(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep);
void PredV4x8_sse2(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep);
void PredHV4x8_sse2(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep);

uint32_t SadDcRemoved16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep);
uint32_t SadDcRemoved16x16_sse41(const uint8_t* ref, const uint8_t* packed, int refStep);
uint32_t SadDcRemoved16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep);
// The same with the bar of SadDcRemovedBarKernel (the slot
// codec::SadDcRemovedBar16x16).
uint32_t SadDcRemovedBar16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, uint32_t plain, int32_t bar);
uint32_t SadDcRemovedBar16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep, uint32_t plain,
                                   int32_t bar);
// AVX2 has the 16-wide SADs only: the 8-wide ones gain nothing over SSE2
// from the wider register (the rows cost as many loads).
#define QV_SAD16_KERNELS(X) X(Sad16x16) X(Sad16x8) X(SadH16x16) X(SadH16x8) X(SadV16x16) X(SadV16x8) X(SadHV16x16) X(SadHV16x8)
#define QV_SAD_avx2(name) QV_DECLARE_SAD(name, avx2)
QV_SAD16_KERNELS(QV_SAD_avx2)

// Sum over 16x16 of |a - ((p + q + 1) >> 1)|, all packed (the slot
// codec::SadAverage16x16).
uint32_t SadAverage16x16_c(const uint8_t* a, const uint8_t* p, const uint8_t* q);
uint32_t SadAverage16x16_sse2(const uint8_t* a, const uint8_t* p, const uint8_t* q);
uint32_t SadAverage16x16_avx2(const uint8_t* a, const uint8_t* p, const uint8_t* q);

// The same sum with q predicted on the fly from a reference (the slots
// codec::SadAveragePred*16x16): a bi-predicted pair's cost without storing
// the moving vector's prediction.
#define QV_SAD_AVERAGE_PRED_KERNELS(X) X(SadAveragePred16x16) X(SadAveragePredH16x16) X(SadAveragePredV16x16) X(SadAveragePredHV16x16)
#define QV_DECLARE_SAD_AVERAGE_PRED(name, suffix) \
    uint32_t name##_##suffix(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep);
#define QV_SAD_AVERAGE_PRED_c(name) QV_DECLARE_SAD_AVERAGE_PRED(name, c)
#define QV_SAD_AVERAGE_PRED_sse2(name) QV_DECLARE_SAD_AVERAGE_PRED(name, sse2)
#define QV_SAD_AVERAGE_PRED_avx2(name) QV_DECLARE_SAD_AVERAGE_PRED(name, avx2)
QV_SAD_AVERAGE_PRED_KERNELS(QV_SAD_AVERAGE_PRED_c)
QV_SAD_AVERAGE_PRED_KERNELS(QV_SAD_AVERAGE_PRED_sse2)
QV_SAD_AVERAGE_PRED_KERNELS(QV_SAD_AVERAGE_PRED_avx2)

// The whole-sample and half-sample neighbours of an 8x8 block's position
// (the slot codec::SadCrossHalf8x8).
SadCrossSums SadCrossHalf8x8_c(const uint8_t* ref, const uint8_t* packed, int refStep);
SadCrossSums SadCrossHalf8x8_sse2(const uint8_t* ref, const uint8_t* packed, int refStep);
SadCrossSums SadCrossHalf8x8_avx2(const uint8_t* ref, const uint8_t* packed, int refStep);
// Two diagonal half-sample 8x8 SADs, at ref and one row below or one
// sample right (the slot codec::SadHVPair8x8).
uint32_t SadHVPair8x8_c(const uint8_t* ref, const uint8_t* packed, int refStep, int below);
uint32_t SadHVPair8x8_sse2(const uint8_t* ref, const uint8_t* packed, int refStep, int below);
uint32_t SadHVPair8x8_avx2(const uint8_t* ref, const uint8_t* packed, int refStep, int below);
// The whole-sample 8x8 SADs two samples around ref with the one-sample and
// half-sample sets (the slot codec::SadCrossSteps8x8).
SadCrossStepSums SadCrossSteps8x8_c(const uint8_t* ref, const uint8_t* packed, int refStep);
SadCrossStepSums SadCrossSteps8x8_sse2(const uint8_t* ref, const uint8_t* packed, int refStep);
SadCrossStepSums SadCrossSteps8x8_avx2(const uint8_t* ref, const uint8_t* packed, int refStep);
// The whole-sample 8x8 SADs at two positions (the slot codec::SadTwo8x8).
uint32_t SadTwo8x8_c(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep);
uint32_t SadTwo8x8_sse2(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep);
uint32_t SadTwo8x8_avx2(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep);
// The whole-sample 16x16 SADs at two positions, each below 2^16 (the slot
// codec::SadTwo16x16).
uint32_t SadTwo16x16_c(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep);
uint32_t SadTwo16x16_avx2(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep);
// The same with both blocks' sample sums (the slot codec::SadTwoSums16x16).
uint64_t SadTwoSums16x16_c(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep);
uint64_t SadTwoSums16x16_avx2(const uint8_t* first, const uint8_t* second, const uint8_t* packed, int refStep);

// The rounded mean of two packed 4x4 blocks into a strided one (the slot
// codec::Average4x4).
void Average4x4_c(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep);
void Average4x4_sse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep);
// The same of two packed 4x8 blocks (the slot codec::Average4x8).
void Average4x8_c(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep);
void Average4x8_sse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStep);

// An 8x8 block packed (the slot codec::Copy8x8Packed).
void Copy8x8Packed_c(const uint8_t* src, uint8_t* packed, int srcStep);
void Copy8x8Packed_sse2(const uint8_t* src, uint8_t* packed, int srcStep);
// The 16-wide packs storing two rows at a time.
void Copy16x16Packed_avx2(const uint8_t* src, uint8_t* packed, int srcStep);
void Copy16x8Packed_avx2(const uint8_t* src, uint8_t* packed, int srcStep);
// A 16x16 prediction of a phase packed (the slot codec::PackedPred16x16).
void PackedPred16x16_c(const uint8_t* src, uint8_t* packed, int srcStep, int phase);
void PackedPred16x16_sse2(const uint8_t* src, uint8_t* packed, int srcStep, int phase);
void PackedPred16x16_avx2(const uint8_t* src, uint8_t* packed, int srcStep, int phase);
// The mean of two 8x8 predictions of given phases (the slots
// codec::BiPred8x8 and codec::ChromaBiPred8x8).
void BiPred8x8_c(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep, int phases);
void BiPred8x8_sse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep, int phases);
// The same of a 16x16 block (the slot codec::BiPred16x16): by definition
// its four 8x8 blocks'; SSE2 calls its 8x8 bodies.
void BiPred16x16_c(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep, int phases);
void BiPred16x16_sse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep,
                      int phases);
void BiPred16x16_avx2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep,
                      int phases);
void ChromaBiPred8x8_c(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep,
                       int phases);
void ChromaBiPred8x8_sse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep,
                          int phases);
void ChromaBiPred8x8_avx2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep,
                          int phases);
// The 4:2:2 chroma of a 16x16 group (the slot codec::ChromaBiPred8x16): by
// definition its two 8x8 column pairs'.
void ChromaBiPred8x16_c(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep,
                        int phases);
void ChromaBiPred8x16_sse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep,
                           int phases);
void ChromaBiPred8x16_avx2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int srcStep, int dstStep,
                           int phases);
// A candidate's four half-sample neighbours' sums (the slot
// codec::SadHalfCross16x16); SSE2 calls its four sums.
void SadHalfCross16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, int phase, uint32_t* sums);
void SadHalfCross16x16_sse2(const uint8_t* ref, const uint8_t* packed, int refStep, int phase, uint32_t* sums);
void SadHalfCross16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep, int phase, uint32_t* sums);
// The four whole-sample 16x16 candidates `distance` samples around ref,
// at a distance of one with its half-sample neighbours (the slot
// codec::SadCross16x16); SSE2 calls its level's sums.
SadCrossSums SadCross16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, int distance);
SadCrossSums SadCross16x16_sse2(const uint8_t* ref, const uint8_t* packed, int refStep, int distance);
SadCrossSums SadCross16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep, int distance);
// The same round's whole-sample sums at a distance of two or more, with a
// bar they may stop at (the slot codec::SadCrossBar16x16); the portable and
// SSE2 forms give the whole sums.
uint64_t SadCrossBar16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, int distance, int bar);
uint64_t SadCrossBar16x16_sse2(const uint8_t* ref, const uint8_t* packed, int refStep, int distance, int bar);
uint64_t SadCrossBar16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep, int distance, int bar);
// Two diagonal half-sample 16x16 SADs, at ref and one row below or one
// sample right (the slot codec::SadHVPair16x16); SSE2 calls its two sums.
uint32_t SadHVPair16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, int below);
uint32_t SadHVPair16x16_sse2(const uint8_t* ref, const uint8_t* packed, int refStep, int below);
uint32_t SadHVPair16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep, int below);
void SadHalfCross16x16_c(const uint8_t* ref, const uint8_t* packed, int refStep, uint32_t* sums);
void SadHalfCross16x16_sse2(const uint8_t* ref, const uint8_t* packed, int refStep, uint32_t* sums);
void SadHalfCross16x16_avx2(const uint8_t* ref, const uint8_t* packed, int refStep, uint32_t* sums);
// A candidate's four half-sample neighbours' mean-of-two sums (the slot
// codec::SadAverageCross16x16); SSE2 calls its four sums.
uint64_t SadAverageCross16x16_c(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep, int phase);
uint64_t SadAverageCross16x16_sse2(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep, int phase);
uint64_t SadAverageCross16x16_avx2(const uint8_t* cur, const uint8_t* held, const uint8_t* ref, int refStep, int phase);

}  // namespace qvcodec
