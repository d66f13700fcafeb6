/*
 * Copies a window of the source image to the output image and, in the same pass, packs float
 * pixels as 8-bit or 16-bit integers into a frame buffer. PackWindow picks a row function from the
 * kernel table by the buffer's code, clips the window and walks it row by row; pixels the buffer
 * has no place for get a plain memmove. Without a row function it falls back to CopyWindow, so
 * matching images are still copied.
 */
#include "plugins/openfx/pack_image.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plugins/openfx/pack_format.h"

namespace {

// An unknown depth gives 0, which makes PixelBytes 0 and so fails Usable.
int DepthBytes(PlugDepth d) {
    switch (d) {
    case kPlugDepthByte: return 1;
    case kPlugDepthShort: case kPlugDepthHalf: return 2;
    case kPlugDepthFloat: return 4;
    default: return 0;
    }
}

// rint with saturation; NaN becomes 0, infinities the ends.
inline uint32_t Quantise(float v, float scale) {
    const float x = v * scale;
    // Negated so that NaN, which fails the comparison, also returns 0.
    if (!(x > 0.0f)) return 0;
    // Has to come before the cast, since converting an infinity or an out-of-range float to an
    // integer is undefined.
    if (x >= scale) return static_cast<uint32_t>(scale);
    // Follows the current rounding mode, by default half to even: 0.5 at scale 255 is 127.5 and
    // gives 128.
    return static_cast<uint32_t>(std::nearbyint(x));
}

// The floats are copied unclamped, so values outside 0..1 reach the output unchanged.
inline void CopyPixel(const float* s, int comps, float* out) {
    if (out) std::memcpy(out, s, sizeof(float) * static_cast<size_t>(comps));
}

}  // namespace

int PlugImage::PixelBytes() const { return DepthBytes(depth) * components; }

bool PlugImage::Usable() const {
    if (!data || bounds.x1 > bounds.x2 || bounds.y1 > bounds.y2 || PixelBytes() == 0) return false;
    const int64_t need = static_cast<int64_t>(bounds.x2 - bounds.x1) * PixelBytes();
    // Compares the magnitude, as rowBytes may be negative: 1920 RGBA float pixels need 30720
    // bytes, met by 30720 or -30720.
    return std::llabs(rowBytes) >= need;
}

// The result is written even when empty; its edges may then be crossed and must not be used as
// sizes.
bool ClipWindow(const PlugRect& window, const PlugImage* output, const PlugImage& source, PlugRect* clipped) {
    PlugRect r = window;
    r.x1 = std::max(r.x1, source.bounds.x1);
    r.y1 = std::max(r.y1, source.bounds.y1);
    r.x2 = std::min(r.x2, source.bounds.x2);
    r.y2 = std::min(r.y2, source.bounds.y2);
    if (output) {
        r.x1 = std::max(r.x1, output->bounds.x1);
        r.y1 = std::max(r.y1, output->bounds.y1);
        r.x2 = std::min(r.x2, output->bounds.x2);
        r.y2 = std::min(r.y2, output->bounds.y2);
    }
    *clipped = r;
    return !r.Empty();
}

bool CopyWindow(const PlugImage& output, const PlugImage& source, const PlugRect& window) {
    if (!output.Usable() || !source.Usable() || output.PixelBytes() != source.PixelBytes()) return false;
    PlugRect w;
    // Nothing to copy counts as success; false is kept for images that do not fit together.
    if (!ClipWindow(window, &output, source, &w)) return true;
    const size_t bytes = static_cast<size_t>(w.x2 - w.x1) * static_cast<size_t>(source.PixelBytes());
    for (int y = w.y1; y < w.y2; ++y) std::memmove(output.Pixel(w.x1, y), source.Pixel(w.x1, y), bytes);
    return true;
}

void PackRowRGBA_c(const float* src, int comps, float* out, void* dst, int pixels) {
    auto* d = static_cast<uint8_t*>(dst);
    // A null out must stay null: advanced, it would look like a real address at the second pixel.
    for (int i = 0; i < pixels; ++i, src += comps, out = out ? out + comps : nullptr, d += 4) {
        CopyPixel(src, comps, out);
        d[0] = static_cast<uint8_t>(Quantise(src[0], 255.0f));
        d[1] = static_cast<uint8_t>(Quantise(src[1], 255.0f));
        d[2] = static_cast<uint8_t>(Quantise(src[2], 255.0f));
        d[3] = comps == 4 ? static_cast<uint8_t>(Quantise(src[3], 255.0f)) : 255;
    }
}

void PackRowA46L_c(const float* src, int comps, float* out, void* dst, int pixels) {
    auto* d = static_cast<uint8_t*>(dst);
    for (int i = 0; i < pixels; ++i, src += comps, out = out ? out + comps : nullptr, d += 8) {
        CopyPixel(src, comps, out);
        // Built in a local array and copied bytewise, so dst needs no 16-bit alignment.
        const uint16_t v[4] = {static_cast<uint16_t>(Quantise(src[2], 65535.0f)),
                               static_cast<uint16_t>(Quantise(src[1], 65535.0f)),
                               static_cast<uint16_t>(Quantise(src[0], 65535.0f)),
                               static_cast<uint16_t>(comps == 4 ? Quantise(src[3], 65535.0f) : 65535u)};
        std::memcpy(d, v, sizeof v);  // little-endian B, G, R, A
    }
}

PackOutcome PackWindow(LinkFrameBuffer* buffer, const PlugImage& output, const PlugImage& source,
                       const PlugRect& window, const PackKernelTable& kernels) {
    const bool copyable = output.Usable() && source.Usable() && output.PixelBytes() == source.PixelBytes();
    PackRowFn row = nullptr;
    if (buffer && buffer->base && source.depth == kPlugDepthFloat && (source.components == 3 || source.components == 4)) {
        if (buffer->fourcc == packfmt::RGBA) row = KernelFrom(plugpack::RGBA, kernels.data());
        if (buffer->fourcc == packfmt::A46L) row = KernelFrom(plugpack::A46L, kernels.data());
    }
    if (!row || !copyable) {
        if (copyable) CopyWindow(output, source, window);
        return PackOutcome::kNotPacked;
    }
    PlugRect w;
    // No pixel would be written, so the caller is told to skip the buffer.
    if (!ClipWindow(window, &output, source, &w)) return PackOutcome::kNotPacked;
    // Only two codes yield a row function, so anything but RGBA here is A46L.
    const int pixelBytes = buffer->fourcc == packfmt::RGBA ? 4 : 8;
    // Rows and columns outside the buffer are copied but not packed.
    const int bx1 = source.bounds.x1, by1 = source.bounds.y1;
    // With source x1 100, buffer width 1920 and a window of 100..2120, columns 100..2019 are
    // packed and 2020..2119 only copied.
    const int px1 = std::max(w.x1, bx1), px2 = std::min(w.x2, bx1 + static_cast<int>(buffer->width));
    const size_t rowCopy = static_cast<size_t>(w.x2 - w.x1) * static_cast<size_t>(source.PixelBytes());
    uint8_t* pixels = buffer->View(0);
    for (int y = w.y1; y < w.y2; ++y) {
        // Flips the rows: with height 1080 and by1 0, y 0 lands in row 1079 and y 1079 in row 0,
        // while y 1080 gives -1 and is only copied.
        const int brow = static_cast<int>(buffer->height) - 1 - (y - by1);
        if (brow < 0 || brow >= static_cast<int>(buffer->height) || px1 >= px2) {
            std::memmove(output.Pixel(w.x1, y), source.Pixel(w.x1, y), rowCopy);
            continue;
        }
        if (px1 > w.x1)
            std::memmove(output.Pixel(w.x1, y), source.Pixel(w.x1, y),
                         static_cast<size_t>(px1 - w.x1) * static_cast<size_t>(source.PixelBytes()));
        if (px2 < w.x2)
            std::memmove(output.Pixel(px2, y), source.Pixel(px2, y),
                         static_cast<size_t>(w.x2 - px2) * static_cast<size_t>(source.PixelBytes()));
        // Offset in 64 bits, as row times pitch can outgrow 32: row 1079 at pitch 7680 starts at
        // byte 8286720.
        uint8_t* d = pixels + static_cast<uint64_t>(brow) * buffer->pitch +
                     static_cast<uint64_t>(px1 - bx1) * static_cast<uint64_t>(pixelBytes);
        // The row function also copies its span to the output, completing the row around the
        // partial copies above.
        row(reinterpret_cast<const float*>(source.Pixel(px1, y)), source.components,
            reinterpret_cast<float*>(output.Pixel(px1, y)), d, px2 - px1);
    }
    return PackOutcome::kPacked;
}
