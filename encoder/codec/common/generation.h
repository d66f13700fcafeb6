#pragma once
// What each codec generation tells the rest of the encoder: its descriptor,
// which a program hands to the pipeline's registry. Each generation's
// library defines its own in its namespace, so that both libraries can be
// linked into one program (benchmarks, the test receiver, fuzz targets).
#include "encoder/codec/common/codec_descriptor.h"

namespace qvel3 {
const qvcodec::CodecDescriptor& GenerationDescriptor();
}
namespace qvel5 {
const qvcodec::CodecDescriptor& GenerationDescriptor();
}
