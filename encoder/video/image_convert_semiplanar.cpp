// Conversion routines for semi-planar YCbCr inputs: NV12 / NV16 through the
// fixed-ratio chroma kernels (with their own HD to SD path), and NV21, NV61
// and P216 through the chroma split kernels.
#include <algorithm>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/video/depth_line.h"
#include "encoder/video/image_convert_rows.h"
#include "encoder/video/image_convert_sd.h"
#include "encoder/video/image_converter.h"

namespace {

using namespace image_convert;

// The kernels of one code, run into 8-bit scratch and widened for a deep
// output.
struct SemiKernels {
    ReduceLineFn luma;
    ChromaReduceFn chroma;
    ChromaReduceRowsFn chromaRows;
    LineCopyFn widen;  // null for an 8-bit output; whole groups only into rows with room
    int width;         // output width
    int chromaWidth;
    int offset;  // left edge of the centred source window, in samples (and chroma bytes)

    void Luma(uint8_t* out, const uint8_t* line) const {
        if (!widen) return luma(out, width, line + offset);
        alignas(32) uint8_t s[kConvertScratchSamples];
        luma(s, width, line + offset);
        DepthLineExact(widen, out, 2, s, 1, width);
    }
    void Chroma(uint8_t* cb, uint8_t* cr, const uint8_t* line) const {
        if (!widen) return chroma(cb, cr, line + offset, chromaWidth);
        alignas(32) uint8_t u[kConvertScratchSamples / 2], v[kConvertScratchSamples / 2];
        chroma(u, v, line + offset, chromaWidth);
        DepthLineExact(widen, cb, 2, u, 1, chromaWidth);
        DepthLineExact(widen, cr, 2, v, 1, chromaWidth);
    }
    void ChromaRows(uint8_t* cb, uint8_t* cr, const uint8_t* line1, const uint8_t* line2) const {
        if (!widen) return chromaRows(cb, cr, line1 + offset, line2 + offset, chromaWidth);
        alignas(32) uint8_t u[kConvertScratchSamples / 2], v[kConvertScratchSamples / 2];
        chromaRows(u, v, line1 + offset, line2 + offset, chromaWidth);
        DepthLineExact(widen, cb, 2, u, 1, chromaWidth);
        DepthLineExact(widen, cr, 2, v, 1, chromaWidth);
    }
};

template <class T>
T* Row(T* plane, uint64_t pitch, uint64_t row) {
    return plane + row * pitch;
}

// Two fields from two plane sets, interleaved into consecutive output rows.
void SemiPlanarFieldPairs(const SemiKernels& k, FrameBuffer* output, int first, int end, const FrameBuffer* input) {
    const VideoFormat& in = input->format;
    const PlaneSet& s1 = input->planes;
    const PlaneSet& s2 = input->secondField;
    const PlaneSet& o = output->planes;
    const bool interlaced = in.interlaced;
    // Field f line k: its own set line by line (interlaced input), or the
    // even lines of the first picture and the odd lines of the second.
    auto lumaLine = [&](int f, uint64_t line) {
        const PlaneSet& s = f ? s2 : s1;
        return Row(s.plane0, s.pitch, interlaced ? line : 2 * line + uint64_t(f));
    };
    auto chromaLine = [&](int f, uint64_t line) {
        const PlaneSet& s = f ? s2 : s1;
        return Row(s.plane1, s.chromaPitch, interlaced ? line : 2 * line + uint64_t(f));
    };
    const uint64_t fieldRows = interlaced ? std::min(s1.rows, s2.rows) : std::min(s1.rows, s2.rows) / 2;
    const int last = int(std::min<uint64_t>(uint64_t(end), 2 * fieldRows));
    for (int r = first; r < last; ++r) k.Luma(Row(o.plane0, o.pitch, r), lumaLine(r & 1, uint64_t(r) / 2));

    const bool in420 = in.sampling == 0, out420 = output->format.sampling == 0;
    if (!out420) {  // NV16 to 4:2:2: each field's chroma row for its own output row
        for (int r = first; r < last; ++r)
            k.Chroma(Row(o.plane1, o.chromaPitch, r), Row(o.plane2, o.chromaPitch, r),
                     chromaLine(r & 1, uint64_t(r) / 2));
    } else if (!in420) {  // NV16 to 4:2:0: one output chroma row from both fields' rows
        for (int r = (first + 1) & ~1; r < last; r += 2)
            k.ChromaRows(Row(o.plane1, o.chromaPitch, r / 2), Row(o.plane2, o.chromaPitch, r / 2),
                         chromaLine(0, uint64_t(r) / 2), chromaLine(1, uint64_t(r) / 2));
    } else {
        // NV12: a field has one chroma row per two of its lines, so output
        // chroma rows alternate between the fields at half the luma rate.
        const uint64_t fieldChromaRows = fieldRows / 2;
        for (int q = (first + 1) / 2; q < (last + 1) / 2; ++q) {
            const uint64_t line = uint64_t(q) / 2;
            if (line >= fieldChromaRows) break;
            k.Chroma(Row(o.plane1, o.chromaPitch, q), Row(o.plane2, o.chromaPitch, q), chromaLine(q & 1, line));
        }
    }
}

// One plane set, every line or every second line.
void SemiPlanarOneSet(const SemiKernels& k, FrameBuffer* output, int first, int end, const FrameBuffer* input,
                      int step) {
    const PlaneSet& p = input->planes;
    const PlaneSet& o = output->planes;
    const uint64_t rows = input->IsFieldSplit() ? p.rows : input->format.height;
    for (int r = first; r < end; ++r) {
        const uint64_t line = uint64_t(r) * uint64_t(step);
        if (line >= rows) break;
        k.Luma(Row(o.plane0, o.pitch, r), Row(p.plane0, p.pitch, line));
    }
    const bool in420 = input->format.sampling == 0, out420 = output->format.sampling == 0;
    const uint64_t chromaRows = in420 ? rows / 2 : rows;
    if (!out420) {
        for (int r = first; r < end; ++r) {
            const uint64_t line = uint64_t(r) * uint64_t(step);
            if (line >= chromaRows) break;
            k.Chroma(Row(o.plane1, o.chromaPitch, r), Row(o.plane2, o.chromaPitch, r), Row(p.plane1, p.chromaPitch, line));
        }
    } else {
        for (int q = (first + 1) / 2; q < (end + 1) / 2; ++q) {
            uint8_t* cb = Row(o.plane1, o.chromaPitch, q);
            uint8_t* cr = Row(o.plane2, o.chromaPitch, q);
            if (in420) {
                const uint64_t line = uint64_t(q) * uint64_t(step);
                if (line >= chromaRows) break;
                k.Chroma(cb, cr, Row(p.plane1, p.chromaPitch, line));
            } else {
                const uint64_t line = 2 * uint64_t(q) * uint64_t(step);
                if (line + uint64_t(step) >= chromaRows) break;
                k.ChromaRows(cb, cr, Row(p.plane1, p.chromaPitch, line), Row(p.plane1, p.chromaPitch, line + step));
            }
        }
    }
}

bool SemiPlanarToSd(ImageConverter* c, FrameBuffer* output, int first, int end, const FrameBuffer* input, int code) {
    const VideoFormat& in = input->format;
    const VideoFormat& out = output->format;
    // The plane scalers write 8-bit samples, and a 4:2:0 input has no
    // chroma for a 4:2:2 output.
    if (out.bits > 8 || out.sampling > in.sampling) return false;
    const bool half = out.height == 240 || out.height == 288;
    SdJob job;
    if (!PlanSdJob(in, out, code, half, first, end, &job)) return false;
    if (job.Empty()) return true;
    const bool fieldSplit = input->IsFieldSplit();
    const PlaneSet& s1 = input->planes;
    const PlaneSet& s2 = input->secondField;
    if (fieldSplit && (s2.rows < s1.rows || !s2.plane0 || !s2.plane1)) return false;
    SdSources s;
    s.chromaRows = out.sampling == 0 && in.sampling != 0;
    s.chromaDivisor = in.sampling == 0 ? 2 : 1;
    s.luma.a = s1.plane0;
    s.chroma.a = s1.plane1;
    if (fieldSplit) {
        // Input line s is line s / 2 of its field's set.
        s.luma.pitch = int(s1.pitch);
        s.luma.rowBytes2 = s1.pitch;
        s.chroma.pitch = int(s1.chromaPitch);
        s.chroma.rowBytes2 = s1.chromaPitch;
        if (!half && (job.from1080 || out.interlaced)) {
            s.luma.b = s2.plane0;
            s.chroma.b = s2.plane1;
        } else if (!half) {
            s.luma.b = s1.plane0;
            s.chroma.b = s1.plane1;
        }
    } else if (job.from1080) {
        // The two fields are scaled apart: lines a, a + 2, ... and a + 1, ...
        s.luma.pitch = int(2 * s1.pitch);
        s.luma.rowBytes2 = 2 * s1.pitch;
        s.chroma.pitch = int(2 * s1.chromaPitch);
        s.chroma.rowBytes2 = 2 * s1.chromaPitch;
        if (!half) {
            s.luma.b = s1.plane0 + s1.pitch;
            s.chroma.b = s1.plane1 + s1.chromaPitch;
        }
    } else {
        s.luma.pitch = int(s1.pitch);
        s.luma.rowBytes2 = 2 * s1.pitch;
        s.chroma.pitch = int(s1.chromaPitch);
        s.chroma.rowBytes2 = 2 * s1.chromaPitch;
        if (!half) {
            s.luma.b = s1.plane0;
            s.chroma.b = s1.plane1;
        }
    }
    const bool wasInterlaced = out.interlaced;
    if (!ScaleToSd(output, job, s)) return false;
    c->ReportOutputScan(wasInterlaced && !half && (job.from1080 ? in.interlaced || fieldSplit : fieldSplit));
    return true;
}

}  // namespace

bool ConvertSemiPlanar(ImageConverter* c, FrameBuffer* output, int first, int end, const FrameBuffer* input) {
    const VideoFormat& in = input->format;
    const VideoFormat& out = output->format;
    const int code = c->SubRes.load(std::memory_order_relaxed);
    if (code < 0 || code > 7) {
        LogPrint(5, AppTimeMs(), "ICNV", "Unsupported resolution index #%d", code);
        return false;
    }
    if (c->Downconvert.load(std::memory_order_relaxed)) return SemiPlanarToSd(c, output, first, end, input, code);
    if (TooWide("ConvertSemiPlanar", in.width)) return false;
    // A 4:2:0 input has no chroma rows for a 4:2:2 output.
    if (out.sampling > in.sampling || out.sampling > 1) return false;
    if (end <= first) return true;
    SemiKernels k;
    const SubResReducers reducers = SubResReducersOf(code);
    k.luma = reducers.luma;
    k.chroma = reducers.chroma;
    k.chromaRows = reducers.chromaRows;
    k.widen = out.bits > 8 ? Kernel(line::Bytes8To12) : nullptr;
    if (!k.luma || !k.chroma || !k.chromaRows || (out.bits > 8 && !k.widen)) return false;
    k.width = int(out.width);
    k.chromaWidth = k.width / 2;
    // The window the code's reduction reads is centred on the input; one
    // wider than the input would start left of the line.
    const int64_t window = SubResSourceWidth(code, k.width);
    if (window > int64_t(in.width)) {
        LogPrint(5, AppTimeMs(), "ICNV", "ConvertSemiPlanar source window %lld wider than input %u",
                 static_cast<long long>(window), in.width);
        return false;
    }
    k.offset = int((int64_t(in.width) - window) / 2) & ~7;

    const bool fieldPairs =
        !RowStepTwo(code) && input->secondField.plane0 &&
        (input->IsFieldSplit() || (!in.interlaced && input->secondField.rows == in.height));
    if (fieldPairs)
        SemiPlanarFieldPairs(k, output, first, end, input);
    else
        SemiPlanarOneSet(k, output, first, end, input, RowStepTwo(code) && !input->IsFieldSplit() ? 2 : 1);
    c->ReportOutputScan(fieldPairs);
    return true;
}

namespace {

// Luma: depth step, halving and horizontal reduction, each when present.
void LumaRowLoop(const RowPass& p, LineCopyFn depth, int depthOutBytes) {
    const ReduceLineFn halving = p.halving, horizontal = p.horizontal;
    const int inWidth = int(p.input->format.width);
    const uint64_t inRows = p.input->format.height;
    alignas(32) uint16_t deep[kConvertScratchSamples], halved[kConvertScratchSamples / 2];
    for (int r = 0; r < p.rows; ++r) {
        const uint64_t line = uint64_t(p.inputRow) + uint64_t(r) * uint64_t(p.step);
        if (line >= inRows) break;
        uint8_t* out = p.out0 + uint64_t(r) * p.pitch;
        const void* src = p.input->Plane0Line(line);
        if (depth) {
            DepthLineExact(depth, deep, depthOutBytes, src, p.input->format.bits > 8 ? 2 : 1, inWidth);
            src = deep;
        }
        int available = inWidth;
        if (halving) {
            available = inWidth / 2;
            if (!horizontal) {
                halving(out, std::min(available, p.width), src);
                continue;
            }
            halving(halved, available, src);
            src = halved;
        }
        if (!horizontal) continue;
        // Without a depth step the reduction reads the input line itself:
        // never more of it than the line holds.
        horizontal(out, std::min(p.width, SubResMaxOutputs(p.code, available)), src);
    }
}

// Chroma: split into Cb and Cr, then halving and horizontal reduction.
void ChromaRowLoop(const RowPass& p, ChromaSplitFn split) {
    const ReduceLineFn halving = p.halving, horizontal = p.horizontal;
    const int inChroma = int(p.input->format.sampling == 2 ? p.input->format.width : p.input->format.width / 2);
    const uint64_t inRows = p.input->format.height;
    alignas(32) uint16_t cb[kConvertScratchSamples], cr[kConvertScratchSamples];
    alignas(32) uint16_t hcb[kConvertScratchSamples / 2], hcr[kConvertScratchSamples / 2];
    for (int r = 0; r < p.rows; ++r) {
        const uint64_t line = uint64_t(p.inputRow) + uint64_t(r) * uint64_t(p.step);
        if (line >= inRows) break;
        uint8_t* o1 = p.out1 + uint64_t(r) * p.chromaPitch;
        uint8_t* o2 = p.out2 + uint64_t(r) * p.chromaPitch;
        const uint8_t* src = p.input->Plane1Line(line);
        if (!halving && !horizontal) {
            split(src, o1, o2, std::min(inChroma, p.width));
            continue;
        }
        split(src, cb, cr, inChroma);
        const void *s1 = cb, *s2 = cr;
        int available = inChroma;
        if (halving) {
            available = inChroma / 2;
            if (!horizontal) {
                halving(o1, std::min(available, p.width), cb);
                halving(o2, std::min(available, p.width), cr);
                continue;
            }
            halving(hcb, available, cb);
            halving(hcr, available, cr);
            s1 = hcb;
            s2 = hcr;
        }
        const int n = std::min(p.width, SubResMaxOutputs(p.code, available));
        horizontal(o1, n, s1);
        horizontal(o2, n, s2);
    }
}

}  // namespace

bool ConvertSemiPlanarSplit(ImageConverter* c, FrameBuffer* output, int first, int end, const FrameBuffer* input) {
    const VideoFormat& in = input->format;
    const VideoFormat& out = output->format;
    if (c->Downconvert.load(std::memory_order_relaxed) && ResolutionIndex(in.width, in.height) <= 2) return false;
    const ChromaSplitFn split = SemiPlanarUnpackKernel(input->fourcc, int(out.bits), int(out.sampling));
    if (!split || TooWide("ConvertSemiPlanarSplit", in.width) || out.sampling > 2) return false;
    if (end <= first) return true;
    const int code = c->SubRes.load(std::memory_order_relaxed);
    const bool deep = out.bits > 8;
    int step = RowStepTwo(code) ? 2 : 1;
    ReduceLineFn halving = nullptr;
    if (c->UhdHalving(in)) {
        step *= 2;
        halving = Halving(deep);
        if (!halving) return false;
    }
    // 16-bit input lines step down to the planar depth; 8-bit lines widen
    // for a deep output.
    LineCopyFn depth = nullptr;
    if (in.bits > 8)
        depth = deep ? Kernel(line::Words16To12) : Kernel(line::Words16To8);
    else if (deep)
        depth = Kernel(line::Bytes8To12);
    if ((in.bits > 8 || deep) && !depth) return false;
    const ReduceLineFn lumaH = ImageConverter::SubResKernel(in, code, deep, true);
    const ReduceLineFn chromaH = ImageConverter::SubResKernel(in, code, deep, false);

    const PlaneSet& o = output->planes;
    const bool twoFields = RowStepTwo(code) && in.interlaced && out.interlaced;
    RowPass luma;
    luma.input = input;
    luma.inputRow = step * first;
    luma.step = step;
    luma.rows = end - first;
    luma.out0 = o.plane0 + uint64_t(first) * o.pitch;
    luma.pitch = o.pitch;
    luma.width = int(out.width);
    luma.sampling = int(out.sampling);
    luma.code = code;
    luma.horizontal = lumaH;
    luma.halving = halving;
    RunPasses(luma, twoFields, [&](const RowPass& p) { LumaRowLoop(p, depth, deep ? 2 : 1); });

    const bool out420 = out.sampling == 0;
    const int chromaFirst = out420 ? first / 2 : first;
    RowPass chroma = luma;
    chroma.step = out420 ? 2 * step : step;
    chroma.rows = out420 ? (end - first) / 2 : end - first;
    chroma.out0 = nullptr;
    chroma.out1 = o.plane1 + uint64_t(chromaFirst) * o.chromaPitch;
    chroma.out2 = o.plane2 + uint64_t(chromaFirst) * o.chromaPitch;
    chroma.chromaPitch = o.chromaPitch;
    chroma.width = luma.ChromaWidth();
    chroma.horizontal = chromaH;
    RunPasses(chroma, twoFields && in.sampling != 0, [&](const RowPass& p) { ChromaRowLoop(p, split); });
    c->LookupStage(output, first, end, false);
    return true;
}
