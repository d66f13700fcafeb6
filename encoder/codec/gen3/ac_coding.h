#pragma once
// AC coefficient sections of a generation-3 frame: one symbol-coded
// section per component (AC_Y luma, AC_U Cb, AC_V Cr), each block's AC walked
// in zigzag order up to the slice's coefficient extent, only where the
// slice's coefficient mask allows.
#include <cstdint>

#include "encoder/core/smp.h"

#include "encoder/codec/common/ac_block_coder.h"
#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

using qvcodec::ArithCoder;
using qvcodec::ArithSymbol;

constexpr int kAcQueueThreshold = 1344;
constexpr int kAcBufferBytes = 65536;  // coder capacity 65534
constexpr int kMaxAcMagnitude = 511;

// One block's symbols into out; returns the scan position after the last
// non-zero coefficient. Advances *out.
int BinarizeAcBlock(int firstContext, int extent, const int16_t* block, ArithSymbol** out, const int16_t* mask);

using qvcodec::AcScanPlan;
using qvcodec::PlanAcScan;
int BinarizeAcBlockPlanned(int firstContext, const AcScanPlan& plan, const int16_t* block, ArithSymbol** out,
                           const int16_t* mask);
// Decodes one block's AC into a cleared block; returns the extent class, or
// -1 when the stream breaks a bound (a run past the extent, a magnitude
// prefix longer than nine bits).
int DecodeAcBlock(int firstContext, int extent, int16_t* block, ArithCoder* decoder, const int16_t* mask);

// 0, or 1 (stop flag set) on overflow. Codes from encCoefficients and the
// copied records (encBlockInfo), or the records given (laid out as the
// slice's array), into the component's buffer (work65536).
int EncodeAcPart(CSlice* s, int component);
int EncodeAcPart(CSlice* s, int component, const BlockInfo* records);
int EncodeAcPartByDc(CSlice* s, int component, int extent);
int EncodeAcPartByClass(CSlice* s, int component, int extent);
// The chaining form for the task pool: codes the component, then queues the
// follow-up tasks, or releases their completion unrun when the slice's stop
// flag is set. Returns EncodeAcPart's result.
int EncodeAcPartTask(CSlice* s, int component, SmpTask* followUps, int count);
// The AC section of a component as the encoder left it in its buffer.
inline uint8_t* AcSection(CSlice* s, int component) { return s->work65536[component]; }

// Decoder: a whole plane, or a band given in luma block-row pairs.
// Returns false when the stream breaks a bound.
bool DecodeCoefficients(CSlice* s, int component, BlockInfo* records, int16_t* coefficients, ArithCoder* decoder,
                        const int16_t* mask, int extent);
bool DecodeCoefficientRows(CSlice* s, int component, BlockInfo* records, int16_t* coefficients,
                           ArithCoder* decoder, const int16_t* mask, int extent, int firstBand, int endBand);
// The forms by frame type (DecodeCoefficients picks them itself).
inline bool DecodeIntraCoefficients(CSlice* s, int component, BlockInfo* records, int16_t* coefficients,
                                    ArithCoder* decoder, const int16_t* mask, int extent) {
    return DecodeCoefficients(s, component, records, coefficients, decoder, mask, extent);
}
inline bool DecodeInterCoefficients(CSlice* s, int component, BlockInfo* records, int16_t* coefficients,
                                    ArithCoder* decoder, const int16_t* mask, int extent) {
    return DecodeCoefficients(s, component, records, coefficients, decoder, mask, extent);
}

}  // namespace qvel3
