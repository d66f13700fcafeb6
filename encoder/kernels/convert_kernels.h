#pragma once
// Portable line kernels of the conversion table: packers and unpackers of
// packed pixel layouts, chroma split and join, semi-planar line converters and
// depth copies. Each family comes as a pair: Name_c works on 8-bit planes,
// Name16_c on 12-bit samples held in 16-bit words. The packed or semi-planar
// side keeps its own sample width in both.
//
// Unpackers given a null plane 1 or plane 2 write plane 0 only (luma or
// green) and read only the bytes that hold it.
#include <cstdint>

#include "encoder/kernels/clamp.h"
#include "encoder/kernels/kernel_types.h"
#include "encoder/video/pixel_format.h"


#define QV_PACK_PAIR(name)                                                                     \
    void name##_c(void*, const void*, const void*, const void*, int32_t);                     \
    void name##16_c(void*, const void*, const void*, const void*, int32_t);
#define QV_UNPACK_PAIR(name)                                                                   \
    void name##_c(const void*, void*, void*, void*, int32_t);                                 \
    void name##16_c(const void*, void*, void*, void*, int32_t);

// Byte-aligned layouts.
QV_PACK_PAIR(PackUYVY)
QV_PACK_PAIR(PackUYVYFrom444)
QV_UNPACK_PAIR(UnpackUYVY)
QV_PACK_PAIR(PackYUY2)
QV_UNPACK_PAIR(UnpackYUY2)
QV_PACK_PAIR(PackBGR8)        // also UYV8: plane 1, plane 0, plane 2
QV_UNPACK_PAIR(UnpackBGR8)
QV_UNPACK_PAIR(UnpackUYV8To422)
QV_PACK_PAIR(PackRGB8)
QV_UNPACK_PAIR(UnpackRGB8)
QV_PACK_PAIR(PackARGB)
QV_UNPACK_PAIR(UnpackARGB)
QV_PACK_PAIR(PackBGRA)
QV_UNPACK_PAIR(UnpackBGRA)
QV_PACK_PAIR(PackRGBA)
QV_UNPACK_PAIR(UnpackRGBA)
QV_UNPACK_PAIR(UnpackL64A)
QV_PACK_PAIR(PackL64A)
QV_UNPACK_PAIR(UnpackA46L)
QV_PACK_PAIR(PackA46L)
QV_UNPACK_PAIR(UnpackB64A)
QV_UNPACK_PAIR(UnpackL48R)
QV_PACK_PAIR(PackL48R)
QV_UNPACK_PAIR(UnpackB48R)
QV_UNPACK_PAIR(UnpackRF16)
QV_PACK_PAIR(PackRF16)
void PackRGBAPlanes_c(void*, const void*, const void*, const void*, const void*, int32_t);
void PackRGBAPlanes16_c(void*, const void*, const void*, const void*, const void*, int32_t);
void UnpackRGBAPlanes_c(const void*, void*, void*, void*, void*, int32_t);
void UnpackRGBAPlanes16_c(const void*, void*, void*, void*, void*, int32_t);

// Bit-packed 10- and 12-bit layouts.
QV_PACK_PAIR(PackR12BFrom422)
QV_PACK_PAIR(PackV210)
QV_UNPACK_PAIR(UnpackV210)
QV_PACK_PAIR(PackP210)
QV_UNPACK_PAIR(UnpackP210)
QV_PACK_PAIR(PackP212)
QV_UNPACK_PAIR(UnpackP212)
QV_PACK_PAIR(PackP410)        // through the PR10 slots, planes 1 and 2 exchanged
QV_UNPACK_PAIR(UnpackP410)
QV_UNPACK_PAIR(UnpackP410To422)
QV_PACK_PAIR(PackP412)        // through the R12B slots, planes 1 and 2 exchanged
QV_UNPACK_PAIR(UnpackP412)
QV_UNPACK_PAIR(UnpackP412To422)
QV_PACK_PAIR(PackR10L)
QV_UNPACK_PAIR(UnpackR10L)
QV_PACK_PAIR(PackR10B)
QV_UNPACK_PAIR(UnpackR10B)
QV_PACK_PAIR(PackR210)
QV_UNPACK_PAIR(UnpackR210)
QV_PACK_PAIR(PackAR30)
QV_UNPACK_PAIR(UnpackAR30)
QV_PACK_PAIR(PackAB30)
QV_UNPACK_PAIR(UnpackAB30)
QV_PACK_PAIR(PackPR10)
QV_UNPACK_PAIR(UnpackPR10)
QV_PACK_PAIR(PackR12L)
QV_UNPACK_PAIR(UnpackR12L)
QV_PACK_PAIR(PackR12B)
QV_UNPACK_PAIR(UnpackR12B)

#undef QV_PACK_PAIR
#undef QV_UNPACK_PAIR

// Chroma split and join.
#define QV_SPLIT_PAIR(name)                                                                    \
    void name##_c(const void*, void*, void*, int32_t);                                        \
    void name##16_c(const void*, void*, void*, int32_t);
#define QV_JOIN_PAIR(name)                                                                     \
    void name##_c(void*, const void*, const void*, int32_t);                                  \
    void name##16_c(void*, const void*, const void*, int32_t);
QV_SPLIT_PAIR(SplitChromaUV)
QV_SPLIT_PAIR(SplitChromaVU)
QV_SPLIT_PAIR(SplitChromaP216)
QV_SPLIT_PAIR(SplitChromaP216VU)
QV_SPLIT_PAIR(SplitChromaUVTo422)
QV_SPLIT_PAIR(SplitChromaVUTo422)
QV_JOIN_PAIR(JoinChromaUV)
QV_JOIN_PAIR(JoinChromaVU)
QV_JOIN_PAIR(JoinChromaP216)
QV_JOIN_PAIR(JoinChromaP216VU)
QV_JOIN_PAIR(JoinChromaUVFrom422)
QV_JOIN_PAIR(JoinChromaVUFrom422)
#undef QV_SPLIT_PAIR
#undef QV_JOIN_PAIR

// Semi-planar line converters: luma through the depth kernels of the line
// table (they round), chroma through the split and join slots (they truncate).
#define QV_SEMI_PAIR(name)                                                                     \
    void name##_c(const void*, const void*, void*, void*, void*, int32_t);                    \
    void name##16_c(const void*, const void*, void*, void*, void*, int32_t);
#define QV_PLANAR_PAIR(name)                                                                   \
    void name##_c(void*, void*, const void*, const void*, const void*, int32_t);              \
    void name##16_c(void*, void*, const void*, const void*, const void*, int32_t);
QV_SEMI_PAIR(SemiPlanarToPlanarP216)
QV_SEMI_PAIR(SemiPlanarToPlanarUV)
QV_SEMI_PAIR(SemiPlanarToPlanarVU)
QV_SEMI_PAIR(SemiPlanarToPlanarUV444)
QV_SEMI_PAIR(SemiPlanarToPlanarVU444)
QV_SEMI_PAIR(SemiPlanarToPlanarUV444To422)
QV_SEMI_PAIR(SemiPlanarToPlanarVU444To422)
QV_PLANAR_PAIR(PlanarToSemiPlanarP216)
QV_PLANAR_PAIR(PlanarToSemiPlanarUV)
QV_PLANAR_PAIR(PlanarToSemiPlanarVU)
QV_PLANAR_PAIR(PlanarToSemiPlanarUV444)
QV_PLANAR_PAIR(PlanarToSemiPlanarVU444)
#undef QV_SEMI_PAIR
#undef QV_PLANAR_PAIR

// Depth copies between a format's line and a plane.
void LineToPlane8From8_c(const void* source, void* destination, int32_t count);
void LineToPlane12From8_c(const void* source, void* destination, int32_t count);
void LineToPlane8From16_c(const void* source, void* destination, int32_t count);
void LineToPlane12From16_c(const void* source, void* destination, int32_t count);
void* PlaneToLine8From8_c(void* destination, const void* source, int32_t count);
void* PlaneToLine8From12_c(void* destination, const void* source, int32_t count);
void* PlaneToLine16From8_c(void* destination, const void* source, int32_t count);
void* PlaneToLine16From12_c(void* destination, const void* source, int32_t count);

// Selectors: the kernel now in the slot for a pixel format, the planar bits
// (8 or less: the 8-bit-plane slot) and, where taken, the planar sampling
// (0 = 4:2:0, 1 = 4:2:2, 2 = 4:4:4); null for an unsupported conversion.
PackLineFn PackLineKernel(PixelFormat format, int planarBits, int sampling);
UnpackLineFn UnpackLineKernel(PixelFormat format, int planarBits, int sampling);
ChromaSplitFn SemiPlanarUnpackKernel(PixelFormat format, int planarBits, int sampling);
ChromaJoinFn SemiPlanarPackKernel(PixelFormat format, int planarBits, int sampling);
SemiToPlanarFn SemiPlanarToPlanarKernel(PixelFormat format, int planarBits, int sampling);
PlanarToSemiFn PlanarToSemiPlanarKernel(PixelFormat format, int planarBits, int sampling);
LineToPlaneFn LineToPlaneKernel(PixelFormat format, int planarBits);
LineCopyFn PlaneToLineKernel(PixelFormat format, int planarBits);

