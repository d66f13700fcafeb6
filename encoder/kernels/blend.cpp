/*
 * Lays an 8-bit overlay with its own opacity plane over frame planes, one line at a time.
 * PairKernels picks the line kernels of a row pair from the chroma sampling and the sample size,
 * BlendOne turns a row number into overlay addresses and runs the kernel, and the two walkers at
 * the end step over the rows in pairs. One walker takes a dense band given by bare pointers, the
 * other a window of a frame with its own pitches. Kernels come from slots, so InstallBlendKernels
 * must have filled them before either walker runs.
 */
#include "encoder/kernels/blend.h"

#include <algorithm>

#include "encoder/core/log.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/frame_buffer.h"

namespace {

// Opacity 255 gives w = 256, so the overlay sample replaces d exactly, and opacity 0 leaves d
// unchanged. In between, d = 100, s = 200, a = 128 in bytes gives w = 129 and (100 * 127 + 200 *
// 129) >> 8 = 150.
template <class T>
inline void BlendSample(T& d, int s, int a) {
    constexpr int scale = sizeof(T) == 1 ? 1 : 16;
    const int w = a + (a >> 7);
    d = static_cast<T>((int(d) * (256 - w) + s * scale * w) >> 8);
}

template <class T>
void Blend444(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
              const uint8_t* alpha, int count) {
    T* Y = static_cast<T*>(y);
    T* U = static_cast<T*>(cb);
    T* V = static_cast<T*>(cr);
    for (int i = 0; i < count; ++i) {
        BlendSample(Y[i], oy[i], alpha[i]);
        BlendSample(U[i], ocb[i], alpha[i]);
        BlendSample(V[i], ocr[i], alpha[i]);
    }
}

template <class T>
void Blend422(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
              const uint8_t* alpha, int count) {
    T* Y = static_cast<T*>(y);
    T* U = static_cast<T*>(cb);
    T* V = static_cast<T*>(cr);
    for (int k = 0; k < count / 2; ++k) {
        BlendSample(Y[2 * k], oy[2 * k], alpha[2 * k]);
        BlendSample(Y[2 * k + 1], oy[2 * k + 1], alpha[2 * k + 1]);
        BlendSample(U[k], ocb[k], alpha[2 * k]);
        BlendSample(V[k], ocr[k], alpha[2 * k]);
    }
    // With count 5 the loop blends pixels 0 to 3 and this line pixel 4. The test for count > 0
    // keeps a negative odd count from indexing before the line.
    if (count > 0 && (count & 1)) BlendSample(Y[count - 1], oy[count - 1], alpha[count - 1]);
}

// Keeps the signature of the other kernels so that it fits the same slot type. The chroma pointers
// are never read, so the second row of a 4:2:0 pair can pass those of the first.
template <class T>
void BlendLuma(void* y, void*, void*, const uint8_t* oy, const uint8_t*, const uint8_t*, const uint8_t* alpha,
               int count) {
    T* Y = static_cast<T*>(y);
    for (int i = 0; i < count; ++i) BlendSample(Y[i], oy[i], alpha[i]);
}

bool OverlayUsable(const FrameBuffer* overlay) {
    return overlay && overlay->format.alpha && overlay->planes.plane3;
}

// Kernels of the two rows of a pair, by sampling; false for an unknown one.
bool PairKernels(uint32_t sampling, bool wide, BlendLineFn& first, BlendLineFn& second) {
    switch (sampling) {
    case 0:
        // A 4:2:0 pair has one chroma line, blended along with its first row through the 4:2:2
        // kernel; the second row adds luma only. Blending chroma with both rows would apply the
        // overlay to it twice.
        first = wide ? Kernel(line::Blend422To16) : Kernel(line::Blend422To8);
        second = wide ? Kernel(line::BlendLumaTo16) : Kernel(line::BlendLumaTo8);
        return true;
    case 1: first = second = wide ? Kernel(line::Blend422To16) : Kernel(line::Blend422To8); return true;
    case 2: first = second = wide ? Kernel(line::Blend444To16) : Kernel(line::Blend444To8); return true;
    default: return false;
    }
}

// An odd last row is blended alone. A 4:2:0 band of odd rows holds no
// chroma line for it (one per pair), so it gets the luma kernel.
BlendLineFn Lone(uint32_t sampling, BlendLineFn first, BlendLineFn second) {
    return sampling == 0 ? second : first;
}

// Where one row of a destination sits and which overlay row lies under it.
struct BlendRow {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    int overlayRow;
};

void BlendOne(BlendLineFn kernel, const BlendRow& row, const FrameBuffer& overlay, int count) {
    const PlaneSet& o = overlay.planes;
    const uint64_t line = uint64_t(row.overlayRow) * o.pitch;
    const uint64_t chroma = uint64_t(overlay.format.sampling == 0 ? row.overlayRow / 2 : row.overlayRow) *
                            o.chromaPitch;
    kernel(row.y, row.cb, row.cr, o.plane0 + line, o.plane1 + chroma, o.plane2 + chroma, o.plane3 + line, count);
}

}  // namespace

void Blend444To16_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                    const uint8_t* alpha, int count) {
    Blend444<uint16_t>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void Blend444To8_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                   const uint8_t* alpha, int count) {
    Blend444<uint8_t>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void Blend422To16_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                    const uint8_t* alpha, int count) {
    Blend422<uint16_t>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void Blend422To8_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                   const uint8_t* alpha, int count) {
    Blend422<uint8_t>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void BlendLumaTo16_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                     const uint8_t* alpha, int count) {
    BlendLuma<uint16_t>(y, cb, cr, oy, ocb, ocr, alpha, count);
}
void BlendLumaTo8_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                    const uint8_t* alpha, int count) {
    BlendLuma<uint8_t>(y, cb, cr, oy, ocb, ocr, alpha, count);
}

// Each level handled here fills the same six slots as a full set; any other level sets nothing.
void InstallBlendKernels(KernelInstaller& k) {
    switch (k.Level()) {
    case KernelLevel::Portable:
        k.Set(line::Blend444To16, Blend444To16_c);
        k.Set(line::Blend444To8, Blend444To8_c);
        k.Set(line::Blend422To16, Blend422To16_c);
        k.Set(line::Blend422To8, Blend422To8_c);
        k.Set(line::BlendLumaTo16, BlendLumaTo16_c);
        k.Set(line::BlendLumaTo8, BlendLumaTo8_c);
        break;
    case KernelLevel::Sse41:
        k.Set(line::Blend444To16, Blend444To16_sse41);
        k.Set(line::Blend444To8, Blend444To8_sse41);
        k.Set(line::Blend422To16, Blend422To16_sse41);
        k.Set(line::Blend422To8, Blend422To8_sse41);
        k.Set(line::BlendLumaTo16, BlendLumaTo16_sse41);
        k.Set(line::BlendLumaTo8, BlendLumaTo8_sse41);
        break;
    case KernelLevel::Avx2:
        k.Set(line::Blend444To16, Blend444To16_avx2);
        k.Set(line::Blend444To8, Blend444To8_avx2);
        k.Set(line::Blend422To16, Blend422To16_avx2);
        k.Set(line::Blend422To8, Blend422To8_avx2);
        k.Set(line::BlendLumaTo16, BlendLumaTo16_avx2);
        k.Set(line::BlendLumaTo8, BlendLumaTo8_avx2);
        break;
    default: break;
    }
}

int BlendOverlayPlanes(void* plane0, void* plane1, void* plane2, int width, int rows, int firstRow, int bits,
                       const FrameBuffer* overlay) {
    if (!OverlayUsable(overlay) || firstRow < 0) return 0;
    const int64_t height = overlay->format.height;
    // Rows below the overlay's end are dropped: with height 1080, firstRow 1072 and rows 16, eight
    // remain. The sum is taken in 64 bits so it cannot overflow, and a band starting past the end
    // gives rows <= 0 and returns below.
    if (int64_t(firstRow) + rows > height) rows = int(height - firstRow);
    const int count = std::min<int64_t>(width, overlay->format.width);
    if (rows <= 0 || count <= 0) return 0;
    const uint32_t sampling = overlay->format.sampling;
    BlendLineFn first, second;
    if (!PairKernels(sampling, bits != 8, first, second)) return 0;

    const int bps = bits == 8 ? 1 : 2;
    // Line steps follow the band's own width, not count, so a narrower overlay still lands on the
    // right lines. Width 1920 in words gives 3840 bytes of luma and, for 4:2:2, 1920 bytes of each
    // chroma.
    const int64_t lumaLine = int64_t(width) * bps;
    const int64_t chromaLine = (sampling == 2 ? int64_t(width) : width / 2) * bps;
    auto* y = static_cast<uint8_t*>(plane0);
    auto* cb = static_cast<uint8_t*>(plane1);
    auto* cr = static_cast<uint8_t*>(plane2);
    // Pairs are counted from the band's first row, so for 4:2:0 an even firstRow keeps them in
    // step with the overlay's chroma lines.
    for (int r = 0; r < rows; r += 2) {
        const int64_t c = (sampling == 0 ? r / 2 : r) * chromaLine;
        BlendOne(r + 1 < rows ? first : Lone(sampling, first, second), {y + r * lumaLine, cb + c, cr + c, firstRow + r}, *overlay, count);
        if (r + 1 >= rows) break;
        const int64_t c2 = (sampling == 0 ? r / 2 : r + 1) * chromaLine;
        BlendOne(second, {y + (r + 1) * lumaLine, cb + c2, cr + c2, firstRow + r + 1}, *overlay, count);
    }
    return 0;
}

// Stricter than BlendOverlayPlanes: the overlay must match the parent frame in size and the window
// in sampling, mode and depth class, else the result is -1. Window row r takes overlay row y + r,
// over the full overlay width.
int FrameWindow::BlendOverlay(const FrameBuffer* overlay) {
    if (!OverlayUsable(overlay)) return -1;
    const VideoFormat& o = overlay->format;
    if (o.sampling != format.sampling || o.mode != format.mode || (o.bits <= 8) != (format.bits <= 8) ||
        o.width != parentWidth || o.height != parentHeight)
        return -1;
    int64_t n = format.height;
    if (int64_t(y) + n > parentHeight) n = int64_t(parentHeight) - y;
    BlendLineFn first, second;
    if (!PairKernels(o.sampling, o.bits > 8, first, second)) {
        LogPrint(5, AppTimeMs(), "BLND", "Incorrect Sampling %i", int(o.sampling));
        return -1;
    }
    // Comes after the kernel choice, so an unknown sampling is reported even when no row of the
    // window lies inside the parent.
    if (n <= 0) return 0;
    const int count = int(o.width);
    for (int64_t r = 0; r < n; r += 2) {
        const uint64_t c = uint64_t(o.sampling == 0 ? r / 2 : r) * planes.chromaPitch;
        BlendOne(r + 1 < n ? first : Lone(o.sampling, first, second), {planes.plane0 + r * planes.pitch, planes.plane1 + c, planes.plane2 + c, int(y + r)},
                 *overlay, count);
        if (r + 1 >= n) break;
        const uint64_t c2 = uint64_t(o.sampling == 0 ? r / 2 : r + 1) * planes.chromaPitch;
        BlendOne(second,
                 {planes.plane0 + (r + 1) * planes.pitch, planes.plane1 + c2, planes.plane2 + c2, int(y + r + 1)},
                 *overlay, count);
    }
    return 0;
}
