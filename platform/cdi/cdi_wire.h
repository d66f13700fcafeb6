#pragma once
// This layer's payload records (cdi-wire.md): each payload goes as chunks of
// at most kChunkBytes, each message a 48-byte header, then (first chunk only)
// the AVM configuration text, then the chunk's bytes.
#include <cstddef>
#include <cstdint>

namespace cdiwire {

constexpr uint32_t kMagic = 0x49444351u;  // "QCDI"
constexpr size_t kHeaderBytes = 48;
constexpr uint32_t kChunkBytes = 1u << 20;
constexpr uint32_t kMaxConfigBytes = 1024;
constexpr uint32_t kMaxPayloadBytes = 64u << 20;

struct Header {
    uint32_t magic = kMagic;
    uint16_t stream = 0;      // 0 video, 2 audio
    uint16_t version = 1;
    uint64_t payload = 0;     // sequence number of the payload
    uint32_t total = 0;       // payload bytes
    uint32_t offset = 0;      // of this chunk's bytes in the payload
    uint32_t bytes = 0;       // of this chunk
    uint32_t configBytes = 0; // configuration text in this message (first chunk)
    uint32_t ptpSeconds = 0, ptpNanoseconds = 0;
    uint64_t userData = 0;
};
static_assert(sizeof(Header) == kHeaderBytes, "the header is its wire form");

// A message as received: false with a reason when its sizes disagree.
bool ParseMessage(const uint8_t* p, size_t n, Header& h, const uint8_t** config, const uint8_t** data,
                  const char** why);

}  // namespace cdiwire
