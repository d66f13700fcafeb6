#pragma once
// The generation-5 kernels on 16-bit samples, one function per instruction
// set level: _c portable, then _sse2, _ssse3, _sse41, _avx2. Every variant of
// a kernel gives the portable result for the inputs its callers pass
// (samples 0..4095; transform outputs within -8192..8191; quantiser inputs
// above -32768). The 8-bit motion-search kernels are the shared ones of
// encoder/codec/common/block_kernels.h.
#include <cstdint>

#include "encoder/codec/gen5/kernel_types.h"

namespace qvel5 {

#define QV5_PRED16_KERNELS(X)                                                                       \
    X(PredictLuma8x8Full) X(PredictLuma8x8H) X(PredictLuma8x8V) X(PredictLuma8x8HV)                 \
    X(PredictChroma4x4Full) X(PredictChroma4x4H) X(PredictChroma4x4V) X(PredictChroma4x4HV)
#define QV5_DECLARE_PRED16(name, suffix) \
    void name##_##suffix(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
#define QV5_PRED16_c(name) QV5_DECLARE_PRED16(name, c)
#define QV5_PRED16_sse2(name) QV5_DECLARE_PRED16(name, sse2)

#define QV5_DECLARE_BLOCK_LEVEL(suffix)                                                                \
    QV5_PRED16_KERNELS(QV5_PRED16_##suffix)                                                            \
    void ReduceRowToBytes_##suffix(uint8_t* dst, const uint16_t* src, int count);                      \
    void ReduceBlock16x16_##suffix(const uint16_t* src, uint8_t* dst, int pitch);                      \
    void ReduceBlock16x8_##suffix(const uint16_t* src, uint8_t* dst, int pitch);                       \
    void ReduceBlock8x8_##suffix(const uint16_t* src, uint8_t* dst, int pitch);                        \
    void ReduceRowsToPlane8x16_##suffix(const uint16_t* src, uint8_t* dst, int pitch);                 \
    uint32_t BlockEnergy_##suffix(const int16_t* block);                                               \
    uint32_t BlockActivity8x8_##suffix(const int16_t* block);                                          \
    uint32_t FieldActivity8x8_##suffix(const uint16_t* src, int pitch);                                \
    uint32_t CopyBlockActivity8x8_##suffix(const uint16_t* src, int16_t* dst, int pitch);              \
    void CopyBlock8x8_##suffix(const uint16_t* src, int16_t* dst, int pitch);                          \
    void ResidualBlock8x8_##suffix(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch); \
    uint32_t ResidualEnergy8x8_##suffix(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch); \
    void ClampStoreBlock_##suffix(const int16_t* src, uint16_t* dst, int pitch);                       \
    void AddClampBlock_##suffix(uint16_t* plane, const int16_t* src, int pitch);                       \
    void StoreBlock16x16_##suffix(const uint8_t* src, uint8_t* dst, int pitch);                        \
    void AccumulateMagnitudes_##suffix(const int16_t* block, int16_t* acc);                            \
    void DequantizeBlock8x8_##suffix(const int16_t* c, const uint16_t* steps, int16_t* out);           \
    void DequantizeBlock4x4_##suffix(const int16_t* c, const uint16_t* steps, int16_t* out);           \
    void SmoothVerticalEdge8_##suffix(uint16_t* p, int pitch);                                         \
    void SmoothHorizontalEdge4_##suffix(uint16_t* p, int pitch);

QV5_DECLARE_BLOCK_LEVEL(c)
QV5_DECLARE_BLOCK_LEVEL(sse2)

// Portable only: the field predictions (slots 57-60), the edge smoother
// with an SSE4.1 twin, the quantisers and transforms with SSSE3 and AVX2
// twins.
void PredictLumaFieldFull_c(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
void PredictLumaFieldH_c(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
void PredictLumaFieldV_c(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
void PredictLumaFieldHV_c(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
void SmoothVerticalEdge4_c(uint16_t* p, int pitch);
void SmoothVerticalEdge4_sse41(uint16_t* p, int pitch);

int QuantizeBlock_c(const int16_t* c, const uint16_t* thresholds, const uint16_t* reciprocals, int16_t* out);
int QuantizeAccumulateA_c(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
int QuantizeAccumulateB_c(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
int QuantizeBlock_ssse3(const int16_t* c, const uint16_t* thresholds, const uint16_t* reciprocals, int16_t* out);
int QuantizeAccumulateA_ssse3(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
int QuantizeAccumulateB_ssse3(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
int QuantizeBlock_avx2(const int16_t* c, const uint16_t* thresholds, const uint16_t* reciprocals, int16_t* out);
int QuantizeAccumulateA_avx2(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
int QuantizeAccumulateB_avx2(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
// Quantisers that also settle the block (level tables R | A | B, the B
// thresholds; the class a decoder derives from the scan: 0, 1, 4, 8).
// Intra: every magnitude goes into the accumulator. Inter: a block of
// nothing but ones, with at most one of them in the AC part, is left out
// (answer 0, its DC cleared, the accumulator untouched).
void ReduceRowsToPlane8x16_avx2(const uint16_t* src, uint8_t* dst, int pitch);
uint32_t CopyResidualMeasures8x8_c(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                   int16_t* block, int16_t* residual, uint32_t* energy);
uint32_t CopyResidualMeasures8x8_avx2(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                      int16_t* block, int16_t* residual, uint32_t* energy);
void CopyResidualMeasuresPair8x8_c(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                   int16_t* blockLeft, int16_t* blockRight, int16_t* residualLeft,
                                   int16_t* residualRight, uint32_t measures[4]);
void CopyResidualMeasuresPair8x8_avx2(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                      int16_t* blockLeft, int16_t* blockRight, int16_t* residualLeft,
                                      int16_t* residualRight, uint32_t measures[4]);
void CopyActivityTransformPair8x8_c(const uint16_t* a, const uint16_t* b, int pitch, int16_t* outA, int16_t* outB,
    uint8_t* bytes, int bytesPitch, uint32_t activities[2]);
void CopyActivityTransformPair8x8_ssse3(const uint16_t* a, const uint16_t* b, int pitch, int16_t* outA, int16_t* outB,
    uint8_t* bytes, int bytesPitch, uint32_t activities[2]);
void CopyActivityTransformPair8x8_avx2(const uint16_t* a, const uint16_t* b, int pitch, int16_t* outA, int16_t* outB,
    uint8_t* bytes, int bytesPitch, uint32_t activities[2]);
void ResidualMeasuresTransformPair8x8_c(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                        int16_t* out, uint32_t measures[4]);
void ResidualMeasuresTransformPair8x8_ssse3(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                            int16_t* out, uint32_t measures[4]);
void ResidualMeasuresTransformPair8x8_avx2(const uint16_t* src, int srcPitch, const uint16_t* pred, int predPitch,
                                           int16_t* out, uint32_t measures[4]);
int QuantizeIntraB_c(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
int QuantizeInterB_c(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
int QuantizeIntraB_avx2(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);
int QuantizeInterB_avx2(const int16_t* c, const uint16_t* tables, int16_t* out, int16_t* acc);

void ReduceRowToBytes_avx2(uint8_t* dst, const uint16_t* src, int count);
void ReduceBlock16x16_avx2(const uint16_t* src, uint8_t* dst, int pitch);
void ReduceBlock16x8_avx2(const uint16_t* src, uint8_t* dst, int pitch);
void ReduceBlock8x8_avx2(const uint16_t* src, uint8_t* dst, int pitch);
uint32_t BlockEnergy_avx2(const int16_t* block);
uint32_t BlockActivity8x8_avx2(const int16_t* block);
uint32_t CopyBlockActivity8x8_avx2(const uint16_t* src, int16_t* dst, int pitch);
void CopyBlock8x8_avx2(const uint16_t* src, int16_t* dst, int pitch);
void ResidualBlock8x8_avx2(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch);
uint32_t ResidualEnergy8x8_avx2(const int16_t* src, const uint16_t* pred, int16_t* dst, int pitch);
void ClampStoreBlock_avx2(const int16_t* src, uint16_t* dst, int pitch);
void AddClampBlock_avx2(uint16_t* plane, const int16_t* src, int pitch);
void DequantizeBlock8x8_avx2(const int16_t* c, const uint16_t* steps, int16_t* out);
void DequantizeBlock4x4_avx2(const int16_t* c, const uint16_t* steps, int16_t* out);

void ForwardTransform8x8_c(const int16_t* src, int pitch, int16_t* out);
void InverseTransform8x8_c(const int16_t* in, int16_t* out);
void InverseTransform4x4Limited_c(const int16_t* in, int16_t* out);
void ForwardTransform8x8_ssse3(const int16_t* src, int pitch, int16_t* out);
// The forward transform of two blocks (the two of a luma pair): the
// portable and SSSE3 forms take one block after the other, the AVX2 form
// takes the second block in the upper lanes.
void ForwardTransform8x8Pair_c(const int16_t* a, const int16_t* b, int pitch, int16_t* outA, int16_t* outB);
void ForwardTransform8x8Pair_ssse3(const int16_t* a, const int16_t* b, int pitch, int16_t* outA, int16_t* outB);
void ForwardTransform8x8Pair_avx2(const int16_t* a, const int16_t* b, int pitch, int16_t* outA, int16_t* outB);
// The inverse transforms of two blocks, in the same three forms.
void InverseTransform8x8Pair_c(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB);
void InverseTransform4x4LimitedPair_c(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB);
void InverseTransform8x8Pair_ssse3(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB);
void InverseTransform4x4LimitedPair_ssse3(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB);
void InverseTransform8x8Pair_avx2(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB);
void InverseTransform4x4LimitedPair_avx2(const int16_t* inA, const int16_t* inB, int16_t* outA, int16_t* outB);
void InverseTransform8x8_ssse3(const int16_t* in, int16_t* out);
void InverseTransform4x4Limited_ssse3(const int16_t* in, int16_t* out);
// The reconstruction of two blocks that take the same inverse, in the
// three forms: the portable and SSSE3 forms take one block after the other,
// the AVX2 form takes the second block in the upper lanes.
void ReconstructPair8x8_c(const RebuildBlock& a, const RebuildBlock& b);
void ReconstructPair4x4Limited_c(const RebuildBlock& a, const RebuildBlock& b);
void ReconstructPair8x8_ssse3(const RebuildBlock& a, const RebuildBlock& b);
void ReconstructPair4x4Limited_ssse3(const RebuildBlock& a, const RebuildBlock& b);
void ReconstructPair8x8_avx2(const RebuildBlock& a, const RebuildBlock& b);
void ReconstructPair4x4Limited_avx2(const RebuildBlock& a, const RebuildBlock& b);
void ReconstructPairDc_c(const RebuildBlock& a, const RebuildBlock& b);
void ReconstructPairDc_ssse3(const RebuildBlock& a, const RebuildBlock& b);
void ReconstructPairDc_avx2(const RebuildBlock& a, const RebuildBlock& b);
#define QV5_CHROMA4X8_KERNELS(X) X(PredictChroma4x8Full) X(PredictChroma4x8H) X(PredictChroma4x8V) X(PredictChroma4x8HV)
QV5_CHROMA4X8_KERNELS(QV5_PRED16_c)
QV5_CHROMA4X8_KERNELS(QV5_PRED16_sse2)
// The compensation's further forms: SSE2 field predictions, AVX2 chroma
// predictions, each reading only the samples the portable kernel reads.
void PredictLumaFieldFull_sse2(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
void PredictLumaFieldH_sse2(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
void PredictLumaFieldV_sse2(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
void PredictLumaFieldHV_sse2(const uint16_t* ref, uint16_t* dst, int refPitch, int dstPitch);
#define QV5_PRED16_avx2(name) QV5_DECLARE_PRED16(name, avx2)
QV5_PRED16_avx2(PredictChroma4x4Full) QV5_PRED16_avx2(PredictChroma4x4H) QV5_PRED16_avx2(PredictChroma4x4V)
QV5_PRED16_avx2(PredictChroma4x4HV)
QV5_CHROMA4X8_KERNELS(QV5_PRED16_avx2)
// Both chroma planes of a 4:2:2 block in one call, each as its one-plane
// prediction (the same samples read).
#define QV5_DECLARE_PAIR16(name, suffix)                                                                \
    void name##_##suffix(const uint16_t* refU, const uint16_t* refV, uint16_t* dstU, uint16_t* dstV, int refPitch, \
                         int dstPitch);
// Size 4x8: one block; 8x8: both planes of two horizontally adjacent
// blocks with the same vector and reference, the two blocks' predictions
// side by side.
#define QV5_CHROMA_PAIR_KERNELS(size, suffix)                                                                  \
    QV5_DECLARE_PAIR16(PredictChromaPair##size##Full, suffix) QV5_DECLARE_PAIR16(PredictChromaPair##size##H, suffix) \
    QV5_DECLARE_PAIR16(PredictChromaPair##size##V, suffix) QV5_DECLARE_PAIR16(PredictChromaPair##size##HV, suffix)
QV5_CHROMA_PAIR_KERNELS(4x8, c)
QV5_CHROMA_PAIR_KERNELS(4x8, sse2)
QV5_CHROMA_PAIR_KERNELS(4x8, avx2)
QV5_CHROMA_PAIR_KERNELS(8x8, c)
QV5_CHROMA_PAIR_KERNELS(8x8, sse2)
QV5_CHROMA_PAIR_KERNELS(8x8, avx2)
// The same averaged with a first prediction of both planes (contiguous, U
// first), as the two-plane average makes the mean.
#define QV5_DECLARE_PAIR_AVERAGE(name, suffix)                                                             \
    void name##_##suffix(const uint16_t* refU, const uint16_t* refV, const uint16_t* first, uint16_t* dstU, \
                         uint16_t* dstV, int refPitch, int dstPitch);
#define QV5_CHROMA_PAIR_AVERAGE_KERNELS(suffix)                                                        \
    QV5_DECLARE_PAIR_AVERAGE(PredictChromaPairAverage4x8Full, suffix)                                  \
    QV5_DECLARE_PAIR_AVERAGE(PredictChromaPairAverage4x8H, suffix)                                     \
    QV5_DECLARE_PAIR_AVERAGE(PredictChromaPairAverage4x8V, suffix)                                     \
    QV5_DECLARE_PAIR_AVERAGE(PredictChromaPairAverage4x8HV, suffix)
QV5_CHROMA_PAIR_AVERAGE_KERNELS(c)
QV5_CHROMA_PAIR_AVERAGE_KERNELS(sse2)
QV5_CHROMA_PAIR_AVERAGE_KERNELS(avx2)
// The same for an 8x8 block of one plane, averaged with its first
// prediction (8 samples a row).
#define QV5_DECLARE_LUMA_AVERAGE(name, suffix) \
    void name##_##suffix(const uint16_t* ref, const uint16_t* first, uint16_t* dst, int refPitch, int dstPitch);
#define QV5_LUMA_AVERAGE_KERNELS(suffix)                                                                     \
    QV5_DECLARE_LUMA_AVERAGE(PredictLumaAverage8x8Full, suffix) QV5_DECLARE_LUMA_AVERAGE(PredictLumaAverage8x8H, suffix) \
    QV5_DECLARE_LUMA_AVERAGE(PredictLumaAverage8x8V, suffix) QV5_DECLARE_LUMA_AVERAGE(PredictLumaAverage8x8HV, suffix)
QV5_LUMA_AVERAGE_KERNELS(c)
QV5_LUMA_AVERAGE_KERNELS(sse2)
// Two horizontally adjacent 8x8 blocks of one plane with the same vector
// and reference, as one 16x8 block: the two 8x8 predictions side by side.
#define QV5_LUMA_PAIR_KERNELS(suffix)                                                                       \
    QV5_DECLARE_PRED16(PredictLumaPair16x8Full, suffix) QV5_DECLARE_PRED16(PredictLumaPair16x8H, suffix) \
    QV5_DECLARE_PRED16(PredictLumaPair16x8V, suffix) QV5_DECLARE_PRED16(PredictLumaPair16x8HV, suffix)
QV5_LUMA_PAIR_KERNELS(c)
QV5_LUMA_PAIR_KERNELS(sse2)
QV5_LUMA_PAIR_KERNELS(avx2)
// The same for two bi-predicted neighbours with the same two vectors: the
// second prediction averaged with the first (16 samples a row).
#define QV5_LUMA_PAIR_AVERAGE_KERNELS(suffix)                                                              \
    QV5_DECLARE_LUMA_AVERAGE(PredictLumaPairAverage16x8Full, suffix)                                       \
    QV5_DECLARE_LUMA_AVERAGE(PredictLumaPairAverage16x8H, suffix)                                          \
    QV5_DECLARE_LUMA_AVERAGE(PredictLumaPairAverage16x8V, suffix)                                          \
    QV5_DECLARE_LUMA_AVERAGE(PredictLumaPairAverage16x8HV, suffix)
QV5_LUMA_PAIR_AVERAGE_KERNELS(c)
QV5_LUMA_PAIR_AVERAGE_KERNELS(sse2)
QV5_LUMA_PAIR_AVERAGE_KERNELS(avx2)

// Both chroma planes of two such 4:2:2 neighbours that also share their
// second vector, averaged with their first prediction (U as an 8x8 block,
// then V).
#define QV5_CHROMA_WIDE_PAIR_AVERAGE_KERNELS(suffix)                        \
    QV5_DECLARE_PAIR_AVERAGE(PredictChromaPairAverage8x8Full, suffix)      \
    QV5_DECLARE_PAIR_AVERAGE(PredictChromaPairAverage8x8H, suffix)         \
    QV5_DECLARE_PAIR_AVERAGE(PredictChromaPairAverage8x8V, suffix)         \
    QV5_DECLARE_PAIR_AVERAGE(PredictChromaPairAverage8x8HV, suffix)
QV5_CHROMA_WIDE_PAIR_AVERAGE_KERNELS(c)
QV5_CHROMA_WIDE_PAIR_AVERAGE_KERNELS(sse2)
QV5_CHROMA_WIDE_PAIR_AVERAGE_KERNELS(avx2)

// A bi-predicted pair of 4:2:2 neighbours from the level's kernels: the
// second prediction of both planes into scratch, then each plane's 8x8
// average with the first.
template <PredPair16Kernel Pair, AveragePredictionsKernel Average>
inline void WidePairThenAverage(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du,
                                uint16_t* dv, int rp, int dp) {
    alignas(16) uint16_t second[128];
    Pair(ru, rv, second, second + 64, rp, 8);
    Average(du, first, second, dp);
    Average(dv, first + 64, second + 64, dp);
}

// A bi-predicted pair of luma neighbours from the level's pair kernel: the
// second prediction into scratch, then the rounded mean with the first.
template <Pred16Kernel Pair>
inline void LumaPairThenAverage(const uint16_t* r, const uint16_t* first, uint16_t* d, int rp, int dp) {
    alignas(16) uint16_t second[128];
    Pair(r, second, rp, 16);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            d[y * dp + x] = static_cast<uint16_t>((first[16 * y + x] + second[16 * y + x] + 1) >> 1);
}

// The portable and SSE2 forms of the neighbour pairs: the level's one-block
// kernel on each block.
template <Pred16Kernel Block>
void SideBySide(const uint16_t* r, uint16_t* d, int rp, int dp) {
    Block(r, d, rp, dp);
    Block(r + 8, d + 8, rp, dp);
}
template <PredPair16Kernel Block>
void PlanesSideBySide(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    Block(ru, rv, du, dv, rp, dp);
    Block(ru + 4, rv + 4, du + 4, dv + 4, rp, dp);
}
#define QV5_DEFINE_SIDE_BY_SIDE_PHASE(phase, suffix, average)                                                 \
    void PredictLumaPair16x8##phase##_##suffix(const uint16_t* r, uint16_t* d, int rp, int dp) {              \
        SideBySide<PredictLuma8x8##phase##_##suffix>(r, d, rp, dp);                                           \
    }                                                                                                         \
    void PredictLumaPairAverage16x8##phase##_##suffix(const uint16_t* r, const uint16_t* f, uint16_t* d, int rp, \
                                                      int dp) {                                               \
        LumaPairThenAverage<PredictLumaPair16x8##phase##_##suffix>(r, f, d, rp, dp);                          \
    }                                                                                                         \
    void PredictChromaPair8x8##phase##_##suffix(const uint16_t* ru, const uint16_t* rv, uint16_t* du,         \
                                                uint16_t* dv, int rp, int dp) {                               \
        PlanesSideBySide<PredictChromaPair4x8##phase##_##suffix>(ru, rv, du, dv, rp, dp);                     \
    }                                                                                                         \
    void PredictChromaPairAverage8x8##phase##_##suffix(const uint16_t* ru, const uint16_t* rv,                \
                                                       const uint16_t* first, uint16_t* du, uint16_t* dv,     \
                                                       int rp, int dp) {                                      \
        WidePairThenAverage<PredictChromaPair8x8##phase##_##suffix, average>(ru, rv, first, du, dv, rp, dp);  \
    }
// average: the level's AveragePredictions8x8 form.
#define QV5_DEFINE_SIDE_BY_SIDE(suffix, average)                                                \
    QV5_DEFINE_SIDE_BY_SIDE_PHASE(Full, suffix, average) QV5_DEFINE_SIDE_BY_SIDE_PHASE(H, suffix, average) \
    QV5_DEFINE_SIDE_BY_SIDE_PHASE(V, suffix, average) QV5_DEFINE_SIDE_BY_SIDE_PHASE(HV, suffix, average)
void AveragePredictionsPair4x8_c(uint16_t* dstU, uint16_t* dstV, const uint16_t* a, const uint16_t* b, int pitch);
void AveragePredictionsPair4x8_sse2(uint16_t* dstU, uint16_t* dstV, const uint16_t* a, const uint16_t* b, int pitch);
void AveragePredictionsPair4x8_avx2(uint16_t* dstU, uint16_t* dstV, const uint16_t* a, const uint16_t* b, int pitch);
uint64_t SumSquaredDiff_avx2(const uint16_t* a, const uint16_t* b, int count);
void AveragePredictions4x4_sse2(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch);
void AveragePredictions8x8_sse2(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch);
void AveragePredictions8x8_avx2(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch);

// Kernels of the descriptor, called directly (portable only) but for the
// two averages, which are also the portable forms of their slots.
void AveragePredictions4x4(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch);
void AveragePredictions8x8(uint16_t* dst, const uint16_t* a, const uint16_t* b, int pitch);
void ReduceBlockToPlane8x8(const uint16_t* src, uint8_t* dst, int pitch);
void ReduceBlockToPlane16x16(const uint16_t* src, uint8_t* dst, int pitch);
void StoreBlock8x8(const uint8_t* src, uint8_t* dst, int pitch);
void CopyBlockWithBorder10x10(uint16_t* dst, const uint16_t* src, int pitch);
uint64_t SumOfSquares(const uint16_t* samples, int count);
uint64_t SumSquaredDiff(const uint16_t* a, const uint16_t* b, int count);
// 1 when the pair of 8x8 blocks (16-bit samples, contiguous) is better
// transformed as two fields.
int FieldTransformTest(const int16_t* upper, const int16_t* lower);
int FieldTransformTest_sse2(const int16_t* upper, const int16_t* lower);
// The 16-byte SAD and the wide SAD of the descriptor: sums of absolute
// differences of 16 and of count bytes.
uint32_t Sad16Bytes(const uint8_t* a, const uint8_t* b);
uint32_t SadBytes(const uint8_t* a, const uint8_t* b, int count);
// out[i] = max(a[i], b[i]) over 64 entries.
void MaxBlock(int16_t* out, const int16_t* a, const int16_t* b);
// The 16x16 byte block less its rounded mean, into 256 int16.
void RemoveMean16x16(const uint8_t* src, int pitch, int16_t* out);

// Further forms of the transforms that nothing in the encoder calls (a
// decoder and tools may).
void ForwardTransformRowsFirst(const int16_t* src, int pitch, int16_t* out);
void ForwardTransformHalved(const int16_t* src, int pitch, int16_t* out);
void ForwardTransformUnscaled(const int16_t* src, int pitch, int16_t* out);
// Inverse with the given shifts of the first and second pass, columns
// (vertical frequency) first or rows first.
void InverseTransformShifted(const int16_t* in, int16_t* out, int firstShift, int secondShift, bool rowsFirst);
void InverseTransformDcOnly(const int16_t* in, int16_t* out);
void ForwardTransformFloat(const int16_t* src, int pitch, int16_t* out);
void InverseTransformFloat(const int16_t* in, int16_t* out);
// The one-dimensional passes: 8 values in, 8 out (the inverse ones with
// their rounding shift).
void ForwardPass1D(const int16_t* x, int16_t* z);
void InversePass1D(const int16_t* x, int16_t* y, int shift);
void InverseLimitedPass1D(const int16_t* x, int16_t* y, int shift);
using TransformPass1D = void (*)(const int16_t* x, int16_t* y, int shift);
extern const TransformPass1D kTransformPasses1D[4];
// The SSSE3 forward transform with a pitch (the same as the slot's).
void ForwardTransformPitched_ssse3(const int16_t* src, int pitch, int16_t* out);

// A 4:2:2 chroma block's two-plane prediction from its one-plane kernel:
// U, then V, at the same position and pitches.
template <Pred16Kernel Plane>
inline void PlanePair(const uint16_t* ru, const uint16_t* rv, uint16_t* du, uint16_t* dv, int rp, int dp) {
    Plane(ru, du, rp, dp);
    Plane(rv, dv, rp, dp);
}

// A bi-predicted two-plane chroma block from its kernels: the second
// prediction into scratch, then the average with the first.
template <PredPair16Kernel Pair, AveragePairKernel Average>
inline void PairThenAverage(const uint16_t* ru, const uint16_t* rv, const uint16_t* first, uint16_t* du, uint16_t* dv,
                            int rp, int dp) {
    alignas(16) uint16_t second[64];
    Pair(ru, rv, second, second + 32, rp, 4);
    Average(du, dv, first, second, dp);
}

// The analysis pair kernels composed from one level's kernels: two blocks
// copied with their activities, transformed as a pair and, with a byte
// plane, reduced to it; and two neighbours' residuals and measures (the
// portable pass) transformed as a pair.
template <uint32_t (*CopyActivity)(const uint16_t*, int16_t*, int),
          void (*TransformPair)(const int16_t*, const int16_t*, int, int16_t*, int16_t*),
          void (*ReduceRows)(const uint16_t*, uint8_t*, int)>
inline void ComposedCopyActivityTransformPair(const uint16_t* a, const uint16_t* b, int pitch, int16_t* outA,
                                              int16_t* outB, uint8_t* bytes, int bytesPitch, uint32_t activities[2]) {
    int16_t blocks[128];
    activities[0] = CopyActivity(a, blocks, pitch);
    activities[1] = CopyActivity(b, blocks + 64, pitch);
    TransformPair(blocks, blocks + 64, 8, outA, outB);
    if (bytes) ReduceRows(reinterpret_cast<const uint16_t*>(blocks), bytes, bytesPitch);
}

template <void (*TransformPair)(const int16_t*, const int16_t*, int, int16_t*, int16_t*)>
inline void ComposedResidualMeasuresTransformPair(const uint16_t* src, int srcPitch, const uint16_t* pred,
                                                  int predPitch, int16_t* out, uint32_t measures[4]) {
    int16_t blocks[128], residuals[128];
    CopyResidualMeasuresPair8x8_c(src, srcPitch, pred, predPitch, blocks, blocks + 64, residuals, residuals + 64,
                                  measures);
    TransformPair(residuals, residuals + 64, 8, out, out + 64);
}

}  // namespace qvel5
