#pragma once
// Byte-order helpers, the depth mapping between the planar working form
// and the fields of packed layouts, and the macros that export a packer's
// 8-bit and 16-bit forms. Narrowing truncates and widening fills with
// zeros: the packed side of a conversion never rounds.
#include <cstdint>
#include <cstring>

inline uint16_t Load16LE(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint16_t Load16BE(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t Load32LE(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t Load32BE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void Store16LE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Store16BE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void Store32LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void Store32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// Planar sample type T: uint8_t for 8-bit planes, uint16_t for 12-bit
// samples in 16-bit words.
template <class T> struct PlanarDepth;

template <> struct PlanarDepth<uint8_t> {
    static uint8_t ToByte(uint8_t v) { return v; }
    static uint8_t FromByte(uint8_t b) { return b; }
    static uint16_t ToWord(uint8_t v) { return uint16_t(v << 8); }
    static uint8_t FromWord(uint16_t w) { return uint8_t(w >> 8); }
    static uint32_t To10(uint8_t v) { return uint32_t(v) << 2; }
    static uint8_t From10(uint32_t f) { return uint8_t(f >> 2); }
    static uint32_t To12(uint8_t v) { return uint32_t(v) << 4; }
    static uint8_t From12(uint32_t f) { return uint8_t(f >> 4); }
};

// Fields are masked to their width so that a sample above 4095 cannot spill
// into its neighbour's bits.
template <> struct PlanarDepth<uint16_t> {
    static uint8_t ToByte(uint16_t v) { return uint8_t(v >> 4); }
    static uint16_t FromByte(uint8_t b) { return uint16_t(b << 4); }
    static uint16_t ToWord(uint16_t v) { return uint16_t(v << 4); }
    static uint16_t FromWord(uint16_t w) { return uint16_t(w >> 4); }
    static uint32_t To10(uint16_t v) { return (uint32_t(v) >> 2) & 0x3FF; }
    static uint16_t From10(uint32_t f) { return uint16_t(f << 2); }
    static uint32_t To12(uint16_t v) { return uint32_t(v) & 0xFFF; }
    static uint16_t From12(uint32_t f) { return uint16_t(f); }
};

// The exported portable forms of a packer or unpacker template over the
// planar sample type: name_c for 8-bit planes, name16_c for 16-bit ones.
#define QV_DEFINE_PACK(name, ...)                                                              \
    void name##_c(void* o, const void* a, const void* b, const void* c, int32_t n) {          \
        __VA_ARGS__<uint8_t>(o, a, b, c, n);                                                   \
    }                                                                                          \
    void name##16_c(void* o, const void* a, const void* b, const void* c, int32_t n) {        \
        __VA_ARGS__<uint16_t>(o, a, b, c, n);                                                  \
    }
#define QV_DEFINE_UNPACK(name, ...)                                                            \
    void name##_c(const void* i, void* a, void* b, void* c, int32_t n) {                      \
        __VA_ARGS__<uint8_t>(i, a, b, c, n);                                                   \
    }                                                                                          \
    void name##16_c(const void* i, void* a, void* b, void* c, int32_t n) {                    \
        __VA_ARGS__<uint16_t>(i, a, b, c, n);                                                  \
    }
