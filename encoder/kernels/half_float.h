/*
 * Converts single floats to 16-bit half floats and back with integer operations on the bit
 * patterns, so results do not depend on the processor's rounding mode. Both directions rebias the
 * exponent by 112 and treat subnormals, infinities and NaN apart.
 */
#pragma once
// IEEE 754 half precision without F16C: the portable kernels must give the
// same bits on every processor.
#include <cstdint>
#include <cstring>

constexpr uint16_t kHalfOne = 0x3C00;

// Round to nearest, ties to even; NaN becomes the quiet NaN 0x7E00.
inline uint16_t HalfFromFloat(float value) {
    uint32_t f;
    std::memcpy(&f, &value, 4);
    const uint32_t sign = (f >> 16) & 0x8000;
    const uint32_t magnitude = f & 0x7FFFFFFF;
    if (magnitude > 0x7F800000) return uint16_t(sign | 0x7E00);
    if (magnitude >= 0x477FF000) return uint16_t(sign | 0x7C00);  // rounds past 65504
    if (magnitude < 0x38800000) {                                   // below the smallest normal
        if (magnitude < 0x33000000) return uint16_t(sign);          // rounds to zero
        const uint32_t exponent = magnitude >> 23;
        const uint32_t mantissa = (magnitude & 0x7FFFFF) | 0x800000;
        // The shift lines the mantissa up with units of 2^-24: for 2^-24 itself the exponent is
        // 103, the shift 23 and the result 1.
        const uint32_t shift = 126 - exponent;                      // 14 .. 24
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = ((magnitude >> 13) - (112u << 10));
    const uint32_t rest = magnitude & 0x1FFF;
    // A carry out of the mantissa moves into the exponent, which is the correct next value; the
    // earlier limit keeps it from reaching infinity.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return uint16_t(sign | half);
}

inline float FloatFromHalf(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000) << 16;
    uint32_t exponent = (half >> 10) & 0x1F;
    uint32_t mantissa = half & 0x3FF;
    uint32_t f;
    if (exponent == 0x1F) {
        f = sign | 0x7F800000 | (mantissa << 13);
    } else if (exponent == 0) {
        if (mantissa == 0) {
            f = sign;
        } else {
            // Normalises a subnormal: mantissa 1 shifts ten times, giving exponent 103, which is
            // 2^-24.
            exponent = 113;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            f = sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
        }
    } else {
        f = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &f, 4);
    return value;
}
