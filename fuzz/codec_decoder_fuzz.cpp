// Packets from the network through the depacketizer and the decoder: any
// input gives an error or a picture, never a crash, an access out of
// bounds or a hang. Input: a byte choosing the chroma format (value % 3)
// and, in its upper bits, the decode mode: bit 2 the threaded decode (motion
// and plane jobs on the task pool), bit 3 a slice above, bit 4 a slice below,
// bits 5-7 the neighbours' height (they pad the references from it); then a
// count byte (bits 0-6 the packet count, bit 7 a stream joined late, which
// never has a decoded reference: decoder_fuzz.h), then per packet a 2-byte
// size and its bytes. Decoding goes on from one input to the next with the
// same objects, as a stream would.
#include <cstddef>
#include <cstdint>

#include "encoder/codec/gen3/decoder.h"
#include "encoder/codec/gen3/frame_format.h"
#include "fuzz/decoder_fuzz.h"

namespace {

struct Gen3 {
    using Decoder = qvel3::Qvel3Decompress;
    static Decoder* Create() { return static_cast<Decoder*>(qvel3::CodecCreateDecompress()); }
    static constexpr int32_t kFrameBytes = qvel3::kFrameBufferBytes;
    static constexpr size_t kPacketLimit = qvel3::kMaxPacketSize;
    static int Depacketize(uint8_t* frame, int32_t capacity, int count, const uint8_t* const* packets,
                           const int32_t* lengths) {
        return qvel3::DepacketizeFrame(frame, capacity, count, packets, lengths);
    }
    static int WriteSkip(uint8_t* frame, int width, int height, int) {
        qvel3::WriteLe32(frame, 3);
        return qvel3::WriteFrameHeader(frame + 4, qvcodec::kFrameS, width, height) == 3 ? 7 : 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    return RunDecoderFuzz<Gen3>(data, size, data[0], data[1], 2, 0);
}
