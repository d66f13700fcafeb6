// Checker contracts of the vector deinterlacers. They are not bit-exact by
// design (inclusive comb test, approximate divisions), so the contract is
// the part both must share: a picture without combing comes out unchanged,
// and the first and last rows, which no step touches, equal the input.
#include <cstring>

#include "encoder/video/deinterlace.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

constexpr int kW = 64, kH = 24;

template <class Run>
void CheckDeinterlacer(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable, bool search, Run run) {
    for (int picture = 0; picture < 3; ++picture) {
        std::vector<uint8_t> in(kW * kH);
        if (picture == 0) {
            for (int r = 0; r < kH; ++r) std::memset(&in[r * kW], 40 + 4 * r, kW);  // a smooth vertical ramp
        } else {
            ctx.Fill(in.data(), kW * kH, 1, 255, picture == 1 ? kcheck::Pattern::Random : kcheck::Pattern::Alternating);
        }
        ctx.SetCase(picture == 0 ? "ramp" : picture == 1 ? "random" : "alternating");
        kcheck::GuardedBuffer outP(kW * kH), outI(kW * kH);
        outP.FillSentinel();
        outI.FillSentinel();
        for (int v = 0; v < 2; ++v) {
            DeinterlaceState state;
            const bool ok = search ? DeinterlaceStateCreateSearch(&state, kW, kH, 12, 5) : DeinterlaceStateCreate(&state, kW, kH);
            if (!ok) return ctx.Fail("state");
            std::memcpy(state.frame, in.data(), in.size());
            run(v == 0 ? portable : installed, (v == 0 ? outP : outI).data(), &state);
            DeinterlaceStateRelease(&state);
        }
        if (picture == 0) {
            if (!ctx.Compare("unchanged picture", outP, outI, 1)) return;
            if (std::memcmp(outI.data(), in.data(), in.size()) != 0) return ctx.Fail("ramp changed");
            continue;
        }
        for (int r : {0, kH - 1})
            for (int x = 0; x < kW; ++x)
                if (!ctx.CompareValue("untouched row", outP.data()[r * kW + x], outI.data()[r * kW + x])) return;
    }
}

void CheckPlain(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    CheckDeinterlacer(ctx, installed, portable, false, [](AnyKernel k, uint8_t* out, DeinterlaceState* s) {
        reinterpret_cast<DeinterlaceFn>(k)(out, kW, kH, 10, s);
    });
}

void CheckSearch(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    CheckDeinterlacer(ctx, installed, portable, true, [](AnyKernel k, uint8_t* out, DeinterlaceState* s) {
        reinterpret_cast<DeinterlaceSearchFn>(k)(out, kW, kH, 8, 16, 10, s, 12, 5);
    });
}

KCHECK_CONTRACTS({
    {"Deinterlace", convert::Deinterlace, CheckPlain},
    {"DeinterlaceSearch", convert::DeinterlaceSearch, CheckSearch},
});

}  // namespace
