#pragma once
// The encoder entries of a generation's descriptor over its own slice
// context type: each entry casts the shared context to Slice and calls the
// generation's entry point of the same name, found beside Slice in its
// namespace. Only the source hand-over and the reference adoption differ
// between generations; the generation gives those two.
#include "encoder/codec/common/codec_descriptor.h"

namespace qvcodec {

template <class Slice>
struct SliceEntries {
    static Slice* Own(SliceCore* s) { return static_cast<Slice*>(s); }
    static const Slice* Own(const SliceCore* s) { return static_cast<const Slice*>(s); }

    static SliceCore* NewContext() { return new Slice{}; }
    static void DeleteContext(SliceCore* s) { delete Own(s); }
    static int EncOpen(SliceCore* s, void* block, int32_t size) { return CodecEncOpen(Own(s), block, size); }
    static int EncInitSlice(SliceCore* s, int width, int height, int chromaFormat, int formatFlag, int bits, int keep,
                            SliceEventSink* sink) {
        return CodecEncInitSlice(Own(s), width, height, chromaFormat, formatFlag, bits, keep, sink);
    }
    static int BeginFrame(SliceCore* s, int skip, int forceIntra) { return CodecEncBeginFrame(Own(s), skip, forceIntra); }
    static int32_t EncodeSlice(SliceCore* s) { return CodecEncodeSlice(Own(s)); }
    static int Packetize(SliceCore* s, int packetSize, int tag) { return CodecEncPacketize(Own(s), packetSize, tag); }
    static void EndFrame(SliceCore* s) { CodecEncEndFrame(Own(s)); }
    static void SkipFrame(SliceCore* s) { CodecEncSkipFrame(Own(s)); }
    static void Abort(SliceCore* s) { CodecEncAbort(Own(s)); }
    static void* GetPicture(void* record, const SliceCore* s, int index) {
        return CodecEncGetPicture(record, Own(s), index);
    }
    static char TypeLetter(const SliceCore* s) { return CodecFrameTypeLetter(s ? Own(s) : nullptr); }
    static void LinkNeighbours(SliceCore* s, SliceCore* above, SliceCore* below) {
        Own(s)->sliceAbove = above ? Own(above) : nullptr;
        Own(s)->sliceBelow = below ? Own(below) : nullptr;
    }
    static void SetRefreshBand(SliceCore* s, double end, double start, double previous) {
        Own(s)->refreshFronts[0] = end;
        Own(s)->refreshFronts[1] = start;
        Own(s)->refreshFronts[2] = previous;
    }
    static int32_t NewBlockCount(const SliceCore* s) { return Own(s)->intraPercent; }

    static constexpr CodecEncoderEntries Table(int32_t (*memSize)(),
                                               void (*setInput)(SliceCore*, uint8_t* const*, const int32_t*),
                                               void (*adoptReference)(SliceCore*)) {
        return {memSize,     &NewContext, &DeleteContext, &EncOpen,       &EncInitSlice,   &BeginFrame,
                &EncodeSlice, &Packetize,  &EndFrame,      &SkipFrame,     &Abort,          &GetPicture,
                &TypeLetter,  setInput,    &LinkNeighbours, adoptReference, &SetRefreshBand, &NewBlockCount};
    }
};

}  // namespace qvcodec
