#pragma once
// The constant record through which the encoder reaches a codec generation:
// its limits and global entry points, followed by the encoder entries the
// shared pipeline drives a slice context with. The pipeline never names a
// generation's context type; it holds each context as a SliceCore and lets
// the generation create, feed and query it.
#include <cstdint>

#include "encoder/codec/common/decompress.h"
#include "encoder/codec/common/slice_core.h"

namespace qvcodec {

struct CodecEncoderEntries {
    int32_t (*encMemSize)();
    // A cleared context of the generation's own type, and its disposal.
    SliceCore* (*newContext)();
    void (*deleteContext)(SliceCore* s);
    int (*encOpen)(SliceCore* s, void* block, int32_t size);
    int (*encInitSlice)(SliceCore* s, int width, int height, int chromaFormat, int rgbMode, int sampleBits,
                        int keepState, SliceEventSink* eventSink);
    int (*beginFrame)(SliceCore* s, int skip, int forceIntra);
    int32_t (*encodeSlice)(SliceCore* s);
    int (*packetize)(SliceCore* s, int packetSize, int tag);
    void (*endFrame)(SliceCore* s);
    void (*skipFrame)(SliceCore* s);
    void (*abort)(SliceCore* s);
    // Fills a 144-byte picture record of slot index; returns record.
    void* (*getPicture)(void* record, const SliceCore* s, int index);
    char (*frameTypeLetter)(const SliceCore* s);
    // The source lines the slice codes (a pitch of 0: the plane's width).
    void (*setInput)(SliceCore* s, uint8_t* const planes[3], const int32_t pitches[3]);
    // Neighbours within the view, null at its ends.
    void (*linkNeighbours)(SliceCore* s, SliceCore* above, SliceCore* below);
    // After the caller wrote a picture into the reference slot: the
    // reference is valid and both reference slots point at it.
    void (*adoptReference)(SliceCore* s);
    // The refresh band of the next R frame, in 16-pixel columns: this
    // frame's front, the previous one and an older one.
    void (*setRefreshBand)(SliceCore* s, double end, double start, double previous);
    // The slice loop's new-block count of the last frame.
    int32_t (*newBlockCount)(const SliceCore* s);
};

struct CodecDescriptor {
    int32_t version;       // generation = version / 1000
    int32_t generation;
    int32_t maxSampling;   // 0 4:2:0, 1 4:2:2, 2 4:4:4
    int32_t maxBits;
    int32_t maxWidth;
    int32_t maxSliceLines;
    int32_t maxSliceArea;
    int32_t maxSlices;
    int32_t maxFrameBytes;
    int32_t (*maxPackets)();
    int32_t maxPacketBytes;
    // One-time global set-up; the extended-mode value of the last open (0
    // before any). Generation 3 ignores it.
    void (*init)(int extendedMode);
    QvelDecompress* (*createDecoder)();
    int32_t (*alignDimension)(int32_t value, int isHeight);
    CodecEncoderEntries encoder;
};

}  // namespace qvcodec
