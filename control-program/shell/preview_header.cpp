/*
 * Recognises a JPEG or BMP picture from its leading bytes and reads its pixel size without
 * decoding it. CheckPreviewHeader picks the format by signature, walks JPEG segments or reads
 * fixed BMP offsets, and fills the result only after the size passes WithinLimit, so a refused
 * picture keeps the default kNone and zero size.
 */
#include "control-program/shell/preview_header.h"

#include <cstdint>
#include <cstdlib>

namespace {
unsigned Be16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }
// Each byte is widened to unsigned before shifting; a top byte of 0x80 or more shifted by 24 as
// int would overflow.
int32_t Le32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

bool IsStartOfFrame(unsigned marker) {
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments up to the first frame header.
bool JpegSize(const unsigned char* bytes, long long size, long long& width, long long& height) {
    // Starts behind the two signature bytes the caller has checked.
    long long at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) return false;
        const unsigned marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header before the data
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        const long long length = Be16(bytes + at + 2);
        if (length < 2 || at + 2 + length > size) return false;
        if (IsStartOfFrame(marker)) {
            // Length, precision, height and width take 2 + 1 + 2 + 2 = 7 bytes.
            if (length < 7) return false;
            height = Be16(bytes + at + 5);
            width = Be16(bytes + at + 7);
            return true;
        }
        at += 2 + length;
    }
    return false;
}

bool WithinLimit(long long width, long long height) {
    return width > 0 && height > 0 && width <= kMaxPreviewSide && height <= kMaxPreviewSide;
}
}  // namespace

PreviewHeader CheckPreviewHeader(const unsigned char* bytes, long long size) {
    PreviewHeader header;
    if (bytes == nullptr || size < 4) return header;
    long long width = 0, height = 0;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        if (!JpegSize(bytes, size, width, height) || !WithinLimit(width, height)) return header;
        header.kind = PreviewImageKind::kJpeg;
    } else if (bytes[0] == 'B' && bytes[1] == 'M') {
        if (size < 26) return header;
        width = Le32(bytes + 18);
        // Widened before taking the absolute value, because the smallest 32-bit number has no
        // positive int32_t counterpart.
        height = std::llabs(static_cast<long long>(Le32(bytes + 22)));  // negative: top-down rows
        if (!WithinLimit(width, height)) return header;
        header.kind = PreviewImageKind::kBmp;
    } else {
        return header;
    }
    header.width = width;
    header.height = height;
    return header;
}
