#pragma once
// Signatures of the kernels that sit in the pixel kernel tables. Every slot of
// a table has exactly one of these types; all variants of a slot (portable,
// SSE2 ... AVX2) share it.
//
// Plane pointers are untyped where one slot pair serves both planar widths:
// the even slot of a pair takes bytes, the odd slot 12-bit samples in 16-bit
// words, and selectors hand either out through one type. Counts are signed
// 32-bit sample or pixel counts; kernels check nothing but the null planes
// their family names.
#include <cstdint>

#include "encoder/kernels/kernel_table.h"  // AnyKernel

// ---- Table 1: line kernels ----------------------------------------------

// Slots 0, 4: returns the destination.
using FillBytesFn = void* (*)(void* destination, int value, int count);
// Slots 1, 5.
using FillWordsFn = void (*)(void* destination, int value, int count);
// Slots 2, 3, 6, 7 (copies) and 8 to 13 (depth changes): destination first;
// returns the destination advanced past what was written. Table 2's
// plane-to-line slots 146 to 149 share the type (their selector hands out
// these table 1 kernels).
using LineCopyFn = void* (*)(void* destination, const void* source, int count);
// Slots 14 to 25 and 29 to 36: fixed-point matrices with a coefficient row
// index. RGB side in the order G, B, R; YCbCr side Y, Cb, Cr.
using FixedMatrixFn = void (*)(const void* in0, const void* in1, const void* in2, int count,
                               void* out0, void* out1, void* out2, int rowIndex);
// Slots 26 to 28.
using NibbleJoinFn = void (*)(const void* mainLuma, const void* nibbles, const void* mainChroma,
                              int count, void* luma, void* cb, void* cr);
// Slots 37 to 42: destination lines are bytes or words by slot; overlay and
// opacity lines are always bytes.
using BlendLineFn = void (*)(void* y, void* cb, void* cr, const uint8_t* overlayY,
                             const uint8_t* overlayCb, const uint8_t* overlayCr,
                             const uint8_t* alpha, int count);
// Slot 43.
using UyvyRowsFn = void (*)(const uint8_t* source, int width, int secondLineOffset, uint8_t* y,
                            uint8_t* cb, uint8_t* cr);
// Slots 44 to 48, 52, 53, 56 to 59: whole packed picture to 8-bit planes.
using PictureToPlanesFn = void (*)(const uint8_t* source, int sourceWidth, int sourceRows,
                                   int sourcePitch, uint8_t* y, uint8_t* cb, uint8_t* cr,
                                   int destinationWidth, int destinationRows);
// Slots 51 and 54: 8-bit planes to a packed picture; the meaning of the two
// integers before and after the destination is the slot's (some are unused).
using PlanesToPictureFn = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int a,
                                   int b, uint8_t* destination, int c, int d,
                                   int destinationPitch);
// Slots 60 to 62: planes to a bottom-up 24-bit picture, resized.
using PlanesToBgr24Fn = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                 int sourceWidth, int sourceRows, int sourcePitch,
                                 uint8_t* destination, int destinationWidth, int destinationRows,
                                 int destinationPitch);
// Slots 49, 50: source first; count in bytes.
using SwapBytesFn = void (*)(const void* source, void* destination, int count);
// Slot 55: takes anything, does nothing; callers cast to the shape they need.
using NoOpFn = void (*)();
// Slots 63, 64, 69 to 80, 87 to 89 and metric slot 0: YCbCr planes into a
// 4-byte container, hiding data bits; returns the whole data bytes embedded.
using EmbedPackYuvFn = int (*)(const void* y, const void* cb, const void* cr, int sourceWidth,
                               int sourceRows, void* destination, int destinationWidth,
                               int destinationRows, int destinationPitch, const uint8_t* data,
                               int dataLength);
// Slots 65 to 68, 83 to 86: the same from G, B, R planes through a matrix row.
using EmbedPackRgbFn = int (*)(const void* g, const void* b, const void* r, int sourceWidth,
                               int sourceRows, void* destination, int destinationWidth,
                               int destinationRows, int destinationPitch, int rowIndex,
                               const uint8_t* data, int dataLength);
// Slots 81, 82.
using EmbedUnpackFn = void (*)(const uint32_t* source, int sourceWidth, int sourceRows,
                               int sourcePitch, void* y, void* cb, void* cr, int destinationWidth,
                               int destinationRows);

// ---- Table 2: conversion kernels ----------------------------------------

// Packers (0, 1 and the packers of 26 to 137).
using PackLineFn = void (*)(void* packed, const void* plane0, const void* plane1,
                            const void* plane2, int count);
// Unpackers: a null plane 1 or plane 2 means luma only.
using UnpackLineFn = void (*)(const void* packed, void* plane0, void* plane1, void* plane2,
                              int count);
// 138, 139 and 140, 141 (plane 3 is alpha).
using PackLine4Fn = void (*)(void* packed, const void* plane0, const void* plane1,
                             const void* plane2, const void* plane3, int count);
using UnpackLine4Fn = void (*)(const void* packed, void* plane0, void* plane1, void* plane2,
                               void* plane3, int count);
// 2 to 13 and 14 to 25.
using ChromaSplitFn = void (*)(const void* interleaved, void* plane1, void* plane2, int count);
using ChromaJoinFn = void (*)(void* interleaved, const void* plane1, const void* plane2,
                              int count);
// 142 to 145 (source first, unlike the copies of table 1).
using LineToPlaneFn = void (*)(const void* source, void* destination, int count);
// 150 to 163 and 164 to 173.
using SemiToPlanarFn = void (*)(const void* luma, const void* chroma, void* plane0, void* plane1,
                                void* plane2, int count);
using PlanarToSemiFn = void (*)(void* luma, void* chroma, const void* plane0, const void* plane1,
                                const void* plane2, int count);
// 174 to 189, 194 to 202, 207 to 210. A null in0 with a non-null out0 is a
// set-up call (state size for a count of 4 written to *(int32_t*)out0, or the
// state built in out0 from the description passed as state); it returns the
// state's address, or null.
using PlaneMatrixFn = void* (*)(const void* in0, const void* in1, const void* in2, int count,
                                void* out0, void* out1, void* out2, const void* state);
// 190 to 193 (level maps, same set-up protocol) and 203 to 206 (look-ups
// through a table record, no set-up; they return null).
using OnePlaneMapFn = void* (*)(const void* input, int count, void* output, const void* state);

struct DeinterlaceState;  // owned by the deinterlacing kernels
// 211 and 212.
using DeinterlaceFn = void (*)(uint8_t* destination, int pitch, int rows, int threshold,
                               DeinterlaceState* state);
using DeinterlaceSearchFn = void (*)(uint8_t* destination, int pitch, int rows,
                                     int acceptThreshold, int matchThreshold, int combThreshold,
                                     DeinterlaceState* state, int listFactor1, int listFactor2);
// 213, 214.
using Plane2xFn = void (*)(const uint8_t* source, uint8_t* destination, int width, int height);

// Fixed-ratio kernels (216 to 283).
// Horizontal, one component (216 to 245) and interleaved pairs (259 to 261):
// count is the number of outputs unless the slot says otherwise.
using ReduceLineFn = void (*)(void* destination, int count, const void* source);
// Interleaved chroma into two planes (246 to 252), from two rows (253 to 258).
using ChromaReduceFn = void (*)(void* u, void* v, const void* source, int count);
using ChromaReduceRowsFn = void (*)(void* u, void* v, const void* row1, const void* row2,
                                    int count);
// 262 to 266.
using RowBlendFn = void (*)(uint8_t* output, const uint8_t* a, const uint8_t* b, int count);
// 267, 268: the output pitch is the width.
using RowFilterFn = void (*)(uint8_t* output, const uint8_t* source, int width, int sourcePitch);
// 269 to 271.
using RowDriverFn = void (*)(uint8_t* destination, int width, int rows, const uint8_t* source,
                             const uint8_t* secondSource, int sourcePitch, ReduceLineFn kernel);
// HD to SD plane scalers: luma 272, 275, 278, 281 (final kernel optional);
// chroma 273, 276, 279, 282; chroma to other sampling 274, 277, 280, 283.
using HdToSdLumaFn = void (*)(uint8_t* destination, int destinationPitch, int outputRows,
                              const uint8_t* sourceA, const uint8_t* sourceB, int sourcePitch,
                              ReduceLineFn final);
using HdToSdChromaFn = void (*)(uint8_t* first, uint8_t* second, int destinationPitch,
                                int outputRows, const uint8_t* sourceA, const uint8_t* sourceB,
                                int sourcePitch, ChromaReduceFn final);
using HdToSdChromaRowsFn = void (*)(uint8_t* first, uint8_t* second, int destinationPitch,
                                    int outputRows, const uint8_t* sourceA,
                                    const uint8_t* sourceB, int sourcePitch,
                                    ChromaReduceRowsFn final);

// ---- Table 3: resampling kernels -----------------------------------------

// Horizontal (0 to 17, 28, 29): a length of 0 or less is derived from the
// other; returns just past the last sample written.
using ResampleLineFn = void* (*)(void* destination, int destinationLength, const void* source,
                                 int sourceLength);
// 18, 19: (above, below, output, count).
using TwoLineFn = void (*)(const void* above, const void* below, void* output, int count);
// 20 to 23.
using FourLineFn = void (*)(const void* a, const void* b, const void* c, const void* d,
                            void* output, int count);
// 24, 25.
using SixLineFn = void (*)(const void* l0, const void* l1, const void* l2, const void* l3,
                           const void* l4, const void* l5, void* output, int count);
// 26, 27: Q15 weights.
using BlendTwoLinesFn = void (*)(const void* p, int weightP, const void* q, int weightQ,
                                 void* output, int count);
// 30, 31.
using CubicTableFn = void* (*)(const void* source, int sourceLength, void* destination,
                               int destinationLength, const int32_t* index, const int32_t* t1,
                               const int32_t* t2, const int32_t* t3);

// ---- Metric table -----------------------------------------------------------

// Slots 1 to 3.
using ScaleFrame8Fn = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                               int sourceWidth, int sourceRows, int sourcePitch, uint8_t* outY,
                               uint8_t* outCb, uint8_t* outCr, int destinationWidth,
                               int destinationRows);
// Slots 4, 5 (mean squared difference) and 6, 7 (largest difference);
// pitches in bytes.
using PlaneMseFn = double (*)(const void* a, int width, int rows, int pitchA, const void* b,
                              int pitchB);
using PlaneMaxDiffFn = uint16_t (*)(const void* a, int width, int rows, int pitchA, const void* b,
                                    int pitchB);
// Three lines through a 3D cube of size^3 RGB float triples (cube_lines.h):
// planes green, blue, red; in and out may be the same lines.
using CubeLinesFn = void (*)(const float* cube, int size, const void* const in[3], int inBits, int count,
                             void* const out[3], int outBits);
// Three planar lines to 24-bit pixels in the byte order blue, green, red
// (bgr24_lines.h): bytes, or 12-bit samples in 16-bit words.
using PackBgr24Line8Fn = void (*)(uint8_t* destination, const uint8_t* plane0, const uint8_t* plane1,
                                  const uint8_t* plane2, int count);
using PackBgr24Line16Fn = void (*)(uint8_t* destination, const uint16_t* plane0, const uint16_t* plane1,
                                   const uint16_t* plane2, int count);
// A line of packed 8-bit RGB, four bytes a pixel, to 8-bit luma and, when
// the chroma output is given, the Cb and Cr of the even pixels
// ((count + 1) / 2 of each): two planes, or (the pair form) Cb Cr pairs in
// `cb` with `cr` unused (rgb32_yuv8.h).
using Rgb32ToYuv8Fn = void (*)(const void* packed, int count, void* y, void* cb, void* cr, const void* state);
