/*
 * Turns a colour or level description into the compact state the vector kernels read. The matrix
 * builders run the same coefficient functions as the portable kernels into a local record, then
 * copy it into the vector layout with its limits narrowed to 16 bits. The level map works out its
 * scale and offset directly. The half-float matrix builds nothing and returns the caller's own
 * pointer.
 */
#include <cstring>

#include "encoder/kernels/colour_vector.h"
#include "encoder/video/colour_coefs.h"

namespace {

// Saturates where a plain cast would wrap: 65536 becomes 65535, not 0.
uint16_t Clamp16(int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// The two layouts order their floats differently, so fields are assigned by name and never copied
// as a block.
template <class State>
void* YuvToRgbSetUp(int count, void* out, const void* desc) {
    if (!desc) {
        if (count == 4) *static_cast<int32_t*>(out) = kVectorYuvToRgbStateSize;
        return nullptr;
    }
    if (count < kVectorYuvToRgbStateSize) return nullptr;
    YuvToRgbCoefs c;
    MakeYuvToRgbCoefs(&c, static_cast<const ColourConversionDesc*>(desc));
    State s{};
    s.lumaGain = c.lumaGain;
    s.crToR = c.crToR;
    s.cbToG = c.cbToG;
    s.crToG = c.crToG;
    s.cbToB = c.cbToB;
    s.offset = c.offset;
    s.chromaMid = Clamp16(c.chromaMid);
    s.clampLow = Clamp16(c.clampLow);
    s.clampHigh = Clamp16(c.clampHigh);
    std::memcpy(out, &s, sizeof s);
    return out;
}

}  // namespace

void* VecYuvToRgbSetUpSse41(int count, void* out, const void* desc) {
    return YuvToRgbSetUp<VecYuvToRgbSse41>(count, out, desc);
}

void* VecYuvToRgbSetUpAvx2(int count, void* out, const void* desc) {
    return YuvToRgbSetUp<VecYuvToRgbAvx2>(count, out, desc);
}

void* VecRgbToYuvSetUp(int count, void* out, const void* desc) {
    if (!desc) {
        if (count == 4) *static_cast<int32_t*>(out) = kVectorRgbToYuvStateSize;
        return nullptr;
    }
    if (count < kVectorRgbToYuvStateSize) return nullptr;
    RgbToYuvCoefs c;
    MakeRgbToYuvCoefs(&c, static_cast<const ColourConversionDesc*>(desc));
    VecRgbToYuv s{};
    std::memcpy(s.coef, c.coef, sizeof s.coef);
    s.lumaOffset = c.lumaOffset;
    // Kept at 32 bits and unclamped, since the chroma sum is also 32-bit.
    s.chromaMid = c.chromaMid;
    s.chromaLow = Clamp16(c.chromaClampLow);
    s.chromaHigh = Clamp16(c.chromaClampHigh);
    s.lumaLow = Clamp16(c.lumaClampLow);
    s.lumaHigh = Clamp16(c.lumaClampHigh);
    std::memcpy(out, &s, sizeof s);
    return out;
}

void* VecLevelMapSetUp(int count, void* out, const void* desc) {
    if (!desc) {
        if (count == 4) *static_cast<int32_t*>(out) = kVectorLevelMapStateSize;
        return nullptr;
    }
    if (count < kVectorLevelMapStateSize) return nullptr;
    const auto* d = static_cast<const LevelRangeDesc*>(desc);
    VecLevelMap s{};
    s.scale = LevelMapScale(d);
    // The offset depends on the scale, so the scale comes first.
    s.offset = LevelMapOffset(d, s.scale, 0.001);
    s.clampHigh = d->output.clampHigh;
    s.clampLow = d->output.clampLow;
    std::memcpy(out, &s, sizeof s);
    return out;
}

void* HalfFloatMatrixSetUp(int count, void* out, const void* matrix) {
    if (!matrix) {
        if (count == 4) *static_cast<int32_t*>(out) = 0;
        return nullptr;
    }
    // 36 bytes are nine floats; out is left untouched.
    return count >= 36 ? const_cast<void*>(matrix) : nullptr;
}
