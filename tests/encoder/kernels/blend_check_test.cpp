// Checker contracts of the vector overlay blend lines: the portable samples
// exactly, odd counts included (an odd last 4:2:2 pixel blends its luma
// alone), and nothing written outside the destination lines; the luma
// kernels leave the chroma lines they are handed alone.
#include <string>

#include "encoder/kernels/blend.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using kcheck::Context;
using kcheck::GuardedBuffer;
using kcheck::Pattern;

// Chroma: 0 luma only, 1 one sample per pixel, 2 one per pixel pair.
template <int SampleBytes, int Chroma>
void CheckBlend(Context& ctx, AnyKernel installed, AnyKernel portable) {
    const BlendLineFn f[2] = {reinterpret_cast<BlendLineFn>(portable), reinterpret_cast<BlendLineFn>(installed)};
    const uint32_t top = SampleBytes == 1 ? 255 : 4095;
    for (int width : ctx.Widths()) {
        const int chroma = Chroma == 2 ? (width + 1) / 2 : width;
        // An aligned start and one that breaks every alignment.
        for (size_t off : {size_t(0), size_t(15)}) {
            for (Pattern pattern : kcheck::kPatterns) {
                // Opacity of its own pattern, with random samples under it, and
                // the other way round, so that 0, 255 and the halves meet both.
                for (bool alphaPattern : {false, true}) {
                    if (alphaPattern && off != 0) continue;  // the opacity patterns at one start
                    ctx.SetCase("width " + std::to_string(width) + " +" + std::to_string(off) + " " +
                                kcheck::PatternName(pattern) + (alphaPattern ? " opacity" : " samples"));
                    const Pattern samples = alphaPattern ? Pattern::Random : pattern;
                    GuardedBuffer oy(size_t(width), off), ocb(size_t(chroma), off + 1), ocr(size_t(chroma), 2);
                    GuardedBuffer alpha(size_t(width), off + 3);
                    ctx.Fill(oy.data(), width, 1, 255, samples);
                    ctx.Fill(ocb.data(), chroma, 1, 255, samples);
                    ctx.Fill(ocr.data(), chroma, 1, 255, samples);
                    ctx.Fill(alpha.data(), width, 1, 255, alphaPattern ? pattern : Pattern::Random);
                    const size_t unit = SampleBytes;
                    GuardedBuffer y[2] = {GuardedBuffer(width * unit, off * unit), GuardedBuffer(width * unit, off * unit)};
                    GuardedBuffer cb[2] = {GuardedBuffer(chroma * unit, 4), GuardedBuffer(chroma * unit, 4)};
                    GuardedBuffer cr[2] = {GuardedBuffer(chroma * unit, off * unit), GuardedBuffer(chroma * unit, off * unit)};
                    ctx.Fill(y[0].data(), width, SampleBytes, top, samples);
                    ctx.Fill(cb[0].data(), chroma, SampleBytes, top, Pattern::Random);
                    ctx.Fill(cr[0].data(), chroma, SampleBytes, top, samples);
                    y[1].CopyFrom(y[0]);
                    cb[1].CopyFrom(cb[0]);
                    cr[1].CopyFrom(cr[0]);
                    for (int v = 0; v < 2; ++v)
                        f[v](y[v].data(), cb[v].data(), cr[v].data(), oy.data(), ocb.data(), ocr.data(), alpha.data(),
                             width);
                    if (!ctx.Compare("luma", y[0], y[1], SampleBytes) || !ctx.Compare("Cb", cb[0], cb[1], SampleBytes) ||
                        !ctx.Compare("Cr", cr[0], cr[1], SampleBytes))
                        return;
                }
            }
        }
    }
}

KCHECK_CONTRACTS({
    {"Blend444To16", line::Blend444To16, CheckBlend<2, 1>},
    {"Blend444To8", line::Blend444To8, CheckBlend<1, 1>},
    {"Blend422To16", line::Blend422To16, CheckBlend<2, 2>},
    {"Blend422To8", line::Blend422To8, CheckBlend<1, 2>},
    {"BlendLumaTo16", line::BlendLumaTo16, CheckBlend<2, 0>},
    {"BlendLumaTo8", line::BlendLumaTo8, CheckBlend<1, 0>},
});

}  // namespace
