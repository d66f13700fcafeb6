/*
 * Converts the shared rows and columns of one frame buffer into another with a different pixel
 * layout, bit depth, colour model or chroma sampling. FrameBuffer::ConvertTo handles equal formats
 * as row copies; otherwise it picks line kernels for the pair of formats and records them in a
 * Converter. RowWorker runs those kernels over a range of rows, either on the calling thread for
 * the whole picture or as stripe tasks. The Converter and its matrix state sit on ConvertTo's
 * stack and are only read while rows run, so they must be complete before the first task starts
 * and outlive the last.
 */
#include "encoder/video/frame_convert.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/kernels/rgb32_yuv8.h"
#include "encoder/video/colour_kernel_select.h"
#include "encoder/video/colour_science.h"
#include "encoder/video/stripe_tasks.h"

namespace {

// Stripes of one call at most: the tasks live in a fixed array.
constexpr int kMaxConvertStripes = 16;


// Unpack and pack kernels of group layouts (V210: six pixels) may touch a
// few samples past the width.
constexpr int kLineSlack = 256;

// When direct is set RowWorker uses nothing but that kernel. Otherwise one of unpack and reader
// feeds the working lines and one of pack and writer empties them, with matrix and widener as
// optional steps between; a null pointer means the step is left out.
struct Converter {
    const FrameBuffer* src = nullptr;
    FrameBuffer* dst = nullptr;
    int width = 0;
    UnpackLineFn unpack = nullptr;   // packed source
    SemiToPlanarFn reader = nullptr;  // semi-planar source
    PackLineFn pack = nullptr;       // packed destination
    PlanarToSemiFn writer = nullptr;  // semi-planar destination
    PlaneMatrixFn matrix = nullptr;
    const void* state = nullptr;
    ResampleLineFn widener = nullptr;  // chroma width/2 to width
    // 8-bit packed RGB to 8-bit Cb Cr pairs in one pass, with no working lines.
    Rgb32ToYuv8Fn direct = nullptr;
    Rgb32ToYuv8State directState{};
    // A 4:2:0 semi-planar destination: the odd row's chroma is the one that
    // stands, so an even row with its odd row in the stripe converts luma only.
    bool pairedChroma = false;
};

int RowWorker(intptr_t context, intptr_t first, intptr_t end, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    const auto& c = *reinterpret_cast<const Converter*>(context);
    if (c.direct) {
        for (intptr_t row = first; row < end; ++row) {
            const auto y = static_cast<uint64_t>(row);
            // For rows 4 and 5 in one range, row 4 passes a null chroma line and row 5 writes the
            // chroma of both. If the range ends after row 4, as at the bottom of a picture with an
            // odd height, row 4 writes it, or that chroma line would stay unfilled.
            const bool lumaOnly = c.pairedChroma && y % 2 == 0 && row + 1 < end;
            c.direct(c.src->Plane0Line(y), c.width, c.dst->Plane0Line(y), lumaOnly ? nullptr : c.dst->Plane1Line(y),
                     nullptr, &c.directState);
        }
        return 0;
    }
    // Two sets of three lines let a step read one set and write the other. They need 6 * 16640 =
    // 99840 bytes of the running thread's stack.
    alignas(32) uint8_t lines[6][kConvertLineBytes + kLineSlack];
    for (intptr_t row = first; row < end; ++row) {
        const auto y = static_cast<uint64_t>(row);
        void* a[3] = {lines[0], lines[1], lines[2]};
        void* b[3] = {lines[3], lines[4], lines[5]};
        const bool lumaOnly = c.pairedChroma && y % 2 == 0 && row + 1 < end;
        if (lumaOnly) {
            // An RGB source needs all three components for its luma.
            if (!c.matrix) a[1] = a[2] = nullptr;
            // Kernels chosen for a 4:2:0 semi-planar destination have to accept null chroma lines,
            // because these pointers reach them unchanged.
            b[1] = b[2] = nullptr;
        }
        if (c.unpack)
            c.unpack(c.src->Plane0Line(y), a[0], a[1], a[2], c.width);
        else
            c.reader(c.src->Plane0Line(y), c.src->Plane1Line(y), a[0], a[1], a[2], c.width);
        void** out = a;
        if (c.matrix) {
            c.matrix(a[0], a[1], a[2], c.width, b[0], b[1], b[2], c.state);
            out = b;
        }
        if (c.widener && out[1]) {
            // The widened chroma goes to the set not in use, since source and result would overlap
            // within one line. Luma is not copied: spare[0] takes over the pointer. At a width of
            // 1920, each call turns 960 samples into 1920.
            void** spare = out == a ? b : a;
            c.widener(spare[1], c.width, out[1], c.width / 2);
            c.widener(spare[2], c.width, out[2], c.width / 2);
            spare[0] = out[0];
            out = spare;
        }
        if (c.pack)
            c.pack(c.dst->Plane0Line(y), out[0], out[1], out[2], c.width);
        else
            c.writer(c.dst->Plane0Line(y), c.dst->Plane1Line(y), out[0], out[1], out[2], c.width);
    }
    return 0;
}

void CopyRows(const FrameBuffer& s, FrameBuffer& d, uint64_t rows) {
    const uint64_t bytes = std::min(s.planes.lineBytes, d.planes.lineBytes);
    for (uint64_t r = 0; r < rows; ++r) std::memcpy(d.Plane0Line(r), s.Plane0Line(r), bytes);
}

void CopySemiPlanar(const FrameBuffer& s, FrameBuffer& d, uint64_t rows) {
    CopyRows(s, d, rows);
    auto pairs = [](const VideoFormat& f) { return f.sampling == 2 ? uint64_t{f.width} : uint64_t{f.width} / 2; };
    // A chroma pair is two samples, of one byte each up to 8 bits and two bytes above. An 8-bit
    // 4:2:0 picture 1920 wide has 960 pairs, so 1920 bytes a row.
    const uint64_t bytes = (s.format.bits <= 8 ? 2 : 4) * std::min(pairs(s.format), pairs(d.format));
    // Plane1Line is called with luma row numbers here, so for 4:2:0 a step of 2 copies a chroma
    // line once instead of twice.
    const uint64_t step = s.format.sampling == 0 ? 2 : 1;
    for (uint64_t r = 0; r < rows; r += step) std::memcpy(d.Plane1Line(r), s.Plane1Line(r), bytes);
}

int Sampling(const FrameBuffer& f) { return PixelFormatSampling(f.fourcc); }
bool IsRgb(const FrameBuffer& f) { return PixelFormatIsRgb(f.fourcc); }
int Bits(const FrameBuffer& f) { return static_cast<int>(f.format.bits); }

// RGB/YCbCr step at 12 bits in and out; the state lives in the caller's buffer.
bool SetUpMatrix(Converter& c, const FrameBuffer& s, const FrameBuffer& d, int space, void* buffer, int size) {
    ColourConversionDesc desc{};
    const int sBits = PixelFormatBits(s.fourcc), dBits = PixelFormatBits(d.fourcc);
    // The sampling of the YCbCr side picks the kernel, whichever direction the conversion takes:
    // 4:4:4 has its own, the other samplings share one.
    if (IsRgb(s)) {
        if (!BuildRgbToYuvMatrix(&desc, 12, sBits, s.format.range, 12, dBits, d.format.range, space, false)) return false;
        c.matrix = Sampling(d) == 2 ? RgbToYuv444Kernel(12, 12) : RgbToYuvKernel(12, 12);
    } else {
        if (!BuildYuvToRgbMatrix(&desc, 12, sBits, s.format.range, space, 12, dBits, d.format.range, false)) return false;
        c.matrix = Sampling(s) == 2 ? Yuv444ToRgbKernel(12, 12) : YuvToRgbKernel(12, 12);
    }
    if (!c.matrix) return false;
    c.state = SetUpColourKernel(c.matrix, buffer, size, &desc);
    return c.state != nullptr;
}

// 8-bit packed RGB to 8-bit NV12 or NV16: one fixed-point pass a row.
bool SetUpDirect(Converter& c, const FrameBuffer& s, const FrameBuffer& d, int space) {
    const bool pairs = d.fourcc == fourcc::NV12 || d.fourcc == fourcc::NV16;
    if (!pairs || PixelFormatBits(s.fourcc) != 8 || Bits(s) > 8 || Bits(d) > 8) return false;
    ColourConversionDesc desc{};
    if (!BuildRgbToYuvMatrix(&desc, 8, 8, s.format.range, 8, 8, d.format.range, space, false) ||
        !SetUpRgb32ToYuv8(&c.directState, &desc, s.fourcc))
        return false;
    // Assigned last, so a failure above leaves c.direct null; the caller then falls back to the
    // 12-bit path and RowWorker ignores directState.
    c.direct = Kernel(line::Rgb32ToYuv8Pairs);
    return c.direct != nullptr;
}

ResampleLineFn Widener(int depth) { return PairKernel(resample::Double4TapLimited, depth); }

// Holds the last width refused, across all calls, so a run of frames of one oversized width logs
// once, while two alternating widths log each time. It guards no other data, which is why relaxed
// order is enough.
std::atomic<uint32_t> g_refusedWidth{0};

}  // namespace

ConvertStripes FrameConvertStripes(uint64_t rows, unsigned normalThreads, bool pairRows) {
    int n = kMaxConvertStripes;
    if (normalThreads < 2 || rows < 600)
        n = 1;
    else if (rows < 800)
        n = 2;
    else if (rows < 1200)
        n = 4;
    else if (rows < 2500)
        n = 8;
    // Both divisions round up, so the count cannot exceed n. With 1082 paired rows and two or more
    // threads, n is 4 and per is 271, made even as 272; that gives 4 stripes, the last with 1082 -
    // 816 = 266 rows.
    uint64_t per = (rows + n - 1) / n;
    if (pairRows) per = (per + 1) & ~uint64_t{1};
    if (per == 0) return {0, 0};
    return {static_cast<int>((rows + per - 1) / per), static_cast<int>(per)};
}

bool FrameBuffer::ConvertTo(FrameBuffer& destination) const {
    const FrameBuffer& s = *this;
    FrameBuffer& d = destination;
    const bool sPacked = PixelFormatIsPacked(s.fourcc), sSemi = PixelFormatIsSemiPlanar(s.fourcc);
    const bool dPacked = PixelFormatIsPacked(d.fourcc), dSemi = PixelFormatIsSemiPlanar(d.fourcc);
    if (!(sPacked || sSemi) || !(dPacked || dSemi)) return false;
    const uint64_t rows = std::min(s.format.height, d.format.height);
    const int width = static_cast<int>(std::min(s.format.width, d.format.width));

    if (s.fourcc == d.fourcc) {
        if (sPacked) {
            CopyRows(s, d, rows);
            return true;
        }
        CopySemiPlanar(s, d, rows);
        return true;
    }

    Converter c;
    c.src = &s;
    c.dst = &d;
    c.width = width;
    const int ss = Sampling(s), ds = Sampling(d);
    const int maxBits = std::max(Bits(s), Bits(d));
    const bool modelsDiffer = IsRgb(s) != IsRgb(d);
    // c.state may point into this buffer, so it has to stay in scope until the rows are done.
    alignas(16) uint8_t state[512];
    int depth;
    if (sPacked && dPacked) {
        if (modelsDiffer) {
            depth = 12;
            c.unpack = UnpackLineKernel(s.fourcc, 12, ss);
            c.pack = PackLineKernel(d.fourcc, 12, ds);
            // The colour space of the YCbCr side decides; the RGB side's value is used only when
            // the other is 0.
            const int space = IsRgb(s) ? (d.format.space ? d.format.space : s.format.space)
                                       : (s.format.space ? s.format.space : d.format.space);
            if (!c.unpack || !c.pack || !SetUpMatrix(c, s, d, static_cast<int>(space), state, sizeof state)) return false;
        } else if (ds > ss) {
            depth = maxBits <= 8 ? 8 : 12;
            c.unpack = UnpackLineKernel(s.fourcc, depth, ss);
            c.pack = PackLineKernel(d.fourcc, depth, ds);
            c.widener = Widener(depth);
        } else {
            depth = maxBits;
            // The unpacker is asked for the destination's sampling, so chroma is reduced while
            // unpacking and needs no step of its own.
            c.unpack = UnpackLineKernel(s.fourcc, depth, ds);
            c.pack = PackLineKernel(d.fourcc, depth, ds);
        }
        if (!c.unpack || !c.pack) return false;
    } else if (sPacked && dSemi) {
        if (modelsDiffer) {
            if (!IsRgb(s)) return false;
            const uint32_t space = d.format.space ? d.format.space : s.format.space;
            if (SetUpDirect(c, s, d, static_cast<int>(space))) {
                depth = 8;
            } else {
                depth = 12;
                c.unpack = UnpackLineKernel(s.fourcc, 12, ss);
                c.writer = PlanarToSemiPlanarKernel(d.fourcc, 12, ds);
                if (!c.unpack || !c.writer || !SetUpMatrix(c, s, d, static_cast<int>(space), state, sizeof state))
                    return false;
            }
        } else {
            depth = std::min(maxBits, 12);
            // A row is unpacked on its own, so a 4:2:0 destination (0) still asks for sampling 1,
            // halved across only. The halving down the picture comes from letting the odd row's
            // chroma stand.
            c.unpack = UnpackLineKernel(s.fourcc, depth, std::max(1, std::min(ss, ds)));
            c.writer = PlanarToSemiPlanarKernel(d.fourcc, depth, ds);
            if (ds == 2 && ss != 2) c.widener = Widener(depth);
        }
        if (!c.direct && (!c.unpack || !c.writer)) return false;
    } else if (sSemi && dPacked) {
        if (modelsDiffer) {
            if (IsRgb(s)) return false;
            depth = 12;
            c.reader = SemiPlanarToPlanarKernel(s.fourcc, 12, ss);
            c.pack = PackLineKernel(d.fourcc, 12, ds);
            if (!c.reader || !c.pack || !SetUpMatrix(c, s, d, static_cast<int>(s.format.space), state, sizeof state))
                return false;
        } else {
            depth = std::min(maxBits, 12);
            c.reader = SemiPlanarToPlanarKernel(s.fourcc, depth, std::min(ss, ds));
            c.pack = PackLineKernel(d.fourcc, depth, ds);
            if (ds == 2 && ss != 2) c.widener = Widener(depth);
        }
        if (!c.reader || !c.pack) return false;
    } else {
        depth = std::min(maxBits, 12);
        c.reader = SemiPlanarToPlanarKernel(s.fourcc, depth, std::min(ss, ds));
        c.writer = PlanarToSemiPlanarKernel(d.fourcc, depth, ds);
        if (ds == 2 && ss != 2) c.widener = Widener(depth);
        if (!c.reader || !c.writer) return false;
    }

    // At 8 bits 16384 pixels fit the working line, above that 8192: 8194 pixels need 16388 bytes
    // and are refused. The test comes before any row is converted, so a refusal leaves the
    // destination untouched.
    const int64_t lineBytes = int64_t{width} * (depth > 8 ? 2 : 1);
    if (lineBytes > kConvertLineBytes) {
        if (g_refusedWidth.exchange(static_cast<uint32_t>(width), std::memory_order_relaxed) != static_cast<uint32_t>(width))
            LogPrint(5, AppTimeMs(), "VFRM", "ConvertTo: %i-pixel lines over the %i-byte working line", width,
                     kConvertLineBytes);
        return false;
    }

    // A stripe ending on an even row would write that row's chroma while the next stripe writes
    // the same line from the odd row. Even stripe sizes keep both rows in one task.
    const bool pairRows = d.format.sampling == 0 || ds == 0;
    c.pairedChroma = dSemi && pairRows;
    const ConvertStripes stripes = FrameConvertStripes(rows, SmpNormalThreadCount(), pairRows);
    if (stripes.count <= 1) {
        RowWorker(reinterpret_cast<intptr_t>(&c), 0, static_cast<intptr_t>(rows), 0, 0, 0, 0, 0);
        return true;
    }
    SmpTask tasks[kMaxConvertStripes];
    const int count = std::min(stripes.count, kMaxConvertStripes);
    for (int i = 0; i < count; ++i) {
        const uint64_t first = uint64_t{static_cast<uint32_t>(i)} * static_cast<uint64_t>(stripes.rows);
        const uint64_t end = i == count - 1 ? rows : std::min(rows, first + static_cast<uint64_t>(stripes.rows));
        tasks[i] = StripeTask(RowWorker, reinterpret_cast<intptr_t>(&c), static_cast<intptr_t>(first),
                              static_cast<intptr_t>(end));
    }
    // The tasks hold the address of c, so this call must not return before they have all finished.
    RunStripeTasks(tasks, count);
    return true;
}
