#pragma once
// The packets of a decoder fuzz input: from data[at], up to count packets,
// each a 2-byte size (taken modulo limit + 1, cut at the input's end) and
// its bytes, with the pointer and length tables a depacketizer reads.
#include <cstddef>
#include <cstdint>
#include <vector>

struct FuzzPackets {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<const uint8_t*> table;
    std::vector<int32_t> sizes;
    int Count() const { return static_cast<int>(table.size()); }
};

inline FuzzPackets ReadFuzzPackets(const uint8_t* data, size_t size, size_t at, int count, size_t limit) {
    FuzzPackets f;
    for (int i = 0; i < count && at + 2 <= size; ++i) {
        size_t n = static_cast<size_t>(data[at] | (data[at + 1] << 8)) % (limit + 1);
        at += 2;
        if (n > size - at) n = size - at;
        f.packets.emplace_back(data + at, data + at + n);
        at += n;
    }
    for (auto& p : f.packets) {
        f.table.push_back(p.data());
        f.sizes.push_back(static_cast<int32_t>(p.size()));
    }
    return f;
}
