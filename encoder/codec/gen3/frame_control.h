#pragma once
// Frame start and end of a generation-3 slice: frame type and quantiser,
// the averages after the frame, the reference rotation, skip frames,
// packetizing, and the header checks by which a decoder fits a context to a
// frame.
#include <cstdint>

#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

int CodecEncBeginFrame(CSlice* s, int skip, int forceIntra);
void CodecEncEndFrame(CSlice* s);
void SwapReferencePictures(CSlice* s);
void CodecEncSkipFrame(CSlice* s);
// Packets of the slice's frame into its packet slots; the count, 0 on a
// format error, -1 past 255 packets. Stored in packetCount.
int CodecEncPacketize(CSlice* s, int packetSize, int tag);

bool IsFrameCompatible(const CSlice* s, const uint8_t* frame, int chromaFormat);
bool FrameMatchesContext(const CSlice* s, const uint8_t* frame, int chromaFormat);
int SetupFromFrameHeader(CSlice* s, const uint8_t* frame, int chromaFormat, int rgbMode, int keepState);
int PrepareDecode(CSlice* s, const uint8_t* frame, int chromaFormat, int rgbMode);

}  // namespace qvel3
