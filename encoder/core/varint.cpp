/*
 * Encodes and decodes unsigned 64-bit numbers in bands by size, with the lead byte naming the
 * band. The two- and three-byte bands subtract 240 and 2288 first, so writer, reader and VarintLen
 * must change together. No function here knows the buffer's size, and a number can take 9 bytes.
 */
#include "encoder/core/varint.h"

size_t VarintLen(uint64_t v) {
    if (v <= 240) return 1;
    if (v < 2288) return 2;
    if (v <= 67823) return 3;
    // The loop below stops at 8 because shifting a 64-bit value by 64 is undefined.
    size_t bytes = 3;  // big-endian forms from 3 bytes up, after the lead byte
    while (bytes < 8 && (v >> (8 * bytes)) != 0) ++bytes;
    return bytes + 1;
}

size_t VarintSizeFromLead(uint8_t lead) {
    if (lead <= 240) return 1;
    if (lead <= 248) return 2;
    if (lead == 249) return 3;
    return static_cast<size_t>(lead) - 246;
}

size_t VarintPut(uint8_t* out, uint64_t v) {
    if (v <= 240) {
        out[0] = static_cast<uint8_t>(v);
        return 1;
    }
    if (v < 2288) {
        // For 501, 261 remains after the offset, giving bytes 242 and 5; reading adds 240 + 256 +
        // 5.
        out[0] = static_cast<uint8_t>(241 + (v - 240) / 256);
        out[1] = static_cast<uint8_t>((v - 240) % 256);
        return 2;
    }
    if (v <= 67823) {
        out[0] = 249;
        out[1] = static_cast<uint8_t>((v - 2288) >> 8);
        out[2] = static_cast<uint8_t>(v - 2288);
        return 3;
    }
    const size_t len = VarintLen(v);
    const size_t bytes = len - 1;
    // 67824 needs three bytes: lead 250, then 1, 8, 240.
    out[0] = static_cast<uint8_t>(247 + bytes);
    for (size_t i = 0; i < bytes; ++i) out[1 + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
    return len;
}

size_t VarintPutAdvance(uint8_t*& cursor, uint64_t value) {
    size_t n = VarintPut(cursor, value);
    cursor += n;
    return n;
}

size_t VarintGet(const uint8_t* in, uint64_t* value) {
    const uint8_t b0 = in[0];
    const size_t len = VarintSizeFromLead(b0);
    uint64_t v;
    if (len == 1) {
        v = b0;
    } else if (len == 2) {
        v = 240 + 256 * static_cast<uint64_t>(b0 - 241) + in[1];
    } else if (b0 == 249) {
        v = 2288 + 256 * static_cast<uint64_t>(in[1]) + in[2];
    } else {
        v = 0;
        // Longer forms than needed are accepted too: 250, 0, 0, 5 reads as 5.
        for (size_t i = 1; i < len; ++i) v = (v << 8) | in[i];
    }
    if (value) *value = v;
    return len;
}

uint64_t VarintGetValue(const uint8_t* in) {
    uint64_t v = 0;
    VarintGet(in, &v);
    return v;
}

uint64_t VarintGetAdvance(const uint8_t*& cursor) {
    uint64_t v = 0;
    cursor += VarintGet(cursor, &v);
    return v;
}
