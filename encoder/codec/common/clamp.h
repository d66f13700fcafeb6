#pragma once
// Limits a value to a byte sample. Shared by the codec and the pixel-format
// conversion code, so it lives in a header that needs no library.
#include <cstdint>

inline constexpr uint8_t ClampToByte(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}
