/*
 * Converts captured pictures in packed UYVY, V210 or bottom-up 24-bit BGR into planar 8-bit form,
 * and planes back into YUY2, V210 or BGR. Planes written here are dense, a luma line being exactly
 * the destination width, while packed pictures carry their own pitch. Where widths differ, the
 * UYVY and V210 scalers unpack a line into stack buffers and resample it; the field,
 * row-interleaved and BGR-to-planar kernels only crop or pad. Fits guards the fixed buffers, and a
 * thread-local table holds the column positions for BGR output. InstallCaptureFormatKernels puts
 * the kernels into their slots.
 */
#include "encoder/kernels/capture_formats.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/kernels/clamp.h"
#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_families.h"
#include "encoder/kernels/resample8.h"
#include "encoder/kernels/vector_capture.h"

namespace {

// The last refused size, shared by all kernels and threads. A stream of equally oversized pictures
// logs once, while a change of size logs again. Relaxed order is enough because no other data
// hangs on this value.
std::atomic<int> g_refused{0};
bool Fits(const char* what, int value, int limit) {
    if (value <= limit) return true;
    if (g_refused.exchange(value, std::memory_order_relaxed) != value)
        LogPrint(5, AppTimeMs(), "VFRM", "%s: %i samples over %i, picture not converted", what, value, limit);
    return false;
}

// Mean rounded up at the half: 100 and 103 give 102.
int R1(int a, int b) { return (a + b + 1) >> 1; }

// Black: luma 0, chroma 128.
void Black420(uint8_t* y, uint8_t* cb, uint8_t* cr, int width, int fromRow, int rows) {
    for (int r = fromRow; r < rows; ++r) std::memset(y + static_cast<ptrdiff_t>(r) * width, 0, static_cast<size_t>(width));
    for (int r = (fromRow + 1) / 2; r < rows / 2; ++r) {
        std::memset(cb + static_cast<ptrdiff_t>(r) * (width / 2), 128, static_cast<size_t>(width / 2));
        std::memset(cr + static_cast<ptrdiff_t>(r) * (width / 2), 128, static_cast<size_t>(width / 2));
    }
}
void Black422(uint8_t* y, uint8_t* cb, uint8_t* cr, int width, int fromRow, int rows, int chromaWidth) {
    for (int r = fromRow; r < rows; ++r) {
        std::memset(y + static_cast<ptrdiff_t>(r) * width, 0, static_cast<size_t>(width));
        std::memset(cb + static_cast<ptrdiff_t>(r) * chromaWidth, 128, static_cast<size_t>(chromaWidth));
        std::memset(cr + static_cast<ptrdiff_t>(r) * chromaWidth, 128, static_cast<size_t>(chromaWidth));
    }
}

const uint8_t* Line(const uint8_t* p, int pitch, int line) { return p + static_cast<ptrdiff_t>(line) * pitch; }

// Portable kernels call the portable line kernels, never a slot, so the
// checker can name the slot at fault.
UnpackLineFn UnpackUyvy() { return UnpackUYVY_c; }
UnpackLineFn UnpackV210() { return UnpackV210_c; }

// 4:2:2 rows without vertical scaling: every gap-th source row unpacked into
// its destination row, through the 4:2:2 resampler where the widths differ;
// destination rows past the source are black.
void Unpack422Rows(UnpackLineFn (*unpack)(), const uint8_t* s, int sw, int sr, int sp, int gap, uint8_t* y,
                   uint8_t* cb, uint8_t* cr, int dw, int dr) {
    // With gap 2 the source has twice the destination's rows, so rows equals dr and the last row
    // read, 2 * (dr - 1), is still inside the source.
    const int rows = std::min(sr, dr), cw = dw / 2;
    // Fixed stack buffers: callers must have passed sw through Fits first.
    uint8_t ly[kCaptureLineMax], lcb[kCaptureLineMax / 2], lcr[kCaptureLineMax / 2];
    for (int i = 0; i < rows; ++i) {
        const uint8_t* line = Line(s, sp, i * gap);
        uint8_t* oy = y + static_cast<ptrdiff_t>(i) * dw;
        uint8_t* ocb = cb + static_cast<ptrdiff_t>(i) * cw;
        uint8_t* ocr = cr + static_cast<ptrdiff_t>(i) * cw;
        if (sw == dw) {
            unpack()(line, oy, ocb, ocr, sw);
            continue;
        }
        unpack()(line, ly, lcb, lcr, sw);
        ResampleLine422(ly, lcb, lcr, oy, ocb, ocr, sw, dw);
    }
    Black422(y, cb, cr, dw, rows, dr, cw);
}

}  // namespace

// Takes two source rows that lie off bytes apart and writes two luma lines back to back, the
// second at y + width, plus one chroma line. Each chroma sample is the rounded mean of both rows.
// Byte order is Cb, Y, Cr, Y, so luma sits at the odd offsets.
void UyvyRowsTo420_c(const uint8_t* s, int width, int off, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const uint8_t* t = s + off;
    for (int k = 0; k < width / 2; ++k) {
        y[2 * k] = s[4 * k + 1];
        y[2 * k + 1] = s[4 * k + 3];
        y[width + 2 * k] = t[4 * k + 1];
        y[width + 2 * k + 1] = t[4 * k + 3];
        cb[k] = static_cast<uint8_t>(R1(s[4 * k], t[4 * k]));
        cr[k] = static_cast<uint8_t>(R1(s[4 * k + 2], t[4 * k + 2]));
    }
}

// Unpacks both rows at source width, then resamples each line on its own. ly holds the second line
// right behind the first, at ly + sw, which is why it is two lines long. An off of 0 uses the same
// row twice.
void UyvyRowsTo420Scaled(const uint8_t* source, int sw, int off, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw) {
    if (!Fits("UyvyTo420Scaled", sw, kCaptureLineMax)) return;
    uint8_t ly[2 * kCaptureLineMax], lcb[kCaptureLineMax / 2], lcr[kCaptureLineMax / 2];
    UyvyRowsTo420_c(source, sw, off, ly, lcb, lcr);
    ResampleLine8(y, ly, dw, sw);
    ResampleLine8(y + dw, ly + sw, dw, sw);
    ResampleLine8(cb, lcb, dw / 2, sw / 2);
    ResampleLine8(cr, lcr, dw / 2, sw / 2);
}

void UyvyRowTo422Scaled(const uint8_t* source, int sw, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw) {
    if (!Fits("UyvyTo422Scaled", sw, kCaptureLineMax)) return;
    uint8_t ly[kCaptureLineMax], lcb[kCaptureLineMax / 2], lcr[kCaptureLineMax / 2];
    UnpackUyvy()(source, ly, lcb, lcr, sw);
    ResampleLine8(y, ly, dw, sw);
    ResampleLine8(cb, lcb, dw / 2, sw / 2);
    ResampleLine8(cr, lcr, dw / 2, sw / 2);
}

// Two paths. Source width 720 with a destination over 320 wide keeps rows one to one or takes
// every second one, and blackens what is left; other sizes pick the rows of each pair by ratio and
// hand them to UyvyRowsTo420Scaled.
void UyvyTo420Scaled_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0 || !Fits("UyvyTo420Scaled", sw, kCaptureLineMax)) return;
    const bool twice = sr == 2 * dr;
    if (sw == 720 && dw > 320) {  // standard definition
        // For a source of 576 rows and a destination of 480, 240 pairs are made and the last 96
        // source rows are unused; the other way round, rows 480 to 575 are blackened after the
        // loop.
        const int pairs = std::min(sr, dr) / 2;
        const int gap = twice ? 2 : 1;
        uint8_t ly[2 * kCaptureLineMax], lcb[kCaptureLineMax / 2], lcr[kCaptureLineMax / 2];
        for (int j = 0; j < pairs; ++j) {
            // In the double-height case pair 3 reads rows 12 and 14, so only even source rows are
            // used.
            const uint8_t* first = Line(s, sp, 2 * j * gap);
            uint8_t* oy = y + static_cast<ptrdiff_t>(2 * j) * dw;
            uint8_t* ocb = cb + static_cast<ptrdiff_t>(j) * (dw / 2);
            uint8_t* ocr = cr + static_cast<ptrdiff_t>(j) * (dw / 2);
            if (sw == dw) {
                UyvyRowsTo420_c(first, sw, gap * sp, oy, ocb, ocr);
                continue;
            }
            UyvyRowsTo420_c(first, sw, gap * sp, ly, lcb, lcr);
            ResampleLine8(oy, ly, dw, sw);
            ResampleLine422(ly + sw, lcb, lcr, oy + dw, ocb, ocr, sw, dw);
        }
        Black420(y, cb, cr, dw, 2 * pairs, dr);
        return;
    }
    for (int j = 0; 2 * j < dr; ++j) {
        int a, b;
        if (sr == dr) {
            a = 2 * j, b = 2 * j + 1;
        } else if (twice) {
            a = 4 * j, b = 4 * j + 2;
        } else {
            // For 1080 rows into 720, pair 1 fills rows 2 and 3 from source rows 2 * 1080 / 720 =
            // 3 and 4. The product is taken in 64 bits.
            a = static_cast<int>(int64_t{2 * j} * sr / dr), b = a + 1;
        }
        // At the bottom b can pass the last source row; clamping then gives an offset of zero, and
        // the pair averages that row with itself.
        a = std::min(a, sr - 1), b = std::min(b, sr - 1);
        if (2 * j + 1 >= dr) break;  // no room for the pair's second line
        UyvyRowsTo420Scaled(Line(s, sp, a), sw, (b - a) * sp, y + static_cast<ptrdiff_t>(2 * j) * dw,
                            cb + static_cast<ptrdiff_t>(j) * (dw / 2), cr + static_cast<ptrdiff_t>(j) * (dw / 2), dw);
    }
}

void UyvyTo422Scaled_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0 || !Fits("UyvyTo422Scaled", sw, kCaptureLineMax)) return;
    const bool twice = sr == 2 * dr;
    const int cw = dw / 2;
    // This width accepts any pair of heights, with rows one to one unless the source is exactly
    // twice as high. Other widths need equal or double height and otherwise return with the planes
    // untouched.
    if (sw == 720 && dw > 320) {
        Unpack422Rows(UnpackUyvy, s, sw, sr, sp, twice ? 2 : 1, y, cb, cr, dw, dr);
        return;
    }
    if (sr != dr && !twice) return;  // no other vertical ratio outside the SD path
    for (int i = 0; i < dr; ++i)
        UyvyRowTo422Scaled(Line(s, sp, twice ? 2 * i : i), sw, y + static_cast<ptrdiff_t>(i) * dw,
                           cb + static_cast<ptrdiff_t>(i) * cw, cr + static_cast<ptrdiff_t>(i) * cw, dw);
}

void UyvyTo420RowInterleaved_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw,
                               int dr) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0) return;
    // No scaling here: the shared top left part is converted, and where sizes differ the planes
    // are blackened first so that the rest has a defined value.
    if (sw != dw || sr != dr) Black420(y, cb, cr, dw, 0, dr);
    const int groups = std::min(sw, dw) / 4;
    for (int k = 0; k < std::min(sr, dr) / 2; ++k) {
        const uint8_t* a = Line(s, sp, 2 * k);
        const uint8_t* b = Line(s, sp, 2 * k + 1);
        uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * k) * dw;
        uint8_t* y1 = y0 + dw;
        uint8_t* ocb = cb + static_cast<ptrdiff_t>(k) * (dw / 2);
        uint8_t* ocr = cr + static_cast<ptrdiff_t>(k) * (dw / 2);
        for (int m = 0; m < groups; ++m) {
            const uint8_t* ga = a + 8 * m;
            const uint8_t* gb = b + 8 * m;
            for (int p = 0; p < 4; ++p) {
                y0[4 * m + p] = ga[2 * p + 1];
                y1[4 * m + p] = gb[2 * p + 1];
            }
            // The one chroma line of a row pair alternates by column: even samples hold the upper
            // row's mean over four pixels, odd samples the lower row's. Group m = 1 thus writes
            // samples 2 and 3. RowInterleaved420ToYuy2_c relies on this layout to give each row
            // its own chroma back.
            ocb[2 * m] = static_cast<uint8_t>(R1(ga[0], ga[4]));
            ocr[2 * m] = static_cast<uint8_t>(R1(ga[2], ga[6]));
            ocb[2 * m + 1] = static_cast<uint8_t>(R1(gb[0], gb[4]));
            ocr[2 * m + 1] = static_cast<uint8_t>(R1(gb[2], gb[6]));
        }
    }
}

namespace {
// The two field kernels: `half` keeps pixels 0 and 2 of each group of four.
void UyvyFields(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr,
                bool half) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0) return;
    if ((half ? sw / 2 : sw) != dw || sr != dr) Black420(y, cb, cr, dw, 0, dr);
    const int cw = dw / 2;
    const ptrdiff_t secondField = static_cast<ptrdiff_t>(cw) * (dr / 4);
    const int lines = std::min(sr, dr) / 2 * 2;
    const int pixels = std::min(half ? sw / 2 : sw, dw) / 2 * 2;  // destination pixels per line
    for (int line = 0; line < lines; ++line) {
        const int field = line & 1, i = line >> 1;
        // Without equal heights the half-width form fills the first field alone; the second keeps
        // the black laid down above.
        if (half && field == 1 && sr != dr) continue;
        const uint8_t* src = Line(s, sp, line);
        uint8_t* oy = y + static_cast<ptrdiff_t>(field * (dr / 2) + i) * dw;
        uint8_t* ocb = cb + field * secondField + static_cast<ptrdiff_t>(i / 2) * cw;
        uint8_t* ocr = cr + field * secondField + static_cast<ptrdiff_t>(i / 2) * cw;
        for (int x = 0; x < pixels; x += 2) {
            // Full width: pair x/2 of the source; half width: group x/2 of four.
            const uint8_t* px = half ? src + 4 * x : src + 2 * x;
            oy[x] = px[1];
            oy[x + 1] = half ? px[5] : px[3];
            // Where two successive lines of a field share a chroma line, the later one overwrites
            // the earlier, so chroma is not averaged and the rising line order decides which row
            // it comes from.
            ocb[x / 2] = px[0];
            ocr[x / 2] = px[2];
        }
    }
}
}  // namespace

void UyvyToFields420_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    UyvyFields(s, sw, sr, sp, y, cb, cr, dw, dr, false);
}

void UyvyToHalfFields420_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw,
                           int dr) {
    UyvyFields(s, sw, sr, sp, y, cb, cr, dw, dr, true);
}

void RowInterleaved420ToYuy2_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int pitch, int,
                               uint8_t* destination, int width, int rows, int destinationPitch) {
    const int cp = pitch / 2;
    for (int k = 0; k < rows / 2; ++k) {
        const uint8_t* ccb = cb + static_cast<ptrdiff_t>(k) * cp;
        const uint8_t* ccr = cr + static_cast<ptrdiff_t>(k) * cp;
        for (int half = 0; half < 2; ++half) {
            const int line = 2 * k + half;
            const uint8_t* ly = y + static_cast<ptrdiff_t>(line) * pitch;
            uint8_t* d = destination + static_cast<ptrdiff_t>(line) * destinationPitch;
            for (int m = 0; m < width / 4; ++m) {
                // Even chroma samples belong to the pair's upper row and odd ones to its lower
                // row, so a row's neighbour to the left is two samples back. The first group has
                // none and uses itself.
                const int at = 2 * m + half;
                const int prev = m == 0 ? at : at - 2;
                // One stored sample covers four pixels but YUY2 needs two: with 100 in the
                // previous group and 110 in this one, the first pixel pair gets 105 and the second
                // 110.
                const uint8_t c0b = static_cast<uint8_t>(R1(ccb[prev], ccb[at]));
                const uint8_t c0r = static_cast<uint8_t>(R1(ccr[prev], ccr[at]));
                uint8_t* o = d + 8 * m;
                const uint8_t* py = ly + 4 * m;
                o[0] = py[0], o[1] = c0b, o[2] = py[1], o[3] = c0r;
                o[4] = py[2], o[5] = ccb[at], o[6] = py[3], o[7] = ccr[at];
            }
        }
    }
}

// Unlike the UYVY form, chroma comes from the first row of each pair only; the second row is
// unpacked with null chroma pointers. Rows are kept one to one except at exactly double height,
// where pair 1 reads rows 4 and 6.
void V210To420Scaled_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0 || !Fits("V210To420Scaled", sw, kCaptureLineMax)) return;
    const int gap = sr == 2 * dr ? 2 : 1;
    const int pairs = std::min(sr, dr) / 2;
    uint8_t ly0[kCaptureLineMax], ly1[kCaptureLineMax], lcb[kCaptureLineMax / 2], lcr[kCaptureLineMax / 2];
    for (int j = 0; j < pairs; ++j) {
        const uint8_t* first = Line(s, sp, 2 * j * gap);
        const uint8_t* second = Line(s, sp, 2 * j * gap + gap);
        uint8_t* oy = y + static_cast<ptrdiff_t>(2 * j) * dw;
        uint8_t* ocb = cb + static_cast<ptrdiff_t>(j) * (dw / 2);
        uint8_t* ocr = cr + static_cast<ptrdiff_t>(j) * (dw / 2);
        if (sw == dw) {
            UnpackV210()(first, oy, ocb, ocr, sw);
            UnpackV210()(second, oy + dw, nullptr, nullptr, sw);
            continue;
        }
        UnpackV210()(first, ly0, lcb, lcr, sw);
        UnpackV210()(second, ly1, nullptr, nullptr, sw);
        ResampleLine8(oy, ly0, dw, sw);
        ResampleLine422(ly1, lcb, lcr, oy + dw, ocb, ocr, sw, dw);
    }
    Black420(y, cb, cr, dw, 2 * pairs, dr);
}

void V210To422Scaled_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0 || !Fits("V210To422Scaled", sw, kCaptureLineMax)) return;
    Unpack422Rows(UnpackV210, s, sw, sr, sp, sr == 2 * dr ? 2 : 1, y, cb, cr, dw, dr);
}

// Each line carries its own chroma line (4:2:2). Pixels of the last group of
// six past the width repeat the last sample rather than reading past the
// planes.
void Planar422ToV210_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, int rows,
                       uint8_t* destination, int, int, int destinationPitch) {
    if (width <= 0 || rows <= 0) return;
    const int cw = (width + 1) / 2;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* ly = y + static_cast<ptrdiff_t>(r) * width;
        const uint8_t* lcb = cb + static_cast<ptrdiff_t>(r) * (width / 2);
        const uint8_t* lcr = cr + static_cast<ptrdiff_t>(r) * (width / 2);
        auto* out = reinterpret_cast<uint32_t*>(destination + static_cast<ptrdiff_t>(r) * destinationPitch);
        // Eight bits become ten by times 4 plus a small offset, so luma 0 to 255 maps to 2 to
        // 1022. Every value stays below 1024 and cannot spill into its neighbour in W.
        auto Y = [&](int i) { return 4u * ly[std::min(i, width - 1)] + 2u; };
        auto U = [&](int i) { return 4u * lcb[std::min(i, cw - 1)] + 1u; };
        auto V = [&](int i) { return 4u * lcr[std::min(i, cw - 1)] + 1u; };
        auto W = [](uint32_t a, uint32_t b, uint32_t c) { return a | (b << 10) | (c << 20); };
        // Six pixels make four words, 16 bytes. A width of 1280 needs 214 groups, the last padded
        // by four repeats of pixel 1279, so destinationPitch must allow 3424 bytes.
        for (int x = 0; x < width; x += 6) {
            const int c = x / 2;
            std::memcpy(out, std::array<uint32_t, 4>{W(U(c), Y(x), V(c)), W(Y(x + 1), U(c + 1), Y(x + 2)),
                                                     W(V(c + 1), Y(x + 3), U(c + 2)), W(Y(x + 4), V(c + 2), Y(x + 5))}
                                  .data(),
                        16);
            out += 4;
        }
    }
}

// Fixed point with 19 fraction bits; the added 1 << 18 rounds to nearest. The three factors add up
// to exactly 1 << 19, so black gives 0 and white 255, using the full byte range.
uint8_t Bgr24Luma(int r, int g, int b) {
    return static_cast<uint8_t>(ClampToU8((111464 * r + 374970 * g + 37854 * b + (1 << 18)) >> 19));
}
// The factors add up to zero, so any grey gives 128. Full blue comes to 130 + 128 = 258 before the
// clamp.
uint8_t Bgr24Cb(int r, int g, int b) {
    return static_cast<uint8_t>(ClampChroma8(((-61440 * r - 206689 * g + 268129 * b + (1 << 18)) >> 19) + 128));
}
uint8_t Bgr24Cr(int r, int g, int b) {
    return static_cast<uint8_t>(ClampChroma8(((268129 * r - 243543 * g - 24586 * b + (1 << 18)) >> 19) + 128));
}

namespace {

// Bottom-up source line i lands on destination line (source rows - 1 - i);
// lines that fall outside the destination are skipped.
int Bgr24Target(int i, int sr, int dr) {
    const int d = sr - 1 - i;
    return d < dr ? d : -1;
}

void Bgr24ToYuv(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr,
                int sampling) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0) return;
    const int cw = sampling == 2 ? dw : dw / 2;
    if (sw != dw || sr != dr) {
        if (sampling == 0)
            Black420(y, cb, cr, dw, 0, dr);
        else
            Black422(y, cb, cr, dw, 0, dr, cw);
    }
    const int pixels = std::min(sw, dw);
    for (int i = 0; i < sr; ++i) {
        const int d = Bgr24Target(i, sr, dr);
        if (d < 0) continue;
        const uint8_t* line = Line(s, sp, i);
        uint8_t* oy = y + static_cast<ptrdiff_t>(d) * dw;
        for (int x = 0; x < pixels; ++x) oy[x] = Bgr24Luma(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
        if (sampling == 2) {
            for (int x = 0; x < pixels; ++x) {
                cb[static_cast<ptrdiff_t>(d) * cw + x] = Bgr24Cb(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
                cr[static_cast<ptrdiff_t>(d) * cw + x] = Bgr24Cr(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
            }
            continue;
        }
        // Pair means per channel; for 4:2:0 the mean of the two lines' pair
        // means, written once per line pair (from its second line).
        if (sampling == 0 && (i & 1) == 0) continue;
        const uint8_t* other = sampling == 0 ? Line(s, sp, i - 1) : nullptr;
        const int row = sampling == 0 ? d / 2 : d;
        for (int x = 0; x + 1 < pixels; x += 2) {
            int c[3];
            for (int ch = 0; ch < 3; ++ch) {
                // Colours are averaged before the conversion to chroma. Each step rounds up, so
                // values 0 and 1 over 0 and 0 give 1.
                c[ch] = R1(line[3 * x + ch], line[3 * x + 3 + ch]);
                if (other) c[ch] = R1(c[ch], R1(other[3 * x + ch], other[3 * x + 3 + ch]));
            }
            cb[static_cast<ptrdiff_t>(row) * cw + x / 2] = Bgr24Cb(c[2], c[1], c[0]);
            cr[static_cast<ptrdiff_t>(row) * cw + x / 2] = Bgr24Cr(c[2], c[1], c[0]);
        }
    }
}

}  // namespace

void Bgr24To420_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    Bgr24ToYuv(s, sw, sr, sp, y, cb, cr, dw, dr, 0);
}
void Bgr24To422_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    Bgr24ToYuv(s, sw, sr, sp, y, cb, cr, dw, dr, 1);
}
void Bgr24To444_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* y, uint8_t* cb, uint8_t* cr, int dw, int dr) {
    Bgr24ToYuv(s, sw, sr, sp, y, cb, cr, dw, dr, 2);
}

void Bgr24ToPlanarRgb_c(const uint8_t* s, int sw, int sr, int sp, uint8_t* g, uint8_t* b, uint8_t* r, int dw, int dr) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0) return;
    const size_t plane = static_cast<size_t>(dw) * dr;
    if (sw != dw || sr != dr) {
        std::memset(g, 0, plane);
        std::memset(b, 128, plane);
        std::memset(r, 128, plane);
    }
    const int pixels = std::min(sw, dw);
    for (int i = 0; i < sr; ++i) {
        const int d = Bgr24Target(i, sr, dr);
        if (d < 0) continue;
        const uint8_t* line = Line(s, sp, i);
        const ptrdiff_t at = static_cast<ptrdiff_t>(d) * dw;
        for (int x = 0; x < pixels; ++x) {
            g[at + x] = line[3 * x + 1];
            b[at + x] = line[3 * x];
            r[at + x] = line[3 * x + 2];
        }
    }
}

namespace {

struct Bgr24Positions {
    // -1 matches no real width, so the first call always fills the table.
    int source = -1;
    int destination = -1;
    int32_t x[kBgr24PositionMax];
};

// Per kernel and thread: keyed by the last widths.
template <int Sampling>
const int32_t* PixelPositions(int sw, int dw) {
    thread_local Bgr24Positions t;
    if (t.source != sw || t.destination != dw) {
        // Rounds down to a source column: 1920 columns into 1280 send column 3 to 4. The result
        // stays below sw, and dw must not exceed kBgr24PositionMax, which PlanarToBgr24 checks
        // before calling.
        for (int i = 0; i < dw; ++i) t.x[i] = static_cast<int32_t>(int64_t{i} * sw / dw);
        t.source = sw;
        t.destination = dw;
    }
    return t.x;
}

template <int Sampling>
void PlanarToBgr24(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sw, int sr, int sp, uint8_t* out,
                   int dw, int dr, int dp) {
    if (sw <= 0 || sr <= 0 || dw <= 0 || dr <= 0 || !Fits("PlanarToBgr24", dw, kBgr24PositionMax)) return;
    const int32_t* pos = PixelPositions<Sampling>(sw, dw);
    const int cp = Sampling == 2 ? sp : sp / 2;
    for (int row = 0; row < dr; ++row) {
        const int line = static_cast<int>(int64_t{row} * sr / dr);
        const int cline = Sampling == 0 ? line / 2 : line;
        const uint8_t* ly = y + static_cast<ptrdiff_t>(line) * sp;
        const uint8_t* lcb = cb + static_cast<ptrdiff_t>(cline) * cp;
        const uint8_t* lcr = cr + static_cast<ptrdiff_t>(cline) * cp;
        uint8_t* d = out + static_cast<ptrdiff_t>(dr - 1 - row) * dp;
        for (int x = 0; x < dw; ++x) {
            const int px = pos[x];
            const int c = Sampling == 2 ? px : px / 2;
            const int u = lcb[c] - 128, v = lcr[c] - 128;
            // Luma in 17-bit fixed point with half a unit added for rounding. With neutral chroma
            // (128) each channel equals the luma; full luma with the highest blue chroma would
            // come to 485, hence the clamps.
            const int t = 131072 * ly[px] + 65536;
            d[3 * x] = static_cast<uint8_t>(ClampToU8((t + 237788 * u) >> 17));
            d[3 * x + 1] = static_cast<uint8_t>(ClampToU8((t - 24005 * u - 59988 * v) >> 17));
            d[3 * x + 2] = static_cast<uint8_t>(ClampToU8((t + 201805 * v) >> 17));
        }
    }
}

}  // namespace

void Planar420ToBgr24_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sw, int sr, int sp, uint8_t* d,
                        int dw, int dr, int dp) {
    PlanarToBgr24<0>(y, cb, cr, sw, sr, sp, d, dw, dr, dp);
}
void Planar422ToBgr24_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sw, int sr, int sp, uint8_t* d,
                        int dw, int dr, int dp) {
    PlanarToBgr24<1>(y, cb, cr, sw, sr, sp, d, dw, dr, dp);
}
void Planar444ToBgr24_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sw, int sr, int sp, uint8_t* d,
                        int dw, int dr, int dp) {
    PlanarToBgr24<2>(y, cb, cr, sw, sr, sp, d, dw, dr, dp);
}

// The Sse2 level sets five slots and the Portable level all seventeen, those five included, so
// twelve slots are filled only by the Portable pass. Any other level sets nothing here.
void InstallCaptureFormatKernels(KernelInstaller& k) {
    if (k.Level() == KernelLevel::Sse2) {
        k.Set(line::UyvyRowsTo420, UyvyRowsTo420_sse2);
        k.Set(line::UyvyTo420Scaled, UyvyTo420Scaled_sse2);
        k.Set(line::UyvyTo422Scaled, UyvyTo422Scaled_sse2);
        k.Set(line::UyvyTo420RowInterleaved, UyvyTo420RowInterleaved_sse2);
        k.Set(line::RowInterleaved420ToYuy2, RowInterleaved420ToYuy2_sse2);
        return;
    }
    if (k.Level() != KernelLevel::Portable) return;
    k.Set(line::UyvyRowsTo420, UyvyRowsTo420_c);
    k.Set(line::UyvyTo420Scaled, UyvyTo420Scaled_c);
    k.Set(line::UyvyTo422Scaled, UyvyTo422Scaled_c);
    k.Set(line::UyvyTo420RowInterleaved, UyvyTo420RowInterleaved_c);
    k.Set(line::UyvyToFields420, UyvyToFields420_c);
    k.Set(line::UyvyToHalfFields420, UyvyToHalfFields420_c);
    k.Set(line::RowInterleaved420ToYuy2, RowInterleaved420ToYuy2_c);
    k.Set(line::V210To420Scaled, V210To420Scaled_c);
    k.Set(line::V210To422Scaled, V210To422Scaled_c);
    k.Set(line::Planar422ToV210, Planar422ToV210_c);
    k.Set(line::Bgr24To420, Bgr24To420_c);
    k.Set(line::Bgr24To422, Bgr24To422_c);
    k.Set(line::Bgr24To444, Bgr24To444_c);
    k.Set(line::Bgr24ToPlanarRgb, Bgr24ToPlanarRgb_c);
    k.Set(line::Planar420ToBgr24, Planar420ToBgr24_c);
    k.Set(line::Planar422ToBgr24, Planar422ToBgr24_c);
    k.Set(line::Planar444ToBgr24, Planar444ToBgr24_c);
}
