#pragma once
// The active codec descriptor and its accessors. The program registers its
// linked generation's descriptor before anything asks; the shared pipeline
// reaches the codec only through these.
#include <cstdint>

#include "encoder/codec/common/codec_descriptor.h"

void RegisterBuildCodec(const qvcodec::CodecDescriptor* descriptor);
// Null until a generation was registered.
const qvcodec::CodecDescriptor* ActiveCodec();

// Makes the requested generation active (generation 3 when requested) and
// runs its one-time set-up with the last extended-mode value.
void ApplyCodecGeneration();
void SetCodecExtendedMode(int value);
int CodecExtendedMode();
void SetRequestedGeneration(int generation);

int CodecVersionNumber(int generation);
int CodecGeneration();
int CodecMaxBits();
int CodecMaxSampling();
int CodecMaxPackets();
int CodecAlignHeight(int value);
int CodecAlignWidth(int value);
