// Packets from the network through the depacketizer and the decoder: any
// input gives an error or a picture, never a crash, an access out of
// bounds or a hang. Input: a byte choosing the chroma format (value % 3)
// and, in its upper bits, the decode mode: bit 2 the threaded decode (motion
// and plane jobs on the task pool), bit 3 a slice above, bit 4 a slice below,
// bits 5-7 the neighbours' height (they pad the references from it); then a
// packet count byte, then per packet a 2-byte size and its bytes. Decoding
// goes on from one input to the next with the same objects, as a stream
// would.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/codec/gen3/decoder.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/core/sysutil.h"
#include "tests/support/scoped_task_pool.h"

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

// The slices above and below: neighbours of the fuzzed slice whose reference
// planes it pads from, set up from a skip frame of their own height.
struct Neighbours {
    Decoder above, below;
    int height = -1, width = -1, chromaFormat = -1;

    void Fit(const qvel3::CSlice* s, int heightIndex) {
        static const int kHeights[8] = {16, 32, 64, 80, 128, 272, 368, 576};
        const int h = kHeights[heightIndex & 7];
        if (h == height && s->width == width && s->chromaFormat == chromaFormat) return;
        uint8_t skip[16] = {};
        qvel3::WriteLe32(skip, 3);
        if (qvel3::WriteFrameHeader(skip + 4, qvcodec::kFrameS, s->width, h) != 3) return;
        for (Decoder* d : {&above, &below}) d->object->Setup(skip, s->chromaFormat, 0, 0);
        height = h;
        width = s->width;
        chromaFormat = s->chromaFormat;
    }
};

Neighbours& Around() {
    static Neighbours n;
    return n;
}

qvtest::ScopedTaskPool& Pool() {
    static qvtest::ScopedTaskPool pool(4);
    return pool;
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
    const bool threaded = (data[0] >> 2) & 1, withAbove = (data[0] >> 3) & 1, withBelow = (data[0] >> 4) & 1;
    if (threaded) Pool();
    d.object->SetThreading(threaded ? 1 : 0, threaded ? 4 : 1);
    Neighbours& around = Around();
    if ((withAbove || withBelow) && s->width > 0) around.Fit(s, data[0] >> 5);
    d.object->SetSlicePosition(1, 0, 0, withAbove && s->width > 0 ? around.above.object.get() : nullptr,
                               withBelow && s->width > 0 ? around.below.object.get() : nullptr);
    const int r = d.object->Decode(d.frame.data());
    if (r > qvel3::kFrameHeaderBytes && r == qvel3::ReadLe32(d.frame.data()) + 4) d.object->SwapReferences();
    return 0;
}
