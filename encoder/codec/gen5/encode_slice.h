#pragma once
// The generation-5 slice loop: the frame is coded in rounds (motion, then
// residual), each round judged against the rate and buffer model, and
// recoded with another quantiser, as an I frame, or dropped to an S frame.
#include <cstdint>

#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// Entries of CSlice::partSizes.
enum SlicePart {
    kPartCoded = 0,
    kPartHeader,
    kPartRefresh,
    kPartMotion,
    kPartQuant,
    kPartResidual,
    kPartAcY,
    kPartAcU,
    kPartAcV,
    kPartBase,
};

// What the loop does after a round.
enum class RecodeVerdict : int {
    kAccept = 0,
    kForceIntra = 1,
    kFullRecode = 2,  // from the header again; the frame type may now be S
    kRequantise = 3,  // the residual again with the raised quantiser
    kDrop = 4,
};

// The coded slice frame in frameBuffer, size word included; 0 when an
// overflowing frame may not be dropped.
int32_t CodecEncodeSlice(CSlice* s);

// Size word 0 and the frame header of the context's type, size and flags:
// header bytes + 4.
int32_t WriteSliceHeader(CSlice* s, uint8_t* output);
RecodeVerdict CheckSliceBudget(CSlice* s);
RecodeVerdict OverflowRecodeControl(CSlice* s);
// The parts copied after the quantiser section (base, then AC V, U, Y), or
// 510,000 when a part limit is passed.
int32_t AssembleSlice(CSlice* s, uint8_t* destination, int overflowFlags);
int32_t EncodeResidual(CSlice* s, uint8_t* destination);

// Peak signal to noise of the set against the source, on the 12-bit scale.
double QualityMeasure(const CSlice* s, const PictureSet& set);
// Mean squared difference of rows x width samples.
double SumSquaredDiffRows(const uint16_t* source, const uint16_t* picture, int width, int rows, int sourcePitch);

}  // namespace qvel5
