#pragma once
// One decoder fuzz run over either codec generation: the packets of the
// input (fuzz_packets.h) through the generation's depacketizer and its
// decoder object, with the mode bits of the format byte: value % 3 the
// chroma format, bit 2 the threaded decode (motion and plane jobs on the
// task pool), bit 3 a slice above, bit 4 a slice below, bits 5-7 the
// neighbours' height (they pad the references from it); and of the count
// byte: bits 0-6 the packet count, bit 7 a stream joined late (below).
// The same objects serve from one input to the next, as a stream would:
// one decoder per chroma format, so that a change of format does not set
// a decoder up again (clearing its picture sets took most of the time),
// and one more per format for the joined stream, which never takes a
// decoded picture as its reference: every inter picture it gets comes
// before any reference was decoded, as for a receiver that joined a
// running stream or lost its first intra picture.
//
// Gen: Decoder (the object type), Create () -> a new decoder, kFrameBytes,
// kPacketLimit, Depacketize (frame, capacity, count, packets, lengths),
// WriteSkip (frame, width, height, chromaFormat) -> skip frame bytes (0 when
// the size has no header).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/common/slice_core.h"
#include "encoder/core/sysutil.h"
#include "fuzz/fuzz_packets.h"
#include "tests/support/scoped_task_pool.h"

template <class Gen>
struct FuzzDecoder {
    std::unique_ptr<typename Gen::Decoder> object;
    void* block = nullptr;
    std::vector<uint8_t> frame;
    FuzzDecoder() {
        object.reset(Gen::Create());
        block = AlignedAlloc(static_cast<size_t>(object->MemSize()), 64);
        object->Open(block, object->MemSize());
        frame.assign(static_cast<size_t>(Gen::kFrameBytes), 0);
    }
};

// The slices above and below, set up from a skip frame of their own height.
template <class Gen>
struct FuzzNeighbours {
    FuzzDecoder<Gen> above, below;
    int height = -1, width = -1, chromaFormat = -1, variant = -1;

    template <class Slice>
    void Fit(const Slice* s, int heightIndex, int variant) {
        static const int kHeights[8] = {16, 32, 64, 80, 128, 272, 368, 576};
        const int h = kHeights[heightIndex & 7];
        if (h == height && s->width == width && s->chromaFormat == chromaFormat && variant == this->variant) return;
        uint8_t skip[16] = {};
        if (Gen::WriteSkip(skip, s->width, h, s->chromaFormat) == 0) return;
        for (FuzzDecoder<Gen>* d : {&above, &below}) d->object->Setup(skip, s->chromaFormat, 0, 0);
        height = h;
        width = s->width;
        chromaFormat = s->chromaFormat;
        this->variant = variant;
    }
};

inline qvtest::ScopedTaskPool& FuzzPool() {
    static qvtest::ScopedTaskPool pool(4);
    return pool;
}

// format: the format byte; countByte: the count byte (packets from
// data[at]); variant: what else changes the neighbours' skip frames (the
// header mode).
template <class Gen>
int RunDecoderFuzz(const uint8_t* data, size_t size, uint8_t format, uint8_t countByte, size_t at, int variant) {
    static FuzzDecoder<Gen> streams[3], joined[3];
    static FuzzNeighbours<Gen> around;
    const int chromaFormat = format % 3;
    const bool late = (countByte & 0x80) != 0;
    FuzzDecoder<Gen>& d = late ? joined[chromaFormat] : streams[chromaFormat];
    const FuzzPackets in = ReadFuzzPackets(data, size, at, countByte & 0x7F, Gen::kPacketLimit);
    if (in.Count() == 0) return 0;
    const int n = Gen::Depacketize(d.frame.data(), static_cast<int32_t>(d.frame.size()), in.Count(), in.table.data(),
                                   in.sizes.data());
    if (n == 0) return 0;
    auto* s = d.object->Context();
    // Frames do not carry the chroma format: the decoder of each format is
    // set up once (a frame of another size sets it up again, as the stream
    // would).
    if (s->width == 0 && s->chromaFormat != chromaFormat && d.object->CheckFrame(d.frame.data()))
        d.object->Setup(d.frame.data(), chromaFormat, 0, 0);
    const bool threaded = (format >> 2) & 1, withAbove = (format >> 3) & 1, withBelow = (format >> 4) & 1;
    if (threaded) FuzzPool();
    d.object->SetThreading(threaded ? 1 : 0, threaded ? 4 : 1);
    if ((withAbove || withBelow) && s->width > 0) around.Fit(s, format >> 5, variant);
    d.object->SetSlicePosition(1, 0, 0, withAbove && s->width > 0 ? around.above.object.get() : nullptr,
                               withBelow && s->width > 0 ? around.below.object.get() : nullptr);
    const int r = d.object->Decode(d.frame.data());
    // A picture rebuilt in full becomes the reference, but in the joined
    // stream.
    if (!late && s->frameType != qvcodec::kFrameS && r == qvcodec::ReadLe32(d.frame.data()) + 4)
        d.object->SwapReferences();
    return 0;
}
