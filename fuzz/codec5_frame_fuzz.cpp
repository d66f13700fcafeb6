// Generation-5 packets from the network: the depacketizer of the mode the
// first packet names and the header checks must give an error line or a
// frame, never read or write outside their buffers.
// Input: a mode byte (bit 0: the process's extended mode), a count byte,
// then per packet a 2-byte size and its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/slice.h"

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
