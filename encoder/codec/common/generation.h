#pragma once
// What the linked codec generation tells the rest of the encoder.
#include "encoder/codec/common/codec_descriptor.h"

// Codec library version of this build's generation: 3205 or 5105.
int BuildCodecVersion();
// 3 or 5.
int BuildCodecGeneration();
// The descriptor of the linked generation, which the program hands to the
// pipeline's registry.
const qvcodec::CodecDescriptor& BuildCodecDescriptor();
