// The generation-5 codec descriptor: its encoder entries and its decoder
// factory.
#include "encoder/codec/gen5/codec_descriptor.h"

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/encoder_entries.h"
#include "encoder/codec/common/generation.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/decoder.h"
#include "encoder/codec/gen5/encode_slice.h"
#include "encoder/codec/gen5/frame_format.h"

namespace qvel5 {
namespace {

using qvcodec::SliceCore;

using Entries = qvcodec::SliceEntries<CSlice>;

// The driver hands 16-bit rows with pitches in bytes; the codec counts
// pitches in samples.
void SetInput(SliceCore* s, uint8_t* const planes[3], const int32_t pitches[3]) {
    CSlice* c = Entries::Own(s);
    for (int p = 0; p < 3; ++p) {
        c->sourcePlanes[p] = reinterpret_cast<uint16_t*>(planes[p]);
        c->sourcePitches[p] = pitches[p] > 0 ? pitches[p] / 2 : (p == 0 ? c->width : c->chromaWidth);
    }
}

// The caller wrote the 16-bit reference; its 8-bit copy for the motion
// search is rebuilt at the next padding.
void AdoptReference(SliceCore* s) {
    CSlice* c = Entries::Own(s);
    c->secondReference = c->pictureB;
    c->luma8RefreshPending = 1;
    c->refreshState = 2;
}

int32_t MaxPackets() { return kMaxPackets; }
qvcodec::QvelDecompress* CreateDecoder() { return CodecCreateDecompress(); }
int32_t AlignDimension(int32_t value, int isHeight) { return RoundDimension(value, isHeight); }

}  // namespace

extern const Codec5Descriptor kCodecDescriptor = {
    {5105, 5, kMaxChromaFormat, kMaxBitDepth, kMaxSliceWidth, 576, kMaxSliceArea, 8, kFrameSizeLimit, &MaxPackets,
     kPacketSlotBytes, &CodecInitOnce, &CreateDecoder, &AlignDimension,
     Entries::Table(&CodecEncMemSize, &SetInput, &AdoptReference)},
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
