// Conversion routines for YCbCr inputs: packed 4:2:2 / 4:4:4 formats and
// three-plane formats.
#include <algorithm>

#include "encoder/core/log.h"
#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/image_convert_rows.h"
#include "encoder/video/depth_line.h"
#include "encoder/video/image_convert_sd.h"
#include "encoder/video/image_converter.h"

namespace {

using namespace image_convert;

// Unpacks one input row and writes Y (and, with chroma, Cb and Cr) of one
// output row.
void PackedRow(const RowPass& p, const uint8_t* line, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const bool chroma = cb != nullptr;
    const int inWidth = int(p.input->format.width);
    const bool full = p.sampling == 2;
    if (!p.horizontal && !p.halving) {
        p.unpack(line, y, chroma ? cb : nullptr, chroma ? cr : nullptr, std::min(p.width, inWidth));
        return;
    }
    alignas(32) uint16_t sy[kConvertScratchSamples], scb[kConvertScratchSamples], scr[kConvertScratchSamples];
    p.unpack(line, sy, chroma ? scb : nullptr, chroma ? scr : nullptr, inWidth);
    int lumaCount = inWidth, chromaCount = full ? inWidth : inWidth / 2;
    if (p.halving) {
        lumaCount /= 2;
        chromaCount /= 2;
        const bool direct = !p.horizontal;
        p.halving(direct ? static_cast<void*>(y) : sy, direct ? std::min(lumaCount, p.width) : lumaCount, sy);
        if (chroma) {
            const int outChroma = full ? p.width : p.width / 2;
            p.halving(direct ? static_cast<void*>(cb) : scb, direct ? std::min(chromaCount, outChroma) : chromaCount,
                      scb);
            p.halving(direct ? static_cast<void*>(cr) : scr, direct ? std::min(chromaCount, outChroma) : chromaCount,
                      scr);
        }
        if (direct) return;
    }
    // The reduction reads only what the scratch rows hold: never more
    // outputs than the unpacked (and halved) input makes.
    p.horizontal(y, std::min(p.width, SubResMaxOutputs(p.code, lumaCount)), sy);
    if (chroma) {
        const int outChroma = std::min(full ? p.width : p.width / 2, SubResMaxOutputs(p.code, chromaCount));
        p.horizontal(cb, outChroma, scb);
        p.horizontal(cr, outChroma, scr);
    }
}

void PackedRows(const RowPass& p) {
    RunRows(p, [&](const uint8_t* line, uint8_t* y, uint8_t* cb, uint8_t* cr) { PackedRow(p, line, y, cb, cr); });
}

// Downconvert on and an SD, 720 or 1080 input: the HD to SD path (SD and
// other sizes are left as they are).
bool SdPath(const ImageConverter* c, const VideoFormat& in) {
    return c->Downconvert.load(std::memory_order_relaxed) && ResolutionIndex(in.width, in.height) <= 2;
}

// Unpacks input rows [a, b) at full size into the work buffer: Y lines, and
// Cb/Cr joined into interleaved lines (only the upper row of each pair for a
// 4:2:0 output), the form the plane scalers read.
void UnpackToWork(const FrameBuffer& input, FrameBuffer& work, int a, int b, UnpackLineFn unpack, bool out420) {
    const ChromaJoinFn join = Kernel(convert::JoinChromaUV.narrow);
    const int w = int(input.format.width);
    alignas(32) uint8_t cb[kConvertScratchSamples / 2], cr[kConvertScratchSamples / 2];
    const PlaneSet& p = work.planes;
    for (int r = a; r < b; ++r) {
        const uint8_t* line = input.Plane0Line(uint64_t(r));
        uint8_t* y = p.plane0 + uint64_t(r) * p.pitch;
        if (out420 && (r & 1)) {
            unpack(line, y, nullptr, nullptr, w);
            continue;
        }
        unpack(line, y, cb, cr, w);
        join(p.plane1 + uint64_t(out420 ? r / 2 : r) * p.pitch, cb, cr, w / 2);
    }
}

bool PackedToSd(ImageConverter* c, FrameBuffer* output, int first, int end, const FrameBuffer* input) {
    const VideoFormat& in = input->format;
    const VideoFormat& out = output->format;
    if (input->IsFieldSplit()) {
        LogPrint(5, AppTimeMs(), "ICNV", "HD->SD downconvert of Splitted/Separated frames UNSUPPORTED");
        return false;
    }
    const int code = c->SubRes.load(std::memory_order_relaxed);
    SdJob job;
    if (!PlanSdJob(in, out, code, RowStepTwo(code), first, end, &job)) return false;
    // The plane scalers write 8-bit 4:2:0 or 4:2:2 samples.
    if (out.bits > 8 || out.sampling > 1) return false;
    if (job.Empty()) return true;
    const UnpackLineFn unpack = UnpackLineKernel(input->fourcc, 8, 1);
    if (!unpack || !Kernel(convert::JoinChromaUV.narrow)) return false;
    // A progressive picture with a separate second picture becomes the
    // second field of an interlaced output.
    const bool twoSources = !in.interlaced && input->secondField.plane0 && out.interlaced && !RowStepTwo(code);
    FrameBuffer& workA = c->WorkBufferA;
    FrameBuffer& workB = c->WorkBufferB;
    for (const FrameBuffer* w : {&workA, twoSources ? &workB : nullptr}) {
        if (w && (!w->planes.plane0 || !w->planes.plane1 || w->format.width < in.width ||
                  w->format.height < in.height || w->planes.pitch < in.width))
            return false;
    }
    const bool is420 = out.sampling == 0;
    const PlaneSet& pa = workA.planes;
    const PlaneSet& pb = workB.planes;
    const uint64_t pitch = pa.pitch;
    const bool withB = !RowStepTwo(code);
    SdSources s;
    s.luma.a = pa.plane0;
    s.luma.rowBytes2 = 2 * pitch;
    s.chroma.a = pa.plane1;
    s.chroma.rowBytes2 = 2 * pitch;
    // Chroma lines of a 4:2:0 output hold every second input row.
    s.chromaDivisor = is420 ? 2 : 1;
    const uint8_t* secondY = twoSources ? pb.plane0 : pa.plane0;
    const uint8_t* secondC = twoSources ? pb.plane1 : pa.plane1;
    if (job.from1080) {
        // The two fields are scaled apart: lines a, a + 2, ... and a + 1, ...
        s.luma.pitch = int(2 * pitch);
        if (withB) s.luma.b = secondY + pitch;
        if (is420) {
            s.chroma.pitch = int(RowStepTwo(code) ? 2 * pitch : pitch);
        } else {
            s.chroma.pitch = int(2 * pitch);
            if (withB) s.chroma.b = secondC + pitch;
        }
    } else {
        s.luma.pitch = int(pitch);
        s.chroma.pitch = int(pitch);
        if (withB) {
            s.luma.b = secondY;
            s.chroma.b = secondC;
        }
    }
    int a, b;
    SdSourceSpan(job, *output, s, &a, &b);
    b = std::min(b, int(in.height));
    // Stripes of whole scaler groups unpack disjoint line ranges.
    UnpackToWork(*input, workA, a, b, unpack, is420);
    if (twoSources) {
        FrameBuffer second;
        second.format = in;
        second.fourcc = input->fourcc;
        second.planes = input->secondField.View();
        UnpackToWork(second, workB, a, b, unpack, is420);
    }
    if (!ScaleToSd(output, job, s)) return false;
    c->ReportOutputScan((in.interlaced || twoSources) && !RowStepTwo(code));
    return true;
}

}  // namespace

bool ConvertPackedYuv(ImageConverter* c, FrameBuffer* output, int first, int end, const FrameBuffer* input) {
    const VideoFormat& in = input->format;
    const VideoFormat& out = output->format;
    if (SdPath(c, in)) return PackedToSd(c, output, first, end, input);
    if (TooWide("ConvertPackedYuv", in.width)) return false;
    if (end <= first) return true;
    const int code = c->SubRes.load(std::memory_order_relaxed);
    int step = RowStepTwo(code) ? 2 : 1;
    const UnpackLineFn unpack = UnpackLineKernel(input->fourcc, int(out.bits), int(out.sampling));
    if (!unpack) return false;
    const bool deep = out.bits > 8;
    const ReduceLineFn horizontal = ImageConverter::SubResKernel(in, code, deep, false);
    ReduceLineFn halving = nullptr;
    if (c->UhdHalving(in)) {
        step *= 2;
        halving = Halving(deep);
        if (!halving) return false;
    }
    const int sampling = int(out.sampling);
    if (sampling > 2) return false;
    const PlaneSet& o = output->planes;
    const bool is420 = sampling == 0;
    const uint64_t chromaRow = is420 ? uint64_t(first) / 2 : uint64_t(first);
    const RowPass pass{input, step * first, step, end - first, o.plane0 + uint64_t(first) * o.pitch,
                       o.plane1 + chromaRow * o.chromaPitch, o.plane2 + chromaRow * o.chromaPitch, o.pitch,
                       o.chromaPitch, int(out.width), sampling, code, unpack, horizontal, halving};
    const bool twoFields = RowStepTwo(code) && in.interlaced && out.interlaced;
    RunPasses(pass, twoFields, PackedRows);
    c->LookupStage(output, first, end, twoFields && is420 && in.sampling != 0);
    return true;
}

bool ConvertBufferPlanar(ImageConverter* c, FrameBuffer* output, int first, int end, const FrameBuffer* input) {
    const VideoFormat& in = input->format;
    const VideoFormat& out = output->format;
    if (out.sampling > in.sampling) {
        LogPrint(5, AppTimeMs(), "ICNV", "%s Bad conversion, out sampling > inp", "ConvertBufferPlanar");
        return false;
    }
    if (TooWide("ConvertBufferPlanar", in.width)) return false;
    if (end <= first) return true;
    const bool inDeep = in.bits > 8, outDeep = out.bits > 8;
    const LineCopyFn sample = outDeep ? (inDeep ? Kernel(line::CopyWords) : Kernel(line::Bytes8To12))
                                      : (inDeep ? Kernel(line::Words12To8) : Kernel(line::CopyBytes));
    const int code = c->SubRes.load(std::memory_order_relaxed);
    const ReduceLineFn horizontal =
        in.width != out.width ? ImageConverter::SubResKernel(in, code, outDeep, false) : nullptr;
    const int w = int(std::min(in.width, out.width));
    const int inBytes = inDeep ? 2 : 1, outBytes = outDeep ? 2 : 1;
    const int lumaOutputs = std::min(w, SubResMaxOutputs(code, in.width));
    const int step = RowStepTwo(code) && in.height != out.height ? 2 : 1;
    const PlaneSet& ip = input->planes;
    const PlaneSet& op = output->planes;
    alignas(32) uint16_t scratch[kConvertScratchSamples];
    alignas(32) uint16_t decimated[kConvertScratchSamples];
    // Without its decimation kernel the stripe is left whole rather than
    // half converted.
    if (in.sampling == 2 && out.sampling != 2 && !Halving(outDeep)) return false;

    for (int r = first; r < end; ++r) {
        const uint64_t inRow = uint64_t(step) * uint64_t(r);
        if (inRow >= in.height) break;
        uint8_t* dst = op.plane0 + uint64_t(r) * op.pitch;
        const uint8_t* src = ip.plane0 + inRow * ip.pitch;
        if (horizontal) {
            DepthLineExact(sample, scratch, outBytes, src, inBytes, int(in.width));
            horizontal(dst, lumaOutputs, scratch);
        } else {
            DepthLineExact(sample, dst, outBytes, src, inBytes, w);
        }
    }

    const bool out420 = out.sampling == 0, in420 = in.sampling == 0;
    const int chromaFirst = out420 ? first / 2 : first, chromaEnd = out420 ? end / 2 : end;
    const int chromaStep = step * (out420 && !in420 ? 2 : 1);
    const int cw = out.sampling == 2 ? w : w / 2;
    const int inChromaWidth = in.sampling == 2 ? int(in.width) : int(in.width) / 2;
    const uint64_t inChromaRows = in420 ? in.height / 2 : in.height;
    const bool decimate = in.sampling == 2 && out.sampling != 2;
    const ReduceLineFn halving = Halving(outDeep);
    if (decimate && !halving) return false;
    const LineCopyFn copy = outDeep ? Kernel(line::CopyWords) : Kernel(line::CopyBytes);
    for (uint8_t* const* planes : {&ip.plane1, &ip.plane2}) {
        const bool second = planes == &ip.plane2;
        const uint8_t* inPlane = *planes;
        uint8_t* outPlane = second ? op.plane2 : op.plane1;
        for (int r = chromaFirst; r < chromaEnd; ++r) {
            const uint64_t inRow = uint64_t(chromaStep) * uint64_t(r);
            if (inRow >= inChromaRows) break;
            uint8_t* dst = outPlane + uint64_t(r) * op.chromaPitch;
            DepthLineExact(sample, scratch, outBytes, inPlane + inRow * ip.chromaPitch, inBytes, inChromaWidth);
            const void* row = scratch;
            int available = inChromaWidth;
            if (decimate) {
                available /= 2;
                halving(decimated, available, scratch);
                row = decimated;
            }
            if (horizontal)
                horizontal(dst, std::min(cw, SubResMaxOutputs(code, available)), row);
            else
                copy(dst, row, std::min(cw, available));
        }
    }
    c->ReportOutputScan(in.interlaced != 0);
    return true;
}
