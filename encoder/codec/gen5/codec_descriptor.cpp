// The generation-5 codec descriptor. The slice encoder is not built yet:
// its encoder entries stand in so that the program runs, and every open of
// the encoder fails at the first slice with a line that says why; the
// one-time set-up, the decoder factory, the dimension rounding and the
// further entries are the real ones.
#include "encoder/codec/gen5/codec_descriptor.h"

#include <cstring>

#include "encoder/codec/common/block_kernels.h"
#include "encoder/codec/common/generation.h"
#include "encoder/codec/gen5/block_kernels.h"
#include "encoder/codec/gen5/decoder.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/core/log.h"

namespace qvel5 {
namespace {

using qvcodec::SliceCore;

constexpr int32_t kStandInMemSize = 65536;
constexpr int kErrNotBuilt = -5;

struct StandInSlice : SliceCore {};

int32_t EncMemSize() { return kStandInMemSize; }
SliceCore* NewContext() { return new StandInSlice{}; }
void DeleteContext(SliceCore* s) { delete static_cast<StandInSlice*>(s); }

int EncOpen(SliceCore* s, void* block, int32_t size) {
    if (!s) return -3;
    if (!block || size < kStandInMemSize) return -1;
    *static_cast<StandInSlice*>(s) = StandInSlice{};
    return 0;
}

int EncInitSlice(SliceCore* s, int, int, int, int, int, int, qvcodec::SliceEventSink*) {
    if (!s) return -3;
    LogPrint(5, AppTimeMs(), "QVEL", "Codec generation 5 is not built: no slice can be initialised");
    return kErrNotBuilt;
}

int BeginFrame(SliceCore*, int, int) { return 0; }
int32_t EncodeSlice(SliceCore*) { return 0; }
int Packetize(SliceCore* s, int, int) { return s ? (s->packetCount = 0) : 0; }
void EndFrame(SliceCore*) {}
void SkipFrame(SliceCore* s) {
    if (s) s->frameType = qvcodec::kFrameS;
}
void Abort(SliceCore* s) {
    if (s) qvcodec::SliceAbort(s);
}
void* GetPicture(void* record, const SliceCore*, int) {
    std::memset(record, 0, 144);
    return record;
}
char TypeLetter(const SliceCore* s) { return qvcodec::FrameTypeLetter(s); }
void SetInput(SliceCore*, uint8_t* const*, const int32_t*) {}
void LinkNeighbours(SliceCore*, SliceCore*, SliceCore*) {}
void AdoptReference(SliceCore*) {}
void SetRefreshBand(SliceCore*, double, double, double) {}
int32_t NewBlockCount(const SliceCore*) { return 0; }

int32_t MaxPackets() { return kMaxPackets; }
qvcodec::QvelDecompress* CreateDecoder() { return CodecCreateDecompress(); }
int32_t AlignDimension(int32_t value, int isHeight) { return RoundDimension(value, isHeight); }

}  // namespace

extern const Codec5Descriptor kCodecDescriptor = {
    {5105, 5, kMaxChromaFormat, kMaxBitDepth, kMaxSliceWidth, 576, kMaxSliceArea, 8, kFrameSizeLimit, &MaxPackets,
     kPacketSlotBytes, &CodecInitOnce, &CreateDecoder, &AlignDimension,
     {&EncMemSize, &NewContext, &DeleteContext, &EncOpen, &EncInitSlice, &BeginFrame, &EncodeSlice, &Packetize,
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
