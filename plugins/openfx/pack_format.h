#pragma once
// The FourCC codes the plug-in packs into and the row rule its link client
// sizes frame buffers with. First letter in the low byte.
#include <cstdint>

constexpr uint32_t PlugFourcc(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

namespace packfmt {
inline constexpr uint32_t RGBA = PlugFourcc("RGBA");
inline constexpr uint32_t A46L = PlugFourcc("A46L");
inline constexpr uint32_t L48R = PlugFourcc("L48R");
inline constexpr uint32_t AB30 = PlugFourcc("AB30");
}  // namespace packfmt

// The code's four letters ("MJPG" is "JPEG", "RAW0" "RAW", "QTFR" "QT",
// "DVFR" "DV"); "EMPTY" for a code the plug-in does not know.
const char* FourccName(uint32_t fourcc);

// Bytes of one row. This is not the encoder's PackedLineBytes: the plug-in
// and the encoder it feeds agreed on plain integer arithmetic per pixel, so
// UYVY of width 1921 is 3842 bytes here where the catalogue rounds the
// group up (3844). 0 for a code without a rule.
uint32_t PackLineBytes(uint32_t fourcc, uint32_t width);
