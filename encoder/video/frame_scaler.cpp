/*
 * Resizes planar frames plane by plane, with one FilterPlaneScaler for luma and alpha and another
 * for both chroma planes. FrameScaler::Setup has to succeed first, as it fixes the sizes and
 * thereby the vertical method. ScaleBuffer then scales the view whole or in stripes, with
 * ForEachPlane turning a stripe into calls per plane and field. A stripe task reads no source rows
 * below its own, so output rows that need them are left provisional or unwritten. FixEdge
 * completes these from the destination alone, which is why it runs after all stripes are done.
 */
#include "encoder/video/frame_scaler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/core/log.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/stripe_tasks.h"
#include "encoder/video/video_frame.h"

namespace {

// Depths above 8 bits, such as 10, share the 12-bit kernels and two-byte samples.
int PlanarBits(uint32_t bits) { return bits <= 8 ? 8 : 12; }
int SampleBytes(int bits) { return bits <= 8 ? 1 : 2; }
bool Is420(const VideoFormat& f) { return f.sampling == 0; }
int ChromaWidth(const VideoFormat& f) { return f.sampling == 2 ? static_cast<int>(f.width) : static_cast<int>(f.width / 2); }

}  // namespace

FilterPlaneScaler::Vertical FilterPlaneScaler::Mode() const {
    // 720 to 1080 rows and 1080 to 540 are Linear, 540 to 1080 is Doubling. Equal heights,
    // reductions to less than half and doublings to 2 or 4 rows are Nearest. Doubling needs at
    // least 6 output rows so that even rows 0, 2 and 4 exist for the filter.
    const int h = inputHeight_, g = outputHeight_;
    if ((h < g && g != 2 * h) || (g < h && h <= 2 * g)) return Vertical::Linear;
    if (g == 2 * h && g > 5) return Vertical::Doubling;
    return Vertical::Nearest;
}

bool FilterPlaneScaler::Setup(int inputWidth, int inputHeight, int outputWidth, int outputHeight, int bits) {
    inputHeight_ = outputHeight_ = 0;  // unusable until the set-up succeeds
    if (inputHeight <= 0 || outputHeight <= 0) return false;
    if (!line_.Setup(inputWidth, outputWidth, bits)) return false;
    // Mode() reads both heights, so they are stored before the width test and cleared again if it
    // fails. ScaleRows and FixEdge do nothing while the output height is 0.
    inputHeight_ = inputHeight;
    outputHeight_ = outputHeight;
    if (Mode() == Vertical::Linear && int64_t{outputWidth} * SampleBytes(bits) > kTempLineBytes) {
        LogPrint(5, AppTimeMs(), "VFRM", "Plane scaler: %i-sample lines over the %i-byte interpolation line",
                 outputWidth, kTempLineBytes);
        inputHeight_ = outputHeight_ = 0;
        return false;
    }
    inputWidth_ = inputWidth;
    outputWidth_ = outputWidth;
    bits_ = bits;
    return true;
}

bool FilterPlaneScaler::ResampleRow(const uint8_t* source, uint8_t* destination) {
    return line_.Resample(source, inputWidth_, destination, outputWidth_);
}

void FilterPlaneScaler::Interpolate(uint8_t* d, int64_t pitch, int row, int a, int b, int c, int e) {
    // Rows a, b, c and e are even rows that must already be filled. Clamping repeats the outermost
    // one at the picture's edge: with 1080 output rows, a request for row 1080 reads row 1078.
    const int last = outputHeight_ - 2;  // the last even row
    auto at = [&](int r) { return d + std::clamp(r, 0, last) * pitch; };
    PairKernel(resample::Interpolate4Lines, bits_)(at(a), at(b), at(c), at(e), d + row * pitch, outputWidth_);
}

void FilterPlaneScaler::ScaleRows(const uint8_t* source, int64_t sourcePitch, int y0, int n, uint8_t* destination,
                                  int64_t destinationPitch) {
    if (outputHeight_ <= 0 || n <= 0) return;
    const int64_t h = inputHeight_, g = outputHeight_;
    // 16.16 ratios, both truncated: r is output rows per source row, s is source rows per output
    // row.
    const int64_t r = (g << 16) / h, s = (h << 16) / g;
    auto src = [&](int64_t q) { return source + q * sourcePitch; };
    auto dst = [&](int64_t t) { return destination + t * destinationPitch; };
    switch (Mode()) {
    case Vertical::Linear: {
        // These lines live on the task's own stack, so stripes running at the same time do not
        // share them.
        alignas(32) uint8_t lines[2][kTempLineBytes];
        uint8_t* upper = lines[0];
        uint8_t* lower = lines[1];
        // Marks a line as empty. The value -1 would not do, because q can be -1.
        int64_t upperRow = INT64_MIN, lowerRow = INT64_MIN;
        // Start and end round up in the same way, so one stripe ends where the next begins.
        // Rounding up also makes good the truncated ratio: for 1080 to 720 rows r is 43690, and
        // 1080 * r is just under 720 * 65536.
        const int64_t end = std::min<int64_t>(((y0 + int64_t{n}) * r + 65535) >> 16, g);
        const auto blend = PairKernel(resample::Blend2Lines, bits_);
        for (int64_t t = (y0 * r + 65535) >> 16; t < end; ++t) {
            const int64_t p = t * s;
            // The truncated ratios can put the first pair one row above the
            // stripe; that row is still the source's own.
            const int64_t q = (p >> 16) - y0;
            // From 720 to 1080 rows s is 43690. In a stripe starting at row 360, output row 540
            // has p = 23592600, so q is -1 and f is 65176, nearly all weight on the lower row.
            const int f = static_cast<int>(p & 65535);
            // The lower source row belongs to the next stripe or lies past the picture. The upper
            // row is stored unblended; at an inner edge FixEdge blends it later, at the bottom it
            // stands.
            if (q + 1 >= n) {
                ResampleRow(src(q), dst(t));
                continue;
            }
            if (upperRow != q) {
                // When q moves down by one, the old lower line is the new upper one, so swapping
                // pointers saves resampling it.
                if (lowerRow == q) {
                    std::swap(upper, lower);
                    upperRow = q;
                    lowerRow = INT64_MIN;
                } else if (!ResampleRow(src(q), upper)) {
                    continue;
                } else {
                    upperRow = q;
                }
            }
            if (lowerRow != q + 1) {
                if (!ResampleRow(src(q + 1), lower)) continue;
                lowerRow = q + 1;
            }
            // The weights are out of 32768: f = 43690 gives 10923 for the upper line and 21845 for
            // the lower.
            blend(upper, (65536 - f) >> 1, lower, f >> 1, dst(t), outputWidth_);
        }
        break;
    }
    case Vertical::Doubling: {
        for (int k = 0; k < n; ++k) ResampleRow(src(k), dst(2 * (int64_t{y0} + k)));
        const int top = 2 * y0, bottom = 2 * (y0 + n) - 2;  // even rows of this stripe
        // Covers the odd rows whose four even neighbours all come from this stripe. For source
        // rows 0 to 269 these are rows 3 to 535; rows 537 and 539 wait for FixEdge.
        for (int j = y0 + 1; j <= y0 + n - 3; ++j)
            Interpolate(destination, destinationPitch, 2 * j + 1, 2 * j - 2, 2 * j, 2 * j + 2, 2 * j + 4);
        if (y0 == 0 && bottom >= 4) Interpolate(destination, destinationPitch, 1, 0, 0, 2, 4);
        // No stripe follows the last one, so it finishes its own bottom: the third row from the
        // end repeats the last even row as filter input, and the final odd row is a copy of the
        // row above.
        if (2 * (y0 + n) == g) {
            if (bottom - 4 >= top) Interpolate(destination, destinationPitch, bottom - 1, bottom - 4, bottom - 2, bottom, bottom);
            std::memcpy(dst(g - 1), dst(g - 2), static_cast<size_t>(outputWidth_) * SampleBytes(bits_));
        }
        break;
    }
    case Vertical::Nearest: {
        const int64_t end = std::min<int64_t>(((y0 + int64_t{n}) * r) >> 16, g);
        for (int64_t t = (y0 * r) >> 16; t < end; ++t) {
            // Rounds to the nearest source row, then keeps within the stripe, so this mode needs
            // no edge repair. From 1080 to 480 rows, output row 1 lies at 2.25 and takes source
            // row 2.
            const int64_t q = std::clamp<int64_t>(((s * t + 32768) >> 16) - y0, 0, n - 1);
            ResampleRow(src(q), dst(t));
        }
        break;
    }
    }
}

void FilterPlaneScaler::FixEdge(int a, uint8_t* destination, int64_t destinationPitch) {
    if (a <= 0 || outputHeight_ <= 0) return;
    const int64_t h = inputHeight_, g = outputHeight_;
    switch (Mode()) {
    case Vertical::Nearest: return;
    case Vertical::Doubling:
        // The two last odd rows of the stripe above and the first of this one: 537, 539 and 541
        // for a = 270.
        for (int row = 2 * a - 3; row <= 2 * a + 1; row += 2) {
            if (row < 1 || row >= g) continue;
            if (row == g - 1)
                std::memcpy(destination + row * destinationPitch, destination + (row - 1) * destinationPitch,
                            static_cast<size_t>(outputWidth_) * SampleBytes(bits_));
            else
                Interpolate(destination, destinationPitch, row, row - 3, row - 1, row + 1, row + 3);
        }
        return;
    case Vertical::Linear: {
        const int64_t r = (g << 16) / h, s = (h << 16) / g;
        const int64_t first = (a * r + 65535) >> 16;  // the next stripe's first output row
        if (first <= 0 || first >= g) return;
        const int64_t p = s * (first - 1);
        if ((p >> 16) + 1 < a) return;  // both source rows were in the previous stripe
        const int f = static_cast<int>(p & 65535);
        // Row first - 1 holds only its upper source row, and the next output row serves as the
        // lower line. From 720 to 1080 with a = 360, row 539 is blended with row 540 at f = 21486.
        // The blend is in place, so an edge must be repaired only once.
        uint8_t* upper = destination + (first - 1) * destinationPitch;
        PairKernel(resample::Blend2Lines, bits_)(upper, (65536 - f) >> 1, upper + destinationPitch, f >> 1, upper,
                                                  outputWidth_);
        return;
    }
    }
}

bool FrameScaler::Setup(const VideoFormat& s, const FrameBuffer& destination, bool filter) {
    const VideoFormat& d = destination.format;
    if ((s.bits <= 8) != (d.bits <= 8) || s.mode != d.mode) return false;
    for (FilterPlaneScaler* p : {&luma_, &chroma_}) {
        p->Line().SetFixedRatio(filter);
        p->Line().SetQuality(2);
    }
    const int bits = PlanarBits(s.bits);
    const int sw = static_cast<int>(s.width), sh = static_cast<int>(s.height);
    const int dw = static_cast<int>(d.width), dh = static_cast<int>(d.height);
    const int scw = ChromaWidth(s), dcw = ChromaWidth(d);
    if (!s.interlaced) {
        const int sch = Is420(s) ? sh / 2 : sh, dch = Is420(d) ? dh / 2 : dh;
        const bool lumaOk = luma_.Setup(sw, sh, dw, dh, bits);
        const bool chromaOk = chroma_.Setup(scw, sch, dcw, dch, bits);
        return lumaOk && chromaOk;
    }
    const bool lumaOk = luma_.Setup(sw, sh / 2, dw, dh / 2, bits);
    // Interlaced 4:2:0 chroma is scaled as one whole plane, so towards another sampling it goes
    // from sh / 2 to the full dh rows: 540 to 720 for 1080 to 720. In the other cases dh / 2 is
    // the height of a field or of a 4:2:0 plane.
    const bool chromaOk = chroma_.Setup(scw, sh / 2, dcw, Is420(s) && !Is420(d) ? dh : dh / 2, bits);
    return lumaOk && chromaOk;
}

// op(plane scaler, source plane, source pitch, first row, rows, destination
// plane, destination pitch) for every plane and field of the stripe.
template <class Op>
void FrameScaler::ForEachPlane(const FrameWindow& stripe, FrameBuffer& destination, Op op) {
    const VideoFormat& sf = stripe.format;
    const VideoFormat& df = destination.format;
    const PlaneSet& s = stripe.planes;
    const PlaneSet& d = destination.planes;
    // Source planes start at the stripe's first row, destination planes at the top of the picture.
    // Halving y and r below drops a remainder, so 4:2:0 and interlaced stripes need an even start
    // and an even height.
    const int y = static_cast<int>(stripe.y), r = static_cast<int>(sf.height);
    const int64_t sp = static_cast<int64_t>(s.pitch), dp = static_cast<int64_t>(d.pitch);
    const int64_t scp = static_cast<int64_t>(s.chromaPitch), dcp = static_cast<int64_t>(d.chromaPitch);
    const bool alpha = s.plane3 && d.plane3;
    const uint8_t* sc[2] = {s.plane1, s.plane2};
    uint8_t* dc[2] = {d.plane1, d.plane2};
    if (!sf.interlaced) {
        op(luma_, s.plane0, sp, y, r, d.plane0, dp);
        if (alpha) op(luma_, s.plane3, sp, y, r, d.plane3, dp);
        const int cy = Is420(sf) ? y / 2 : y, cr = Is420(sf) ? r / 2 : r;
        for (int c = 0; c < 2; ++c)
            if (sc[c] && dc[c]) op(chroma_, sc[c], scp, cy, cr, dc[c], dcp);
        return;
    }
    for (int f = 0; f < 2; ++f) {
        // A field is every second row: it starts f rows down and uses twice the pitch.
        op(luma_, s.plane0 + f * sp, 2 * sp, y / 2, r / 2, d.plane0 + f * dp, 2 * dp);
        if (alpha) op(luma_, s.plane3 + f * sp, 2 * sp, y / 2, r / 2, d.plane3 + f * dp, 2 * dp);
    }
    for (int c = 0; c < 2; ++c) {
        if (!sc[c] || !dc[c]) continue;
        if (Is420(sf)) {
            op(chroma_, sc[c], scp, y / 2, r / 2, dc[c], dcp);
        } else if (!Is420(df)) {
            for (int f = 0; f < 2; ++f) op(chroma_, sc[c] + f * scp, 2 * scp, y / 2, r / 2, dc[c] + f * dcp, 2 * dcp);
        } else {  // the first field's chroma serves the whole 4:2:0 plane
            op(chroma_, sc[c], 2 * scp, y / 2, r / 2, dc[c], dcp);
        }
    }
}

void FrameScaler::ScaleStripe(const FrameWindow& stripe, FrameBuffer& destination) {
    ForEachPlane(stripe, destination, [](FilterPlaneScaler& p, const uint8_t* s, int64_t sp, int y, int r, uint8_t* d,
                                         int64_t dp) { p.ScaleRows(s, sp, y, r, d, dp); });
}

void FrameScaler::FixStripeEdges(const FrameWindow& stripe, FrameBuffer& destination) {
    ForEachPlane(stripe, destination,
                 [](FilterPlaneScaler& p, const uint8_t*, int64_t, int y, int, uint8_t* d, int64_t dp) {
                     p.FixEdge(y, d, dp);
                 });
}

namespace {
struct StripeJob {
    FrameScaler* scaler;
    const FrameWindow* stripe;
    FrameBuffer* destination;
};
int StripeWorker(intptr_t job, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    auto* j = reinterpret_cast<StripeJob*>(job);
    j->scaler->ScaleStripe(*j->stripe, *j->destination);
    return 0;
}
}  // namespace

void FrameScaler::ScaleBuffer(const FrameBuffer& source, FrameBuffer& destination, int taskCount) {
    const int count = taskCount == 0 ? static_cast<int>(SmpNormalThreadCount()) : taskCount;
    if (taskCount < 0 || count <= 1) {
        FrameWindow whole;
        MakeWindow(whole, source, source.format.width, source.format.height, 0, 0);
        ScaleStripe(whole, destination);
        return;
    }
    // The first call, without an array, returns the number of stripes; the second fills them in.
    const int n = FrameBuffer::SplitStripes(&source, nullptr, count, 2, source.format.views);
    std::vector<FrameWindow> stripes(static_cast<size_t>(n));
    FrameBuffer::SplitStripes(&source, stripes.data(), count, 2, source.format.views);
    std::vector<StripeJob> jobs;
    std::vector<SmpTask> tasks;
    jobs.reserve(stripes.size());
    for (const FrameWindow& w : stripes) jobs.push_back({this, &w, &destination});
    // Tasks point into jobs, and jobs into stripes, so neither vector may grow or go away until
    // the tasks have run.
    for (StripeJob& j : jobs) tasks.push_back(StripeTask(StripeWorker, reinterpret_cast<intptr_t>(&j)));
    RunStripeTasks(tasks.data(), n);
    for (const FrameWindow& w : stripes) FixStripeEdges(w, destination);
}

void FrameScaler::ScaleFrame(const VideoFrame& source, VideoFrame& destination, int taskCount) {
    const int views = std::min({source.ViewCount(), destination.ViewCount(), VideoFrame::kMaxViews});
    for (int v = 0; v < views; ++v) ScaleBuffer(source.frameViews[v].buffer, destination.frameViews[v].buffer, taskCount);
}
