// Dolby Vision metadata comes from captured pictures. The first input byte
// picks the road: even, the rest are the least significant bits of a
// synthetic 10-bit frame (header probe, block parse, handling and its dump);
// odd, they are picture rows of HDMI metadata packets (assembler, then the
// record reader). Nothing may be read outside the frame or the 384-byte
// buffers, whatever the bytes say.
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/output/dolby_metadata.h"
#include "encoder/video/frame_buffer.h"
#include "tests/support/dolby_carrier.h"

namespace {

void Quiet(const char*) {}
long NoProbe(const char*, const char*) { return 0; }

constexpr size_t kLineBytes = 256;  // 192 samples: 24 bytes a line

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        DolbySetConsoleWriter(&Quiet);
        DolbySetProbeSenderForTest(&NoProbe);
        DolbySetPrintForTest(true);
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    const bool hdmi = data[0] & 1;
    ++data;
    --size;
    if (!hdmi) {
        const size_t rows = size / 24 + 1;
        std::vector<uint8_t> memory = qvtest::DolbyCarrier(data, size, kLineBytes, rows, 24);
        FramePlanes frame;
        frame.format.bits = 10;
        frame.format.width = kLineBytes / 4;
        frame.format.height = static_cast<uint32_t>(rows);
        frame.planes.plane0 = memory.data();
        frame.planes.lineBytes = kLineBytes;
        frame.planes.pitch = kLineBytes;
        frame.planes.rows = rows;
        const size_t length = DolbyProbeMetadataHeader(frame);
        uint8_t buffer[4096];
        if (length >= 100 && length <= sizeof buffer) {
            const size_t n = DolbyParseMetadataBlock(frame, length, buffer, sizeof buffer);
            if (n) DolbyHandleMetadata(buffer, n);
        }
        // The handling reads only the bytes it is given.
        std::vector<uint8_t> exact(data, data + size);
        DolbyHandleMetadata(exact.data(), exact.size());
        return 0;
    }
    DolbyPacketAssembler assembler;
    assembler.Reset();
    for (size_t at = 0; at < size; at += 160)
        if (!assembler.Push(data + at, size - at < 160 ? size - at : 160)) break;
    if (assembler.Complete()) DolbyHandleHdmiMetadata(assembler.Record(), assembler.Length());
    std::vector<uint8_t> exact(data, data + size);
    DolbyHandleHdmiMetadata(exact.data(), exact.size());
    return 0;
}
