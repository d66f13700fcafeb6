// Checker contract of the BGR24 line packer: any pixel count (whole 32-pixel
// steps, short tails, a line below one step), unaligned planes and output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using kcheck::Context;
using kcheck::GuardedBuffer;
using kcheck::Pattern;

// Packs the same three planes with the portable and the installed kernel and compares the packed
// lines, three bytes per pixel. It loops over widths, start offsets and fill patterns, and stops
// at the first mismatch. The planes start at consecutive offsets, so they never share one
// alignment.
void CheckPackBgr24Line8(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<PackBgr24Line8Fn>(installed);
    auto fp = reinterpret_cast<PackBgr24Line8Fn>(portable);
    std::vector<int> widths = ctx.Widths();
    // Long lines: 424 is thirteen steps of 32 and a tail of 8, 480 is fifteen steps with no tail.
    for (int w : {424, 480}) widths.push_back(w);
    for (int width : widths) {
        for (size_t off : ctx.Offsets(true)) {
            for (Pattern pattern : kcheck::kPatterns) {
                ctx.SetCase("width " + std::to_string(width) + " +" + std::to_string(off) + " " +
                            kcheck::PatternName(pattern));
                kcheck::ExactBuffer p0(size_t(width), off), p1(size_t(width), off + 1), p2(size_t(width), off + 2);
                ctx.Fill(p0.data(), width, 1, 255, pattern);
                // Stays random under the flat patterns too, so a middle byte put in the wrong
                // place of its triple still shows.
                ctx.Fill(p1.data(), width, 1, 255, Pattern::Random);
                ctx.Fill(p2.data(), width, 1, 255, pattern);
                GuardedBuffer outP(size_t(3 * width), off), outI(size_t(3 * width), off);
                fp(outP.data(), p0.data(), p1.data(), p2.data(), width);
                fi(outI.data(), p0.data(), p1.data(), p2.data(), width);
                if (!ctx.Compare("packed", outP, outI, 1)) return;
            }
        }
    }
}

KCHECK_CONTRACTS({
    {"PackBgr24Line8", line::PackBgr24Line8, CheckPackBgr24Line8},
});

}  // namespace
