// Frames and packets from the network: the depacketizer, the section
// readers and the block-information and coefficient-mask decoders must
// reject anything broken without reading or writing out of bounds.
// Input: a count byte, then per packet a 2-byte size and its bytes; what is
// left after the packets is also read as the sections of a P frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/residual.h"
#include "encoder/codec/gen3/section.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/core/sysutil.h"

namespace {

qvel3::CSlice* DecoderSlice() {
    static void* block = nullptr;
    static std::unique_ptr<qvel3::CSlice> s;
    if (!s) {
        qvel3::CodecInitOnce();
        block = AlignedAlloc(static_cast<size_t>(qvel3::CodecEncMemSize()), 64);
        s = std::make_unique<qvel3::CSlice>();
        qvel3::CodecEncOpen(s.get(), block, qvel3::CodecEncMemSize());
        qvel3::CodecEncInitSlice(s.get(), 128, 48, 0, 0, 8, 0, nullptr);
    }
    return s.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int count = data[0] % 9;
    size_t at = 1;
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < count && at + 2 <= size; ++i) {
        size_t n = static_cast<size_t>(data[at] | (data[at + 1] << 8)) % 2001;
        at += 2;
        if (n > size - at) n = size - at;
        packets.emplace_back(data + at, data + at + n);
        at += n;
    }
    std::vector<const uint8_t*> table;
    std::vector<int32_t> sizes;
    for (auto& p : packets) {
        table.push_back(p.data());
        sizes.push_back(static_cast<int32_t>(p.size()));
    }
    std::vector<uint8_t> frame(4096);
    if (!table.empty())
        qvel3::DepacketizeFrame(frame.data(), static_cast<int32_t>(frame.size()), static_cast<int>(table.size()),
                                table.data(), sizes.data());

    const uint8_t* rest = data + at;
    const int32_t left = static_cast<int32_t>(size - at);
    qvel3::GetSectionSize(rest, left);
    qvel3::CSlice* s = DecoderSlice();
    s->frameType = qvcodec::kFrameP;
    int extent = 0;
    const int32_t qm = qvel3::ReadCoefficientMaskSection(rest, left, s, s->coefficientMask, &extent);
    if (qm > 0) qvel3::DecodeBlockInfoAndDc(s, rest + qm, left - qm, s->planeBlockInfo[0]);
    s->frameType = qvcodec::kFrameI;
    qvel3::DecodeBlockInfoAndDc(s, rest, left, s->planeBlockInfo[0]);
    s->frameType = qvcodec::kFrameR;
    qvel3::ReadRefreshHeader(rest, left, s);
    return 0;
}
