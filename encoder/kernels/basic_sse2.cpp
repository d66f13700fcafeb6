// SSE2 variants of the basic line kernels. Built for SSE2 only; reached
// through the slots the installer gives them.
#include <emmintrin.h>

#include <cstring>

#include "encoder/kernels/basic_kernels.h"

// Copies exactly count bytes, in blocks of 64 and then byte by byte for up to 63 more, and returns
// the end of the destination.
void* CopyBytes_sse2(void* destination, const void* source, int count) {
    if (count <= 0) return destination;
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    // OR-ing the addresses tests both at once: a low bit set in either one rules out the aligned
    // loads and stores, which fault on an address that is not a multiple of 16.
    const bool aligned = ((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 15) == 0;
    int n = count;
    if (aligned) {
        for (; n >= 64; n -= 64, d += 64, s += 64) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 16));
            const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 32));
            const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 48));
            _mm_store_si128(reinterpret_cast<__m128i*>(d), a);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), b);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), c);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 48), e);
        }
    } else {
        for (; n >= 64; n -= 64, d += 64, s += 64) {
            for (int q = 0; q < 64; q += 8) {
                uint64_t v;
                // Going through memcpy keeps the 8-byte moves valid at any address.
                std::memcpy(&v, s + q, 8);
                std::memcpy(d + q, &v, 8);
            }
        }
    }
    for (; n > 0; --n) *d++ = *s++;
    return d;
}

// Plain moves first align the destination, streaming stores then write the 16-byte blocks, and
// plain moves finish the rest. The source may have any alignment, as it is loaded unaligned.
void* StreamCopyBytes_sse2(void* destination, const void* source, int count) {
    if (count <= 0) return destination;
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    int n = count;
    // Bring the destination to 16 bytes with 8- and 4-byte moves.
    if ((reinterpret_cast<uintptr_t>(d) & 4) && n >= 4) {
        std::memcpy(d, s, 4);
        d += 4, s += 4, n -= 4;
    }
    // This has to follow the 4-byte move, which can itself set bit 3: an address ending in 4 moves
    // on to 8 and then to the next multiple of 16.
    if ((reinterpret_cast<uintptr_t>(d) & 8) && n >= 8) {
        std::memcpy(d, s, 8);
        d += 8, s += 8, n -= 8;
    }
    // Skipped when the count was too short to reach alignment or the destination is not 4-byte
    // aligned; the smaller moves below then carry the whole remainder.
    if ((reinterpret_cast<uintptr_t>(d) & 15) == 0) {
        for (; n >= 16; n -= 16, d += 16, s += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        // Streaming stores are weakly ordered; fence so that a reader on
        // another thread never sees the bytes out of order.
        _mm_sfence();
    }
    for (; n >= 8; n -= 8, d += 8, s += 8) std::memcpy(d, s, 8);
    for (; n >= 4; n -= 4, d += 4, s += 4) std::memcpy(d, s, 4);
    // The unit is the 4-byte word; a ragged end (outside the contract) is
    // still copied byte by byte rather than dropped.
    for (; n > 0; --n) *d++ = *s++;
    return d;
}

void* Words12To8_sse2(void* destination, const void* source, int count) {
    if (count <= 0) return destination;
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint16_t*>(source);
    // Whole groups of 8 are read and written, so a count of 9 handles 16 samples.
    int n = ((count - 1) / 8 + 1) * 8;
    const __m128i round = _mm_set1_epi16(8);
    for (; n >= 16; n -= 16, s += 16, d += 16) {
        const __m128i a = _mm_srli_epi16(
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), round), 4);
        const __m128i b = _mm_srli_epi16(
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), round), 4);
        // The pack saturates to 255, which input from 4088 up needs, since it rounds to 256.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(a, b));
    }
    // What remains is 0 or 8. Packing a with itself puts the 8 results in the low half, the only
    // part stored.
    if (n == 8) {
        const __m128i a = _mm_srli_epi16(
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), round), 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(a, a));
        d += 8;
    }
    return d;
}

void SwapBytePairs_sse2(const void* source, void* destination, int count) {
    if (count <= 0) return;
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    int n = ((count - 1) / 4 + 1) * 4;
    // Both blocks are loaded before either is stored, so swapping in place also works.
    for (; n >= 32; n -= 32, s += 32, d += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        // In each 16-bit lane the two shifts move one byte each and the OR joins them: 0xAB12
        // becomes 0x1200 | 0x00AB = 0x12AB.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                         _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8)));
    }
    // n is a multiple of 4 here, so steps of 2 end exactly at zero.
    for (; n > 0; n -= 2, s += 2, d += 2) {
        const uint8_t low = s[0];
        d[0] = s[1];
        d[1] = low;
    }
}
