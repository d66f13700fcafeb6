#pragma once
// Vector variants of the UYVY and YUY2 packers and unpackers for 8-bit
// planes. Each takes the arguments of its slot's portable kernel and gives the
// same bytes. Reach them only through an installed slot.
void PackUYVY_sse2(void* packed, const void* y, const void* cb, const void* cr, int count);
void PackYUY2_sse2(void* packed, const void* y, const void* cb, const void* cr, int count);
void UnpackUYVY_sse2(const void* packed, void* y, void* cb, void* cr, int count);
void UnpackYUY2_sse2(const void* packed, void* y, void* cb, void* cr, int count);

// V210 packers and unpackers for 8-bit and 16-bit planes (bitpacked_sse41.cpp,
// bitpacked_avx2.cpp): the portable bytes and samples, partial groups included.
void PackV210_sse41(void* packed, const void* y, const void* cb, const void* cr, int count);
void PackV21016_sse41(void* packed, const void* y, const void* cb, const void* cr, int count);
void UnpackV210_sse41(const void* packed, void* y, void* cb, void* cr, int count);
void UnpackV21016_sse41(const void* packed, void* y, void* cb, void* cr, int count);
void PackV210_avx2(void* packed, const void* y, const void* cb, const void* cr, int count);
void PackV21016_avx2(void* packed, const void* y, const void* cb, const void* cr, int count);
void UnpackV210_avx2(const void* packed, void* y, void* cb, void* cr, int count);
void UnpackV21016_avx2(const void* packed, void* y, void* cb, void* cr, int count);

// Packers and unpackers of the four-byte RGB layouts between G, B, R planes
// and pixels (rgb32_sse41.cpp, rgb32_avx2.cpp): the portable bytes and samples
// exactly.
#define QV_RGB32_UNPACKERS(suffix)                                                      \
    void UnpackARGB_##suffix(const void* packed, void* g, void* b, void* r, int count);   \
    void UnpackARGB16_##suffix(const void* packed, void* g, void* b, void* r, int count); \
    void UnpackBGRA_##suffix(const void* packed, void* g, void* b, void* r, int count);   \
    void UnpackBGRA16_##suffix(const void* packed, void* g, void* b, void* r, int count); \
    void UnpackRGBA_##suffix(const void* packed, void* g, void* b, void* r, int count);   \
    void UnpackRGBA16_##suffix(const void* packed, void* g, void* b, void* r, int count); \
    void PackARGB_##suffix(void* packed, const void* g, const void* b, const void* r, int count);   \
    void PackARGB16_##suffix(void* packed, const void* g, const void* b, const void* r, int count); \
    void PackBGRA_##suffix(void* packed, const void* g, const void* b, const void* r, int count);   \
    void PackBGRA16_##suffix(void* packed, const void* g, const void* b, const void* r, int count); \
    void PackRGBA_##suffix(void* packed, const void* g, const void* b, const void* r, int count);   \
    void PackRGBA16_##suffix(void* packed, const void* g, const void* b, const void* r, int count);
QV_RGB32_UNPACKERS(sse41)
QV_RGB32_UNPACKERS(avx2)
#undef QV_RGB32_UNPACKERS

// Packers and unpackers of the one-word RGB layouts R10L, R10B, R210, AR30
// and AB30 (bitpacked_sse41.cpp, bitpacked_avx2.cpp): the portable bytes and
// samples exactly.
#define QV_WORD_LAYOUT_DECLARE(name, suffix)                                                         \
    void Pack##name##_##suffix(void* packed, const void* g, const void* b, const void* r, int count);   \
    void Pack##name##16_##suffix(void* packed, const void* g, const void* b, const void* r, int count); \
    void Unpack##name##_##suffix(const void* packed, void* g, void* b, void* r, int count);             \
    void Unpack##name##16_##suffix(const void* packed, void* g, void* b, void* r, int count);
#define QV_WORD_LAYOUTS_DECLARE(suffix)     \
    QV_WORD_LAYOUT_DECLARE(R10L, suffix)    \
    QV_WORD_LAYOUT_DECLARE(R10B, suffix)    \
    QV_WORD_LAYOUT_DECLARE(R210, suffix)    \
    QV_WORD_LAYOUT_DECLARE(AR30, suffix)    \
    QV_WORD_LAYOUT_DECLARE(AB30, suffix)
#define QV_STREAM_LAYOUTS_DECLARE(suffix) \
    QV_WORD_LAYOUT_DECLARE(P210, suffix)    \
    QV_WORD_LAYOUT_DECLARE(P212, suffix)    \
    QV_WORD_LAYOUT_DECLARE(PR10, suffix)    \
    QV_WORD_LAYOUT_DECLARE(R12B, suffix)    \
    QV_WORD_LAYOUT_DECLARE(R12L, suffix)
QV_WORD_LAYOUTS_DECLARE(sse41)
QV_WORD_LAYOUTS_DECLARE(avx2)
// The bit-stream layouts P210, P212, PR10, R12B and R12L (bitstream_vector.h,
// in the same files): the portable bytes and samples exactly, P410 and P412
// through the PR10 and R12B slots.
QV_STREAM_LAYOUTS_DECLARE(sse41)
QV_STREAM_LAYOUTS_DECLARE(avx2)
#undef QV_STREAM_LAYOUTS_DECLARE
#undef QV_WORD_LAYOUTS_DECLARE
#undef QV_WORD_LAYOUT_DECLARE

// Chroma split and join of the byte-pair semi-planar layouts, Cb first (UV)
// and Cr first (VU), 8- and 16-bit planes (semiplanar_avx2.cpp): the portable
// samples and bytes exactly.
void SplitChromaUV_avx2(const void* interleaved, void* cb, void* cr, int count);
void SplitChromaUV16_avx2(const void* interleaved, void* cb, void* cr, int count);
void SplitChromaVU_avx2(const void* interleaved, void* cb, void* cr, int count);
void SplitChromaVU16_avx2(const void* interleaved, void* cb, void* cr, int count);
void JoinChromaUV_avx2(void* interleaved, const void* cb, const void* cr, int count);
void JoinChromaUV16_avx2(void* interleaved, const void* cb, const void* cr, int count);
void JoinChromaVU_avx2(void* interleaved, const void* cb, const void* cr, int count);
void JoinChromaVU16_avx2(void* interleaved, const void* cb, const void* cr, int count);
