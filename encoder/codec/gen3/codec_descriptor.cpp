// The generation-3 codec descriptor and its encoder entries.
#include "encoder/codec/common/encoder_entries.h"
#include "encoder/codec/common/generation.h"
#include "encoder/codec/gen3/decoder.h"
#include "encoder/codec/gen3/encode_slice.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {
namespace {

using qvcodec::SliceCore;

using Entries = qvcodec::SliceEntries<CSlice>;

// Keeps only the plane pointers and pitches, so the caller's planes must stay valid until the
// slice has finished reading them.
void SetInput(SliceCore* s, uint8_t* const planes[3], const int32_t pitches[3]) {
    CSlice* c = Entries::Own(s);
    for (int p = 0; p < 3; ++p) {
        c->inputPlanes[p] = planes[p];
        c->inputPitches[p] = pitches[p];
    }
}

// Afterwards the second-reference slot and the reference slot hold the same entry, and whatever
// the second slot held before is overwritten.
void AdoptReference(SliceCore* s) {
    CSlice* c = Entries::Own(s);
    c->pictures[kSlotSecondRef] = c->pictures[kSlotReference];
    c->refreshState = 2;
}

int32_t MaxPackets() { return kMaxPackets; }
void Init(int) { CodecInitOnce(); }
qvcodec::QvelDecompress* CreateDecoder() { return CodecCreateDecompress(); }
int32_t AlignDimension(int32_t value, int isHeight) { return DimensionNear(value, isHeight); }

}  // namespace

// The initialiser is positional, so its order must follow the fields of CodecDescriptor. The
// extern matters because a const object at namespace scope otherwise gets internal linkage and
// could not be named from another source file.
extern const qvcodec::CodecDescriptor kCodecDescriptor = {
    3205, 3, kMaxChromaFormat, 8, kMaxSliceWidth, kMaxSliceHeight, kMaxSliceArea, 8, kFrameSizeLimit,
    &MaxPackets, kPacketSlotBytes, &Init, &CreateDecoder, &AlignDimension,
    Entries::Table(&CodecEncMemSize, &SetInput, &AdoptReference)};

const qvcodec::CodecDescriptor& GenerationDescriptor() { return kCodecDescriptor; }

}  // namespace qvel3
