#pragma once
// Limits used by the line kernels. The signed forms limit a signed sum; the
// saturating forms read their argument as unsigned, so a negative value
// (a wrapped difference) saturates high, as the depth reductions need.
#include <cstdint>

inline int ClampInt(int value, int low, int high) {
    if (value <= low) return low;
    if (value > high) return high;
    return value;
}
inline int ClampToU8(int value) { return ClampInt(value, 0, 255); }
inline int ClampToU12(int value) { return ClampInt(value, 0, 4095); }

// Chroma results stay symmetric about their midpoint (128 or 2048), so code 0
// is never produced.
inline int ClampChroma8(int value) { return ClampInt(value, 1, 255); }
inline int ClampChroma12(int value) { return ClampInt(value, 1, 4095); }

inline int SaturateU8(int value) { return static_cast<uint32_t>(value) >= 255u ? 255 : value; }
inline int SaturateU12(int value) { return static_cast<uint32_t>(value) >= 4095u ? 4095 : value; }

// Before a data bit is embedded in the parity of a sample (12-bit container
// packers): the low 16 bits, limited so that flipping the lowest bit stays
// inside the legal range.
inline int ClampEmbedChroma(int value) {
    const int v = value & 0xFFFF;
    return v < 16 ? 16 : (v > 4079 ? 4079 : v);
}
inline int ClampEmbedLuma(int value) {
    const int v = value & 0xFFFF;
    return v < 17 ? 17 : (v > 4078 ? 4078 : v);
}

// Results of the fixed-point gamut matrix (linear light, 0..10000).
inline int ClampGamut(int value) { return ClampInt(value, 0, 10000); }
