/*
 * Draws 8 x 8 glyphs into an 8-bit plane. The first use of Font8Glyphs turns CImg's font into a
 * table of bit rows. The Font8DrawText functions go through Draw, which scales by repeating
 * pixels, clips each one and leaves the sample to a Writer: Put replaces it, Blend mixes it.
 */
#include "encoder/output/font8x8.h"

#define cimg_display 0
#define cimg_verbosity 0
#include <CImg.h>

#include <algorithm>
#include <cstring>

namespace {

// The glyphs come from CImg's fixed-width font at height 8, each cut or
// padded to 8 columns, so no table of shapes is kept in the source.
struct GlyphTable {
    uint8_t rows[256][8] = {};
    GlyphTable() {
        const auto& font = cimg_library::CImgList<unsigned char>::font(8, false);
        for (int c = 33; c <= 127 && c < static_cast<int>(font.size()); ++c) {
            const auto& g = font[static_cast<unsigned>(c)];
            // A set pixel in column x becomes bit x: column 0 gives 1, column 7 gives 128. Glyph
            // parts beyond 8 are dropped.
            for (int y = 0; y < 8 && y < static_cast<int>(g.height()); ++y)
                for (int x = 0; x < 8 && x < static_cast<int>(g.width()); ++x)
                    if (g(static_cast<unsigned>(x), static_cast<unsigned>(y))) rows[c][y] |= static_cast<uint8_t>(1u << x);
        }
    }
};

using Writer = void (*)(uint8_t& sample, uint8_t value, int opacity);

void Put(uint8_t& s, uint8_t v, int) { s = v; }
// Opacity 4 with value 200 over 100 gives (800 + 1200) / 16 = 125; the callers of Draw keep it
// within 0 to 16.
void Blend(uint8_t& s, uint8_t v, int o) { s = static_cast<uint8_t>((v * o + s * (16 - o)) / 16); }

int Draw(const Font8Plane& p, int x, int y, const char* text, uint8_t value, int sx, int sy, Writer write,
         int opacity) {
    if (!text || !p.data) return x;
    const auto& glyphs = Font8Glyphs();
    for (const char* c = text; *c; ++c, x += 8 * sx) {
        // The cast keeps codes from 128 up, negative where char is signed, inside the table; their
        // rows are blank.
        const uint8_t* g = glyphs[static_cast<uint8_t>(*c)];
        for (int r = 0; r < 8 * sy; ++r) {
            const int py = y + r;
            if (py < 0 || py >= p.height) continue;
            const uint8_t bits = g[r / sy];
            for (int col = 0; col < 8 * sx; ++col) {
                const int px = x + col;
                if (px < 0 || px >= p.width || !(bits & (1u << (col / sx)))) continue;
                write(p.data[static_cast<ptrdiff_t>(py) * p.pitch + px], value, opacity);
            }
        }
    }
    return x;
}

}  // namespace

const uint8_t (&Font8Glyphs())[256][8] {
    static const GlyphTable table;
    return table.rows;
}

int Font8DrawText(const Font8Plane& p, int x, int y, const char* t, uint8_t v) { return Draw(p, x, y, t, v, 1, 1, Put, 16); }
int Font8DrawTextTall(const Font8Plane& p, int x, int y, const char* t, uint8_t v) { return Draw(p, x, y, t, v, 1, 2, Put, 16); }
int Font8DrawTextLarge(const Font8Plane& p, int x, int y, const char* t, uint8_t v) { return Draw(p, x, y, t, v, 2, 2, Put, 16); }

// Three characters with right 640 start at 616 and end in column 639.
int Font8DrawTextRight(const Font8Plane& p, int right, int y, const char* t, uint8_t v) {
    const int n = t ? static_cast<int>(std::strlen(t)) : 0;
    return Draw(p, right - 8 * n, y, t, v, 1, 1, Put, 16);
}

int Font8DrawTextShadow(const Font8Plane& p, int x, int y, const char* t, uint8_t v, uint8_t shadow) {
    // Drawn first, so that the text covers the shadow where they overlap.
    Draw(p, x - 1, y - 1, t, shadow, 1, 1, Put, 16);
    return Draw(p, x, y, t, v, 1, 1, Put, 16);
}

int Font8DrawTextBlend(const Font8Plane& p, int x, int y, const char* t, uint8_t v, int opacity) {
    return Draw(p, x, y, t, v, 1, 1, Blend, std::clamp(opacity, 0, 16));
}
