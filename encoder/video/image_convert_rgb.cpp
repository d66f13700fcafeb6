// The conversion routine for RGB inputs: planar RGB output, RGB to YCbCr
// through a colour matrix, and the rejoining of YCbCr that a source tunnels
// through its three components.
#include <algorithm>
#include <cstring>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/rgb32_yuv8.h"
#include "encoder/video/colour_kernel_select.h"
#include "encoder/video/colour_science.h"
#include "encoder/video/image_convert_rows.h"
#include "encoder/video/image_converter.h"

namespace {

using namespace image_convert;

// Scratch rows of one line converter; 16-bit samples serve both variants.
struct RgbScratch {
    alignas(32) uint16_t c[3][kConvertScratchSamples];  // unpacked components
    // Holds the intermediate rows, so that a second reduction has a source apart from its
    // destination.
    alignas(32) uint16_t t[3][kConvertScratchSamples];  // reduced (or rejoined) rows
};

// One component row through an optional decimation and the optional
// horizontal kernel into `out`; never more outputs than its source holds.
void ReduceInto(const RowPass& p, void* out, int outputs, const void* src, int available, ReduceLineFn pre,
                int preRatio, void* temp, LineCopyFn copy) {
    if (pre) {
        // From here on available counts decimated samples, which keeps the later limits right:
        // 3840 inputs at ratio 4 leave 960.
        available /= preRatio;
        // With no second stage the decimation writes straight to the output and temp stays unused.
        if (!p.horizontal) {
            pre(out, std::min(outputs, available), src);
            return;
        }
        // The full decimated row goes to temp, because the horizontal kernel reads more samples
        // than it writes.
        pre(temp, available, src);
        src = temp;
    }
    if (p.horizontal)
        p.horizontal(out, std::min(outputs, SubResMaxOutputs(p.code, available)), src);
    else
        copy(out, src, std::min(outputs, available));
}

// RgbPlanarRows420 / 422 / 444: components 0, 1, 2 into planes 0, 1, 2.
void RgbPlanarRows(const RowPass& p, bool deep) {
    const int inWidth = int(p.input->format.width);
    const bool reduced = p.sampling != 2;
    const ReduceLineFn half = Halving(deep);
    const ReduceLineFn quarter = NarrowOrWide(deep, convert::Down4To1Pick8, convert::Down4To1Pick16);
    const LineCopyFn copy = deep ? Kernel(line::CopyWords) : Kernel(line::CopyBytes);
    RgbScratch s;
    RunRows(p, [&](const uint8_t* line, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
        // RunRows passes null chroma rows for the second row of a 4:2:0 pair; just component 0 is
        // needed then.
        const bool chroma = o1 != nullptr;
        if (!p.halving && !p.horizontal) {
            const int n = std::min(p.width, inWidth);
            // Full-size 4:4:4 needs no scratch: the components are unpacked directly into the
            // planes.
            if (!reduced) {
                p.unpack(line, o0, o1, o2, n);
                return;
            }
            if (!chroma) {
                p.unpack(line, o0, nullptr, nullptr, n);
                return;
            }
            // Unpacks the whole input width, not n, since the chroma decimation draws on up to
            // inWidth samples.
            p.unpack(line, s.c[0], s.c[1], s.c[2], inWidth);
            copy(o0, s.c[0], n);
            const int cn = std::min(p.ChromaWidth(), inWidth / 2);
            half(o1, cn, s.c[1]);
            half(o2, cn, s.c[2]);
            return;
        }
        // At least one reduction applies from here on, so even component 0 has to pass through
        // scratch.
        p.unpack(line, s.c[0], chroma ? s.c[1] : nullptr, chroma ? s.c[2] : nullptr, inWidth);
        ReduceInto(p, o0, p.width, s.c[0], inWidth, p.halving ? half : nullptr, 2, s.t[0], copy);
        if (!chroma) return;
        ReduceLineFn pre = nullptr;
        int ratio = 1;
        // Chroma combines the picture halving and its own subsampling into one 4:1 pick. With 3840
        // inputs and code 1, component 0 goes 3840, 1920, 1280 and chroma 3840, 960, 640, which is
        // half of 1280 as 4:2:0 needs.
        if (reduced) {
            pre = p.halving ? quarter : half;
            ratio = p.halving ? 4 : 2;
        } else if (p.halving) {
            pre = half;
            ratio = 2;
        }
        ReduceInto(p, o1, p.ChromaWidth(), s.c[1], inWidth, pre, ratio, s.t[1], copy);
        ReduceInto(p, o2, p.ChromaWidth(), s.c[2], inWidth, pre, ratio, s.t[2], copy);
    });
}

// RgbToYuvRows420 / 422: the three components reduced alike, then the
// matrix kernel writes Y, Cb and Cr (Y only on the second row of a pair).
void RgbToYuvRows(const RowPass& p, PlaneMatrixFn matrix, const void* state) {
    const int inWidth = int(p.input->format.width);
    RgbScratch s;
    RunRows(p, [&](const uint8_t* line, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
        // All three components are unpacked even for a row that yields Y alone, because Y depends
        // on each of them.
        p.unpack(line, s.c[0], s.c[1], s.c[2], inWidth);
        const void* src[3] = {s.c[0], s.c[1], s.c[2]};
        int available = inWidth;
        if (p.halving) {
            available /= 2;
            // The components shrink by the same steps so that the matrix still sees three values
            // of one position; chroma subsampling is left to the matrix kernel.
            for (int k = 0; k < 3; ++k) p.halving(s.t[k], available, s.c[k]);
            for (int k = 0; k < 3; ++k) src[k] = s.t[k];
        }
        if (p.horizontal) {
            // Becomes the output count of the reduction, which also bounds the matrix call below.
            available = std::min(p.width, SubResMaxOutputs(p.code, available));
            // Ping-pong between the two row sets: no kernel runs in place.
            uint16_t(*to)[kConvertScratchSamples] = p.halving ? s.c : s.t;
            // After a halving the source is t and the target c; without one it is the other way
            // round.
            for (int k = 0; k < 3; ++k) p.horizontal(to[k], available, src[k]);
            for (int k = 0; k < 3; ++k) src[k] = to[k];
        }
        matrix(src[0], src[1], src[2], std::min(p.width, available), o0, o1, o2, state);
    });
}

// RgbToYuvRows in one pass: packed 8-bit RGB straight to the 8-bit planes.
void DirectRows(const RowPass& p, Rgb32ToYuv8Fn direct, const Rgb32ToYuv8State& state) {
    // Neither a halving nor a horizontal kernel runs on this path, so one input sample makes one
    // output sample and the narrower width decides.
    const int count = std::min(p.width, int(p.input->format.width));
    RunRows(p, [&](const uint8_t* line, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
        direct(line, count, o0, o1, o2, &state);
    });
}

// TunnelRows420 / 422: the rejoin kernel rebuilds Y, Cb and Cr from the
// three 8-bit components.
void TunnelRows(const RowPass& p, NibbleJoinFn rejoin) {
    const int inWidth = int(p.input->format.width);
    alignas(32) uint8_t c[3][kConvertScratchSamples], h[3][kConvertScratchSamples];
    // Wide enough for either rejoin kernel, whose output is 8-bit or deeper depending on the
    // output format.
    alignas(32) uint16_t j[3][kConvertScratchSamples];
    RunRows(p, [&](const uint8_t* line, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
        const bool chroma = o1 != nullptr;
        // Needed on luma-only rows as well, since the rejoin kernel takes all three components to
        // rebuild Y.
        p.unpack(line, c[0], c[1], c[2], inWidth);
        const uint8_t* src[3] = {c[0], c[1], c[2]};
        int available = inWidth;
        if (p.halving) {
            available /= 2;
            // The halving must come before the rejoin, while the samples are still the 8-bit
            // components this kernel was chosen for.
            for (int k = 0; k < 3; ++k) p.halving(h[k], available, c[k]);
            for (int k = 0; k < 3; ++k) src[k] = h[k];
        }
        if (!p.horizontal) {
            rejoin(src[0], src[1], src[2], std::min(p.width, available), o0, chroma ? o1 : nullptr,
                   chroma ? o2 : nullptr);
            return;
        }
        // The whole rejoined row is reduced, so the right part of the output
        // is as complete as the left.
        rejoin(src[0], src[1], src[2], available, j[0], chroma ? j[1] : nullptr, chroma ? j[2] : nullptr);
        p.horizontal(o0, std::min(p.width, SubResMaxOutputs(p.code, available)), j[0]);
        if (!chroma) return;
        // Rejoined chroma is already half as wide as luma, so both limits are halved. For 1920
        // samples, code 1 and width 1280, luma gets 1280 and chroma min(640, 960 x 2 / 3) = 640.
        const int n = std::min(p.width / 2, SubResMaxOutputs(p.code, available / 2));
        p.horizontal(o1, n, j[1]);
        p.horizontal(o2, n, j[2]);
    });
}

// The P3 test conversion of a deep 4:4:4 RGB stripe, row by row, so that a
// padded output is mapped as exactly as one without padding.
void ApplyP3Test(const P3TestTables& t, FrameBuffer* output, int first, int end) {
    const PlaneMatrixFn mix = Kernel(convert::HalfFloatMatrixPlanes);
    // Without the full set of kernels the stripe keeps its unmapped values.
    if (!mix || !t.LinearTable.kernel || !t.EncodeTable.kernel) return;
    const PlaneSet& o = output->planes;
    // Samples beyond the scratch width stay as they were.
    const int w = std::min(int(output->format.width), kConvertScratchSamples);
    alignas(32) uint16_t lin[3][kConvertScratchSamples], mixed[3][kConvertScratchSamples];
    const int last = int(std::min<uint64_t>(uint64_t(end), output->format.height));
    for (int r = first; r < last; ++r) {
        uint8_t* p0 = o.plane0 + uint64_t(r) * o.pitch;
        uint8_t* p1 = o.plane1 + uint64_t(r) * o.chromaPitch;
        uint8_t* p2 = o.plane2 + uint64_t(r) * o.chromaPitch;
        // The row is made linear, mixed and encoded again, ending in the planes it came from. The
        // two scratch sets keep the source and target of each step apart.
        t.LinearTable.Convert(p0, p1, p2, w, lin[0], lin[1], lin[2]);
        mix(lin[0], lin[1], lin[2], w, mixed[0], mixed[1], mixed[2], t.PlaneMatrix);
        t.EncodeTable.Convert(mixed[0], mixed[1], mixed[2], w, p0, p1, p2);
    }
}

}  // namespace

// Converts output rows first up to end by one of three routes: planar RGB, rejoined YCbCr, or the
// colour matrix. A false return comes before any output row is written, so the caller finds the
// stripe untouched. The lookup stage works on the output and therefore runs after the row passes.
bool ConvertRgb(ImageConverter* c, FrameBuffer* output, int first, int end, const FrameBuffer* input) {
    const VideoFormat& in = input->format;
    const VideoFormat& out = output->format;
    if (TooWide("ConvertRgb", in.width) || out.sampling > 2) return false;
    if (end <= first) return true;
    // Read once into a local, so a change made by another thread cannot mix two codes within a
    // stripe.
    const int code = c->SubRes.load(std::memory_order_relaxed);
    const bool tunnelled = c->TunnelledYcc.load(std::memory_order_relaxed);
    const bool rgbOut = out.mode == 1;
    const bool outDeep = out.bits > 8, inDeep = in.bits > 8;
    // The step becomes 1, 2 or 4 input rows per output row: 4 when a code from 4 to 7 meets the
    // UHD halving.
    int step = RowStepTwo(code) ? 2 : 1;
    const bool halve = c->UhdHalving(in);
    if (halve) step *= 2;
    // Taking every second row of an interlaced input would use one field alone. At step 2, output
    // rows 0 to 3 would read input rows 0, 2, 4, 6; the two field passes read 0 and 4 for rows 0
    // and 2, and 1 and 5 for rows 1 and 3.
    const bool twoFields = RowStepTwo(code) && in.interlaced && out.interlaced;
    const int sampling = int(out.sampling);
    const PlaneSet& o = output->planes;
    // Two output rows share a chroma row in 4:2:0, so first should be even; RunRows forms its
    // pairs starting from the stripe's own first row.
    const uint64_t chromaRow = sampling == 0 ? uint64_t(first) / 2 : uint64_t(first);
    RowPass pass{input, step * first, step, end - first, o.plane0 + uint64_t(first) * o.pitch,
                 o.plane1 + chromaRow * o.chromaPitch, o.plane2 + chromaRow * o.chromaPitch, o.pitch,
                 o.chromaPitch, int(out.width), sampling, code, nullptr, nullptr, nullptr};

    if (rgbOut) {
        pass.unpack = UnpackLineKernel(input->fourcc, outDeep ? 12 : 8, 2);
        if (!pass.unpack) return false;
        // A null kernel is accepted here and means that no horizontal reduction is done.
        pass.horizontal = ImageConverter::SubResKernel(in, code, outDeep, false);
        pass.halving = halve ? Halving(outDeep) : nullptr;
        // The row step is already doubled at this point, so going on without the kernel would
        // halve the height but not the width.
        if (halve && !pass.halving) return false;
        RunPasses(pass, twoFields, [&](const RowPass& p) { RgbPlanarRows(p, outDeep); });
        // Runs on finished planes and ahead of the lookup stage, which then sees the mapped
        // values. The shared pointer keeps the tables alive until the stripe is done.
        if (c->P3TestOn.load(std::memory_order_relaxed) && outDeep && sampling == 2) {
            const std::shared_ptr<const P3TestTables> tables = c->P3Tables();
            if (tables) ApplyP3Test(*tables, output, first, end);
        }
        c->LookupStage(output, first, end, twoFields && sampling == 0 && in.sampling != 0);
        return true;
    }

    if (tunnelled) {
        // The rejoin gives half-width chroma, which cannot fill 4:4:4 planes.
        if (sampling > 1) return false;
        pass.unpack = UnpackLineKernel(input->fourcc, 8, 2);
        if (!pass.unpack) return false;
        // The two reductions differ in depth because the rejoin sits between them: the horizontal
        // one handles rejoined samples at output depth, the halving the 8-bit components before
        // it.
        pass.horizontal = ImageConverter::SubResKernel(in, code, outDeep, false);
        pass.halving = halve ? Halving(false) : nullptr;
        const NibbleJoinFn rejoin = outDeep ? Kernel(line::JoinNibbles8) : Kernel(line::SplitSemiPlanar8);
        if ((halve && !pass.halving) || !rejoin) return false;
        RunPasses(pass, twoFields, [&](const RowPass& p) { TunnelRows(p, rejoin); });
        c->LookupStage(output, first, end, twoFields && sampling == 0 && in.sampling != 0);
        return true;
    }

    // RGB to YCbCr through the matrix.
    const bool lookup = c->Lut && c->Lut->HasRgbCube();
    const int override = c->RangeOverride.load(std::memory_order_relaxed);
    // The override replaces the input's range just when an RGB cube is in use and the value is not
    // -1.
    const int rgbRange = lookup && override != -1 ? override : in.range;
    const int rgbDepth = inDeep ? 12 : 8;
    pass.unpack = UnpackLineKernel(input->fourcc, rgbDepth, 2);
    if (!pass.unpack) return false;
    // Chosen by input depth, unlike on the other two routes, because here the reductions run
    // before the matrix changes the depth.
    pass.horizontal = ImageConverter::SubResKernel(in, code, inDeep, false);
    pass.halving = halve ? Halving(inDeep) : nullptr;
    if (halve && !pass.halving) return false;
    const PlaneMatrixFn matrix = sampling == 2 ? RgbToYuv444Kernel(rgbDepth, int(out.bits))
                                               : RgbToYuvKernel(rgbDepth, int(out.bits));
    ColourConversionDesc desc{};
    if (!matrix || !BuildRgbToYuvMatrix(&desc, rgbDepth, int(in.bits), rgbRange, int(out.bits), int(out.bits),
                                        out.range, int(out.space), false))
        return false;
    auto lookupStage = [&] {
        if (!lookup) return;
        if (twoFields && sampling == 0 && in.sampling != 0)
            c->LookupStage(output, first, end, true, true, false);
        else
            c->LookupStage(output, first, end, false, false, false);
    };
    Rgb32ToYuv8State directState{};
    const Rgb32ToYuv8Fn direct = Kernel(line::Rgb32ToYuv8Planes);
    // The one-pass kernel serves 8-bit input and output without any reduction. Its setup is tested
    // last, and a refusal falls through to the general matrix route.
    if (sampling < 2 && !pass.horizontal && !halve && !outDeep && in.bits == 8 && direct &&
        SetUpRgb32ToYuv8(&directState, &desc, input->fourcc)) {
        RunPasses(pass, twoFields, [&](const RowPass& p) { DirectRows(p, direct, directState); });
        lookupStage();
        return true;
    }
    alignas(16) unsigned char context[256];
    // Rounds the size up to a multiple of 16, so 100 becomes 112. A size of 0 or one above 256
    // leaves state null and ends in the logged failure.
    const int size = (ColourKernelStateSize(matrix) + 15) & ~15;
    // The context buffer belongs to this call and has to outlast the row passes that use the
    // state.
    const void* state = size > 0 && size <= int(sizeof context) ? SetUpColourKernel(matrix, context, size, &desc)
                                                                : nullptr;
    if (!state) {
        LogPrint(5, AppTimeMs(), "ICNV", "RGB->YUV err - no DATA");
        return false;
    }
    // 4:4:4 output takes the full-chroma kernel and every row; 4:2:0 the
    // pairs of the half-chroma kernel.
    RowPass matrixPass = pass;
    if (sampling == 2) matrixPass.sampling = 1;
    RunPasses(matrixPass, twoFields, [&](const RowPass& p) { RgbToYuvRows(p, matrix, state); });
    // Has to wait until both field passes are done, as it covers the whole stripe.
    lookupStage();
    return true;
}
