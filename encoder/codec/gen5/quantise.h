#pragma once
// Residual quantisation of a generation-5 slice: the quantiser scale from
// the slice quality, the tables of its three banks (0 chroma intra, 1
// inter, 2 luma intra) and sixteen levels, a level per 16x16 block from its
// activity, the quantised blocks with their extent classes, the OR of all
// quantised magnitudes per position, and the quantiser section that tells a
// decoder the scan extent, the coefficient-mode map and the steps.
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

constexpr int kQuantLevels = 16;
enum QuantBank { kBankChromaIntra = 0, kBankInter = 1, kBankLumaIntra = 2 };
enum QuantTable { kTableR = 0, kTableA = 1, kTableB = 2 };

// Block-information flag bits.
constexpr uint32_t kBlockActive = 1u << 0;
constexpr uint32_t kBlockIntra = 1u << 1;
constexpr uint32_t kBlockProgressive = 1u << 2;
constexpr int kBlockRefreshShift = 3;
constexpr int kBlockLevelShift = 8;
constexpr int kBlockClassShift = 12;
inline int BlockLevel(uint32_t f) { return (f >> kBlockLevelShift) & 15; }
inline int BlockClass(uint32_t f) { return (f >> kBlockClassShift) & 15; }
inline int BlockRefresh(uint32_t f) { return (f >> kBlockRefreshShift) & 3; }
inline uint32_t WithLevel(uint32_t f, int level) {
    return (f & ~(15u << kBlockLevelShift)) | (static_cast<uint32_t>(level & 15) << kBlockLevelShift);
}
inline uint32_t WithClass(uint32_t f, int cls) {
    return (f & ~(15u << kBlockClassShift)) | (static_cast<uint32_t>(cls & 15) << kBlockClassShift);
}

extern const int QuantMultipliers[kQuantLevels];
// Built by InitQuantTables: multiplier x 8192 per level, visual weights,
// the base matrices.
extern int32_t QuantLevelTable[kQuantLevels];
extern double VisualWeight[64];
extern const uint8_t FlatMatrix[64];
extern const uint8_t GradedMatrix[64];
extern const uint8_t ThresholdWeightMatrix[64];
void InitQuantTables();

inline StepTables& SliceSteps(CSlice* s) { return *reinterpret_cast<StepTables*>(s->quantWork); }
inline const StepTables& SliceSteps(const CSlice* s) { return *reinterpret_cast<const StepTables*>(s->quantWork); }

// The quantiser scale of a quality: 1024 at 300.
double QuantScale(int quality);
void BuildWeightTable(uint16_t* out, double scale, int shift);
// Step 3 of the quantiser as a function: the B tables from the weights.
void BuildWeightBanks(CSlice* s, double scale, double chromaScale);
void BuildQuantTables(CSlice* s, int qi, int qc, QuantTables* tables);
// One level of one bank: the steps and (when r, a, b are given) the
// tables of a single triple.
void BuildQuantLevel(int qi, int bank, int level, uint16_t* steps, uint16_t* r, uint16_t* a, uint16_t* b);
void SetDcQuantSteps(CSlice* s, int qi, int qc, QuantTables* tables);

int FindNearestQuantLevel(int64_t target, int lo, int hi);
int64_t QuantTargetForActivity(int activity, int reference, int q);
double ActivityScaleFraction(int activity, int q);
// The level every 16x16 block of the slice takes at scale q: that of a
// block of the slice's average activity.
int ChooseQuantLevel(const CSlice* s, int q);
// The DC value (qc) an I frame carries for quantiser value qi at scale q:
// the step of the lowest AC frequencies at the blocks' level, as far as the
// byte it is written in reaches, and never finer than qi.
int IntraDcQuant(const CSlice* s, int qi, int q);

// Where the analysis leaves the forward transform of a plane and the
// quantiser reads it: an encoder context's idle decoder coefficient area,
// so that the quantised blocks go to the encoder planes beside it and a
// recode round quantises the same transform again; the encoder planes
// themselves (quantised in place) when the context has no such area.
inline bool TransformKeptApart(const CSlice* s) { return s->decCoefficients[0] && s->analysisFlags; }
inline int16_t* TransformCoefficients(CSlice* s, int plane) {
    return TransformKeptApart(s) ? s->decCoefficients[plane] : s->encCoefficients[plane];
}

// Quantises every block of the slice (after the forward transform): block
// information levels, classes and DCs, the quantised coefficients in the
// encoder planes (from TransformCoefficients, left as they are), the
// accumulator (quantMatrix). Each active block ends with the extent class a
// decoder derives from its coefficients. The steps of every level are set;
// the quantiser tables only of the levels the blocks take (ChooseQuantLevel
// and level 0).
void QuantizeResidual(CSlice* s);

// Per-block quantisers (block index in its plane, accumulator, level).
void QuantizeLumaBlock(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables);
void QuantizeChromaBlockU(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables);
void QuantizeChromaBlockV(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables);
void RequantizeRefreshLumaBlock(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables,
                                int column, int row);
void RequantizeRefreshChromaBlockU(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables,
                                   int column, int row);
void RequantizeRefreshChromaBlockV(CSlice* s, int index, int16_t* acc, int level, const QuantTables* tables,
                                   int column, int row);

// The class a decoder derives from a quantised block: 1 without AC, 8 when
// the last AC sits at scan position 10 or beyond, else 4.
int DecoderExtentClass(const int16_t* block);
// The quantiser's class of a block's magnitudes (0, 1, 4 or 8).
int AccumulateMagnitudesClass(const int16_t* block, int16_t* acc);

// The accumulator into zigzag order in place; returns the scan extent
// (1 + the last non-zero scan position, 0 when all are zero).
int CoefficientModeMap(CSlice* s);
// The quantiser section: bytes or 510000; reduces the accumulator to the
// coefficient-mode map (0, 1, -1 per scan position).
int32_t WriteQuantSection(CSlice* s, int scanExtent, uint8_t* destination);
// Decoder: section bytes, or 0 when it cannot be opened or its counts
// disagree; sets the slice's steps, fills modeMap (64) and the extent.
int32_t ReadQuantSection(const uint8_t* section, int32_t available, CSlice* s, int16_t* modeMap, int* scanExtent);

}  // namespace qvel5
