#pragma once
// The AC coefficients of a generation-5 slice: one context-coded section
// per plane (0 luma, 1 and 2 chroma), written by the shared block coder of
// common/ac_block_coder.h with generation 5's traits, read back by the
// decoders. Luma blocks go by pairs of block rows, column by column (upper,
// then lower block), chroma row-major.
#include <cstdint>

#include "encoder/codec/common/ac_block_coder.h"
#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

using qvcodec::ArithCoder;
using qvcodec::ArithSymbol;

constexpr int kAcBatch = 2112;

// Visits blocks in coding order over the 16x16 rows [first, end): luma by
// pairs of block rows, column by column, upper then lower; chroma
// row-major over its own rows. visit (index, first of its row) returns
// false to stop.
template <class Visit>
void WalkAcBlocks(const CSlice* s, int component, int first, int end, Visit&& visit) {
    const int columns = (component == 0 ? s->width : s->chromaWidth) / 8;
    const int rows = (component == 0 ? s->height : s->chromaHeight) / 8;
    if (component == 0) {
        for (int r16 = first; r16 < end && 2 * r16 + 1 < rows; ++r16)
            for (int x = 0; x < columns; ++x)
                for (int half = 0; half < 2; ++half)
                    if (!visit((2 * r16 + half) * columns + x, half == 0 && x == 0)) return;
        return;
    }
    const int perRow = s->chromaHeight == s->height ? 2 : 1;
    for (int y = first * perRow; y < end * perRow && y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            if (!visit(y * columns + x, x == 0)) return;
}

// 1 + the scan position of the last coded coefficient (1 when none).
int BinarizeAcBlock(int first, int extent, const int16_t* block, ArithSymbol** list, const int16_t* modeMap);
// The extent class, or -1 when a magnitude prefix runs past 15 bits.
int DecodeAcBlock(int first, int extent, int16_t* block, ArithCoder* decoder, const int16_t* modeMap);

// The component's section into acParts[component], its size (header
// included) into acSizes[component]: 1 when the payload passed 131,070
// bytes, else 0. Read the quantised encoder coefficients, the block
// information and the mode map (quantMatrix after WriteQuantSection). A
// coded block of class 1 (bits 12-15; the quantiser gives it to the DC
// alone) codes no AC, whatever its coefficients hold.
int EncodeAcPartIntra(CSlice* s, int component, int extent);
int EncodeAcPartInter(CSlice* s, int component, int extent);
// By frame type; an overflow also sets the slice's abort request.
int EncodeAcPart(CSlice* s, int component);

// Decoders: every block (intra) or the active ones (inter) of a whole
// plane, or of the 16x16 rows [first, end) of a component (the slice's
// block information; the rows' coefficients from the start of the
// decoder's coefficients, 64 per block from row first's first block on, so
// that a band decoded and rebuilt at a time stays in the cache). Each visited block is cleared,
// takes its DC from the block information and its class into bits 12-15.
// false when the stream breaks a bound or the input ran out.
bool DecodeIntraCoefficients(CSlice* s, int component, BlockInfo* info, int16_t* blocks, ArithCoder* decoder,
                             const int16_t* modeMap, int extent);
bool DecodeInterCoefficients(CSlice* s, int component, BlockInfo* info, int16_t* blocks, ArithCoder* decoder,
                             const int16_t* modeMap, int extent);
bool DecodeIntraCoefficientRows(CSlice* s, int component, ArithCoder* decoder, const int16_t* modeMap, int extent,
                                int first, int end);
bool DecodeInterCoefficientRows(CSlice* s, int component, ArithCoder* decoder, const int16_t* modeMap, int extent,
                                int first, int end);

}  // namespace qvel5
