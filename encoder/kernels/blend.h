#pragma once
// Laying an overlay with a straight alpha plane over frame planes: the six
// blend line kernels of table 1 (slots 37 to 42) and the band walker the
// pipeline's stripe tasks call. The window form is FrameWindow::BlendOverlay.
//
// One sample: w = a + (a >> 7) maps the opacity 0..255 onto 0..256, and
// d' = (d * (256 - w) + s * w) >> 8, truncating. For 16-bit destinations the
// 8-bit overlay sample counts as s * 16.
#include <cstdint>

#include "encoder/kernels/kernel_install.h"

struct FrameBuffer;

void InstallBlendKernels(KernelInstaller& k);

// The portable kernels (slot type BlendLineFn). In the 4:2:2 kernels chroma
// k takes the opacity of pixel 2k; an odd last pixel has no chroma of its
// own and only its luma is blended.
void Blend444To16_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                    const uint8_t* alpha, int count);
void Blend444To8_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                   const uint8_t* alpha, int count);
void Blend422To16_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                    const uint8_t* alpha, int count);
void Blend422To8_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                   const uint8_t* alpha, int count);
void BlendLumaTo16_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                     const uint8_t* alpha, int count);
void BlendLumaTo8_c(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr,
                    const uint8_t* alpha, int count);

// Vector forms of the six kernels (SSE4.1, AVX2): the portable samples, bit
// for bit; installed beside the portable kernels' slots.
#define QV_BLEND_VARIANT(name)                                                                              \
    void name(void* y, void* cb, void* cr, const uint8_t* oy, const uint8_t* ocb, const uint8_t* ocr, \
              const uint8_t* alpha, int count);
#define QV_BLEND_VARIANTS(suffix)            \
    QV_BLEND_VARIANT(Blend444To16_##suffix)  \
    QV_BLEND_VARIANT(Blend444To8_##suffix)   \
    QV_BLEND_VARIANT(Blend422To16_##suffix)  \
    QV_BLEND_VARIANT(Blend422To8_##suffix)   \
    QV_BLEND_VARIANT(BlendLumaTo16_##suffix) \
    QV_BLEND_VARIANT(BlendLumaTo8_##suffix)
QV_BLEND_VARIANTS(sse41)
QV_BLEND_VARIANTS(avx2)
#undef QV_BLEND_VARIANTS
#undef QV_BLEND_VARIANT

// Blends a full-frame overlay (8-bit planes plus opacity plane 3) into a band
// of a frame given by its three dense planes: luma lines of width samples,
// chroma lines of width / 2 (4:2:0, 4:2:2) or width (4:4:4) samples, one
// chroma line per row pair for 4:2:0. The band starts at frame row firstRow;
// bits 8 means byte samples, else 12-bit samples in 16-bit words. Only the
// width that band and overlay share is blended, and an odd last row is
// blended alone. Returns 0 in every case, also when it refuses.
int BlendOverlayPlanes(void* plane0, void* plane1, void* plane2, int width, int rows, int firstRow, int bits,
                       const FrameBuffer* overlay);
