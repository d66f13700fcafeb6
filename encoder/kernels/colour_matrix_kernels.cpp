// Portable floating-point colour matrices (table 2 slots 174 to 189) and the
// half-float matrix (slot 202). Every product and sum is its own
// single-precision step (the build keeps contraction off) and results are
// truncated toward zero, as the pictures of this path are defined.
#include <cstdint>

#include "encoder/kernels/colour_kernels.h"
#include "encoder/video/colour_coefs.h"
#include "encoder/video/colour_science.h"

namespace {

// Samples come back as int, so the chroma mid-point can be taken from an 8-bit or 16-bit sample
// and leave a negative result.
template <class T>
inline int Load(const void* p, int i) {
    return static_cast<const T*>(p)[i];
}
// The cast keeps the low bits and doesn't saturate, so callers limit the value first. With an
// 8-bit T a limit above 255 would let 256 through, and it would be stored as 0.
template <class T>
inline void Store(void* p, int i, int v) {
    static_cast<T*>(p)[i] = static_cast<T>(v);
}

inline int Limit(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

// During set-up count is the byte size of out0, not a number of pixels. Size and MinCount must
// cover the whole Record, because make fills it in place. Callers have already checked that out0
// is not null.
template <class Record, int Size, int MinCount>
void* SetUp(int count, void* out0, const void* state,
            Record* (*make)(Record*, const ColourConversionDesc*)) {
    // A null state is only a size query: any count other than 4 writes nothing, and the return is
    // null either way, so a null return doesn't tell a query from a refusal.
    if (!state) {
        if (count == 4) *static_cast<int32_t*>(out0) = Size;
        return nullptr;
    }
    if (count < MinCount) return nullptr;
    return make(static_cast<Record*>(out0), static_cast<const ColourConversionDesc*>(state));
}

// YCbCr to RGB; Half: one chroma pair for two pixels.
template <class In, class Out, bool Half>
void* YuvToRgb_c(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1, void* out2,
               const void* state) {
    if (!in0) {
        if (!out0) return nullptr;
        return SetUp<YuvToRgbCoefs, 36, 36>(count, out0, state, MakeYuvToRgbCoefs);
    }
    if (!out0) return nullptr;
    const auto& c = *static_cast<const YuvToRgbCoefs*>(state);
    for (int i = 0; i < count; ++i) {
        // With Half, pixels 0 and 1 share chroma sample 0 and pixels 2 and 3 share sample 1. A
        // line of 5 pixels therefore reads 3 chroma samples.
        const int ci = Half ? i / 2 : i;
        const float t = static_cast<float>(Load<In>(in0, i)) * c.lumaGain + c.offset;
        // The mid-point is removed in integers, before the conversion to float, so neutral chroma
        // becomes exactly zero and adds nothing to any channel.
        const float u = static_cast<float>(Load<In>(in1, ci) - c.chromaMid);
        const float v = static_cast<float>(Load<In>(in2, ci) - c.chromaMid);
        const float r = v * c.crToR + t;
        const float b = u * c.cbToB + t;
        // Green needs both chroma terms, added one at a time. Merging them into one expression
        // with another grouping could change the last bit, and truncation can turn that into a
        // different code.
        float g = u * c.cbToG + t;
        g = g + v * c.crToG;
        // The value is truncated first and limited as an integer: 235.9 becomes 235 and passes a
        // high limit of 235 unchanged. Outputs go in plane order G, B, R.
        Store<Out>(out0, i, Limit(static_cast<int>(g), c.clampLow, c.clampHigh));
        Store<Out>(out1, i, Limit(static_cast<int>(b), c.clampLow, c.clampHigh));
        Store<Out>(out2, i, Limit(static_cast<int>(r), c.clampLow, c.clampHigh));
    }
    return nullptr;
}

// One matrix row for one pixel; k points at the row's three coefficients. Float addition is not
// associative, so the order of the three sums is part of the result. The offset or mid-point is
// left to the caller, because luma and chroma add it at different moments.
template <class In>
inline float RowSum(const float* k, const void* g, const void* b, const void* r, int i) {
    // Coefficients are stored G, B, R; the sum runs B, G, R.
    float s = k[1] * static_cast<float>(Load<In>(b, i));
    s = s + k[0] * static_cast<float>(Load<In>(g, i));
    s = s + k[2] * static_cast<float>(Load<In>(r, i));
    return s;
}

// RGB (planes G, B, R) to YCbCr; Half: chroma from the even pixels only.
template <class In, class Out, bool Half>
void* RgbToYuv_c(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1, void* out2,
               const void* state) {
    if (!in0) {
        if (!out0) return nullptr;
        return SetUp<RgbToYuvCoefs, 60, 60>(count, out0, state, MakeRgbToYuvCoefs);
    }
    if (!out0) return nullptr;
    const auto& c = *static_cast<const RgbToYuvCoefs*>(state);
    // With Half, a null out1 or out2 asks for luma only. The full-width kernels make no such test
    // and need all three output planes.
    const bool chroma = !Half || (out1 && out2);
    for (int i = 0; i < count; ++i) {
        const float y = RowSum<In>(c.coef, in0, in1, in2, i) + c.lumaOffset;
        Store<Out>(out0, i, Limit(static_cast<int>(y), c.lumaClampLow, c.lumaClampHigh));
        // Odd pixels give luma only in the half-width case. A line of 5 pixels writes chroma from
        // pixels 0, 2 and 4, so the chroma planes need room for (count + 1) / 2 samples.
        if (!chroma || (Half && (i & 1))) continue;
        const int o = Half ? i / 2 : i;
        // The signed row sum is truncated before the mid-point is added, so both signs shrink
        // towards neutral. With a mid-point of 128, a sum of -2.6 becomes -2 and gives 126; adding
        // 128 first would truncate 125.4 to 125.
        const int cb = c.chromaMid + static_cast<int>(RowSum<In>(c.coef + 3, in0, in1, in2, i));
        const int cr = c.chromaMid + static_cast<int>(RowSum<In>(c.coef + 6, in0, in1, in2, i));
        Store<Out>(out1, o, Limit(cb, c.chromaClampLow, c.chromaClampHigh));
        Store<Out>(out2, o, Limit(cr, c.chromaClampLow, c.chromaClampHigh));
    }
    return nullptr;
}

// Multiplies each pixel by a 3x3 matrix stored row by row, where row k makes output plane k. There
// is no offset and no limit in this loop, so the range of the result is left to FloatToHalf.
void* HalfFloatMatrixPlanes_c(const void* in0, const void* in1, const void* in2, int count, void* out0, void* out1,
                              void* out2, const void* state) {
    if (!in0) return out0 ? HalfFloatMatrixSetUp(count, out0, state) : nullptr;
    if (!out0) return nullptr;
    // The state is the matrix itself, since the set-up call hands back the caller's pointer. Those
    // nine floats must stay alive and unchanged while lines are being converted.
    const float* m = static_cast<const float*>(state);
    const uint16_t* a = static_cast<const uint16_t*>(in0);
    const uint16_t* b = static_cast<const uint16_t*>(in1);
    const uint16_t* c = static_cast<const uint16_t*>(in2);
    uint16_t* out[3] = {static_cast<uint16_t*>(out0), static_cast<uint16_t*>(out1), static_cast<uint16_t*>(out2)};
    for (int i = 0; i < count; ++i) {
        // All three inputs of a pixel are read before any output is written, so an output plane
        // may be the same buffer as an input plane.
        const float x = HalfToFloat(a[i]), y = HalfToFloat(b[i]), z = HalfToFloat(c[i]);
        float r[3];
        for (int k = 0; k < 3; ++k) {
            float s = m[3 * k] * x;
            s = s + m[3 * k + 1] * y;
            s = s + m[3 * k + 2] * z;
            r[k] = s;
        }
        for (int k = 0; k < 3; ++k) out[k][i] = FloatToHalf(r[k]);
    }
    return nullptr;
}

using U8 = uint8_t;
using U16 = uint16_t;

}  // namespace

void InstallLevelMapKernels(KernelInstaller& k);

// Fills the slots for the one level the installer reports. Slot groups are named by input width,
// then output width, and the U16/U8 template arguments must follow the same order, or a kernel
// would read or write samples of the wrong size.
void InstallColourKernels(KernelInstaller& k) {
    using namespace convert;
    switch (k.Level()) {
    case KernelLevel::Portable:
        k.Set(Yuv444ToRgb.wideWide, YuvToRgb_c<U16, U16, false>);
        k.Set(Yuv444ToRgb.wideNarrow, YuvToRgb_c<U16, U8, false>);
        k.Set(Yuv444ToRgb.narrowWide, YuvToRgb_c<U8, U16, false>);
        k.Set(Yuv444ToRgb.narrowNarrow, YuvToRgb_c<U8, U8, false>);
        k.Set(YuvToRgb.wideWide, YuvToRgb_c<U16, U16, true>);
        k.Set(YuvToRgb.wideNarrow, YuvToRgb_c<U16, U8, true>);
        k.Set(YuvToRgb.narrowWide, YuvToRgb_c<U8, U16, true>);
        k.Set(YuvToRgb.narrowNarrow, YuvToRgb_c<U8, U8, true>);
        k.Set(RgbToYuv444.wideWide, RgbToYuv_c<U16, U16, false>);
        k.Set(RgbToYuv444.wideNarrow, RgbToYuv_c<U16, U8, false>);
        k.Set(RgbToYuv444.narrowWide, RgbToYuv_c<U8, U16, false>);
        k.Set(RgbToYuv444.narrowNarrow, RgbToYuv_c<U8, U8, false>);
        k.Set(RgbToYuv.wideWide, RgbToYuv_c<U16, U16, true>);
        k.Set(RgbToYuv.wideNarrow, RgbToYuv_c<U16, U8, true>);
        k.Set(RgbToYuv.narrowWide, RgbToYuv_c<U8, U16, true>);
        k.Set(RgbToYuv.narrowNarrow, RgbToYuv_c<U8, U8, true>);
        k.Set(HalfFloatMatrixPlanes, HalfFloatMatrixPlanes_c);
        break;
    case KernelLevel::Sse41:
    case KernelLevel::Avx2: {
        // Only these two levels reach this line, so anything other than SSE4.1 is AVX2.
        const ColourVectorSet& v = k.Level() == KernelLevel::Sse41 ? ColourKernelsSse41() : ColourKernelsAvx2();
        // Slots and kernels are paired by member name, so the order of the members in either
        // struct doesn't matter.
        auto quad = [&k](auto slots, const ColourQuad& q) {
            k.Set(slots.wideWide, q.wideWide);
            k.Set(slots.wideNarrow, q.wideNarrow);
            k.Set(slots.narrowWide, q.narrowWide);
            k.Set(slots.narrowNarrow, q.narrowNarrow);
        };
        quad(Yuv444ToRgb, v.yuv444ToRgb);
        quad(YuvToRgb, v.yuvToRgb);
        quad(RgbToYuv444, v.rgbToYuv444);
        quad(RgbToYuv, v.rgbToYuv);
        // Set one by one because the level maps take a single plane: their quad holds
        // OnePlaneMapFn pointers, which the lambda's ColourQuad parameter cannot accept.
        k.Set(LevelMap.wideWide, v.levelMap.wideWide);
        k.Set(LevelMap.wideNarrow, v.levelMap.wideNarrow);
        k.Set(LevelMap.narrowWide, v.levelMap.narrowWide);
        k.Set(LevelMap.narrowNarrow, v.levelMap.narrowNarrow);
        if (k.Level() == KernelLevel::Avx2) {
            // ColourVectorSet has no half-float member, so this kernel comes from its own
            // function, and at SSE4.1 this function leaves the slot alone.
            k.Set(HalfFloatMatrixPlanes, HalfFloatMatrixPlanesAvx2());
            // Not installed on AMD processors (the installer's rule).
            k.Set(convert::Lut1D.narrowWide, Lut1DGatherNarrowAvx2());
            k.Set(convert::Lut1D.wideWide, Lut1DGatherWideAvx2());
        }
        break;
    }
    default: break;
    }
    // Runs at every level, including those the switch ignores, and after the vector level maps
    // above have been set.
    InstallLevelMapKernels(k);
}
