// Generation 5's packets from the network through the depacketizer and the
// decoder: any input gives an error line or a picture, never a crash, an
// access out of bounds or a hang. Input: a format byte choosing the chroma
// format (value % 3) and, in its upper bits, the decode mode: bit 2 the
// threaded decode (motion and plane jobs on the task pool), bit 3 a slice
// above, bit 4 a slice below, bits 5-7 the neighbours' height (they pad the
// references from it); a mode byte whose bit 0 selects extended headers and
// packets; then a count byte (bits 0-6 the packet count, bit 7 a stream
// joined late, which never has a decoded reference: decoder_fuzz.h), then
// per packet a 2-byte size and its bytes. Decoding goes on from one input
// to the next with the same objects, as a stream would.
#include <cstddef>
#include <cstdint>

#include "encoder/codec/gen5/decoder.h"
#include "encoder/codec/gen5/frame_format.h"
#include "fuzz/decoder_fuzz.h"

namespace {

struct Gen5 {
    using Decoder = qvel5::Qvel5Decompress;
    static Decoder* Create() { return static_cast<Decoder*>(qvel5::CodecCreateDecompress()); }
    static constexpr int32_t kFrameBytes = qvel5::kFrameSizeLimit + 16;
    static constexpr size_t kPacketLimit = qvel5::kPacketSlotBytes;
    static int Depacketize(uint8_t* frame, int32_t capacity, int count, const uint8_t* const* packets,
                           const int32_t* lengths) {
        return qvel5::Depacketize(frame, capacity, count, packets, lengths);
    }
    static int WriteSkip(uint8_t* frame, int width, int height, int chromaFormat) {
        const int flags = qvel5::CodecExtendedMode() > 0 ? (chromaFormat << 2) | 2 : 0;
        const int header = qvel5::WriteFrameHeader(frame + 4, qvcodec::kFrameS, width, height, flags);
        qvel5::WriteLe32(frame, static_cast<uint32_t>(header));
        return header == 0 ? 0 : header + 4;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int extended = data[1] & 1;
    qvel5::CodecInitOnce(extended);
    return RunDecoderFuzz<Gen5>(data, size, data[0], data[2], 3, extended);
}
