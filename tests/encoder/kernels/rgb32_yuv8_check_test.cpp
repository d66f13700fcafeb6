// Checker contract of the packed RGB to 8-bit YCbCr lines: several matrices
// and byte orders, with and without chroma, any pixel count (whole 32-pixel
// steps, short tails, odd counts), unaligned lines.
#include <gtest/gtest.h>

#include <string>

#include "encoder/kernels/kernel_install.h"
#include "encoder/kernels/rgb32_yuv8.h"
#include "encoder/video/colour_science.h"
#include "tests/support/kernel_checker.h"

namespace {
using namespace fourcc;

using kcheck::Context;
using kcheck::GuardedBuffer;
using kcheck::Pattern;

// Ranges use 0 for full and 1 for narrow; both ranges and the space number go to
// BuildRgbToYuvMatrix unchanged, while the format decides which byte of a pixel gets which
// coefficient.
struct Matrix {
    int rgbRange, yuvRange, space;
    PixelFormat format;
};
// Full and narrow both ways; BGRA, RGBA and ARGB (alpha first and last).
constexpr Matrix kMatrices[] = {{0, 1, 1, BGRA}, {1, 1, 2, RGBA}, {0, 0, 3, ARGB}, {1, 0, 1, BGRA}};

// Builds one state per matrix and hands it to both kernels, so a difference can come from the
// kernels alone. Pairs picks the chroma form: one interleaved line when true, two planes when
// false.
template <bool Pairs>
void CheckLine(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<Rgb32ToYuv8Fn>(installed);
    auto fp = reinterpret_cast<Rgb32ToYuv8Fn>(portable);
    for (const Matrix& m : kMatrices) {
        ColourConversionDesc desc{};
        Rgb32ToYuv8State state{};
        ASSERT_TRUE(BuildRgbToYuvMatrix(&desc, 8, 8, m.rgbRange, 8, 8, m.yuvRange, m.space, false));
        ASSERT_TRUE(SetUpRgb32ToYuv8(&state, &desc, m.format));
        for (int width : ctx.Widths()) {
            // Chroma is halved rounding up, so an odd last pixel still has its sample: width 33
            // gives 17.
            const int chroma = (width + 1) / 2;
            for (size_t off : ctx.Offsets(true)) {
                for (Pattern pattern : kcheck::kPatterns) {
                    for (bool withChroma : {true, false}) {
                        ctx.SetCase(std::string(PixelFormatName(m.format)) + " space " + std::to_string(m.space) +
                                    " width " + std::to_string(width) + " +" + std::to_string(off) + " " +
                                    kcheck::PatternName(pattern) + (withChroma ? "" : " luma only"));
                        kcheck::ExactBuffer in(size_t(4 * width), off);
                        ctx.Fill(in.data(), 4 * width, 1, 255, pattern);
                        GuardedBuffer yP(size_t(width), off), yI(size_t(width), off);
                        // The interleaved form puts Cb and Cr together in the first chroma buffer:
                        // width 5 has 3 chroma samples and takes 6 bytes here.
                        GuardedBuffer uP(size_t(Pairs ? 2 * chroma : chroma), off), uI(uP.size(), off);
                        GuardedBuffer vP(size_t(chroma), off + 1), vI(size_t(chroma), off + 1);
                        // The second chroma buffer in the Pairs form and both chroma buffers in
                        // luma-only cases are compared too, so they need known contents before the
                        // run.
                        for (GuardedBuffer* b : {&yP, &yI, &uP, &uI, &vP, &vI}) b->FillSentinel();
                        auto run = [&](Rgb32ToYuv8Fn f, GuardedBuffer& y, GuardedBuffer& u, GuardedBuffer& v) {
                            f(in.data(), width, y.data(), withChroma ? u.data() : nullptr,
                              withChroma && !Pairs ? v.data() : nullptr, &state);
                        };
                        run(fp, yP, uP, vP);
                        run(fi, yI, uI, vI);
                        if (!ctx.Compare("luma", yP, yI, 1) || !ctx.Compare("chroma", uP, uI, 1) ||
                            !ctx.Compare("second chroma", vP, vI, 1))
                            return;
                    }
                }
            }
        }
    }
}

// The template flag has to match the kernel's chroma form, since the cast through AnyKernel hides
// a mismatch from the compiler.
KCHECK_CONTRACTS({
    {"Rgb32ToYuv8Planes", line::Rgb32ToYuv8Planes, CheckLine<false>},
    {"Rgb32ToYuv8Pairs", line::Rgb32ToYuv8Pairs, CheckLine<true>},
});

}  // namespace
