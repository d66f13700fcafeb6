#pragma once
// Picture reconstruction of generation 3, the same in the encoder's local
// decoding and in every decoder: dequantise, level-shift, inverse-transform
// and store or add each 8x8 block, filtering each edge in the loop as soon as
// the blocks on both sides are final.
#include <cstdint>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

// Dequantisation sets.
constexpr int kSetIntraChroma = 0;
constexpr int kSetInter = 1;
constexpr int kSetIntraLuma = 2;

// Where the blocks of a picture come from: the slice's records (whose flags
// reconstruction rewrites) and the coefficient planes.
struct ReconSource {
    BlockInfo* records;          // laid out as the slice's array (Y, U, V)
    int16_t* coefficients[3];
};
// The encoder's: its own records and quantised levels.
ReconSource EncoderReconSource(CSlice* s);
// The decoder's.
ReconSource DecoderReconSource(CSlice* s);

void ReconstructIntraBlock(const uint16_t* dequant, int set, const BlockInfo& info, const int16_t* coefficients,
                           uint8_t* destination, int lineStep);
void ReconstructInterBlock(const uint16_t* dequant, const BlockInfo& info, const int16_t* coefficients,
                           uint8_t* destination, int lineStep);

// Bands of 16 luma lines [firstBand, endBand). The destination is the plane
// of the current picture.
void ReconstructLumaRows(CSlice* s, const ReconSource& src, uint8_t* destination, int firstBand, int endBand);
void ReconstructChromaRows(CSlice* s, const ReconSource& src, int plane, uint8_t* destination, int firstBand,
                           int endBand);
void ReconstructPlaneJob(CSlice* s, const ReconSource& src, int plane, uint8_t* destination, int firstBand,
                         int endBand);

// Decoder side: decodes the plane's coefficients with its AC decoder (when
// the frame carries coefficients: the slice's extent is 2 or more), then
// reconstructs the plane over all bands, compensating the plane's motion
// band by band in P and R frames. false on a broken AC section.
bool ReconstructPlane(CSlice* s, qvcodec::ArithCoder* decoder, int plane, uint8_t* destination);
// All three planes: in turn, or as three task-pool jobs with threadMode.
bool ReconstructPicture(CSlice* s, qvcodec::ArithCoder* decoders);

// Three mirrored rows above and below every plane of the current picture.
void MirrorPictureEdgeRows(CSlice* s);

// Reconstruction reads what the current picture held before: an I frame
// its margins and, around field blocks, rows not rebuilt yet; every frame
// the rows above the picture, where the first band's field blocks filter
// (and write). A decoder holds there what the slot had when it became
// current. The encoder keeps a copy of those rows then (the rows above the
// planes and the few rows of each plane an I frame reads before rebuilding
// them) and puts it back before each round (an I frame all of it, an inter
// frame, whose prediction covers the picture, the rows above, where a round
// since the copy wrote them: an earlier round or a picture the driver
// dropped).
// Nothing for a context without encoder buffers; false when the picture is
// too large for the copy.
bool SaveCurrentPicture(CSlice* s);
bool RestoreCurrentPicture(CSlice* s);

// The motion stage pads the references, rows above their planes included.
// A decoder does not for a picture the driver or the rate control drops
// after that, and holds there what it had; the rows above of a reference
// are read again when its slot becomes current. So the encoder keeps them,
// for each reference whose rows above a frame's padding is about to write,
// and puts them back at the end of a dropped frame. Nothing for a context
// without encoder buffers.
void KeepReferenceRowsAbove(CSlice* s);
void RestoreReferenceRowsAbove(CSlice* s);
void MirrorTopRows(CSlice* s, int plane);
void MirrorBottomRows(CSlice* s, int plane);

}  // namespace qvel3
