// Checker contract of the vector fixed-point YCbCr 4:4:4 to RGB line (table 1
// slot 32): exactly the portable bytes for every coefficient row, also when
// run in place, as the preview's BMP lines run it.
#include "encoder/kernels/colour_fixed.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using kcheck::Context;
using kcheck::GuardedBuffer;
using kcheck::Pattern;

// These kernels take a coefficient row number instead of a state block, so there is nothing to set
// up. Fixed-point arithmetic leaves no rounding freedom between variants, hence the comparison
// without a tolerance.
void CheckYuvToRgb444Bytes(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<FixedMatrixFn>(installed);
    auto fp = reinterpret_cast<FixedMatrixFn>(portable);
    for (int width : ctx.Widths()) {
        for (size_t off : ctx.Offsets(true)) {
            for (Pattern pattern : kcheck::kPatterns) {
                const size_t n = static_cast<size_t>(width);
                std::vector<GuardedBuffer> in, op, oi;
                for (int k = 0; k < 3; ++k) {
                    in.emplace_back(n, off);
                    ctx.Fill(in[k].data(), width, 1, 255, pattern);
                    op.emplace_back(n, off);
                    oi.emplace_back(n, off);
                }
                // The inputs are shared by all 12 rows and are never used as outputs, so they stay
                // intact for the next row.
                for (int row = 0; row < 12; ++row) {
                    for (bool inPlace : {false, true}) {
                        ctx.SetCase("row " + std::to_string(row) + " width " + std::to_string(width) + " +" +
                                    std::to_string(off) + " " + kcheck::PatternName(pattern) +
                                    (inPlace ? " in place" : ""));
                        for (int k = 0; k < 3; ++k) {
                            // For an in-place run the output buffers start as copies of the input.
                            // They must be copied anew each time because the previous run has
                            // overwritten them; other runs reset them so that unwritten samples
                            // show.
                            if (inPlace) {
                                op[k].CopyFrom(in[k]);
                                oi[k].CopyFrom(in[k]);
                            } else {
                                op[k].FillSentinel();
                                oi[k].FillSentinel();
                            }
                        }
                        // In place, each kernel reads its own copy. If both shared one set of
                        // buffers, the second kernel would convert the first one's RGB output.
                        const GuardedBuffer* sp = inPlace ? op.data() : in.data();
                        const GuardedBuffer* si = inPlace ? oi.data() : in.data();
                        fp(sp[0].data(), sp[1].data(), sp[2].data(), width, op[0].data(), op[1].data(), op[2].data(),
                           row);
                        fi(si[0].data(), si[1].data(), si[2].data(), width, oi[0].data(), oi[1].data(), oi[2].data(),
                           row);
                        for (int k = 0; k < 3; ++k)
                            if (!ctx.Compare(k == 0 ? "green" : k == 1 ? "blue" : "red", op[k], oi[k], 1)) return;
                    }
                }
            }
        }
    }
}

// The checker receives the installed and the portable kernel of this slot and casts both to
// FixedMatrixFn.
KCHECK_CONTRACTS({
    {"YuvToRgb444In8Out8", line::YuvToRgb444In8Out8, CheckYuvToRgb444Bytes},
});

}  // namespace
