#pragma once
// CBC over 16-byte blocks for any block function, with the short last block
// that decoders expect: the remaining bytes XOR the chaining block's first
// bytes, then zeros that are not XORed.
#include <cstdint>
#include <cstring>

template <typename BlockFn>
int CbcEncrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain, BlockFn&& block) {
    if (length <= 0) return 0;
    uint8_t x[16];
    const uint8_t* prev = chain;
    const int whole = length / 16;
    for (int b = 0; b < whole; ++b) {
        for (int i = 0; i < 16; ++i) x[i] = static_cast<uint8_t>(src[16 * b + i] ^ (prev ? prev[i] : 0));
        block(x, dst + 16 * b);
        prev = dst + 16 * b;
    }
    const int rest = length % 16;
    if (rest) {
        std::memset(x, 0, sizeof x);
        for (int i = 0; i < rest; ++i) x[i] = static_cast<uint8_t>(src[16 * whole + i] ^ (prev ? prev[i] : 0));
        block(x, dst + 16 * whole);
    }
    return (whole + (rest ? 1 : 0)) * 16;
}

// Whole blocks only; in place each cipher block is kept before it is
// overwritten.
template <typename BlockFn>
int CbcDecrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain, BlockFn&& block) {
    if (length <= 0) return 0;
    uint8_t prev[16], cur[16], plain[16];
    bool hasPrev = chain != nullptr;
    if (chain) std::memcpy(prev, chain, 16);
    for (int b = 0; b < length / 16; ++b) {
        std::memcpy(cur, src + 16 * b, 16);
        block(cur, plain);
        for (int i = 0; i < 16; ++i) dst[16 * b + i] = static_cast<uint8_t>(plain[i] ^ (hasPrev ? prev[i] : 0));
        std::memcpy(prev, cur, 16);
        hasPrev = true;
    }
    return length;
}
