#pragma once
// The requantisation pass of every coding round: the round's deadzone
// thresholds and DC quantisers, a level per macroblock from its activity,
// the quantised levels (encCoefficients) of every block from the stored
// transform coefficients, and the map of coefficient positions in use.
#include <cstdint>

#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

extern const uint16_t DeadzoneBase[64];
extern const uint8_t RefreshLevel[16];

// The AC coder carries nine magnitude bits.
constexpr int kMaxLevelMagnitude = 511;

// Whether the round is the overflow rounds' last resort, which
// requantises at the frame type's largest quantiser (maxQuantRound).
inline bool MaxQuantRoundDue(const CSlice* s) {
    return s->overflowCount != 0 && s->overflowCount >= s->maxRounds - 1;
}

int RequantizeSlice(CSlice* s);
// The same pass over every rowStep-th macroblock row only (row 0 first):
// a sample of what the whole pass would give, for the encoder's choices
// between whole passes. The other rows keep the levels they had.
int RequantizeSliceRows(CSlice* s, int rowStep);
// What a sampled pass left of its rows (their mask and cost figures), for
// a whole pass at the same quantiser that follows it; rowStep 0 where the
// pass did not complete.
struct SampledRows {
    int rowStep = 0;
    alignas(32) int16_t mask[64];
    int64_t levelCost[3];
};
SampledRows SampledRowsOf(const CSlice* s, int rowStep);
// The whole pass after a sampled one at the same quantiser with nothing
// between (known.rowStep not 0): the sampled rows already hold what it
// would give them, since a pass over its own levels gives them again, so
// they are left as they are and their mask and cost figures taken from
// known. The sampled pass must follow a whole pass of the round: the first
// pass to meet a refreshed block rebuilds its coefficients, so only the
// passes after it repeat themselves.
int RequantizeSliceAfterSample(CSlice* s, const SampledRows& known);
void BuildDeadzoneThresholds(int Q, int16_t* tables);
void SetDcQuantizers(CSlice* s, int Q, int16_t* tables);
int MacroblockLevel(uint32_t activity, int L, int q0, int lowest, int highest);
// The same with the band quantiser in sixteenths (the encoder's fine
// quantiser); MacroblockLevelFine(A, 16 L, ...) is MacroblockLevel(A, L, ...).
int MacroblockLevelFine(uint32_t activity, int L16, int q0, int lowest, int highest);
// The same with the rounding point moved by shift (-64..63, in 128ths of a
// level): spread over the macroblocks, the fraction of a level the
// quantiser asks for becomes the share of macroblocks a level coarser.
int MacroblockLevelShifted(uint32_t activity, int L16, int q0, int lowest, int highest, int shift);

struct RequantBand {
    CSlice* s;
    int firstRow, endRow;
    int L;
    int L16;  // L in sixteenths, with the fine quantiser's offset
    bool spread;  // the levels' rounding point follows a pattern over the macroblocks
    int rowStep;  // every rowStep-th macroblock row of the slice
    int knownStep;  // not 0: every knownStep-th row is left as it is
    alignas(32) int16_t usage[64];
    // Out: the section fit's cost figure of each component over the band's
    // blocks, and whether every row of the band was done.
    int64_t levelCost[3];
    bool complete;
};
int RequantizeBand(RequantBand* job);

void RequantizeLumaBlock(CSlice* s, int block, int16_t* usage, int level, const int16_t* tables);
void RequantizeCbBlock(CSlice* s, int block, int16_t* usage, int level, const int16_t* tables);
void RequantizeCrBlock(CSlice* s, int block, int16_t* usage, int level, const int16_t* tables);
void RefreshLumaBlock(CSlice* s, int block, int16_t* usage, int interLevel, int refreshLevel, const int16_t* tables,
                      int column, int row);
void RefreshCbBlock(CSlice* s, int block, int16_t* usage, int interLevel, int refreshLevel, const int16_t* tables,
                    int column, int row);
void RefreshCrBlock(CSlice* s, int block, int16_t* usage, int interLevel, int refreshLevel, const int16_t* tables,
                    int column, int row);

// Sign-magnitude AC levels cut to what the coder carries (nine bits) and to
// what every dequantiser rebuilds alike (limits: a row of
// LevelMagnitudeLimits, the block's set and level); a level cut to 0 loses
// its sign too. The DC is left as it is. Called through its slot
// (codec::ClampAcLevels); one function per instruction-set level.
void ClampLevels_c(int16_t* levels, const uint16_t* limits);
void ClampLevels_sse2(int16_t* levels, const uint16_t* limits);
void ClampLevels_avx2(int16_t* levels, const uint16_t* limits);
void ClampLevels(int16_t* levels, const uint16_t* limits);

}  // namespace qvel3
