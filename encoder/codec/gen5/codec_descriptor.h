/*
 * Lays out one constant table of limits and function pointers, so that code outside the codec can
 * reach it without naming its functions. GenerationDescriptor hands out only the common member;
 * the rest is reached through kCodecDescriptor itself. The table is filled by position in
 * codec_descriptor.cpp, so the member order here and the value order there must change together.
 */
#pragma once
// The generation-5 codec descriptor: the record every generation offers
// (limits, one-time set-up, dimension rounding and the encoder entries),
// followed by this generation's packet accessors, depacketizer, header
// parser, the kernels it offers decoders and its dimension table.
#include <cstdint>

#include "encoder/codec/common/codec_descriptor.h"
#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

// The 22 kernels of the descriptor, in its order.
struct DescriptorKernels {
    // The three field predictors share one signature, so swapping two of them in the initialiser
    // still compiles and only shows up as wrong prediction.
    void (*predictLumaFieldH)(const uint16_t*, uint16_t*, int, int);
    void (*predictLumaFieldFull)(const uint16_t*, uint16_t*, int, int);
    void (*predictLumaFieldV)(const uint16_t*, uint16_t*, int, int);
    uint64_t (*sumOfSquares)(const uint16_t*, int);
    uint64_t (*sumSquaredDiff)(const uint16_t*, const uint16_t*, int);
    void (*reduceBlockToPlane8x8)(const uint16_t*, uint8_t*, int);
    void (*averagePredictions4x4)(uint16_t*, const uint16_t*, const uint16_t*, int);
    void (*averagePredictions8x8)(uint16_t*, const uint16_t*, const uint16_t*, int);
    void (*storeBlock8x8)(const uint8_t*, uint8_t*, int);
    void (*rowDiffStride2)(int16_t*, const int16_t*, const int16_t*);
    uint32_t (*sad16Bytes)(const uint8_t*, const uint8_t*);
    uint32_t (*sadAverage16x16)(const uint8_t*, const uint8_t*, const uint8_t*);
    int (*fieldTransformTest)(const int16_t*, const int16_t*);
    void (*maxBlock)(int16_t*, const int16_t*, const int16_t*);
    void (*rowDiffAdjacent)(int16_t*, const int16_t*, const int16_t*);
    void (*copyBlockWithBorder10x10)(uint16_t*, const uint16_t*, int);
    void (*removeMean16x16)(const uint8_t*, int, int16_t*);
    void (*reduceBlockToPlane16x16)(const uint16_t*, uint8_t*, int);
    uint32_t (*sadBytes)(const uint8_t*, const uint8_t*, int);
    void (*setMv2x2)(const MvRecord*, MvRecord*, int, int);
    void (*copyMv2x2)(const MvRecord*, MvRecord*, int, int);
    void (*resetMotionRecords)(MvRecord*, int, uint16_t, uint8_t, uint8_t, int32_t);
};

// A member added at the end but left out of the initialiser becomes zero, which for a function
// pointer means null.
struct Codec5Descriptor {
    qvcodec::CodecDescriptor common;
    int (*packetIndex)(const uint8_t* packet);
    int (*isLastPacket)(const uint8_t* packet);
    bool (*frameSizeValid)(const uint8_t* packet);
    int (*frameLength)(int count, const uint8_t* const* packets, const int32_t* lengths);
    int (*depacketize)(uint8_t* frame, int32_t capacity, int count, const uint8_t* const* packets,
                       const int32_t* lengths);
    int (*parseFrameHeader)(const uint8_t* frame, int* frameType, int* width, int* height, int* headerFlags);
    DescriptorKernels kernels;
    // Points at a static array; its length is not stored here.
    const int32_t* dimensionTable;
};

// A const object at namespace scope is private to its source file by default; extern gives all
// users the same one.
extern const Codec5Descriptor kCodecDescriptor;

}  // namespace qvel5
