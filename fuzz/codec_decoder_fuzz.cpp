// Packets from the network through the depacketizer and the decoder: any
// input gives an error or a picture, never a crash, an access out of
// bounds or a hang. Input: a byte choosing the chroma format, a packet
// count byte, then per packet a 2-byte size and its bytes. Decoding goes on
// from one input to the next with the same object, as a stream would.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/codec/gen3/decoder.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/core/sysutil.h"

namespace {

struct Decoder {
    std::unique_ptr<qvel3::Qvel3Decompress> object;
    void* block = nullptr;
    std::vector<uint8_t> frame;
    Decoder() {
        object.reset(static_cast<qvel3::Qvel3Decompress*>(qvel3::CodecCreateDecompress()));
        block = AlignedAlloc(static_cast<size_t>(object->MemSize()), 64);
        object->Open(block, object->MemSize());
        frame.assign(static_cast<size_t>(qvel3::kFrameBufferBytes), 0);
    }
};

Decoder& Instance() {
    static Decoder d;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Decoder& d = Instance();
    const int chromaFormat = data[0] % 3;
    const int count = data[1];
    size_t at = 2;
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < count && at + 2 <= size; ++i) {
        size_t n = static_cast<size_t>(data[at] | (data[at + 1] << 8)) % (qvel3::kMaxPacketSize + 1);
        at += 2;
        if (n > size - at) n = size - at;
        packets.emplace_back(data + at, data + at + n);
        at += n;
    }
    if (packets.empty()) return 0;
    std::vector<const uint8_t*> table;
    std::vector<int32_t> sizes;
    for (auto& p : packets) {
        table.push_back(p.data());
        sizes.push_back(static_cast<int32_t>(p.size()));
    }
    const int n = qvel3::DepacketizeFrame(d.frame.data(), static_cast<int32_t>(d.frame.size()),
                                          static_cast<int>(table.size()), table.data(), sizes.data());
    if (n == 0) return 0;
    qvel3::CSlice* s = d.object->Context();
    if (s->chromaFormat != chromaFormat && d.object->CheckFrame(d.frame.data()))
        d.object->Setup(d.frame.data(), chromaFormat, 0, 0);
    const int r = d.object->Decode(d.frame.data());
    if (r > qvel3::kFrameHeaderBytes && r == qvel3::ReadLe32(d.frame.data()) + 4) d.object->SwapReferences();
    return 0;
}
