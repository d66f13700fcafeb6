#include "encoder/video/image_convert_sd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/video/image_convert_rows.h"

namespace image_convert {

namespace {

constexpr int kSdWidth = 720;

// Slots by code: luma, interleaved chroma, two-row interleaved chroma.
constexpr int kLumaSlot[8] = {228, 232, 236, 222, 228, 239, 222, 245};
constexpr int kChromaSlot[8] = {247, 248, 249, 246, 247, 251, 246, 252};
constexpr int kChromaRowsSlot[8] = {254, 255, 256, 253, 254, 257, 253, 258};

AnyKernel Slot(int slot) { return g_pixelKernels.At(KernelTableId::Convert, slot); }

// Input lines per output line, as a fraction.
void Ratio(const SdJob& job, int* num, int* den) {
    if (job.from1080) {
        *num = job.ntsc ? 9 : 15;
        *den = job.ntsc ? 4 : 8;
    } else {
        *num = job.ntsc ? 3 : 5;
        *den = job.ntsc ? 2 : 4;
    }
    if (job.half) *num *= 2;
}

}  // namespace

bool PlanSdJob(const VideoFormat& in, const VideoFormat& out, int code, bool half, int first, int end, SdJob* job) {
    const bool is1080 = in.width == 1920 && in.height == 1080;
    const bool is720 = in.width == 1280 && in.height == 720;
    if (!is1080 && !is720) return false;
    job->from1080 = is1080;
    job->ntsc = out.height == 480 || out.height == 240;
    job->half = half;
    job->code = code;
    const int sdRows = (job->ntsc ? 480 : 576) / (half ? 2 : 1);
    job->first = std::max(first, 0);
    job->end = std::min(end, std::min(sdRows, int(out.height)));
    if (job->end <= job->first) return false;
    job->g0 = job->first / kSdBlock * kSdBlock;
    job->g1 = std::min((job->end + kSdBlock - 1) / kSdBlock * kSdBlock, sdRows);
    return true;
}

int SdSourceRow(const SdJob& job, int row) {
    int num, den;
    Ratio(job, &num, &den);
    return int(int64_t(row) * num / den);
}

bool ScaleToSd(FrameBuffer* output, const SdJob& job, const SdSources& s) {
    if (job.code < 0 || job.code > 7) {
        LogPrint(5, AppTimeMs(), "ICNV", "Unsupported resolution index #%d", job.code);
        return false;
    }
    const VideoFormat& out = output->format;
    if (out.bits > 8 || out.sampling > 1) return false;
    const int w = int(out.width), cw = w / 2;
    // The code's kernel reduces the scaler's 720-sample line; a wider output
    // would have it read past that line.
    if (SubResSourceWidth(job.code, w) > kSdWidth || SubResSourceWidth(job.code, cw) > kSdWidth / 2) {
        LogPrint(5, AppTimeMs(), "ICNV", "HD->SD output width %d too wide for resolution index #%d", w, job.code);
        return false;
    }
    const int base = job.from1080 ? (job.ntsc ? 278 : 281) : (job.ntsc ? 272 : 275);
    const auto luma = reinterpret_cast<HdToSdLumaFn>(Slot(base));
    const auto chroma = reinterpret_cast<HdToSdChromaFn>(Slot(base + 1));
    const auto chromaRows = reinterpret_cast<HdToSdChromaRowsFn>(Slot(base + 2));
    const auto lumaFinal = reinterpret_cast<ReduceLineFn>(Slot(kLumaSlot[job.code]));
    const auto chromaFinal = reinterpret_cast<ChromaReduceFn>(Slot(kChromaSlot[job.code]));
    const auto rowsFinal = reinterpret_cast<ChromaReduceRowsFn>(Slot(kChromaRowsSlot[job.code]));
    if (!luma || !lumaFinal || (s.chromaRows ? !chromaRows || !rowsFinal : !chroma || !chromaFinal)) return false;

    const bool is420 = out.sampling == 0;
    const int rows = job.g1 - job.g0, chromaRowCount = is420 ? rows / 2 : rows;
    const int chromaG0 = is420 ? job.g0 / 2 : job.g0;
    PlaneSet& o = output->planes;
    // The scalers step through output lines by the width and write whole
    // groups; a padded output, or a stripe that is not whole groups, goes
    // through a tight copy.
    const bool direct = job.first == job.g0 && job.end == job.g1 && o.pitch == uint64_t(w) &&
                        o.chromaPitch == uint64_t(cw);
    std::vector<uint8_t> temp;
    uint8_t *y, *cb, *cr;
    if (direct) {
        y = o.plane0 + uint64_t(job.g0) * o.pitch;
        cb = o.plane1 + uint64_t(chromaG0) * o.chromaPitch;
        cr = o.plane2 + uint64_t(chromaG0) * o.chromaPitch;
    } else {
        temp.resize(size_t(w) * rows + 2 * size_t(cw) * chromaRowCount);
        y = temp.data();
        cb = y + size_t(w) * rows;
        cr = cb + size_t(cw) * chromaRowCount;
    }
    luma(y, w, rows, s.lumaA, s.lumaB, s.lumaPitch, lumaFinal);
    if (s.chromaRows)
        chromaRows(cb, cr, cw, chromaRowCount, s.chromaA, s.chromaB, s.chromaPitch, rowsFinal);
    else
        chroma(cb, cr, cw, chromaRowCount, s.chromaA, s.chromaB, s.chromaPitch, chromaFinal);
    if (direct) return true;

    for (int r = job.first; r < job.end; ++r)
        std::memcpy(o.plane0 + uint64_t(r) * o.pitch, y + size_t(r - job.g0) * w, size_t(w));
    const int cFirst = is420 ? (job.first + 1) / 2 : job.first, cEnd = is420 ? (job.end + 1) / 2 : job.end;
    for (int r = cFirst; r < cEnd; ++r) {
        const size_t at = size_t(r - chromaG0) * cw;
        std::memcpy(o.plane1 + uint64_t(r) * o.chromaPitch, cb + at, size_t(cw));
        std::memcpy(o.plane2 + uint64_t(r) * o.chromaPitch, cr + at, size_t(cw));
    }
    return true;
}

}  // namespace image_convert
