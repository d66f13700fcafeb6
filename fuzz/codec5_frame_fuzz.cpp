// Generation-5 packets from the network: the depacketizer of the mode the
// first packet names and the header checks must give an error line or a
// frame, never read or write outside their buffers; what is left after the
// packets is read as the sections of a P, an I and an R frame (section
// sizes, quantiser section, base part, motion field, AC sections), which
// must end in a level-5 line or a result.
// Input: a mode byte (bit 0: the process's extended mode), a count byte,
// then per packet a 2-byte size and its bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/codec/gen5/ac_coding.h"
#include "encoder/codec/gen5/base_part.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/mv_coding.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/codec/gen5/slice.h"
#include "encoder/core/sysutil.h"

namespace {

// A decoder context of 128 x 48, 4:2:2, kept for the whole run. The block
// is held here too: the context goes at exit, before the leak check runs.
qvel5::CSlice* DecoderSlice() {
    static void* block = nullptr;
    static std::unique_ptr<qvel5::CSlice> s;
    if (!s) {
        block = AlignedAlloc(static_cast<size_t>(qvel5::CodecDecMemSize()), 64);
        s = std::make_unique<qvel5::CSlice>();
        qvel5::CodecDecOpen(s.get(), block, qvel5::CodecDecMemSize());
        qvel5::CodecDecInitSlice(s.get(), 128, 48, 1, 0, 0);
    }
    return s.get();
}

// The residual's sections of one frame type from data on.
void ReadSections(qvel5::CSlice* s, int type, const uint8_t* data, int32_t left) {
    s->frameType = type;
    int32_t at = 0;
    if (type != qvcodec::kFrameI) {
        const int32_t mv = qvel5::DecodeMvField(data, left, s->refreshMap, s->motionField, s->width, s->height);
        if (mv == 0) return;
        at += mv;
    }
    int16_t map[64];
    int extent = 0;
    const int32_t q = qvel5::ReadQuantSection(data + at, left - at, s, map, &extent);
    if (q == 0) return;
    at += q;
    const int32_t base = qvel5::DecodeBaseSections(s, data + at, left - at, s->blockInfo);
    if (base == 0) return;
    at += base;
    for (int c = 0; c < 3 && at < left; ++c) {
        qvcodec::ArithCoder d;
        const int32_t n = qvel5::OpenContextSection(data + at, left - at, &d);
        if (n == 0) return;
        at += n;
        if (type == qvcodec::kFrameI) qvel5::DecodeIntraCoefficientRows(s, c, &d, map, extent, 0, s->height / 16);
        else qvel5::DecodeInterCoefficientRows(s, c, &d, map, extent, 0, s->height / 16);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    qvel5::CodecInitOnce(data[0] & 1);
    const int count = data[1] % 256;
    size_t at = 2;
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < count && at + 2 <= size; ++i) {
        size_t n = static_cast<size_t>(data[at] | (data[at + 1] << 8)) % 2001;
        at += 2;
        if (n > size - at) n = size - at;
        packets.emplace_back(data + at, data + at + n);
        at += n;
    }
    const uint8_t* rest = data + at;
    const int32_t left = static_cast<int32_t>(size - at);
    qvel5::GetSectionSize(rest, left);
    qvel5::CSlice* s = DecoderSlice();
    for (int type : {qvcodec::kFrameP, qvcodec::kFrameI, qvcodec::kFrameR}) ReadSections(s, type, rest, left);
    if (packets.empty()) return 0;
    std::vector<const uint8_t*> table;
    std::vector<int32_t> lengths;
    for (auto& p : packets) {
        table.push_back(p.data());
        lengths.push_back(static_cast<int32_t>(p.size()));
    }
    // The frame buffer is exactly what a decoder keeps: the largest frame
    // and its size word.
    static std::vector<uint8_t> frame(qvel5::kFrameSizeLimit + 4);
    const int n = qvel5::Depacketize(frame.data(), static_cast<int32_t>(frame.size()), static_cast<int>(table.size()),
                                     table.data(), lengths.data());
    if (n == 0) return 0;
    int type = 0, width = 0, height = 0, flags = 0;
    const int header = qvel5::ParseFrameHeader(frame.data(), &type, &width, &height, &flags);
    if (header == 0 || !qvel5::CheckFrameHeader(frame.data())) return 0;
    qvel5::CheckFrameHeaderFor(frame.data(), nullptr, flags >> 2 & 3);
    // Walk the sections as a decoder measures them.
    int32_t pos = header;
    while (pos < n) {
        const int32_t s = qvel5::GetSectionSize(frame.data() + pos, n - pos);
        if (s == 0) break;
        pos += s;
    }
    return 0;
}
