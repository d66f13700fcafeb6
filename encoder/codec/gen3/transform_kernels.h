/*
 * Declares 8x8 transform, quantisation, block-move and variance kernels for several
 * instruction-set levels, and supplies the templates and macros that chain small kernels into
 * larger ones. On the decoding side, levels and steps become 16-bit coefficients, then samples,
 * which are stored as picture bytes or added to them. On the encoding side, picture bytes and a
 * prediction yield variances, energies and residuals, and the residuals go on to the forward DCT.
 * The composed kernels pass their intermediate blocks through stack buffers, so they share no
 * state between calls. The macros ending in COMPOSED emit ordinary function definitions, so each
 * must be expanded once per level, in a source file inside this namespace.
 */
#pragma once
// Generation-3 kernels beyond the shared block kernels: transforms, the
// quantisers and dequantisers, byte/coefficient moves and the variances.
// One function per instruction-set level (_c, _sse2, _ssse3, _avx2).
#include <cstdint>

namespace qvcodec {
// A forward declaration is enough because the type appears below only as a reference parameter.
// Code that builds a run or reads its fields needs the full definition as well.
struct RequantRun;
}

namespace qvel3 {

// Q15 scale linking the true-scaled and the scaled forward DCT.
extern const uint16_t kDctScaleTable[64];
// Q15 prescale of the scaled inverse DCTs.
extern const uint16_t kIdctPrescale[64];
// Row pass of the inverse DCT: the 32 weights and the rounder of each
// coefficient row.
extern const int16_t* const kIdctRowTables[8];
// One rounder serves all eight outputs of its row. The SSE2 row pass adds it to the 32-bit sum or
// difference just before the arithmetic shift right by 11, so a change here shifts results before
// the column pass starts. For scale, a rounder of 1024 would turn a sum of 1024 into (1024 + 1024)
// >> 11 = 1, where a rounder of 0 gives 0.
extern const int32_t kIdctRowRounders[8];

void ForwardDctScaled8x8_c(const int16_t* samples, int rowStep, int16_t* out);
// The output scale differs from that of the Scaled form, so the two are not interchangeable:
// whatever quantises the result must expect the same scale. In Q15 a factor of 16384 means one
// half, and the unsigned table type leaves room for factors up to just under 2.
void ForwardDct8x8_c(const int16_t* samples, int rowStep, int16_t* out);
void ForwardDctScaled8x8_ssse3(const int16_t* samples, int rowStep, int16_t* out);
void ForwardDct8x8_ssse3(const int16_t* samples, int rowStep, int16_t* out);
// Two blocks of the scaled forward DCT with one row step.
void ForwardDctScaledPair8x8_c(const int16_t* a, const int16_t* b, int rowStep, int16_t* outA, int16_t* outB);
// The row step counts 16-bit samples, not bytes: the composed forms below pass 8 for residual
// blocks packed as 64 consecutive values. The step is shared, so both blocks must have the same
// layout, though they may lie anywhere in memory.
void ForwardDctScaledPair8x8_ssse3(const int16_t* a, const int16_t* b, int rowStep, int16_t* outA, int16_t* outB);
// A pair transform named as T in the fused composed forms below receives residuals from buffers
// aligned to 16 bytes only, so it must not use loads that demand 32-byte alignment on its inputs.
void ForwardDctScaledPair8x8_avx2(const int16_t* a, const int16_t* b, int rowStep, int16_t* outA, int16_t* outB);
// The pair's transforms and the two variances from the blocks' bytes.
void VarianceDctScaledPair8x8_c(const uint8_t* a, const uint8_t* b, int srcStep, int16_t* outA, int16_t* outB,
                                uint32_t* variances);
// Here both variances leave through the array, which needs room for two values. The inter pair
// forms that follow instead return their two variances packed into one 64-bit integer and use
// their array for energies.
void VarianceDctScaledPair8x8_ssse3(const uint8_t* a, const uint8_t* b, int srcStep, int16_t* outA, int16_t* outB,
                                    uint32_t* variances);
void VarianceDctScaledPair8x8_avx2(const uint8_t* a, const uint8_t* b, int srcStep, int16_t* outA, int16_t* outB,
                                   uint32_t* variances);
// An inter pair's variances and energies with the scaled forward DCTs of
// its residuals, B below A (Column) or right of it (Row).
#define QV_GEN3_VARIANCE_RESIDUAL_DCT_PAIRS(suffix)                                                                 \
    uint64_t VarianceResidualDctColumn8x16_##suffix(const uint8_t* src, int srcStep, const uint8_t* pred,            \
                                                    int predStep, int16_t* outA, int16_t* outB, uint32_t* energies); \
    uint64_t VarianceResidualDctRow16x8_##suffix(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, \
                                                 int16_t* outA, int16_t* outB, uint32_t* energies);
// In the composed versions the low 32 bits of the result are block A's variance and the high 32
// bits block B's, with energies[0] and energies[1] in the same order. Source samples and residuals
// stay in local buffers there, so a caller that needs them must use the VarianceResidual pair
// forms instead.
QV_GEN3_VARIANCE_RESIDUAL_DCT_PAIRS(c)
QV_GEN3_VARIANCE_RESIDUAL_DCT_PAIRS(ssse3)
QV_GEN3_VARIANCE_RESIDUAL_DCT_PAIRS(avx2)
// The same for the two blocks side by side from src.
void VarianceDctScaledRow16x8_c(const uint8_t* src, int srcStep, int16_t* outLeft, int16_t* outRight,
                                uint32_t* variances);
void VarianceDctScaledRow16x8_ssse3(const uint8_t* src, int srcStep, int16_t* outLeft, int16_t* outRight,
                                    uint32_t* variances);
void VarianceDctScaledRow16x8_avx2(const uint8_t* src, int srcStep, int16_t* outLeft, int16_t* outRight,
                                   uint32_t* variances);

// The reduced (Low) forms read the top-left 4x4 of their input and nothing
// else: the reconstruction leaves the rest unwritten.
#define QV_GEN3_IDCT(suffix)                                          \
    void InverseDct8x8_##suffix(const int16_t* in, int16_t* out);       \
    void InverseDctLow_##suffix(const int16_t* in, int16_t* out);       \
    void InverseDctScaled8x8_##suffix(const int16_t* in, int16_t* out); \
    void InverseDctLowScaled_##suffix(const int16_t* in, int16_t* out);
// At SSE2 the Low forms copy the quadrant into a zeroed block and run the full transform, so the
// last input read is index 8 * 3 + 3 = 27 while all 64 outputs are written. The scaled forms first
// multiply by kIdctPrescale and shift right by 15, which rounds downwards: -1 times 16384 gives
// -1, not 0. The DC skips this step and is copied unchanged.
QV_GEN3_IDCT(c)
QV_GEN3_IDCT(sse2)
QV_GEN3_IDCT(avx2)

// The inverse DCTs with their samples stored (Store) or added (Add) to
// the picture: in one pass at AVX2, the transform then the store or add
// kernel of a level below it.
#define QV_GEN3_IDCT_PIXELS(suffix)                                                    \
    void InverseDctStore8x8_##suffix(const int16_t* in, uint8_t* dst, int dstStep);     \
    void InverseDctLowStore_##suffix(const int16_t* in, uint8_t* dst, int dstStep);     \
    void InverseDctAdd8x8_##suffix(const int16_t* in, uint8_t* dst, int dstStep);       \
    void InverseDctLowAdd_##suffix(const int16_t* in, uint8_t* dst, int dstStep);       \
    void InverseDctScaledAdd8x8_##suffix(const int16_t* in, uint8_t* dst, int dstStep); \
    void InverseDctLowScaledAdd_##suffix(const int16_t* in, uint8_t* dst, int dstStep);
QV_GEN3_IDCT_PIXELS(c)
QV_GEN3_IDCT_PIXELS(sse2)
QV_GEN3_IDCT_PIXELS(avx2)

template <void (*Idct)(const int16_t*, int16_t*), void (*Store)(const int16_t*, uint8_t*, int)>
inline void InverseDctThenStore(const int16_t* in, uint8_t* dst, int dstStep) {
    // The buffer starts uninitialised, so the transform has to write every sample that the store
    // kernel reads, in the reduced form too. The 32-byte alignment also satisfies kernels that
    // need only 16.
    alignas(32) int16_t samples[64];
    Idct(in, samples);
    Store(samples, dst, dstStep);
}

// The add kernels take the destination first, while the store kernels take the block first. The
// template parameter spells out that exact type, so passing a store kernel here by mistake does
// not compile.
template <void (*Idct)(const int16_t*, int16_t*), void (*Add)(uint8_t*, const int16_t*, int)>
inline void InverseDctThenAdd(const int16_t* in, uint8_t* dst, int dstStep) {
    // The transform writes to a separate block, so the caller's coefficients stay as they were and
    // can be used again.
    alignas(32) int16_t samples[64];
    Idct(in, samples);
    // The destination is an input here as well as an output: it must already hold the prediction
    // when the call is made, whereas the store form needs nothing there.
    Add(dst, samples, dstStep);
}

// The pixel forms of a level from its transforms and its store and add.
#define QV_GEN3_IDCT_PIXELS_COMPOSED(s)                                                                    \
    void InverseDctStore8x8_##s(const int16_t* in, uint8_t* dst, int step) {                               \
        InverseDctThenStore<InverseDct8x8_##s, StoreBlock8x8_##s>(in, dst, step);                          \
    }                                                                                                      \
    void InverseDctLowStore_##s(const int16_t* in, uint8_t* dst, int step) {                               \
        InverseDctThenStore<InverseDctLow_##s, StoreBlock8x8_##s>(in, dst, step);                          \
    }                                                                                                      \
    void InverseDctAdd8x8_##s(const int16_t* in, uint8_t* dst, int step) {                                 \
        InverseDctThenAdd<InverseDct8x8_##s, AddResidual8x8_##s>(in, dst, step);                           \
    }                                                                                                      \
    void InverseDctLowAdd_##s(const int16_t* in, uint8_t* dst, int step) {                                 \
        InverseDctThenAdd<InverseDctLow_##s, AddResidual8x8_##s>(in, dst, step);                           \
    }                                                                                                      \
    void InverseDctScaledAdd8x8_##s(const int16_t* in, uint8_t* dst, int step) {                           \
        InverseDctThenAdd<InverseDctScaled8x8_##s, AddResidual8x8_##s>(in, dst, step);                     \
    }                                                                                                      \
    void InverseDctLowScaledAdd_##s(const int16_t* in, uint8_t* dst, int step) {                           \
        InverseDctThenAdd<InverseDctLowScaled_##s, AddResidual8x8_##s>(in, dst, step);                     \
    }

// Dequantisation, the DC offset and the inverse DCT's store in one call
// (the slots of that name). Composed below AVX2 from a level's kernels, so
// the dequantiser's block still goes through memory there.
#define QV_GEN3_DEQUANT_IDCT_STORE(suffix)                                                                \
    void DequantInverseDctStore8x8_##suffix(const int16_t* levels, const uint16_t* steps, int dcOffset, \
                                            uint8_t* dst, int dstStep);                                 \
    void DequantInverseDctLowStore_##suffix(const int16_t* levels, const uint16_t* steps, int dcOffset, \
                                            uint8_t* dst, int dstStep);
// The DC offset is a separate argument because it applies between the two stages, to the
// dequantised coefficient. It is therefore in coefficient units, not in quantised levels or in
// sample values.
QV_GEN3_DEQUANT_IDCT_STORE(c)
QV_GEN3_DEQUANT_IDCT_STORE(sse2)
QV_GEN3_DEQUANT_IDCT_STORE(ssse3)
QV_GEN3_DEQUANT_IDCT_STORE(avx2)

// The reduced form's dequantiser writes the top-left 4x4 alone, all its
// transform reads.
template <void (*Dequant)(const int16_t*, const uint16_t*, int16_t*), void (*IdctStore)(const int16_t*, uint8_t*, int)>
inline void DequantThenInverseStore(const int16_t* levels, const uint16_t* steps, int dcOffset, uint8_t* dst,
                                    int dstStep) {
    // With a 4x4 dequantiser only the top-left quadrant is filled, and values[4], for example,
    // stays indeterminate. Such a dequantiser must therefore be paired with a Low transform.
    // Pairing it with a full one would feed leftover stack contents into the picture.
    alignas(32) int16_t values[64];
    Dequant(levels, steps, values);
    // This has to follow the dequantiser, which writes values[0] itself, and precede the
    // transform, which spreads the DC over the whole block. The sum is formed as int and narrowed
    // without saturation, so it has to fit in 16 bits: 1000 with an offset of 24 gives 1024.
    values[0] = static_cast<int16_t>(values[0] + dcOffset);
    IdctStore(values, dst, dstStep);
}

// Dequantisation and the inverse DCT's add in one call (the slots of that
// name): composed below AVX2 from a level's kernels, as the intra forms.
#define QV_GEN3_DEQUANT_IDCT_ADD(suffix)                                                                          \
    void DequantInverseDctAdd8x8_##suffix(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int dstStep);  \
    void DequantInverseDctLowAdd_##suffix(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int dstStep);  \
    void DequantInverseDctScaledAdd8x8_##suffix(const int16_t* levels, const uint16_t* steps, uint8_t* dst,         \
                                                int dstStep);                                                      \
    void DequantInverseDctLowScaledAdd_##suffix(const int16_t* levels, const uint16_t* steps, uint8_t* dst,         \
                                                int dstStep);
// SSSE3 has dequantisers of its own but no inverse transforms declared above, so its composed
// forms have to borrow those of another level. This is why the composing macro takes the transform
// level T separately from the suffix s.
QV_GEN3_DEQUANT_IDCT_ADD(c)
QV_GEN3_DEQUANT_IDCT_ADD(sse2)
QV_GEN3_DEQUANT_IDCT_ADD(ssse3)
QV_GEN3_DEQUANT_IDCT_ADD(avx2)

template <void (*Dequant)(const int16_t*, const uint16_t*, int16_t*), void (*IdctAdd)(const int16_t*, uint8_t*, int)>
inline void DequantThenInverseAdd(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int dstStep) {
    // The pairing rule of the store form holds here too: a 4x4 dequantiser goes with a Low
    // transform, since the other coefficients are never set. There is no DC offset step, because
    // the result is added to a prediction already in the destination.
    alignas(32) int16_t values[64];
    Dequant(levels, steps, values);
    // When the add form is itself composed, it places its own 64-sample block on the stack, so one
    // call uses two buffers of 128 bytes: coefficients here and samples there.
    IdctAdd(values, dst, dstStep);
}

// A level's four add forms from its two dequantisers (D8 whole, D4 the
// top-left 4x4) and the add transforms of level T.
#define QV_GEN3_DEQUANT_IDCT_ADD_COMPOSED(s, D8, D4, T)                                                          \
    void DequantInverseDctAdd8x8_##s(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int step) {     \
        DequantThenInverseAdd<D8, InverseDctAdd8x8_##T>(levels, steps, dst, step);                               \
    }                                                                                                            \
    void DequantInverseDctLowAdd_##s(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int step) {     \
        DequantThenInverseAdd<D4, InverseDctLowAdd_##T>(levels, steps, dst, step);                               \
    }                                                                                                            \
    void DequantInverseDctScaledAdd8x8_##s(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int step) { \
        DequantThenInverseAdd<D8, InverseDctScaledAdd8x8_##T>(levels, steps, dst, step);                         \
    }                                                                                                            \
    void DequantInverseDctLowScaledAdd_##s(const int16_t* levels, const uint16_t* steps, uint8_t* dst, int step) { \
        DequantThenInverseAdd<D4, InverseDctLowScaledAdd_##T>(levels, steps, dst, step);                         \
    }

// Argument order varies between these kernels, and StoreBlock8x8 and AddResidual8x8 are passed as
// template arguments by exact type. Changing either signature also means changing
// InverseDctThenStore or InverseDctThenAdd.
#define QV_GEN3_MOVES(suffix)                                                          \
    void LoadBlock8x8_##suffix(const uint8_t* src, int16_t* block, int srcStep);       \
    void StoreBlock8x8_##suffix(const int16_t* block, uint8_t* dst, int dstStep);      \
    void AddResidual8x8_##suffix(uint8_t* dst, const int16_t* block, int dstStep);     \
    void AddDcOnly8x8_##suffix(uint8_t* dst, int dstStep, int outer, int middle);      \
    void LoadBorderBlock8x8_##suffix(uint8_t* dst, const uint8_t* src, int srcStep);   \
    uint32_t Variance8x8_##suffix(const int16_t* block);                               \
    uint32_t VarianceBlock8x8_##suffix(const uint8_t* src, int16_t* scratch, int srcStep);
// Only these two levels get the full set, and at AVX2 just the two variances are declared, further
// down. QV_GEN3_IDCT_PIXELS_COMPOSED pastes its suffix onto the store and add names, so it can be
// expanded only for a level that has both of them.
QV_GEN3_MOVES(c)
QV_GEN3_MOVES(sse2)
uint64_t AcScanNonZero_c(const uint8_t* raster, int count, const int16_t* block);
uint64_t AcScanNonZero_avx2(const uint8_t* raster, int count, const int16_t* block);
uint32_t Variance8x8_avx2(const int16_t* block);
uint32_t VarianceBlock8x8_avx2(const uint8_t* src, int16_t* scratch, int srcStep);
// This signature is the template parameter of VarianceResidualPairOf, so all levels must keep it
// identical. Each call handles one block: source and residual take 64 values each and energy a
// single one, which is why the pair form can place its second block 64 values further on.
uint32_t VarianceResidual8x8_c(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, int16_t* source,
                               int16_t* residual, uint32_t* energy);
uint32_t VarianceResidual8x8_sse2(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, int16_t* source,
                                  int16_t* residual, uint32_t* energy);
uint32_t VarianceResidual8x8_avx2(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, int16_t* source,
                                  int16_t* residual, uint32_t* energy);
// Callers must provide 128 values each for source and residual, with the second block starting at
// index 64, and two entries for energies.
#define QV_GEN3_VARIANCE_RESIDUAL_PAIRS(suffix)                                                                 \
    uint64_t VarianceResidualColumn8x16_##suffix(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, \
                                                 int16_t* source, int16_t* residual, uint32_t* energies);       \
    uint64_t VarianceResidualRow16x8_##suffix(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,    \
                                              int16_t* source, int16_t* residual, uint32_t* energies);
QV_GEN3_VARIANCE_RESIDUAL_PAIRS(c)
QV_GEN3_VARIANCE_RESIDUAL_PAIRS(sse2)
QV_GEN3_VARIANCE_RESIDUAL_PAIRS(avx2)

// A level's pair forms from its one-block kernel.
template <uint32_t (*One)(const uint8_t*, int, const uint8_t*, int, int16_t*, int16_t*, uint32_t*)>
inline uint64_t VarianceResidualPairOf(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, int srcB,
                                       int predB, int16_t* source, int16_t* residual, uint32_t* energies) {
    const uint32_t a = One(src, srcStep, pred, predStep, source, residual, energies);
    // The second block is found through separate offsets because picture and prediction may have
    // different row steps. For a column with a source step of 100 and a prediction step of 16,
    // srcB is 800 and predB is 128. For a row both are 8.
    const uint32_t b = One(src + srcB, srcStep, pred + predB, predStep, source + 64, residual + 64, energies + 1);
    // The cast binds before the shift, so b is widened to 64 bits first, as shifting a 32-bit
    // value by 32 would be undefined. With a = 5 and b = 3 the result is 3 * 4294967296 + 5 =
    // 12884901893. Callers recover a by truncating to 32 bits and b by shifting right by 32.
    return a | static_cast<uint64_t>(b) << 32;
}
// The suffix is pasted onto VarianceResidual8x8, so the level must have its own one-block kernel.
// The two functions differ only in where the second block starts: eight rows down for the column,
// eight bytes along for the row.
#define QV_GEN3_VARIANCE_RESIDUAL_PAIRS_COMPOSED(s)                                                                  \
    uint64_t VarianceResidualColumn8x16_##s(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,     \
                                            int16_t* source, int16_t* residual, uint32_t* energies) {              \
        return VarianceResidualPairOf<VarianceResidual8x8_##s>(src, srcStep, pred, predStep, 8 * srcStep,          \
                                                               8 * predStep, source, residual, energies);          \
    }                                                                                                               \
    uint64_t VarianceResidualRow16x8_##s(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,        \
                                         int16_t* source, int16_t* residual, uint32_t* energies) {                 \
        return VarianceResidualPairOf<VarianceResidual8x8_##s>(src, srcStep, pred, predStep, 8, 8, source, residual, \
                                                               energies);                                          \
    }

// A level's fused pair forms from its residual pair kernels and its pair
// transform, in sequence.
#define QV_GEN3_VARIANCE_RESIDUAL_DCT_PAIRS_COMPOSED(s, R, T)                                                       \
    uint64_t VarianceResidualDctColumn8x16_##s(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep, \
                                               int16_t* outA, int16_t* outB, uint32_t* energies) {                \
        alignas(16) int16_t source[128], residual[128];                                                            \
        const uint64_t v = VarianceResidualColumn8x16_##R(src, srcStep, pred, predStep, source, residual, energies); \
        ForwardDctScaledPair8x8_##T(residual, residual + 64, 8, outA, outB);                                       \
        return v;                                                                                                  \
    }                                                                                                              \
    uint64_t VarianceResidualDctRow16x8_##s(const uint8_t* src, int srcStep, const uint8_t* pred, int predStep,    \
                                            int16_t* outA, int16_t* outB, uint32_t* energies) {                   \
        alignas(16) int16_t source[128], residual[128];                                                            \
        const uint64_t v = VarianceResidualRow16x8_##R(src, srcStep, pred, predStep, source, residual, energies);  \
        ForwardDctScaledPair8x8_##T(residual, residual + 64, 8, outA, outB);                                       \
        return v;                                                                                                  \
    }

// The section fit's cost of a block's AC levels (sign-magnitude, nine
// magnitude bits as the AC coder reads them): per non-zero level
// kAcCostPerLevel, and its magnitude's bit length.
constexpr int kAcCostPerLevel = 3;
// Under the formula above, levels of 1 and -4 cost (3 + 1) + (3 + 3) = 10, and zeros add nothing.
// With nine magnitude bits a level costs at most 12, so 63 AC levels stay within 756.
// Sign-magnitude values are not ordinary negative integers, so the sign has to be set aside before
// the bit length is taken.
uint32_t AcLevelCost_c(const int16_t* levels);
uint32_t AcLevelCost_avx2(const int16_t* levels);

#define QV_GEN3_QUANT(suffix)                                                                   \
    int QuantizeBlock_##suffix(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers, \
                               int16_t* levels);                                                \
    int QuantizeBlockAccumA_##suffix(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask); \
    int QuantizeBlockAccumB_##suffix(const int16_t* x, const int16_t* table, int16_t* levels, int16_t* mask); \
    void Dequantize8x8_##suffix(const int16_t* levels, const uint16_t* steps, int16_t* out);    \
    void Dequantize4x4_##suffix(const int16_t* levels, const uint16_t* steps, int16_t* out);
// There is no SSE2 set, so the composed SSE2 forms use Dequantize8x8_c and Dequantize4x4_c. The
// dequantisers' signature must match the Dequant parameter of the two composing templates.
QV_GEN3_QUANT(c)
QV_GEN3_QUANT(ssse3)
QV_GEN3_QUANT(avx2)
int QuantizeClampAccum_c(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                         const uint16_t* limits, int16_t* levels, int16_t* mask);
int QuantizeClampAccum_avx2(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                            const uint16_t* limits, int16_t* levels, int16_t* mask);
// The extent code + 16 times the cut levels' AcLevelCost.
uint32_t QuantizeClampCost_c(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                             const uint16_t* limits, int16_t* levels, int16_t* mask);
// The packing works only while the extent code stays between 0 and 15. An extent of 2 with a cost
// of 10 gives 2 + 16 * 10 = 162, from which 162 & 15 returns 2 and 162 >> 4 returns 10.
uint32_t QuantizeClampCost_avx2(const int16_t* x, const uint16_t* thresholds, const int16_t* multipliers,
                                const uint16_t* limits, int16_t* levels, int16_t* mask);
uint32_t RequantizeRun_c(const qvcodec::RequantRun& run);
// The run is passed as const, so its own fields stay unchanged. Apart from the return value,
// results can reach the caller only through pointers or references that the run carries.
uint32_t RequantizeRun_avx2(const qvcodec::RequantRun& run);

}  // namespace qvel3
