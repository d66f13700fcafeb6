/*
 * Scales planar frames by nearest sample, changing between byte and 16-bit samples on the way when
 * the depths call for it. Planes pairs up the source and destination planes, LinesFit checks them
 * before anything is written, and ScaleRowsOfPlane does the work for a range of destination rows.
 * ScalePlanarFrame spreads a whole frame over stripe tasks, while ScalePlanarRows handles one band
 * on the calling thread. Slices write separate destination rows and only read the source, so they
 * share no lock.
 */
#include "encoder/video/planar_scale.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "encoder/core/log.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/depth_line.h"
#include "encoder/video/stripe_tasks.h"
#include "encoder/video/video_frame.h"

namespace {

// Pitches are in bytes and widths in samples. The 64-bit pitches keep row offsets from overflowing
// int.
struct PlaneGeometry {
    const uint8_t* src;
    uint8_t* dst;
    int64_t srcPitch, dstPitch;
    int srcWidth, srcHeight, dstWidth, dstHeight;
};

// Halving truncates, so 1920x1081 with sampling 0 has 960x540 chroma.
int ChromaWidth(const VideoFormat& f) { return f.sampling == 2 ? static_cast<int>(f.width) : static_cast<int>(f.width / 2); }
int ChromaHeight(const VideoFormat& f) { return f.sampling == 0 ? static_cast<int>(f.height / 2) : static_cast<int>(f.height); }

// Fills one to four entries, so out needs room for four. A plane missing on either side is
// skipped.
int Planes(const FrameBuffer& s, const FrameBuffer& d, PlaneGeometry* out) {
    const VideoFormat& a = s.format;
    const VideoFormat& b = d.format;
    int n = 0;
    out[n++] = {s.planes.plane0, d.planes.plane0, static_cast<int64_t>(s.planes.pitch), static_cast<int64_t>(d.planes.pitch),
                static_cast<int>(a.width), static_cast<int>(a.height), static_cast<int>(b.width), static_cast<int>(b.height)};
    // This plane shares the size and pitch of plane 0.
    if (s.planes.plane3 && d.planes.plane3) {
        out[n] = out[0];
        out[n].src = s.planes.plane3;
        out[n].dst = d.planes.plane3;
        ++n;
    }
    for (int c = 0; c < 2; ++c) {
        const uint8_t* sp = c == 0 ? s.planes.plane1 : s.planes.plane2;
        uint8_t* dp = c == 0 ? d.planes.plane1 : d.planes.plane2;
        if (!sp || !dp) continue;
        out[n++] = {sp, dp, static_cast<int64_t>(s.planes.chromaPitch), static_cast<int64_t>(d.planes.chromaPitch),
                    ChromaWidth(a), ChromaHeight(a), ChromaWidth(b), ChromaHeight(b)};
    }
    return n;
}

// Holds pointers only, so both frames and the job itself must outlive the tasks.
struct Job {
    const FrameBuffer* source;
    FrameBuffer* destination;
};

void ScaleRowsOfPlane(const PlaneGeometry& g, int srcBits, int dstBits, int first, int end) {
    if (g.dstHeight <= 0 || g.srcHeight <= 0 || first >= end) return;
    // Source positions are 16.16 fixed point, starting half a step in to sample near the middle of
    // each destination row. From 1080 to 720 rows the step is 98304 (1.5), so rows 0, 1 and 2 read
    // source rows 0, 2 and 3. Starting at first * step makes each slice pick the same rows as a
    // single pass would.
    const int64_t step = (int64_t{g.srcHeight} << 16) / g.dstHeight;
    int64_t p = first * step + step / 2;
    const bool narrowSrc = srcBits <= 8, narrowDst = dstBits <= 8;
    const bool equalWidths = g.srcWidth == g.dstWidth;
    alignas(32) uint8_t temp[kScaleTempLineBytes];
    for (int row = first; row < end; ++row, p += step) {
        const int64_t sr = std::min<int64_t>(p >> 16, g.srcHeight - 1);
        const uint8_t* s = g.src + sr * g.srcPitch;
        uint8_t* d = g.dst + static_cast<int64_t>(row) * g.dstPitch;
        // Both sides have the same sample size, so no depth conversion is done and the source
        // depth alone selects the kernel.
        if (narrowSrc == narrowDst) {
            const auto kernel =
                equalWidths ? PairKernel(resample::Copy, srcBits) : PairKernel(resample::Nearest, srcBits);
            kernel(d, g.dstWidth, s, g.srcWidth);
        } else if (narrowSrc) {  // widen: resample bytes, then x << 4
            // Resampling before widening means temp holds dstWidth bytes.
            const LineCopyFn widen = Kernel(line::Bytes8To12);
            if (equalWidths) {
                DepthLineExact(widen, d, 2, s, 1, g.dstWidth);
            } else {
                PairKernel(resample::Nearest, 8)(temp, g.dstWidth, s, g.srcWidth);
                DepthLineExact(widen, d, 2, temp, 1, g.dstWidth);
            }
        } else {  // narrow with rounding, then resample bytes
            // Here temp holds srcWidth bytes, because narrowing comes first. LinesFit must follow
            // the same choice.
            const LineCopyFn narrow = Kernel(line::Words12To8);
            if (equalWidths) {
                DepthLineExact(narrow, d, 1, s, 2, g.dstWidth);
            } else {
                DepthLineExact(narrow, temp, 1, s, 2, g.srcWidth);
                PairKernel(resample::Nearest, 8)(d, g.dstWidth, temp, g.srcWidth);
            }
        }
    }
}

bool LinesFit(const PlaneGeometry* planes, int n, int srcBits, int dstBits) {
    // The temporary line is used only when the sample size and the width both change, so other
    // cases have no length limit.
    if ((srcBits <= 8) == (dstBits <= 8)) return true;
    for (int i = 0; i < n; ++i) {
        const int temp = srcBits <= 8 ? planes[i].dstWidth : planes[i].srcWidth;
        if (planes[i].srcWidth != planes[i].dstWidth && temp > kScaleTempLineBytes) {
            LogPrint(5, AppTimeMs(), "VFRM", "ScalePlanarFrame: %i-sample line over the %i-byte depth line", temp,
                     kScaleTempLineBytes);
            return false;
        }
    }
    return true;
}

int SliceWorker(intptr_t job, intptr_t slice, intptr_t slices, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    const auto* j = reinterpret_cast<const Job*>(job);
    PlaneGeometry planes[4];
    const int n = Planes(*j->source, *j->destination, planes);
    for (int i = 0; i < n; ++i) {
        const int h = planes[i].dstHeight;
        // Rounded up so the slices cover the plane: 1080 rows in 7 slices give 155 each and 150 in
        // the last. With more slices than rows, as for a 2-row plane in 4 slices, the late ones
        // start past the end and ScaleRowsOfPlane returns at once.
        const int m = static_cast<int>((h + slices - 1) / slices);
        const int first = static_cast<int>(slice) * m;
        ScaleRowsOfPlane(planes[i], static_cast<int>(j->source->format.bits),
                         static_cast<int>(j->destination->format.bits), first, std::min(first + m, h));
    }
    return 0;
}

}  // namespace

int32_t ScalePlanarFrame(const FrameBuffer& source, FrameBuffer& destination, int taskCount) {
    if (source.format.mode != destination.format.mode) return kScaleModeMismatch;
    PlaneGeometry planes[4];
    // Planes fills the array while the arguments are evaluated, before LinesFit reads it.
    if (!LinesFit(planes, Planes(source, destination, planes), static_cast<int>(source.format.bits),
                  static_cast<int>(destination.format.bits)))
        return kScaleLineTooLong;
    Job job{&source, &destination};
    // Zero asks for the normal thread count, a negative value runs everything on the calling
    // thread, and a positive value is used as the number of tasks.
    int count = taskCount == 0 ? static_cast<int>(SmpNormalThreadCount()) : taskCount;
    if (taskCount < 0 || count <= 0) {
        SliceWorker(reinterpret_cast<intptr_t>(&job), 0, 1, 0, 0, 0, 0, 0);
        return 0;
    }
    // Avoids more tasks than destination rows.
    count = std::min<int>(count, static_cast<int>(std::max<uint32_t>(destination.format.height, 1)));
    std::vector<SmpTask> tasks;
    tasks.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) tasks.push_back(StripeTask(SliceWorker, reinterpret_cast<intptr_t>(&job), i, count));
    // The tasks point at job on this stack frame, so this relies on every slice being done when
    // the call returns.
    RunStripeTasks(tasks.data(), count);
    return 0;
}

// Row numbers count destination luma rows. Widths must match, but heights may differ.
int32_t ScalePlanarRows(const FrameBuffer& source, FrameBuffer& destination, int firstRow, int rowCount) {
    if (source.format.mode != destination.format.mode || source.format.width != destination.format.width)
        return kScaleModeMismatch;
    PlaneGeometry planes[4];
    const int n = Planes(source, destination, planes);
    const int srcBits = static_cast<int>(source.format.bits), dstBits = static_cast<int>(destination.format.bits);
    if (!LinesFit(planes, n, srcBits, dstBits)) return kScaleLineTooLong;
    const int64_t lumaRows = std::max<int64_t>(destination.format.height, 1);
    for (int i = 0; i < n; ++i) {
        const int64_t h = planes[i].dstHeight;
        // Scales the band to each plane's height: luma rows 100 to 140 of 1080 become chroma rows
        // 50 to 70 of 540. Start and end use the same rounding, so adjacent bands meet without a
        // gap or overlap.
        const int first = static_cast<int>(firstRow * h / lumaRows);
        const int end = static_cast<int>(std::min<int64_t>((int64_t{firstRow} + rowCount) * h / lumaRows, h));
        ScaleRowsOfPlane(planes[i], srcBits, dstBits, std::max(first, 0), end);
    }
    return 0;
}

int32_t VideoFrame::ScaleTo(VideoFrame& destination, int taskCount) const {
    const int views = std::min(ViewCount(), destination.ViewCount());
    int32_t result = 0;
    for (int v = 0; v < views && v < kMaxViews; ++v)
        result |= ScalePlanarFrame(frameViews[v].buffer, destination.frameViews[v].buffer, taskCount);
    return result;
}
