// The loopback NDI runtime reads records that other processes of the user
// write. Feeds arbitrary bytes as one record (header and payload) to the
// reader: each input is either refused with a reason or gives a record whose
// parts lie inside the input.
#include <cstdint>
#include <cstring>

#include "platform/ndi/ndi_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ndiwire::Header h;
    const char* why = nullptr;
    if (ndiwire::ParseHeader(data, size, h, &why) != ndiwire::kOk) return 0;
    const uint8_t* payload = data + ndiwire::kHeaderBytes;
    const size_t n = size - ndiwire::kHeaderBytes;
    if (h.kind == ndiwire::kVideo) {
        ndiwire::Video v;
        if (ndiwire::ParseVideo(payload, n, v, &why) == ndiwire::kOk) {
            volatile uint8_t sink = 0;
            if (v.dataBytes) sink = sink + v.data[v.dataBytes - 1];
            if (v.metadataBytes) sink = sink + v.metadata[v.metadataBytes - 1];
        }
    } else if (h.kind == ndiwire::kAudio) {
        ndiwire::Audio a;
        if (ndiwire::ParseAudio(payload, n, a, &why) == ndiwire::kOk && a.samples > 0) {
            float last;
            std::memcpy(&last, a.data + (static_cast<size_t>(a.channels) * a.samples - 1) * 4, 4);
            volatile float sink = last;
            (void)sink;
        }
    }
    return 0;
}
