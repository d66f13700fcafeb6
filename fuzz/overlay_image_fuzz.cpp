// Bytes of an overlay picture to the BMP, PNG or raw YUV reader: the first
// byte picks the reader (and the YUV frame index), the rest is the file.
#include <cstddef>
#include <cstdint>

#include "encoder/output/overlay_loader.h"
#include "encoder/video/frame_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FrameBuffer picture;
    const uint8_t pick = data[0];
    switch (pick % 3) {
        case 0: DecodeBmpBytes(data + 1, size - 1, picture, "fuzz.bmp"); break;
        case 1: DecodePngBytes(data + 1, size - 1, picture, "fuzz.png"); break;
        default: DecodeYuvBytes(data + 1, size - 1, pick / 3 % 4, picture); break;
    }
    picture.planes.Free();
    return 0;
}
