#include "encoder/pipeline/codec_registry.h"

#include <atomic>

namespace {

// Until a program registers its generation (tests of other libraries),
// the figures are those of generation 3 without entry points.
const qvcodec::CodecDescriptor kUnregistered = {3205, 3, 2, 8, 4096, 576, 2359296, 8, 510000, nullptr, 2000,
                                                nullptr, nullptr, nullptr, {}};

const qvcodec::CodecDescriptor* buildDescriptor = nullptr;
std::atomic<const qvcodec::CodecDescriptor*> activeDescriptor{nullptr};
std::atomic<int> requestedGeneration{3};
std::atomic<int> extendedMode{0};

const qvcodec::CodecDescriptor& Active() {
    const qvcodec::CodecDescriptor* d = activeDescriptor.load(std::memory_order_relaxed);
    return d ? *d : kUnregistered;
}

}  // namespace

void RegisterBuildCodec(const qvcodec::CodecDescriptor* descriptor) {
    buildDescriptor = descriptor;
    activeDescriptor = descriptor;
    requestedGeneration = descriptor ? descriptor->generation : 3;
}

const qvcodec::CodecDescriptor* ActiveCodec() { return activeDescriptor.load(std::memory_order_relaxed); }

void ApplyCodecGeneration() {
    // Only generation 3 can be selected apart from the build's own; a
    // build carries one descriptor, so the selection keeps it.
    if (requestedGeneration.load() == 3 && buildDescriptor && buildDescriptor->generation == 3)
        activeDescriptor = buildDescriptor;
    const qvcodec::CodecDescriptor& d = Active();
    if (d.init) d.init(extendedMode.load());
}

void SetCodecExtendedMode(int value) { extendedMode = value; }
int CodecExtendedMode() { return extendedMode.load(); }
void SetRequestedGeneration(int generation) { requestedGeneration = generation; }

int CodecVersionNumber(int generation) { return generation == 3 ? 3205 : Active().version; }
int CodecGeneration() { return Active().generation; }
int CodecMaxBits() { return Active().maxBits; }
int CodecMaxSampling() { return Active().maxSampling; }
int CodecMaxPackets() { return Active().maxPackets ? Active().maxPackets() : 255; }
int CodecAlignHeight(int value) { return Active().alignDimension ? Active().alignDimension(value, 1) : value; }
int CodecAlignWidth(int value) { return Active().alignDimension ? Active().alignDimension(value, 0) : value; }
