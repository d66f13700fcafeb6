/*
 * Compares two planar frames slice by slice and turns their mean squared errors and largest sample
 * differences into decibels. PsnrMeter first turns away pairs whose size, sampling, mode or bytes
 * per sample differ, then hands eight SliceWorker tasks one shared Job. Each task reads both
 * frames and writes only its own SliceResult, so no lock is needed. When all have run, the caller
 * averages the slice means, keeps the largest peaks and converts them.
 */
#include "encoder/video/psnr.h"

#include <algorithm>
#include <cmath>

#include "encoder/core/log.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/stripe_tasks.h"

namespace {

// Sizes the result array and the task list and divides the height, so these must stay in step.
constexpr int kSlices = 8;
// Replaces a zero error, whose logarithm would be infinite. 10 * log10(1e-10) is -100, so
// identical 8-bit frames give 48.13 + 100 = 148.13 dB.
constexpr double kFloor = 1e-10;

struct SliceResult {
    bool used = false;  // an empty slice (fewer than 8 rows) counts in no mean
    double lumaMse = 0, chromaMse = 0;
    int lumaMax = 0, chromaMax = 0;
};

struct Job {
    const FrameBuffer* a;
    const FrameBuffer* b;
    bool wantLuma, wantChroma;
    SliceResult slices[kSlices];
};

int SliceWorker(intptr_t job, intptr_t k, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    auto* j = reinterpret_cast<Job*>(job);
    const FrameBuffer& a = *j->a;
    const FrameBuffer& b = *j->b;
    const int64_t h = a.format.height;
    // A slice ends where the next begins, so no luma row is missed or measured twice. 1080 rows
    // give 135 per slice; 4 rows leave slice 0 empty, as 4 * 1 / 8 is 0, and give row 0 to slice
    // 1.
    const int first = static_cast<int>(h * k / kSlices), end = static_cast<int>(h * (k + 1) / kSlices);
    SliceResult& r = j->slices[k];
    if (end <= first) return 0;
    r.used = true;
    // Asking one frame is enough: PsnrMeter has already checked that both use the same number of
    // bytes per sample.
    const bool wide = a.format.bits > 8;
    const int width = static_cast<int>(a.format.width);
    const auto mse = wide ? Kernel(metric::PlaneMse16) : Kernel(metric::PlaneMse8);
    const auto maxDiff = wide ? Kernel(metric::PlaneMaxDiff16) : Kernel(metric::PlaneMaxDiff8);
    if (j->wantLuma) {
        // The pitch counts bytes, so the row offset is applied to byte pointers for 16-bit samples
        // too, and each frame keeps its own pitch.
        const uint8_t* pa = a.planes.plane0 + first * a.planes.pitch;
        const uint8_t* pb = b.planes.plane0 + first * b.planes.pitch;
        const int rows = end - first;
        r.lumaMse = mse(pa, width, rows, static_cast<int>(a.planes.pitch), pb, static_cast<int>(b.planes.pitch));
        r.lumaMax = maxDiff(pa, width, rows, static_cast<int>(a.planes.pitch), pb, static_cast<int>(b.planes.pitch));
    }
    if (j->wantChroma) {
        const int cw = a.format.sampling == 2 ? width : width / 2;
        const bool half = a.format.sampling == 0;
        // A 4:2:0 chroma row belongs to the slice of the upper luma row of
        // its pair, so slices of odd heights still measure every row once.
        const int cFirst = half ? (first + 1) / 2 : first;
        // With 1080 rows of 4:2:0, slice 0 ends at luma row 135 and takes chroma rows 0 to 67;
        // slice 1 starts at (135 + 1) / 2 = 68.
        const int cRows = (half ? (end + 1) / 2 : end) - cFirst;
        double sum = 0;
        int top = 0;
        if (cRows > 0 && cw > 0) {
            for (int p = 0; p < 2; ++p) {
                const uint8_t* pa = (p ? a.planes.plane2 : a.planes.plane1) + cFirst * a.planes.chromaPitch;
                const uint8_t* pb = (p ? b.planes.plane2 : b.planes.plane1) + cFirst * b.planes.chromaPitch;
                const int ap = static_cast<int>(a.planes.chromaPitch), bp = static_cast<int>(b.planes.chromaPitch);
                sum += mse(pa, cw, cRows, ap, pb, bp);
                top = std::max<int>(top, maxDiff(pa, cw, cRows, ap, pb, bp));
            }
        }
        r.chromaMse = sum / 2;
        r.chromaMax = top;
    }
    return 0;
}

}  // namespace

double PsnrMeter(const FrameBuffer& a, const FrameBuffer& b, double* luma, double* chroma, double* lumaPeak,
                 double* chromaPeak) {
    const VideoFormat& fa = a.format;
    const VideoFormat& fb = b.format;
    if (fa.width != fb.width || fa.height != fb.height) {
        LogPrint(5, AppTimeMs(), "SCFR", "PSNR Bad Dim() %ix%i != %ix%i", fa.width, fa.height, fb.width, fb.height);
        return 0;
    }
    if (fa.sampling != fb.sampling) {
        LogPrint(5, AppTimeMs(), "SCFR", "PSNR Bad Sampling %s != %s", VideoSamplingName(static_cast<int>(fa.sampling)),
                 VideoSamplingName(static_cast<int>(fb.sampling)));
        return 0;
    }
    if (fa.mode != fb.mode) {
        LogPrint(5, AppTimeMs(), "SCFR", "PSNR Bad Encoding %s != %s", VideoModeName(static_cast<int>(fa.mode)),
                 VideoModeName(static_cast<int>(fb.mode)));
        return 0;
    }
    // Only the storage width has to agree: 10 against 12 bits passes, 8 against 10 does not.
    if ((fa.bits <= 8) != (fb.bits <= 8)) {
        LogPrint(5, AppTimeMs(), "SCFR", "PSNR Bad Bitwide %iB != %iB", fa.bits <= 8 ? 1 : 2, fb.bits <= 8 ? 1 : 2);
        return 0;
    }
    // The combined value needs both means.
    Job job{&a, &b, true, true, {}};
    SmpTask tasks[kSlices];
    // The tasks hold the address of a local, which is valid only because RunStripeTasks returns
    // after the last one has run.
    for (int k = 0; k < kSlices; ++k) tasks[k] = StripeTask(SliceWorker, reinterpret_cast<intptr_t>(&job), k);
    RunStripeTasks(tasks, kSlices);

    double lumaMse = 0, chromaMse = 0;
    int used = 0, lumaMax = 0, chromaMax = 0;
    for (const SliceResult& r : job.slices) {
        if (!r.used) continue;
        ++used;
        lumaMse += r.lumaMse;
        chromaMse += r.chromaMse;
        lumaMax = std::max(lumaMax, r.lumaMax);
        chromaMax = std::max(chromaMax, r.chromaMax);
    }
    if (used) {
        lumaMse /= used;
        chromaMse /= used;
    }
    if (lumaMse <= 0) lumaMse = kFloor;
    if (chromaMse <= 0) chromaMse = kFloor;
    // Luma and chroma weigh the same here: errors of 4 and 2 average to 3, which for 8 bits gives
    // 48.13 - 4.77 = 43.36 dB.
    const double combined = std::max((lumaMse + chromaMse) / 2, kFloor);
    const double s = 20 * std::log10(fa.bits <= 8 ? 255.0 : 4095.0);
    auto peak = [s](int d) { return s - 20 * std::log10(d > 0 ? static_cast<double>(d) : kFloor); };
    if (luma) *luma = s - 10 * std::log10(lumaMse);
    if (chroma) *chroma = s - 10 * std::log10(chromaMse);
    if (lumaPeak) *lumaPeak = peak(lumaMax);
    if (chromaPeak) *chromaPeak = peak(chromaMax);
    return s - 10 * std::log10(combined);
}
