#pragma once
// The 144-byte picture record the codec exports a picture-set slot in: its
// first 128 bytes have the layout of a frame buffer's format and first plane
// set, so the video encoder driver copies them into a FrameBuffer.
#include <cstddef>
#include <cstdint>

namespace qvcodec {

struct CodecPictureRecord {
    // Format.
    uint32_t width, height, sampling, bits;
    int32_t rate;
    uint8_t interlaced;
    int32_t views;
    uint8_t alpha;
    uint32_t mode, space;
    int32_t range, otf;
    // First plane set.
    uint64_t lineBytes, pitch, rows, chromaPitch;
    uint8_t* planes[4];
    void* block;
    uint64_t size;
    // Trailer: 0, then firstLine in the upper 32 bits.
    uint64_t reserved;
    uint64_t firstLineWord;
};
static_assert(sizeof(CodecPictureRecord) == 144, "picture record layout");
static_assert(offsetof(CodecPictureRecord, lineBytes) == 48, "format part is 48 bytes");

}  // namespace qvcodec
