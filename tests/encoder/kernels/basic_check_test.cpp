// Checker contracts of the basic line kernels.
#include "encoder/kernels/basic_kernels.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using kcheck::LineShape;

// Describes to a shared checker how each basic line kernel may be called, so that it can run the
// installed kernel against the portable one. Each check fills in a LineShape with the limits of
// its kernel and passes a small lambda that adapts the kernel's signature to the checker's output,
// input, count order. The table at the end ties every slot to its check.
void CheckCopyBytes(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    LineShape shape;
    kcheck::CheckUnaryLine<LineCopyFn>(ctx, installed, portable, shape,
                                       [](LineCopyFn f, void* out, const void* in, int n) -> const void* {
                                           return f(out, in, n);
                                       });
}

// Streaming copy: the unit is the 4-byte word, the destination 4-byte aligned.
void CheckStreamCopyBytes(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    LineShape shape;
    shape.widthMultiple = 4;
    shape.outAlign = 4;
    kcheck::CheckUnaryLine<LineCopyFn>(ctx, installed, portable, shape,
                                       [](LineCopyFn f, void* out, const void* in, int n) -> const void* {
                                           return f(out, in, n);
                                       });
}

// 12-bit samples only: the vector sums wrap above 4095.
void CheckWords12To8(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    LineShape shape;
    shape.inBytes = 2;
    shape.inMax = 4095;
    shape.outBytes = 1;
    // Both sides round up to whole groups of eight: a count of 33 reads 40 words and writes 40
    // bytes, so the buffers must cover the full group.
    shape.inSamples = KCHECK_GROUPS(8);
    shape.outSamples = KCHECK_GROUPS(8);
    kcheck::CheckUnaryLine<LineCopyFn>(ctx, installed, portable, shape,
                                       [](LineCopyFn f, void* out, const void* in, int n) -> const void* {
                                           return f(out, in, n);
                                       });
}

void CheckSwapBytePairs(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    LineShape shape;
    shape.inSamples = KCHECK_GROUPS(4);
    shape.outSamples = KCHECK_GROUPS(4);
    // These kernels return nothing, so the lambda's nullptr is only a filler and must not be
    // compared. They also take the input before the output.
    shape.checkResult = false;
    kcheck::CheckUnaryLine<SwapBytesFn>(ctx, installed, portable, shape,
                                        [](SwapBytesFn f, void* out, const void* in, int n) -> const void* {
                                            f(in, out, n);
                                            return nullptr;
                                        });
}

// AnyKernel hides the signature, so a slot must be paired with a check that names its real
// function type.
KCHECK_CONTRACTS({
    {"CopyBytes", line::CopyBytes, CheckCopyBytes},
    {"StreamCopyBytes", line::StreamCopyBytes, CheckStreamCopyBytes},
    {"Words12To8", line::Words12To8, CheckWords12To8},
    {"SwapBytePairs", line::SwapBytePairs, CheckSwapBytePairs},
    {"SwapBytePairs2", line::SwapBytePairs2, CheckSwapBytePairs},
});

}  // namespace
