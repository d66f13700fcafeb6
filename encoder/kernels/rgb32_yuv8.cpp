/*
 * Converts lines of four-byte RGB pixels to 8-bit YCbCr with scalar integer sums, and prepares the
 * state those sums read. SetUpRgb32ToYuv8 must succeed first: it turns the matrix into Q14 rows
 * indexed by byte position, so the line loop never looks at the pixel format. One template serves
 * both chroma layouts, and the installer registers its two instances or the AVX2 kernels according
 * to the level.
 */
#include "encoder/kernels/rgb32_yuv8.h"

#include <cmath>

#include "encoder/kernels/kernel_families.h"
#include "encoder/video/colour_coefs.h"

namespace {

constexpr double kOne = 16384.0;  // Q14

// Byte positions of green, blue and red in a pixel.
struct BytePlaces {
    int g, b, r;
};

bool Places(PixelFormat format, BytePlaces* p) {
    if (format == fourcc::BGRA) *p = {1, 0, 2};
    else if (format == fourcc::RGBA) *p = {1, 2, 0};
    else if (format == fourcc::ARGB) *p = {2, 3, 1};
    else return false;
    return true;
}

// The negated range test also turns away NaN. A value of 1.5 gives 24576, while 2.0 gives 32768
// and fails.
bool Fixed(double value, int32_t* out) {
    const double q = std::nearbyint(value * kOne);
    if (!(q >= -32768.0 && q <= 32767.0)) return false;
    *out = static_cast<int32_t>(q);
    return true;
}

bool Byte(int32_t value, uint8_t* out) {
    if (value < 0 || value > 255) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

inline int Dot(const int16_t* k, const uint8_t* p) { return k[0] * p[0] + k[1] * p[1] + k[2] * p[2] + k[3] * p[3]; }

// The shift rounds down, so the 8192 in the bias makes it round to nearest. With chromaMid 128 the
// bias is 2105344, and a zero sum gives 128.
inline uint8_t Out(int sum, int32_t bias, uint8_t low, uint8_t high) {
    const int v = (sum + bias) >> 14;
    return static_cast<uint8_t>(v < low ? low : v > high ? high : v);
}

template <bool Pairs>
void Rgb32ToYuv8(const void* packed, int count, void* y, void* cb, void* cr, const void* state) {
    const auto& s = *static_cast<const Rgb32ToYuv8State*>(state);
    const auto* in = static_cast<const uint8_t*>(packed);
    auto* luma = static_cast<uint8_t*>(y);
    auto* u = static_cast<uint8_t*>(cb);
    auto* v = static_cast<uint8_t*>(cr);
    // Pairs ignore cr; planes need both pointers, otherwise only luma is written.
    const bool chroma = Pairs ? u != nullptr : u && v;
    for (int i = 0; i < count; ++i, in += 4) {
        luma[i] = Out(Dot(s.y, in), s.yBias, s.yLow, s.yHigh);
        // Chroma comes from the even pixel alone, without averaging. An odd count still writes a
        // whole last pair: 5 pixels fill 6 bytes of u.
        if (!chroma || (i & 1)) continue;
        const uint8_t b = Out(Dot(s.cb, in), s.chromaBias, s.chromaLow, s.chromaHigh);
        const uint8_t r = Out(Dot(s.cr, in), s.chromaBias, s.chromaLow, s.chromaHigh);
        if constexpr (Pairs) {
            u[i] = b;
            u[i + 1] = r;
        } else {
            u[i / 2] = b;
            v[i / 2] = r;
        }
    }
}

}  // namespace

bool SetUpRgb32ToYuv8(Rgb32ToYuv8State* state, const ColourConversionDesc* desc, PixelFormat format) {
    BytePlaces at{};
    if (!state || !desc || !Places(format, &at)) return false;
    RgbToYuvCoefs c{};
    MakeRgbToYuvCoefs(&c, desc);
    Rgb32ToYuv8State s{};
    int16_t* rows[3] = {s.y, s.cb, s.cr};
    for (int row = 0; row < 3; ++row) {
        // The record keeps each row in the order green, blue, red.
        const int place[3] = {at.g, at.b, at.r};
        for (int k = 0; k < 3; ++k) {
            int32_t q = 0;
            if (!Fixed(c.coef[row * 3 + k], &q)) return false;
            // For BGRA, green lands in entry 1, blue in 0 and red in 2; entry 3 stays zero, so
            // alpha adds nothing.
            rows[row][place[k]] = static_cast<int16_t>(q);
        }
    }
    const double offset = std::nearbyint(c.lumaOffset * kOne);
    // Keeps the bias small enough that adding a full pixel sum cannot overflow 32 bits; NaN fails
    // too.
    if (!(std::fabs(offset) < 1 << 24)) return false;
    s.yBias = static_cast<int32_t>(offset) + 8192;
    s.chromaBias = c.chromaMid * 16384 + 8192;
    if (!Byte(c.lumaClampLow, &s.yLow) || !Byte(c.lumaClampHigh, &s.yHigh) || !Byte(c.chromaClampLow, &s.chromaLow) ||
        !Byte(c.chromaClampHigh, &s.chromaHigh) || c.chromaMid < 0 || c.chromaMid > 255)
        return false;
    *state = s;
    return true;
}

void Rgb32ToYuv8Planes_c(const void* packed, int count, void* y, void* cb, void* cr, const void* state) {
    Rgb32ToYuv8<false>(packed, count, y, cb, cr, state);
}
void Rgb32ToYuv8Pairs_c(const void* packed, int count, void* y, void* cb, void* cr, const void* state) {
    Rgb32ToYuv8<true>(packed, count, y, cb, cr, state);
}

void InstallRgb32ToYuv8Kernels(KernelInstaller& k) {
    switch (k.Level()) {
    case KernelLevel::Portable:
        k.Set(line::Rgb32ToYuv8Planes, Rgb32ToYuv8Planes_c);
        k.Set(line::Rgb32ToYuv8Pairs, Rgb32ToYuv8Pairs_c);
        break;
    case KernelLevel::Avx2:
        k.Set(line::Rgb32ToYuv8Planes, Rgb32ToYuv8Planes_avx2);
        k.Set(line::Rgb32ToYuv8Pairs, Rgb32ToYuv8Pairs_avx2);
        break;
    default: break;
    }
}
