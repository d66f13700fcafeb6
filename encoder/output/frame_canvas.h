#pragma once
// Filled rectangles and text on the encoder's own pictures (status pictures,
// the file source's test picture, the monitor banner), drawn in place by
// CImg over views of the planes.
#include <cstdint>
#include <vector>

struct FramePlanes;

// Three components written to planes 2, 0 and 1: (red, green, blue) for
// planar RGB, (Cr, Y, Cb) for planar YCbCr; 8-bit pictures take each modulo
// 256, deeper ones as they are.
struct CanvasColour {
    uint16_t c0 = 0, c1 = 0, c2 = 0;
};

// One call of FrameCanvas::DrawTextAt as FrameCanvas::DrawText places it.
struct CanvasTextPlacement {
    int x = 0, y = 0, fontHeight = 0;
    std::vector<char> text;  // terminated
};

class FrameCanvas {
public:
    // Horizontal codes of x and vertical codes of line.
    static constexpr int kCentre = -1000;
    static constexpr int kRight = -2000;
    static constexpr int kBottom = -4000;

    // Opacity 1 or more replaces; below, trunc(c x |o| + s x (1 - max(o, 0))).
    static void FillRect(FramePlanes& picture, int x0, int y0, int x1, int y1, const CanvasColour& colour,
                         double opacity);
    // Text in a grid of lines rows; 4:4:4 pictures only; background may be null.
    static void DrawText(FramePlanes& picture, int x, int line, int lines, const char* text,
                         const CanvasColour& colour, const CanvasColour* background, double opacity);
    static void DrawTextAt(FramePlanes& picture, int x, int y, int fontHeight, const char* text,
                           const CanvasColour& colour, const CanvasColour* background, double opacity);
    static void DrawTextLine(FramePlanes& picture, int x, int line, const char* text, const CanvasColour& colour);
    // Packed 32-bit pictures (4:4:4, 8 bits per component).
    static void FillRectPacked(FramePlanes& picture, int x0, int y0, int x1, int y1, uint32_t colour);
    static void DrawTextPacked(FramePlanes& picture, int x, int line, int lines, const char* text, uint32_t colour,
                               const uint32_t* background);

    // Where DrawText puts a text on a picture of width x height.
    static std::vector<CanvasTextPlacement> LayoutText(int width, int height, int x, int line, int lines,
                                                       const char* text);
};
