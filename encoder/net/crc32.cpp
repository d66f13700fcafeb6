/*
 * Computes a reflected CRC-32 with one table look-up per byte.
 */
#include "encoder/net/hashes.h"

namespace {

struct Crc32Table {
    uint32_t v[256];
    Crc32Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* bytes, size_t length) {
    static const Crc32Table table;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // Undoes the closing inversion of an earlier call, so passing a result back in continues the
    // sum; a new one starts from 0.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = table.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
