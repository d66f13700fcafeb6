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

int SdRows(const SdJob& job) { return (job.ntsc ? 480 : 576) / (job.half ? 2 : 1); }

// Output lines of one scaler group: the scalers round their row count up to
// whole groups.
int Group(const SdJob& job, bool second, bool rows) {
    if (job.from1080) {
        const int out = job.ntsc ? 4 : 8;
        if (rows) return second ? out : out / 2;
        return second ? 2 * out : out;
    }
    if (rows) return !job.ntsc && second ? 2 : 1;
    return job.ntsc ? (second ? 2 : 1) : (second ? 4 : 2);
}

// A plane's share: its output rows [first, end) and the whole groups
// [g0, g1) that cover them, in the plane's own rows.
struct PlaneRows {
    int first, end, g0, g1;
};

PlaneRows Cover(int first, int end, int group, int limit) {
    PlaneRows p{first, end, first / group * group, (end + group - 1) / group * group};
    p.g1 = std::min(p.g1, limit / group * group);
    return p;
}

PlaneRows LumaRows(const SdJob& job, const SdSources& s) {
    return Cover(job.first, job.end, Group(job, s.luma.b != nullptr, false), SdRows(job));
}

PlaneRows ChromaRows(const SdJob& job, const SdSources& s, bool is420) {
    const int group = Group(job, s.chroma.b != nullptr, s.chromaRows);
    if (!is420) return Cover(job.first, job.end, group, SdRows(job));
    // A 4:2:0 chroma line belongs to the upper row of its pair.
    return Cover((job.first + 1) / 2, (job.end + 1) / 2, group, SdRows(job) / 2);
}

// The input luma line behind a chroma output row.
int ChromaSourceLumaRow(const SdJob& job, int row, bool is420) { return SdSourceRow(job, is420 ? 2 * row : row); }

const uint8_t* At(const uint8_t* base, const SdPlaneSource& p, int line) {
    return base ? base + uint64_t(line) * p.rowBytes2 / 2 : nullptr;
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
    job->first = std::max(first, 0);
    job->end = std::min(end, std::min(SdRows(*job), int(out.height)));
    return true;
}

int SdSourceRow(const SdJob& job, int row) {
    int num, den;
    if (job.from1080) {
        num = job.ntsc ? 9 : 15;
        den = job.ntsc ? 4 : 8;
    } else {
        num = job.ntsc ? 3 : 5;
        den = job.ntsc ? 2 : 4;
    }
    if (job.half) num *= 2;
    return int(int64_t(row) * num / den);
}

void SdSourceSpan(const SdJob& job, const FrameBuffer& output, const SdSources& s, int* first, int* end) {
    const bool is420 = output.format.sampling == 0;
    const PlaneRows l = LumaRows(job, s), c = ChromaRows(job, s, is420);
    *first = std::min(SdSourceRow(job, l.g0), ChromaSourceLumaRow(job, c.g0, is420));
    *end = std::max(SdSourceRow(job, l.g1), ChromaSourceLumaRow(job, c.g1, is420));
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
    const PlaneRows l = LumaRows(job, s), c = ChromaRows(job, s, is420);
    PlaneSet& o = output->planes;
    // The scalers step through output lines by the width and write whole
    // groups: a padded output, or a share that is not whole groups, goes
    // through a tight copy.
    const bool lumaDirect = l.first == l.g0 && l.end == l.g1 && o.pitch == uint64_t(w);
    const bool chromaDirect = c.first == c.g0 && c.end == c.g1 && o.chromaPitch == uint64_t(cw);
    std::vector<uint8_t> temp;
    temp.resize((lumaDirect ? 0 : size_t(w) * (l.g1 - l.g0)) + (chromaDirect ? 0 : 2 * size_t(cw) * (c.g1 - c.g0)));
    uint8_t* spare = temp.data();

    if (l.g1 > l.g0) {
        uint8_t* y = lumaDirect ? o.plane0 + uint64_t(l.g0) * o.pitch : spare;
        const int line = SdSourceRow(job, l.g0);
        luma(y, w, l.g1 - l.g0, At(s.luma.a, s.luma, line), At(s.luma.b, s.luma, line), s.luma.pitch, lumaFinal);
        if (!lumaDirect) {
            for (int r = l.first; r < l.end; ++r)
                std::memcpy(o.plane0 + uint64_t(r) * o.pitch, y + size_t(r - l.g0) * w, size_t(w));
            spare += size_t(w) * (l.g1 - l.g0);
        }
    }
    if (c.g1 > c.g0) {
        const size_t plane = size_t(cw) * (c.g1 - c.g0);
        uint8_t* cb = chromaDirect ? o.plane1 + uint64_t(c.g0) * o.chromaPitch : spare;
        uint8_t* cr = chromaDirect ? o.plane2 + uint64_t(c.g0) * o.chromaPitch : spare + plane;
        const int line = ChromaSourceLumaRow(job, c.g0, is420) / s.chromaDivisor;
        const uint8_t* a = At(s.chroma.a, s.chroma, line);
        const uint8_t* b = At(s.chroma.b, s.chroma, line);
        if (s.chromaRows)
            chromaRows(cb, cr, cw, c.g1 - c.g0, a, b, s.chroma.pitch, rowsFinal);
        else
            chroma(cb, cr, cw, c.g1 - c.g0, a, b, s.chroma.pitch, chromaFinal);
        if (!chromaDirect)
            for (int r = c.first; r < c.end; ++r) {
                const size_t at = size_t(r - c.g0) * cw;
                std::memcpy(o.plane1 + uint64_t(r) * o.chromaPitch, cb + at, size_t(cw));
                std::memcpy(o.plane2 + uint64_t(r) * o.chromaPitch, cr + at, size_t(cw));
            }
    }
    return true;
}

}  // namespace image_convert
