/*
 * Draws rectangles and fixed-width text into planar pictures, and into pictures whose plane 0
 * holds 32-bit pixels. LayoutText turns row and column numbers into pixel positions on a grid from
 * MakeGrid, and DrawText passes each placement to DrawTextAt. There and in FillRect the bit depth
 * picks 8- or 16-bit samples, PlaneRuns groups the planes, and CImg draws through views that share
 * the picture's memory, so nothing is copied back. The packed functions use such a view on plane 0
 * alone.
 */
#include "encoder/output/frame_canvas.h"

#define cimg_display 0
#define cimg_verbosity 0
#include <CImg.h>

#include <algorithm>
#include <cstring>

#include "encoder/video/frame_buffer.h"

namespace {

using cimg_library::CImg;
using cimg_library::CImgList;

struct Grid {
    int F = 0, s = 0, L = 0, ML = 0, MR = 0;
    bool usable = false;
};

// Row height, spacing and cell width; lowerClass: the packed text puts the
// limits 64 and 128 into the lower spacing class.
Grid MakeGrid(int width, int height, int lines, bool packedLimits) {
    // For 1920 x 1080 and 40 lines: F is 27, s is 1, L is 21.9375 + 1 cut to 22; 1921 / 22 gives
    // 87 and 1920 % 87 leaves 6, so ML and MR are 3 each.
    Grid g;
    if (lines < 1) return g;
    g.F = height / lines;
    if (packedLimits) g.s = g.F < 64 ? 1 : g.F < 128 ? 2 : 3;
    else g.s = g.F <= 64 ? 1 : g.F <= 128 ? 2 : 3;
    g.L = static_cast<int>(static_cast<double>(g.F) * 0.8125 + g.s);
    // Narrower pictures than one cell have no grid.
    if (g.L < 1 || width + g.s < g.L) return g;
    // The test above keeps the divisor at 1 or more; without it a narrow picture would divide by
    // zero.
    const int R = width % ((width + g.s) / g.L);
    g.ML = R / 2;
    g.MR = R - g.ML;
    g.usable = true;
    return g;
}

// Counts bytes, not characters, so a UTF-8 letter of two bytes takes two cells. "ab\ncdef" gives
// 4.
int LongestLine(const char* text) {
    int best = 0, run = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n' || *p == '\r') run = 0;
        else best = std::max(best, ++run);
    }
    return best;
}

// With width 1920, L 22, s 1, margins of 3 and 10 characters, kRight gives 1920 + 1 - 220 - 3 =
// 1698, kCentre gives 960 - 219 / 2 = 851, and column 2 gives 3 + 44 = 47.
int SingleLineX(const Grid& g, int width, int x, int n) {
    if (x == FrameCanvas::kRight) return width + g.s - g.L * n - g.MR;
    if (x == FrameCanvas::kCentre) return width / 2 - (g.L * n - g.s) / 2;
    return g.ML + x * g.L;
}

// Copies the bytes and ends them with a null, since a line cut from a longer text has none and
// DrawTextAt takes a C string.
CanvasTextPlacement Placement(int x, int y, int f, const char* begin, size_t length) {
    CanvasTextPlacement p{x, y, f, std::vector<char>(begin, begin + length)};
    p.text.push_back('\0');
    return p;
}

// A view of rows of samples of type T sharing the plane's memory; spectrum
// planes that lie back to back form one image of that many channels.
template <class T>
CImg<T> View(uint8_t* base, uint64_t pitch, uint64_t rows, int spectrum) {
    // The width is the pitch in samples, so that rows follow each other as CImg expects; clipping
    // by CImg therefore ends at the pitch, not at the picture's edge. The last argument shares the
    // memory; without it the drawing would go into a copy.
    return CImg<T>(reinterpret_cast<T*>(base), static_cast<unsigned>(pitch / sizeof(T)), static_cast<unsigned>(rows), 1,
                   static_cast<unsigned>(spectrum), true);
}

struct PlaneRun {
    uint8_t* base;
    uint64_t pitch, rows, width;
    int first, count;  // planes first .. first + count - 1
};

// The planes of a picture in drawing order, joined where they lie back to back.
int PlaneRuns(const FramePlanes& p, PlaneRun* out) {
    const uint64_t chromaWidth = p.format.sampling == 2 ? p.format.width : (p.format.width + 1) / 2;
    const uint64_t chromaRows = p.format.sampling == 0 ? (p.format.height + 1) / 2 : p.format.height;
    const PlaneSet& s = p.planes;
    const uint64_t lumaBytes = s.pitch * s.rows;
    const uint64_t chromaBytes = s.chromaPitch * chromaRows;
    // CImg finds each channel one width times height after the previous one, so planes join only
    // with equal pitch and no gap. Otherwise the two chroma planes may still form one run.
    if (p.format.sampling == 2 && s.chromaPitch == s.pitch && s.plane1 == s.plane0 + lumaBytes &&
        s.plane2 == s.plane1 + lumaBytes) {
        out[0] = {s.plane0, s.pitch, s.rows, p.format.width, 0, 3};
        return 1;
    }
    out[0] = {s.plane0, s.pitch, s.rows, p.format.width, 0, 1};
    if (s.plane2 == s.plane1 + chromaBytes) {
        out[1] = {s.plane1, s.chromaPitch, chromaRows, chromaWidth, 1, 2};
        return 2;
    }
    out[1] = {s.plane1, s.chromaPitch, chromaRows, chromaWidth, 1, 1};
    out[2] = {s.plane2, s.chromaPitch, chromaRows, chromaWidth, 2, 1};
    return 3;
}

// Plane 0 takes c1, plane 1 c2 and plane 2 c0. Values are cast, not scaled, so they must suit the
// picture's bit depth.
template <class T>
void ComponentsOf(const CanvasColour& c, T* out) {
    out[0] = static_cast<T>(c.c1);
    out[1] = static_cast<T>(c.c2);
    out[2] = static_cast<T>(c.c0);
}

template <class T>
void FillRectTyped(FramePlanes& p, int x0, int y0, int x1, int y1, const CanvasColour& colour, float opacity) {
    const uint32_t sampling = p.format.sampling;
    if (sampling != 2) {
        // Rounds down to even, for negative values too, so that halving is exact: with sampling 0,
        // x from 101 to 201 becomes 100 to 200 in plane 0 and 50 to 100 in the others.
        x0 &= ~1;
        x1 &= ~1;
        if (sampling == 0) {
            y0 &= ~1;
            y1 &= ~1;
        }
    }
    T components[3];
    ComponentsOf(colour, components);
    PlaneRun runs[3];
    const int n = PlaneRuns(p, runs);
    for (int i = 0; i < n; ++i) {
        const PlaneRun& r = runs[i];
        int a0 = x0, a1 = x1, b0 = y0, b1 = y1;
        if (r.first > 0 && sampling != 2) {
            a0 /= 2;
            a1 /= 2;
            if (sampling == 0) {
                b0 /= 2;
                b1 /= 2;
            }
        }
        if (a0 > a1) std::swap(a0, a1);
        // The view is the pitch wide: keep the fill inside the picture.
        a1 = std::min<int>(a1, static_cast<int>(r.width) - 1);
        // A rectangle wholly right of the picture ends up reversed here; CImg would reorder the
        // corners and fill the padding.
        if (a0 > a1) continue;
        CImg<T> view = View<T>(r.base, r.pitch, r.rows, r.count);
        view.draw_rectangle(a0, b0, a1, b1, components + r.first, opacity);
    }
}

template <class T>
void DrawTextTyped(FramePlanes& p, int x, int y, int f, const char* text, const CanvasColour& colour,
                   const CanvasColour* background, float opacity) {
    T fg[3], bg[3];
    ComponentsOf(colour, fg);
    if (background) ComponentsOf(*background, bg);
    const CImgList<unsigned char>& font = CImgList<unsigned char>::font(static_cast<unsigned>(f), false);
    PlaneRun runs[3];
    const int n = PlaneRuns(p, runs);
    for (int i = 0; i < n; ++i) {
        const PlaneRun& r = runs[i];
        const int px = r.first > 0 && p.format.sampling != 2 ? (x & ~1) / 2 : x;
        CImg<T> view = View<T>(r.base, r.pitch, r.rows, r.count);
        // The text is a format for CImg: "%s" keeps a "%" in a name as it is.
        if (background) view.draw_text(px, y, "%s", fg + r.first, bg + r.first, opacity, &font, text);
        else view.draw_text(px, y, "%s", fg + r.first, static_cast<const T*>(nullptr), opacity, &font, text);
    }
}

// Only the format and the presence of plane 0 are tested, so the caller must know that it holds
// 32-bit pixels.
bool IsPacked32(const FramePlanes& p) { return p.format.sampling == 2 && p.format.bits == 8 && p.planes.plane0; }

}  // namespace

void FrameCanvas::FillRect(FramePlanes& picture, int x0, int y0, int x1, int y1, const CanvasColour& colour,
                           double opacity) {
    if (!picture.planes.plane0 || !picture.planes.plane1 || !picture.planes.plane2) return;
    if (picture.format.bits < 9) FillRectTyped<uint8_t>(picture, x0, y0, x1, y1, colour, static_cast<float>(opacity));
    else FillRectTyped<uint16_t>(picture, x0, y0, x1, y1, colour, static_cast<float>(opacity));
}

std::vector<CanvasTextPlacement> FrameCanvas::LayoutText(int width, int height, int x, int line, int lines,
                                                         const char* text) {
    std::vector<CanvasTextPlacement> out;
    if (!text) return out;
    const Grid g = MakeGrid(width, height, lines, false);
    if (!g.usable) return out;
    int n = 1;
    for (const char* p = text; *p; ++p) n += *p == '\n';
    // Centred and right-aligned lines each need their own x, so the text is split. Text at a
    // column stays one block, and CImg breaks it at the newlines.
    if (n >= 2 && (x == kCentre || x == kRight)) {
        // Of 40 rows, 3 lines start at 37 for kBottom and at 20 - 1 = 19 for kCentre.
        if (line == kBottom) line = lines - n;
        else if (line == kCentre) line = lines / 2 - n / 2;
        int row = line;
        const char* p = text;
        while (*p) {
            const char* end = std::strchr(p, '\n');
            if (!end) end = p + std::strlen(p);
            const size_t length = static_cast<size_t>(end - p);
            if (length > 0) {
                if (row >= 0 && row < lines) {
                    const int len = static_cast<int>(length);
                    const int px = x == kCentre ? width / 2 - (g.L * len - g.s) / 2 : width + g.s - g.L * len - g.MR;
                    out.push_back(Placement(px, row * g.F, g.F, p, length));
                }
                // Rows outside the grid are counted but not placed; empty lines take no row, so in
                // "a\n\nb" b comes right after a.
                ++row;
            }
            p = *end ? end + 1 : end;
        }
        return out;
    }
    const int longest = LongestLine(text);
    if (longest == 0) return out;
    const int y = line * g.F;
    out.push_back(Placement(SingleLineX(g, width, x, longest), y, g.F, text, std::strlen(text)));
    return out;
}

void FrameCanvas::DrawText(FramePlanes& picture, int x, int line, int lines, const char* text,
                           const CanvasColour& colour, const CanvasColour* background, double opacity) {
    if (picture.format.sampling != 2 || !text) return;
    for (const CanvasTextPlacement& p : LayoutText(static_cast<int>(picture.format.width),
                                                   static_cast<int>(picture.format.height), x, line, lines, text))
        DrawTextAt(picture, p.x, p.y, p.fontHeight, p.text.data(), colour, background, opacity);
}

void FrameCanvas::DrawTextAt(FramePlanes& picture, int x, int y, int fontHeight, const char* text,
                             const CanvasColour& colour, const CanvasColour* background, double opacity) {
    if (!text || fontHeight < 1 || !picture.planes.plane0 || !picture.planes.plane1 || !picture.planes.plane2) return;
    // Above the picture nothing can show; CImg would still build the glyphs.
    if (y < -fontHeight || y >= static_cast<int>(picture.planes.rows)) return;
    if (picture.format.bits < 9)
        DrawTextTyped<uint8_t>(picture, x, y, fontHeight, text, colour, background, static_cast<float>(opacity));
    else DrawTextTyped<uint16_t>(picture, x, y, fontHeight, text, colour, background, static_cast<float>(opacity));
}

void FrameCanvas::DrawTextLine(FramePlanes& picture, int x, int line, const char* text, const CanvasColour& colour) {
    if (line < 40) DrawText(picture, x, line, 40, text, colour, nullptr, 1.0);
}

void FrameCanvas::FillRectPacked(FramePlanes& picture, int x0, int y0, int x1, int y1, uint32_t colour) {
    if (!IsPacked32(picture)) return;
    // Ordered first, because the limit applies to the right end only; CImg sorts and clips the
    // rows itself.
    if (x0 > x1) std::swap(x0, x1);
    x1 = std::min<int>(x1, static_cast<int>(picture.format.width) - 1);
    if (x0 > x1) return;
    CImg<uint32_t> view = View<uint32_t>(picture.planes.plane0, picture.planes.pitch, picture.planes.rows, 1);
    view.draw_rectangle(x0, y0, x1, y1, &colour, 1.0f);
}

void FrameCanvas::DrawTextPacked(FramePlanes& picture, int x, int line, int lines, const char* text, uint32_t colour,
                                 const uint32_t* background) {
    if (!IsPacked32(picture) || !text) return;
    const int width = static_cast<int>(picture.format.width);
    const Grid g = MakeGrid(width, static_cast<int>(picture.format.height), lines, true);
    const int longest = LongestLine(text);
    if (!g.usable || longest == 0) return;
    // The longest line places the whole text, so centred or right-aligned lines share one left
    // edge here, unlike in LayoutText.
    const int px = SingleLineX(g, width, x, longest);
    const int py = line * g.F;
    if (py < -g.F || py >= static_cast<int>(picture.planes.rows)) return;
    const CImgList<unsigned char>& font = CImgList<unsigned char>::font(static_cast<unsigned>(g.F), false);
    CImg<uint32_t> view = View<uint32_t>(picture.planes.plane0, picture.planes.pitch, picture.planes.rows, 1);
    if (background) view.draw_text(px, py, "%s", &colour, background, 1.0f, &font, text);
    else view.draw_text(px, py, "%s", &colour, static_cast<const uint32_t*>(nullptr), 1.0f, &font, text);
}
