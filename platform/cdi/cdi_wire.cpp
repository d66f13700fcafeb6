/*
 * Checks a received message against the record layout and returns pointers into the caller's
 * buffer, so only the header is copied.
 */
#include "platform/cdi/cdi_wire.h"

#include <cstring>

namespace cdiwire {

bool ParseMessage(const uint8_t* p, size_t n, Header& h, const uint8_t** config, const uint8_t** data,
                  const char** why) {
    auto bad = [&](const char* t) {
        if (why) *why = t;
        return false;
    };
    if (!p || n < kHeaderBytes) return bad("short message");
    std::memcpy(&h, p, kHeaderBytes);
    if (h.magic != kMagic || h.version != 1) return bad("not a record");
    if (h.total > kMaxPayloadBytes || h.configBytes > kMaxConfigBytes || h.bytes > kChunkBytes)
        return bad("sizes out of range");
    // Added in 64 bits: in 32, offset 0xFFFFFFFF plus 1 would wrap to 0 and pass.
    if (static_cast<uint64_t>(h.offset) + h.bytes > h.total) return bad("chunk past the payload");
    // An exact match, so trailing bytes are refused as well.
    if (kHeaderBytes + static_cast<uint64_t>(h.configBytes) + h.bytes != n) return bad("sizes disagree");
    if (config) *config = p + kHeaderBytes;
    if (data) *data = p + kHeaderBytes + h.configBytes;
    return true;
}

}  // namespace cdiwire
