#include "encoder/video/image_convert_sd.h"

#include <algorithm>
#include <cstring>

#include "encoder/video/image_convert_rows.h"

namespace image_convert {

namespace {

constexpr int kSdWidth = 720;
// The tallest scaler group: 8 output lines of each of two fields.
constexpr int kMaxSdGroupRows = 16;

// The plane scalers from one HD source to one SD target.
struct SdScalers {
    HdToSdLumaFn luma;
    HdToSdChromaFn chroma;
    HdToSdChromaRowsFn chromaRows;
};

SdScalers SdScalersOf(const SdJob& job) {
    using namespace convert;
    if (job.from1080)
        return job.ntsc ? SdScalers{Kernel(Hd1080ToNtscLuma), Kernel(Hd1080ToNtscChroma), Kernel(Hd1080ToNtscChromaRows)}
                        : SdScalers{Kernel(Hd1080ToPalLuma), Kernel(Hd1080ToPalChroma), Kernel(Hd1080ToPalChromaRows)};
    return job.ntsc ? SdScalers{Kernel(Hd720ToNtscLuma), Kernel(Hd720ToNtscChroma), Kernel(Hd720ToNtscChromaRows)}
                    : SdScalers{Kernel(Hd720ToPalLuma), Kernel(Hd720ToPalChroma), Kernel(Hd720ToPalChromaRows)};
}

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
    // Plain names, not a structured binding: the lambdas below use them, and
    // clang 14 (the fuzz build) cannot capture a binding.
    const SdScalers scalers = SdScalersOf(job);
    const SubResReducers reducers = SubResReducersOf(job.code);
    const HdToSdLumaFn luma = scalers.luma;
    const HdToSdChromaFn chroma = scalers.chroma;
    const HdToSdChromaRowsFn chromaRows = scalers.chromaRows;
    const ReduceLineFn lumaFinal = reducers.luma;
    const ChromaReduceFn chromaFinal = reducers.chroma;
    const ChromaReduceRowsFn rowsFinal = reducers.chromaRows;
    if (!luma || !lumaFinal || (s.chromaRows ? !chromaRows || !rowsFinal : !chroma || !chromaFinal)) return false;

    const bool is420 = out.sampling == 0;
    const PlaneRows l = LumaRows(job, s), c = ChromaRows(job, s, is420);
    const int lumaGroup = Group(job, s.luma.b != nullptr, false);
    const int chromaGroup = Group(job, s.chroma.b != nullptr, s.chromaRows);
    PlaneSet& o = output->planes;
    // The scalers step through output lines by the width and write whole
    // groups: a padded output, or a share that is not whole groups, goes
    // group by group through a one-group scratch on the stack.
    const bool lumaDirect = l.first == l.g0 && l.end == l.g1 && o.pitch == uint64_t(w);
    const bool chromaDirect = c.first == c.g0 && c.end == c.g1 && o.chromaPitch == uint64_t(cw);
    alignas(32) uint8_t scratch[kMaxSdGroupRows * kSdWidth];

    auto lumaRun = [&](uint8_t* y, int g, int rows) {
        const int line = SdSourceRow(job, g);
        luma(y, w, rows, At(s.luma.a, s.luma, line), At(s.luma.b, s.luma, line), s.luma.pitch, lumaFinal);
    };
    if (lumaDirect) {
        if (l.g1 > l.g0) lumaRun(o.plane0 + uint64_t(l.g0) * o.pitch, l.g0, l.g1 - l.g0);
    } else {
        for (int g = l.g0; g < l.g1; g += lumaGroup) {
            lumaRun(scratch, g, lumaGroup);
            for (int r = std::max(g, l.first); r < std::min(g + lumaGroup, l.end); ++r)
                std::memcpy(o.plane0 + uint64_t(r) * o.pitch, scratch + size_t(r - g) * w, size_t(w));
        }
    }

    auto chromaRun = [&](uint8_t* cb, uint8_t* cr, int g, int rows) {
        const int line = ChromaSourceLumaRow(job, g, is420) / s.chromaDivisor;
        const uint8_t* a = At(s.chroma.a, s.chroma, line);
        const uint8_t* b = At(s.chroma.b, s.chroma, line);
        if (s.chromaRows)
            chromaRows(cb, cr, cw, rows, a, b, s.chroma.pitch, rowsFinal);
        else
            chroma(cb, cr, cw, rows, a, b, s.chroma.pitch, chromaFinal);
    };
    if (chromaDirect) {
        if (c.g1 > c.g0)
            chromaRun(o.plane1 + uint64_t(c.g0) * o.chromaPitch, o.plane2 + uint64_t(c.g0) * o.chromaPitch, c.g0,
                      c.g1 - c.g0);
    } else {
        uint8_t* cb = scratch;
        uint8_t* cr = scratch + size_t(kMaxSdGroupRows) * (kSdWidth / 2);
        for (int g = c.g0; g < c.g1; g += chromaGroup) {
            chromaRun(cb, cr, g, chromaGroup);
            for (int r = std::max(g, c.first); r < std::min(g + chromaGroup, c.end); ++r) {
                const size_t at = size_t(r - g) * cw;
                std::memcpy(o.plane1 + uint64_t(r) * o.chromaPitch, cb + at, size_t(cw));
                std::memcpy(o.plane2 + uint64_t(r) * o.chromaPitch, cr + at, size_t(cw));
            }
        }
    }
    return true;
}

}  // namespace image_convert
