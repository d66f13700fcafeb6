#pragma once
// Generation-5 slice frames built section by section as the encoder lays
// them out: fixed-length sections of given bytes and byte-coded sections
// from the shared arithmetic coder.
#include <cstdint>
#include <random>
#include <vector>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/section_lists.h"
#include "encoder/codec/gen5/frame_format.h"

namespace gen5_test {

using namespace qvel5;

inline std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

struct FrameMaker {
    std::vector<uint8_t> bytes;
    int32_t sectionSizes[64] = {};

    FrameMaker(int type, int width, int height, int headerFlags = 0) : bytes(4) {
        uint8_t header[8];
        const int n = WriteFrameHeader(header, type, width, height, headerFlags);
        bytes.insert(bytes.end(), header, header + n);
    }
    // A fixed-length section (payload padded to even).
    void Fixed(int id, std::vector<uint8_t> payload) {
        if (payload.size() & 1) payload.push_back(0);
        uint8_t h[3];
        WriteSectionHeader(h, static_cast<int32_t>(payload.size()), 1);
        bytes.insert(bytes.end(), h, h + 3);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        sectionSizes[id] = static_cast<int32_t>(payload.size());
    }
    // A byte-coded section of plain bytes (even count).
    void Coded(int id, const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> coded(plain.size() * 2 + 64);
        const int32_t n = qvcodec::ArithCompressBuffer(plain.data(), static_cast<int32_t>(plain.size()),
                                                       coded.data(), static_cast<int32_t>(coded.size()));
        uint8_t h[3];
        WriteSectionHeader(h, static_cast<int32_t>(plain.size()), 0);
        bytes.insert(bytes.end(), h, h + 3);
        bytes.insert(bytes.end(), coded.begin(), coded.begin() + n);
        sectionSizes[id] = n;
    }
    std::vector<uint8_t> Done() {
        WriteLe32(bytes.data(), static_cast<int32_t>(bytes.size()) - 4);
        return bytes;
    }
};

// A frame of the type with every section of its list, each of about
// `sectionBytes` bytes, every third one byte-coded; the QMATRIX section
// starts with a non-zero level count.
inline std::vector<uint8_t> MakeFrame(int type, int sectionBytes, uint32_t seed, int32_t* sizesOut = nullptr,
                                      int headerFlags = 0) {
    FrameMaker m(type, 1920, 1088, headerFlags);
    const qvcodec::SectionList list = qvcodec::FrameSectionList(type);
    std::mt19937 rng(seed);
    for (int i = 1; i < list.count; ++i) {
        const int id = list.entries[i].id;
        std::vector<uint8_t> payload = Noise(static_cast<size_t>(sectionBytes + (rng() % 64) * 2), seed + i);
        if (id == qvcodec::kSectQMatrix) payload[0] = 3;
        if (i % 3 == 2 && id != qvcodec::kSectQMatrix) {
            // Plain bytes with structure, so the coder's output is shorter.
            for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>((k / 7) & 3);
            m.Coded(id, payload);
        } else {
            m.Fixed(id, payload);
        }
    }
    if (sizesOut)
        for (int i = 0; i < 64; ++i) sizesOut[i] = m.sectionSizes[i];
    return m.Done();
}

// The 255 packet slots of a context, holding fill until packets are cut.
struct PacketSlots {
    std::vector<uint8_t> area;
    uint8_t* table[255];
    int32_t sizes[255] = {};
    explicit PacketSlots(uint8_t fill = 0xEE) : area(255 * 2000, fill) {
        for (int i = 0; i < 255; ++i) table[i] = area.data() + i * 2000;
    }
    const uint8_t* const* packets() const { return table; }
};

}  // namespace gen5_test
