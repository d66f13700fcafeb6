/*
 * Converts lines of samples between RGB and YCbCr in scaled integers, taking 8-bit bytes or 12-bit
 * values held in 16-bit words on either side. The installer binds one template instance per slot.
 * At run time the caller's row picks a line of coefficients, and each result is a sum of products
 * plus half a unit, shifted down and limited to the output range. Depth changes are folded into
 * the shift, so one table serves all four depth pairings. The AVX2 kernel reads the same YCbCr to
 * RGB table, so an edit there changes both forms. The whole-frame converter and the gamut
 * functions use neither table.
 */
#include "encoder/kernels/colour_fixed.h"

#include <cmath>

#include "encoder/kernels/clamp.h"

// Columns 0-2 weight R, G, B for luma, 3 is the luma offset, 4-6 give Cb and 7-9 Cr. The offset is
// in 8-bit codes: 8388608 is 16 x 2^19. In row 0 the luma weights add up to exactly 2^19, so white
// stays white.
const int32_t kRgbToYuvFixed[12][10] = {
    {111464, 374970, 37854, 0, -60069, -202075, 262144, 262144, -238107, -24037},
    {95728, 322034, 32510, 8388608, -52766, -177509, 230276, 230276, -209161, -21115},
    {129786, 436610, 44085, -9767557, -69943, -235293, 305236, 305236, -277248, -27989},
    {111464, 374970, 37854, 0, -61440, -206689, 268129, 268129, -243543, -24586},
    {156762, 307757, 59769, 0, -88474, -173676, 262144, 262144, -219514, -42630},
    {134631, 264309, 51331, 8388608, -77712, -152564, 230276, 230276, -192827, -37448},
    {182531, 358347, 69594, -9767557, -103008, -202227, 305236, 305236, -255597, -49639},
    {156762, 307757, 59769, 0, -90494, -177641, 268129, 268129, -224526, -43603},
    {137730, 355467, 31090, 0, -73206, -188938, 262144, 262144, -241051, -21084},
    {117853, 304165, 26603, 8388608, -64071, -165361, 229432, 229432, -210979, -18453},
    {160961, 415427, 36334, -9767557, -85554, -220805, 306358, 306358, -281718, -24640},
    {137730, 355467, 31090, 0, -74878, -193252, 268129, 268129, -246564, -21565},
};

// Columns are luma gain, luma offset, Cr to R, Cb to B, Cb to G, Cr to G; blue comes before the
// two green terms.
const int32_t kYuvToRgbFixed[12][6] = {
    {131072, 0, 206412, 243217, -24552, -61357},     {112567, 2097152, 177271, 208880, -21086, -52695},
    {152618, -2441889, 234978, 276876, -27950, -69849}, {131072, 0, 201805, 237788, -24005, -59988},
    {131072, 0, 183762, 232259, -45106, -93603},     {112567, 2097152, 157819, 199469, -38738, -80388},
    {152618, -2441889, 209194, 264402, -51349, -106557}, {131072, 0, 179661, 227075, -44099, -91513},
    {131072, 0, 193278, 246598, -21568, -74888},     {112155, 2097152, 165384, 211009, -18455, -64080},
    {153179, -2450866, 220836, 281758, -24643, -85565}, {131072, 0, 188964, 241094, -21086, -73216},
};

namespace {

enum class Chroma { Full, Pairs, None };

// Widening to 64 bits here makes every product with a 32-bit coefficient a 64-bit one.
template <class T>
inline int64_t At(const void* p, int i) {
    return static_cast<const T*>(p)[i];
}
// The cast drops high bits, so values must be limited to the range of T first.
template <class T>
inline void Put(void* p, int i, int64_t v) {
    static_cast<T*>(p)[i] = static_cast<T>(v);
}
inline int64_t Limit(int64_t v, int64_t low, int64_t high) { return v < low ? low : v > high ? high : v; }

// Sums are 64-bit: with the narrow-to-full rows and 12-bit input the luma
// sum of near-white pixels passes the signed 32-bit range, and a wrapped sum
// would turn them black.
template <class In, class Out, Chroma C>
void RgbToYuvFixed(const void* g, const void* b, const void* r, int count, void* y, void* cb, void* cr, int row) {
    // The planes arrive as G, B, R while the coefficients run R, G, B. The row is not checked and
    // must be 0 to 11.
    constexpr bool wideIn = sizeof(In) == 2, wideOut = sizeof(Out) == 2;
    // Equal depths shift by the table's 19 bits. Going from 12 to 8 bits divides by a further 16
    // (23), going from 8 to 12 multiplies by 16 (15). Full-range 255 therefore becomes 4080, not
    // 4095, and 4095 rounds to 256 and is limited to 255.
    constexpr int n = wideIn ? (wideOut ? 19 : 23) : (wideOut ? 15 : 19);
    // Brings the 8-bit offset to the scale of 12-bit input: 16 x 16 x 2^19 >> 23 is 16 again for
    // 8-bit output, and with a shift of 19 it is 256.
    constexpr int64_t s = wideIn ? 16 : 1;
    constexpr int64_t h = int64_t{1} << (n - 1);
    constexpr int64_t m = wideOut ? 2048 : 128;
    constexpr int64_t top = wideOut ? 4095 : 255;
    const int32_t* c = kRgbToYuvFixed[row];
    // Paired chroma is skipped when either plane is null; the full form writes both planes
    // unchecked.
    const bool chroma = C == Chroma::Full || (C == Chroma::Pairs && cb && cr);
    for (int i = 0; i < count; ++i) {
        const int64_t R = At<In>(r, i), G = At<In>(g, i), B = At<In>(b, i);
        Put<Out>(y, i, Limit((c[0] * R + c[1] * G + c[2] * B + s * c[3] + h) >> n, 0, top));
        // Chroma is taken from the even pixel alone, without averaging. An odd count still writes
        // its last one: 5 pixels give 3 chroma samples.
        if (!chroma || (C == Chroma::Pairs && (i & 1))) continue;
        const int o = C == Chroma::Pairs ? i / 2 : i;
        // The upper limit is needed: 8-bit pure blue in row 0 gives 127.5, rounds to 128, and 128
        // + 128 = 256 would wrap to 0 in a byte. Pure yellow lands on 1.
        Put<Out>(cb, o, Limit(((c[4] * R + c[5] * G + c[6] * B + h) >> n) + m, 1, top));
        Put<Out>(cr, o, Limit(((c[7] * R + c[8] * G + c[9] * B + h) >> n) + m, 1, top));
    }
}

template <class In, class Out, bool Pairs>
void YuvToRgbFixed(const void* y, const void* cb, const void* cr, int count, void* g, void* b, void* r, int row) {
    constexpr bool wideIn = sizeof(In) == 2, wideOut = sizeof(Out) == 2;
    constexpr int n = wideIn ? (wideOut ? 17 : 21) : (wideOut ? 13 : 17);
    constexpr int64_t s = wideIn ? 16 : 1;
    constexpr int64_t m = wideIn ? 2048 : 128;
    constexpr int64_t top = wideOut ? 4095 : 255;
    const int32_t* k = kYuvToRgbFixed[row];
    // The offset and the rounding half are the same for all three channels, so they are added
    // once. In row 2 with 8-bit samples, luma 16 leaves 65535 >> 17 = 0 and luma 235 gives 255.
    const int64_t base = s * k[1] + (int64_t{1} << (n - 1));
    auto pixel = [&](int i, int64_t cr2, int64_t cgu, int64_t cb3) {
        const int64_t t = k[0] * At<In>(y, i) + base;
        Put<Out>(r, i, Limit((t + cr2) >> n, 0, top));
        Put<Out>(g, i, Limit((t + cgu) >> n, 0, top));
        Put<Out>(b, i, Limit((t + cb3) >> n, 0, top));
    };
    if (!Pairs) {
        for (int i = 0; i < count; ++i) {
            // Both chroma samples are read before the pixel is written, so with equal depths this
            // form can run in place.
            const int64_t u = At<In>(cb, i) - m, v = At<In>(cr, i) - m;
            pixel(i, k[2] * v, k[4] * u + k[5] * v, k[3] * u);
        }
        return;
    }
    // An odd last pixel has no pair and is not written.
    for (int p = 0; p < count / 2; ++p) {
        // Not usable in place over the chroma planes: pair 0 writes pixels 0 and 1, and sample 1
        // is read only for the next pair.
        const int64_t u = At<In>(cb, p) - m, v = At<In>(cr, p) - m;
        const int64_t cr2 = k[2] * v, cgu = k[4] * u + k[5] * v, cb3 = k[3] * u;
        pixel(2 * p, cr2, cgu, cb3);
        pixel(2 * p + 1, cr2, cgu, cb3);
    }
}

using U8 = uint8_t;
using U16 = uint16_t;

// Rounds halves away from zero, then limits to a byte.
inline int RoundByte(double v) {
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

}  // namespace

// All three source planes share one pitch and have a chroma sample per pixel. Only the area common
// to source and destination is written, and the destination pitch counts bytes, four per pixel.
void YuvToXrgb709(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourcePitch, int sourceRows,
                  uint8_t* destination, int destinationWidth, int destinationRows, int destinationPitch) {
    const int width = destinationWidth < sourcePitch ? destinationWidth : sourcePitch;
    const int rows = sourceRows < destinationRows ? sourceRows : destinationRows;
    for (int row = 0; row < rows; ++row) {
        const size_t in = static_cast<size_t>(row) * sourcePitch;
        uint8_t* out = destination + static_cast<size_t>(row) * destinationPitch;
        for (int i = 0; i < width; ++i) {
            const double Y = y[in + i], u = cb[in + i] - 128.0, v = cr[in + i] - 128.0;
            out[4 * i + 0] = 0;
            // Luma has gain 1 and no offset, so the range is kept: luma 16 with chroma 128 gives
            // 16 in each colour. The factors match row 3 of the fixed table.
            out[4 * i + 1] = static_cast<uint8_t>(RoundByte(Y + 1.5396482142857142 * v));
            out[4 * i + 2] = static_cast<uint8_t>(RoundByte(Y - 0.45767507040987543 * v - 0.18314292755273254 * u));
            out[4 * i + 3] = static_cast<uint8_t>(RoundByte(Y + 1.8141803571428572 * u));
        }
    }
}

// Each product is floored on its own before the sum, so merging the shifts would change results.
// Input 10000, 10000, 10000 gives 13435 - 2821 - 613 = 10001, limited to 10000.
int Gamut2020ToP3R(int r, int g, int b) { return ClampGamut((44026 * r >> 15) - (9246 * g >> 15) - (2011 * b >> 15)); }
int Gamut2020ToP3G(int r, int g, int b) { return ClampGamut((35251 * g >> 15) - (2139 * r >> 15) - (343 * b >> 15)); }
int Gamut2020ToP3B(int r, int g, int b) { return ClampGamut((92 * r >> 15) + (33317 * b >> 15) - (642 * g >> 15)); }
// The floating-point forms do not limit, so results may be negative or exceed the input range.
double Gamut2020ToP3Rf(double r, double g, double b) { return 1.343578 * r - 0.28218 * g - 0.061399 * b; }
double Gamut2020ToP3Gf(double r, double g, double b) { return -0.065297 * r + 1.075788 * g - 0.01049 * b; }
double Gamut2020ToP3Bf(double r, double g, double b) { return 0.002822 * r - 0.019598 * g + 1.016777 * b; }

void InstallColourFixedKernels(KernelInstaller& k) {
    using namespace line;
    // Levels are compared for equality: AVX2 sets this single slot here, and the portable kernels
    // below are set only at the portable level.
    if (k.Level() == KernelLevel::Avx2) k.Set(YuvToRgb444In8Out8, YuvToRgb444In8Out8_avx2);
    if (k.Level() != KernelLevel::Portable) return;
    k.Set(RgbToYuv444In16Out16, RgbToYuvFixed<U16, U16, Chroma::Full>);
    k.Set(RgbToYuv444In16Out8, RgbToYuvFixed<U16, U8, Chroma::Full>);
    k.Set(RgbToYuv444In8Out8, RgbToYuvFixed<U8, U8, Chroma::Full>);
    k.Set(RgbToYuv444In8Out16, RgbToYuvFixed<U8, U16, Chroma::Full>);
    k.Set(RgbToYuv422In16Out16, RgbToYuvFixed<U16, U16, Chroma::Pairs>);
    k.Set(RgbToYuv422In16Out8, RgbToYuvFixed<U16, U8, Chroma::Pairs>);
    k.Set(RgbToYuv422In8Out8, RgbToYuvFixed<U8, U8, Chroma::Pairs>);
    k.Set(RgbToYuv422In8Out16, RgbToYuvFixed<U8, U16, Chroma::Pairs>);
    k.Set(RgbToLumaIn16Out16, RgbToYuvFixed<U16, U16, Chroma::None>);
    k.Set(RgbToLumaIn16Out8, RgbToYuvFixed<U16, U8, Chroma::None>);
    k.Set(RgbToLumaIn8Out8, RgbToYuvFixed<U8, U8, Chroma::None>);
    k.Set(RgbToLumaIn8Out16, RgbToYuvFixed<U8, U16, Chroma::None>);
    k.Set(YuvToRgb444In16Out16, YuvToRgbFixed<U16, U16, false>);
    k.Set(YuvToRgb444In16Out8, YuvToRgbFixed<U16, U8, false>);
    k.Set(YuvToRgb444In8Out16, YuvToRgbFixed<U8, U16, false>);
    k.Set(YuvToRgb444In8Out8, YuvToRgbFixed<U8, U8, false>);
    k.Set(YuvToRgb422In16Out16, YuvToRgbFixed<U16, U16, true>);
    k.Set(YuvToRgb422In16Out8, YuvToRgbFixed<U16, U8, true>);
    k.Set(YuvToRgb422In8Out16, YuvToRgbFixed<U8, U16, true>);
    k.Set(YuvToRgb422In8Out8, YuvToRgbFixed<U8, U8, true>);
}
