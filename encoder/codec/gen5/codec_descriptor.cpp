// The generation-5 codec descriptor and its encoder entries.
#include "encoder/codec/gen5/codec_descriptor.h"

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/generation.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/encode_slice.h"
#include "encoder/codec/gen5/frame_format.h"

namespace qvel5 {
namespace {

using qvcodec::SliceCore;

CSlice* Own(SliceCore* s) { return static_cast<CSlice*>(s); }
const CSlice* Own(const SliceCore* s) { return static_cast<const CSlice*>(s); }

SliceCore* NewContext() { return new CSlice{}; }
void DeleteContext(SliceCore* s) { delete Own(s); }
int EncOpen(SliceCore* s, void* block, int32_t size) { return CodecEncOpen(Own(s), block, size); }
int EncInitSlice(SliceCore* s, int width, int height, int chromaFormat, int formatFlag, int bits, int keep,
                 qvcodec::SliceEventSink* sink) {
    return CodecEncInitSlice(Own(s), width, height, chromaFormat, formatFlag, bits, keep, sink);
}
int BeginFrame(SliceCore* s, int skip, int forceIntra) { return CodecEncBeginFrame(Own(s), skip, forceIntra); }
int32_t EncodeSlice(SliceCore* s) { return CodecEncodeSlice(Own(s)); }
int Packetize(SliceCore* s, int packetSize, int tag) { return CodecEncPacketize(Own(s), packetSize, tag); }
void EndFrame(SliceCore* s) { CodecEncEndFrame(Own(s)); }
void SkipFrame(SliceCore* s) { CodecEncSkipFrame(Own(s)); }
void Abort(SliceCore* s) { CodecEncAbort(Own(s)); }
void* GetPicture(void* record, const SliceCore* s, int index) { return CodecEncGetPicture(record, Own(s), index); }
char TypeLetter(const SliceCore* s) { return CodecFrameTypeLetter(s ? Own(s) : nullptr); }

// The driver hands 16-bit rows with pitches in bytes; the codec counts
// pitches in samples.
void SetInput(SliceCore* s, uint8_t* const planes[3], const int32_t pitches[3]) {
    CSlice* c = Own(s);
    for (int p = 0; p < 3; ++p) {
        c->sourcePlanes[p] = reinterpret_cast<uint16_t*>(planes[p]);
        c->sourcePitches[p] = pitches[p] > 0 ? pitches[p] / 2 : (p == 0 ? c->width : c->chromaWidth);
    }
}

void LinkNeighbours(SliceCore* s, SliceCore* above, SliceCore* below) {
    Own(s)->sliceAbove = above ? Own(above) : nullptr;
    Own(s)->sliceBelow = below ? Own(below) : nullptr;
}

// The caller wrote the 16-bit reference; its 8-bit copy for the motion
// search is rebuilt at the next padding.
void AdoptReference(SliceCore* s) {
    CSlice* c = Own(s);
    c->secondReference = c->pictureB;
    c->luma8RefreshPending = 1;
    c->refreshState = 2;
}

void SetRefreshBand(SliceCore* s, double end, double start, double previous) {
    Own(s)->refreshFronts[0] = end;
    Own(s)->refreshFronts[1] = start;
    Own(s)->refreshFronts[2] = previous;
}

int32_t NewBlockCount(const SliceCore* s) { return Own(s)->intraPercent; }

int32_t MaxPackets() { return kMaxPackets; }
int32_t AlignDimension(int32_t value, int isHeight) { return RoundDimension(value, isHeight); }

}  // namespace

extern const Codec5Descriptor kCodecDescriptor = {
    {5105, 5, kMaxChromaFormat, kMaxBitDepth, kMaxSliceWidth, 576, kMaxSliceArea, 8, kFrameSizeLimit, &MaxPackets,
     kPacketSlotBytes, &CodecInitOnce, nullptr, &AlignDimension,
     {&CodecEncMemSize, &NewContext, &DeleteContext, &EncOpen, &EncInitSlice, &BeginFrame, &EncodeSlice, &Packetize,
      &EndFrame, &SkipFrame, &Abort, &GetPicture, &TypeLetter, &SetInput, &LinkNeighbours, &AdoptReference,
      &SetRefreshBand, &NewBlockCount}},
    &PacketIndex,
    &IsLastPacket,
    &PacketFrameSizeValid,
    &PacketFrameSize,
    &Depacketize,
    &ParseFrameHeader,
    {&PredictLumaFieldH_c, &PredictLumaFieldFull_c, &PredictLumaFieldV_c, &SumOfSquares, &SumSquaredDiff,
     &ReduceBlockToPlane8x8, &AveragePredictions4x4, &AveragePredictions8x8, &StoreBlock8x8,
     &qvcodec::RowDiffStride2_c, &Sad16Bytes, &qvcodec::SadAverage16x16_c, &FieldTransformTest, &MaxBlock,
     &qvcodec::RowDiffAdjacent_c, &CopyBlockWithBorder10x10, &RemoveMean16x16, &ReduceBlockToPlane16x16, &SadBytes,
     &qvcodec::SetMv2x2, &qvcodec::CopyMv2x2, &qvcodec::ResetMotionRecords},
    DimensionTable,
};

const qvcodec::CodecDescriptor& GenerationDescriptor() { return kCodecDescriptor.common; }

}  // namespace qvel5
