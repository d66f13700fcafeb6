// The generation-3 codec descriptor and its encoder entries.
#include "encoder/codec/common/generation.h"
#include "encoder/codec/gen3/decoder.h"
#include "encoder/codec/gen3/encode_slice.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {
namespace {

using qvcodec::SliceCore;

CSlice* Own(SliceCore* s) { return static_cast<CSlice*>(s); }
const CSlice* Own(const SliceCore* s) { return static_cast<const CSlice*>(s); }

SliceCore* NewContext() { return new CSlice{}; }
void DeleteContext(SliceCore* s) { delete Own(s); }
int EncOpen(SliceCore* s, void* block, int32_t size) { return CodecEncOpen(Own(s), block, size); }
int EncInitSlice(SliceCore* s, int width, int height, int chromaFormat, int rgbMode, int bits, int keep,
                 qvcodec::SliceEventSink* sink) {
    return CodecEncInitSlice(Own(s), width, height, chromaFormat, rgbMode, bits, keep, sink);
}
int BeginFrame(SliceCore* s, int skip, int forceIntra) { return CodecEncBeginFrame(Own(s), skip, forceIntra); }
int32_t EncodeSlice(SliceCore* s) { return CodecEncodeSlice(Own(s)); }
int Packetize(SliceCore* s, int packetSize, int tag) { return CodecEncPacketize(Own(s), packetSize, tag); }
void EndFrame(SliceCore* s) { CodecEncEndFrame(Own(s)); }
void SkipFrame(SliceCore* s) { CodecEncSkipFrame(Own(s)); }
void Abort(SliceCore* s) { CodecEncAbort(Own(s)); }
void* GetPicture(void* record, const SliceCore* s, int index) { return CodecEncGetPicture(record, Own(s), index); }
char TypeLetter(const SliceCore* s) { return CodecFrameTypeLetter(s ? Own(s) : nullptr); }

void SetInput(SliceCore* s, uint8_t* const planes[3], const int32_t pitches[3]) {
    CSlice* c = Own(s);
    for (int p = 0; p < 3; ++p) {
        c->inputPlanes[p] = planes[p];
        c->inputPitches[p] = pitches[p];
    }
}

void LinkNeighbours(SliceCore* s, SliceCore* above, SliceCore* below) {
    Own(s)->sliceAbove = above ? Own(above) : nullptr;
    Own(s)->sliceBelow = below ? Own(below) : nullptr;
}

void AdoptReference(SliceCore* s) {
    CSlice* c = Own(s);
    c->pictures[kSlotSecondRef] = c->pictures[kSlotReference];
    c->refreshState = 2;
}

void SetRefreshBand(SliceCore* s, double end, double start, double previous) {
    Own(s)->refreshFronts[0] = end;
    Own(s)->refreshFronts[1] = start;
    Own(s)->refreshFronts[2] = previous;
}

int32_t NewBlockCount(const SliceCore* s) { return Own(s)->intraPercent; }

int32_t MaxPackets() { return kMaxPackets; }
void Init(int) { CodecInitOnce(); }
qvcodec::QvelDecompress* CreateDecoder() { return CodecCreateDecompress(); }
int32_t AlignDimension(int32_t value, int isHeight) { return DimensionNear(value, isHeight); }

}  // namespace

extern const qvcodec::CodecDescriptor kCodecDescriptor = {
    3205, 3, kMaxChromaFormat, 8, kMaxSliceWidth, kMaxSliceHeight, kMaxSliceArea, 8, kFrameSizeLimit,
    &MaxPackets, kPacketSlotBytes, &Init, &CreateDecoder, &AlignDimension,
    {&CodecEncMemSize, &NewContext, &DeleteContext, &EncOpen, &EncInitSlice, &BeginFrame, &EncodeSlice, &Packetize,
     &EndFrame, &SkipFrame, &Abort, &GetPicture, &TypeLetter, &SetInput, &LinkNeighbours, &AdoptReference,
     &SetRefreshBand, &NewBlockCount}};

const qvcodec::CodecDescriptor& GenerationDescriptor() { return kCodecDescriptor; }

}  // namespace qvel3
