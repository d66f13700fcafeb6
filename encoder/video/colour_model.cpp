/*
 * Converts a planar frame between RGB and YCbCr row by row, with fixed-point kernels picked by
 * sample width and chroma sampling. ConvertPlanarColorModel settles the target format, has LayOut
 * prepare the destination and cuts the rows into even stripes, which pool tasks carry to
 * ConvertRows; ConvertPlanarColorModelRows reaches the same worker for a caller's own row range.
 * The tasks share both frames without a lock, which works because their row ranges do not overlap.
 * ConvertPlanarTransfer stands apart: it stays in RGB and changes the transfer curve through a
 * prepared table, on the calling thread.
 */
#include "encoder/video/colour_model.h"

#include <algorithm>
#include <new>
#include <vector>

#include "encoder/core/smp.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/depth_line.h"
#include "encoder/video/colour_kernel_select.h"

// Only range value 1 counts as narrow; any other value is taken as full. Space 5 with both ranges
// narrow gives 4 + 2 + 1 = 7, and the largest index is 8 + 3 = 11.
int ColourMatrixIndex(int space, int inRange, int outRange) {
    const int group = space == 3 ? 8 : (space == 2 || space == 5 || space == 6) ? 4 : 0;
    return group + (inRange == 1 ? 2 : 0) + (outRange == 1 ? 1 : 0);
}

// Rounding the quotient up lets the allowed tasks cover all rows, so the cap on the task list in
// ConvertPlanarColorModel drops none. For 1080 rows and 8 tasks, 135 becomes 136 and the last
// stripe has 128 rows; for 32 tasks, 34 is raised to 64 and 17 stripes are enough.
int ColourModelStripeRows(int rows, int tasks) {
    if (tasks <= 0) return rows;
    int n = (rows + tasks - 1) / tasks;
    n += n & 1;
    return n < 64 ? 64 : n;
}

namespace {

bool Wide(const FrameBuffer* f) { return f->format.bits > 8; }

FixedMatrixFn RgbKernel(bool wideIn, bool wideOut, int kind) {
    // kind: 0 4:4:4, 1 4:2:2 (or the first row of a 4:2:0 pair), 2 luma only.
    using namespace line;
    if (kind == 0)
        return wideIn ? (wideOut ? Kernel(RgbToYuv444In16Out16) : Kernel(RgbToYuv444In16Out8))
                      : (wideOut ? Kernel(RgbToYuv444In8Out16) : Kernel(RgbToYuv444In8Out8));
    if (kind == 1)
        return wideIn ? (wideOut ? Kernel(RgbToYuv422In16Out16) : Kernel(RgbToYuv422In16Out8))
                      : (wideOut ? Kernel(RgbToYuv422In8Out16) : Kernel(RgbToYuv422In8Out8));
    return wideIn ? (wideOut ? Kernel(RgbToLumaIn16Out16) : Kernel(RgbToLumaIn16Out8))
                  : (wideOut ? Kernel(RgbToLumaIn8Out16) : Kernel(RgbToLumaIn8Out8));
}

// `full` means 4:4:4 chroma. A 4:2:0 source takes the 4:2:2 kernels as well, since ConvertRows
// feeds one row at a time with the chroma line the frame returns for it.
FixedMatrixFn YuvKernel(bool wideIn, bool wideOut, bool full) {
    using namespace line;
    if (full)
        return wideIn ? (wideOut ? Kernel(YuvToRgb444In16Out16) : Kernel(YuvToRgb444In16Out8))
                      : (wideOut ? Kernel(YuvToRgb444In8Out16) : Kernel(YuvToRgb444In8Out8));
    return wideIn ? (wideOut ? Kernel(YuvToRgb422In16Out16) : Kernel(YuvToRgb422In16Out8))
                  : (wideOut ? Kernel(YuvToRgb422In8Out16) : Kernel(YuvToRgb422In8Out8));
}

LineCopyFn AlphaKernel(bool wideIn, bool wideOut) {
    using namespace line;
    if (wideIn) return wideOut ? Kernel(CopyWords) : Kernel(Words12To8);
    return wideOut ? Kernel(Bytes8To12) : Kernel(CopyBytes);
}

bool HasAlpha(const FrameBuffer* f) { return f->format.alpha && f->planes.plane3; }

void ConvertRows(const FrameBuffer* s, FrameBuffer* d, int first, int end) {
    const int width = static_cast<int>(std::min(s->format.width, d->format.width));
    const int row = ColourMatrixIndex(d->format.space, s->format.range, d->format.range);
    const bool wi = Wide(s), wo = Wide(d);
    const bool alpha = HasAlpha(s) && HasAlpha(d);
    const LineCopyFn copyAlpha = alpha ? AlphaKernel(wi, wo) : nullptr;
    for (int y = first; y < end; ++y) {
        if (s->format.mode == 1) {
            // For 4:2:0 output an even row writes luma and the pair's chroma, computed from that
            // row alone; the odd row writes only luma and gets null chroma lines. Row 6 is kind 1
            // and row 7 is kind 2, so a range starting on an odd row leaves that pair's chroma
            // unwritten.
            const int kind = d->format.sampling == 2 ? 0 : (d->format.sampling == 1 || !(y & 1)) ? 1 : 2;
            RgbKernel(wi, wo, kind)(s->Plane0Line(y), s->Plane1Line(y), s->Plane2Line(y), width, d->Plane0Line(y),
                                    kind == 2 ? nullptr : d->Plane1Line(y), kind == 2 ? nullptr : d->Plane2Line(y),
                                    row);
        } else {
            YuvKernel(wi, wo, s->format.sampling == 2)(s->Plane0Line(y), s->Plane1Line(y), s->Plane2Line(y), width,
                                                        d->Plane0Line(y), d->Plane1Line(y), d->Plane2Line(y), row);
        }
        if (copyAlpha) DepthLineExact(copyAlpha, d->Plane3Line(y), wo ? 2 : 1, s->Plane3Line(y), wi ? 2 : 1, width);
    }
}

int RowTask(intptr_t source, intptr_t destination, intptr_t first, intptr_t end, intptr_t, intptr_t, intptr_t,
            intptr_t) {
    ConvertRows(reinterpret_cast<const FrameBuffer*>(source), reinterpret_cast<FrameBuffer*>(destination),
                static_cast<int>(first), static_cast<int>(end));
    return 0;
}

// Mode 1 is RGB, accepted only as 4:4:4. A single row is refused because ConvertPlanarColorModel
// rounds the height down to even, which would leave nothing.
bool SourceUsable(const FrameBuffer* s) {
    if (!s || !s->planes.plane0) return false;
    if (s->format.bits != 8 && s->format.bits != 12) return false;
    if (s->format.height < 2) return false;
    return s->format.mode != 1 || s->format.sampling == 2;
}

// Lays the destination out in the target format, creating it when none is
// given; null (and nothing created left behind) on failure.
FrameBuffer* LayOut(const FrameBuffer* source, FrameBuffer* destination, const VideoFormat& target) {
    FrameBuffer* d = destination;
    if (!d) {
        d = new (std::nothrow) FrameBuffer;
        if (!d) return nullptr;
        d->format.width = 0;
        d->format.height = 0;
        d->format.bits = 8;
    }
    // Parts of the old picture outside the converted area would show.
    const bool clear = source->format.width < d->format.width || source->format.height < d->format.height;
    // `clear` is worked out before this call, while the format still holds the old picture's size.
    // A frame created above has size 0 and so asks for no clearing.
    if (!d->Realloc(target, clear)) {
        if (!destination) DeletePlanarFrame(d);
        return nullptr;
    }
    d->fourcc = fourcc::PLAN;
    return d;
}

}  // namespace

void DeletePlanarFrame(FrameBuffer* frame) {
    if (!frame) return;
    frame->planes.Free();
    frame->secondField.Free();
    delete frame;
}

// The destination must already be laid out in the other colour model. A range that is empty after
// clamping still returns true; false means the frames cannot be converted.
bool ConvertPlanarColorModelRows(const FrameBuffer* source, FrameBuffer* destination, int firstRow, int endRow) {
    if (!SourceUsable(source) || !destination || !destination->planes.plane0) return false;
    if (destination->format.mode == source->format.mode) return false;
    if (destination->format.bits != 8 && destination->format.bits != 12) return false;
    const int rows = static_cast<int>(std::min(source->format.height, destination->format.height));
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, rows);
    if (firstRow < endRow) ConvertRows(source, destination, firstRow, endRow);
    return true;
}

FrameBuffer* ConvertPlanarColorModel(const FrameBuffer* source, FrameBuffer* destination, int taskCount) {
    if (!SourceUsable(source)) return nullptr;
    VideoFormat target = destination ? destination->format : source->format;
    // An odd last row is dropped so that 4:2:0 rows come in whole pairs: 1081 rows become 1080.
    target.height &= ~1u;
    // A target in the source's own model, as when no destination is given, is switched to the
    // other one.
    if (target.mode == source->format.mode) target.mode = source->format.mode == 1 ? 0 : 1;
    if (target.bits != 8 && target.bits != 12) target.bits = source->format.bits;
    if (target.mode == 1) target.sampling = 2;
    FrameBuffer* d = LayOut(source, destination, target);
    if (!d) return nullptr;

    const int rows = static_cast<int>(std::min(source->format.height, target.height));
    int tasks = taskCount == 0 ? static_cast<int>(SmpNormalThreadCount()) : taskCount;
    if (tasks <= 0) {
        ConvertRows(source, d, 0, rows);
        return d;
    }
    const int stripe = ColourModelStripeRows(rows, tasks);
    std::vector<SmpTask> list;
    for (int first = 0; first < rows && static_cast<int>(list.size()) < tasks; first += stripe) {
        SmpTask t;
        t.cls = kSmpNormal;
        t.function = RowTask;
        t.args[0] = reinterpret_cast<intptr_t>(source);
        t.args[1] = reinterpret_cast<intptr_t>(d);
        t.args[2] = first;
        t.args[3] = std::min(first + stripe, rows);
        list.push_back(t);
    }
    // The task list is local and the frame is returned straight after, so this relies on the call
    // coming back only when the tasks are finished.
    SmpRunTasks(list.data(), static_cast<int>(list.size()));
    return d;
}

FrameBuffer* ConvertPlanarTransfer(const FrameBuffer* source, FrameBuffer* destination) {
    if (!SourceUsable(source) || source->format.mode != 1) return nullptr;
    VideoFormat target = destination ? destination->format : source->format;
    target.mode = 1;
    target.sampling = 2;
    target.bits = 12;
    target.otf = 2;
    // The table is prepared before LayOut, so a combination it refuses leaves the destination
    // untouched.
    PreparedLutConverter lut;
    // Gamma 2.4 ("2.4") in, the destination's transfer out.
    if (!PrepareLutConverter(&lut, 5, static_cast<int>(source->format.bits), source->format.range, target.otf, 12,
                             target.range))
        return nullptr;
    FrameBuffer* d = LayOut(source, destination, target);
    if (!d) return nullptr;
    const int width = static_cast<int>(std::min(source->format.width, d->format.width));
    const uint32_t rows = std::min(source->format.height, d->format.height);
    for (uint32_t y = 0; y < rows; ++y)
        lut.Convert(source->Plane0Line(y), source->Plane1Line(y), source->Plane2Line(y), width, d->Plane0Line(y),
                    d->Plane1Line(y), d->Plane2Line(y));
    return d;
}
