#pragma once
// The 8 x 8 font and its routines, which write one value into an 8-bit
// plane. Nothing in the encoder draws with it (text on frames goes through
// FrameCanvas); it is kept with the overlay code it came with.
#include <cstdint>

// 256 glyphs of 8 rows, one byte per row, bit 0 the leftmost pixel; only the
// codes 33 to 127 have glyphs.
const uint8_t (&Font8Glyphs())[256][8];

// An 8-bit plane; drawing is clipped to it.
struct Font8Plane {
    uint8_t* data;
    int pitch;
    int width;
    int height;
};

// Each returns the x after the text. Scale: 1 plain, tall doubles the
// height, large doubles both.
int Font8DrawText(const Font8Plane& plane, int x, int y, const char* text, uint8_t value);
int Font8DrawTextTall(const Font8Plane& plane, int x, int y, const char* text, uint8_t value);
int Font8DrawTextLarge(const Font8Plane& plane, int x, int y, const char* text, uint8_t value);
// right is the first column after the text.
int Font8DrawTextRight(const Font8Plane& plane, int right, int y, const char* text, uint8_t value);
// A one-pixel shadow up and left in shadow, then the text in value.
int Font8DrawTextShadow(const Font8Plane& plane, int x, int y, const char* text, uint8_t value, uint8_t shadow);
// opacity in sixteenths, 0 (nothing) to 16 (replace).
int Font8DrawTextBlend(const Font8Plane& plane, int x, int y, const char* text, uint8_t value, int opacity);
