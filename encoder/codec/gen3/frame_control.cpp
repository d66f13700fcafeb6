/*
 * Brackets the coding of one slice: the begin call settles the quantiser and frame target, the end
 * call feeds the result back to the rate control and rotates the picture slots. The end call has
 * to follow the coding, because it reads the final frame type, size and quantiser. An S frame can
 * also be written directly, without coding rounds. For frames that arrive, the header checks
 * compare their dimensions with the slice's, and the setup calls change the slice geometry to
 * match.
 */
#include "encoder/codec/gen3/frame_control.h"

#include "encoder/codec/common/rate_control.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/reconstruct.h"
#include "encoder/core/log.h"

namespace qvel3 {

int CodecEncBeginFrame(CSlice* s, int skip, int forceIntra) {
    const bool chosen = qvcodec::RateControlBeginFrame(s, skip, forceIntra, qvcodec::RateControlChooseQuant);
    if (chosen) FloorFrameTarget(s);
    // Called whatever the rate control returned, since it also clears the previous frame's offset
    // and plan.
    FineQuantChoose(s);
    // Must follow the fine quantiser, which may have moved quant. Half of the part above 20
    // counts: 30 gives 5, 21 still gives 0.
    if (chosen) s->motionPenaltyBase = s->quant > 20 ? (s->quant - 20) / 2 : 0;
    return 0;
}

void SwapReferencePictures(CSlice* s) {
    // An S frame leaves the slots alone, so the next frame keeps the same references.
    if (s->frameType == kFrameS) {
        RestoreReferenceRowsAbove(s);
        return;
    }
    s->referenceRowsKept = 0;
    PictureSet* p = s->pictures;
    p[kSlotSecondRef] = p[kSlotReference];
    p[kSlotReference] = p[kSlotCurrent];
    s->prevLastRefIntra = s->lastRefIntra;
    p[kSlotCurrent] = p[kSlotSpare];
    s->lastRefIntra = s->frameType == kFrameI ? 1 : 0;
    p[kSlotSpare] = p[kSlotSecondRef];
    if (s->frameType == kFrameI) {
        p[kSlotSecondRef] = p[kSlotReference];
        s->refreshState = 2;
    }
    p[kSlotPrediction] = p[kSlotCurrent];
    SaveCurrentPicture(s);
}

void CodecEncEndFrame(CSlice* s) {
    FineQuantRecord(s);
    qvcodec::RateControlUpdate(s);
    SwapReferencePictures(s);
}

void CodecEncSkipFrame(CSlice* s) {
    s->frameType = kFrameS;
    uint8_t* f = s->frameBuffer;
    WriteLe32(f, 0);
    const int header = WriteFrameHeader(f + 4, kFrameS, s->width, s->height);
    s->frameSize = header + 4;
    // The length word does not count its own four bytes.
    WriteLe32(f, s->frameSize - 4);
    s->resultSize = s->frameSize;
}

int CodecEncPacketize(CSlice* s, int packetSize, int tag) {
    const int n = PacketizeFrame(packetSize, s->frameBuffer, s->packetTable, s->packetSizes, s->sectionSizes, tag);
    s->packetCount = n;
    return n;
}

namespace {

// Length word within [3, maxLength], kind byte and extended bit as the
// header parser checks them (the last two logged).
bool HeaderUsable(const uint8_t* frame, int32_t maxLength) {
    const int32_t length = ReadLe32(frame);
    // The length is signed, so a word with its top bit set is negative and fails here too.
    if (length < 3 || length > maxLength) return false;
    return ParseFrameHeader(frame, nullptr, nullptr, nullptr, nullptr) != 0;
}

void HeaderSize(const uint8_t* frame, int* width, int* height) {
    // Two six-bit table indices: 0x0504 gives width index 5 and height index 1.
    const uint16_t word = ReadLe16(frame + 5);
    *width = DimensionTable[(word >> 8) & 63];
    *height = DimensionTable[(word >> 2) & 63];
}

}  // namespace

bool IsFrameCompatible(const CSlice* s, const uint8_t* frame, int chromaFormat) {
    if (!HeaderUsable(frame, kFrameSizeLimit)) return false;
    int w, h;
    HeaderSize(frame, &w, &h);
    // Height 0 means no geometry is set yet, so only the maxima apply.
    if (s->height != 0) return w == s->width && h == s->height && chromaFormat == s->chromaFormat;
    return w <= kMaxSliceWidth && h <= kMaxSliceHeight && w * h <= kMaxSliceArea;
}

bool FrameMatchesContext(const CSlice* s, const uint8_t* frame, int chromaFormat) {
    if (!HeaderUsable(frame, kFrameSizeLimit - 1)) return false;
    int w, h;
    HeaderSize(frame, &w, &h);
    return w == s->width && h == s->height && chromaFormat == s->chromaFormat;
}

int SetupFromFrameHeader(CSlice* s, const uint8_t* frame, int chromaFormat, int rgbMode, int keepState) {
    const int32_t length = ReadLe32(frame);
    if (length < 3 || length > kFrameSizeLimit - 1) return -10;
    if (!ParseFrameHeader(frame, nullptr, nullptr, nullptr, nullptr)) return -11;
    if (!s) return kErrNullContext;
    int w, h;
    HeaderSize(frame, &w, &h);
    const int r = SetSliceGeometry(s, w, h, chromaFormat, rgbMode, keepState);
    if (r != 0) return r;
    if (keepState) {
        s->pictures[kSlotSecondRef] = s->pictures[kSlotReference];
        s->lastRefIntra = 1;
    }
    return 0;
}

int PrepareDecode(CSlice* s, const uint8_t* frame, int chromaFormat, int rgbMode) {
    int type = 0, w = 0, h = 0;
    if (!ParseFrameHeader(frame, &type, &w, &h, nullptr)) {
        LogPrint(5, AppTimeMs(), "QVEL", "Bad header of frame");
        return 0;
    }
    // Stored before the geometry is checked, so it changes even when 0 is returned.
    s->frameType = type;
    if (w == s->width && h == s->height && chromaFormat == s->chromaFormat && rgbMode == s->rgbMode)
        return kFrameHeaderBytes;
    const int r = SetSliceGeometry(s, w, h, chromaFormat, rgbMode, 0);
    if (r != 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "Incompatible parameters, err %i", r);
        return 0;
    }
    return kFrameHeaderBytes;
}

}  // namespace qvel3
