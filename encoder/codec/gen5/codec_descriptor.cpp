// The generation-5 codec descriptor. The generation-5 codec itself is not
// built yet: its entries stand in so that the program runs, and every open
// of the encoder fails at the first slice with a line that says why.
#include <cstring>

#include "encoder/codec/common/generation.h"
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

int32_t MaxPackets() { return 255; }
void Init(int) {}
int32_t AlignDimension(int32_t value, int) { return value; }

}  // namespace

extern const qvcodec::CodecDescriptor kCodecDescriptor = {
    5105, 5, 2, 12, 4096, 576, 2359296, 8, 510000, &MaxPackets, 2000, &Init, nullptr, &AlignDimension,
    {&EncMemSize, &NewContext, &DeleteContext, &EncOpen, &EncInitSlice, &BeginFrame, &EncodeSlice, &Packetize,
     &EndFrame, &SkipFrame, &Abort, &GetPicture, &TypeLetter, &SetInput, &LinkNeighbours, &AdoptReference,
     &SetRefreshBand, &NewBlockCount}};

const qvcodec::CodecDescriptor& GenerationDescriptor() { return kCodecDescriptor; }

}  // namespace qvel5
