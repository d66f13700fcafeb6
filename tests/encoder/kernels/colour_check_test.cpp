// Checker contracts of the vector colour kernels (table 2 slots 174 to 193,
// 202, 204 and 206). The floating-point kernels may differ from portable by
// the rounding their variants document: portable truncates, vector rounds to
// nearest, the AVX2 forms fuse multiply-adds and the vector level map nudges
// its offset by 0.001 instead of 0.01. Each of these moves a result by less
// than one code, so SSE4.1 and AVX2 alike may differ by at most one code.
#include <cmath>

#include "encoder/kernels/colour_kernels.h"
#include "encoder/video/colour_coefs.h"
#include "encoder/video/colour_science.h"
#include "encoder/video/lut.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using kcheck::Context;
using kcheck::GuardedBuffer;
using kcheck::Pattern;

// The two names with 444 carry chroma at full width, the other two at half width. CheckMatrix
// derives both its direction and its plane sizes from this value, so a wrong Family in the
// contract list gives wrongly sized chroma buffers.
enum class Family { Yuv444ToRgb, YuvToRgb, RgbToYuv444, RgbToYuv };

// Shared by the matrix and level-map checks. The gather look-ups pass no tolerance, and the
// half-float matrix needs a bound that depends on its inputs, so it brings its own rule.
const kcheck::CompareRule kOneCode = kcheck::Within(1);

// Planar 16-bit samples hold at most 12 bits.
int BitsOf(bool wide) { return wide ? 12 : 8; }

// State buffers: each variant builds its own from the description.
struct State {
    // Build compares the reported size with this capacity before a kernel writes here, so a kernel
    // whose state outgrows 128 bytes fails the check instead of running over the end.
    alignas(16) unsigned char bytes[128];
};

// A null first input turns a kernel call into a set-up call: the width argument then carries a
// byte count, the first output the buffer and the last argument the description. Without a
// description the kernel reports its state size as an int32_t, hence the 4. Failures after the
// size test are recorded but do not stop the function, and callers must test the returned pointer
// for null.
const void* Build(PlaneMatrixFn f, State& s, const ColourConversionDesc& d, Context& ctx) {
    // Starts at -1 so that a kernel which never writes the size is caught by the test for size <=
    // 0.
    int32_t size = -1;
    f(nullptr, nullptr, nullptr, 4, &size, nullptr, nullptr, nullptr);
    if (size <= 0 || size > static_cast<int>(sizeof s.bytes)) {
        ctx.Fail("state size " + std::to_string(size));
        return nullptr;
    }
    // One byte short is refused; the reported size is enough.
    if (f(nullptr, nullptr, nullptr, size - 1, s.bytes, nullptr, nullptr, &d)) ctx.Fail("built in a short buffer");
    // The returned pointer leads into the caller's State, which therefore has to outlive every
    // conversion that is given it.
    const void* st = f(nullptr, nullptr, nullptr, size, s.bytes, nullptr, nullptr, &d);
    if (st != s.bytes) ctx.Fail("set-up did not return its buffer");
    return st;
}

// Runs both variants on identical input for every mix of description, width, offset and pattern,
// and compares all three output planes to within one code. The portable kernel is the reference;
// the check stops at the first mismatch.
template <Family F, bool WideIn, bool WideOut>
void CheckMatrix(Context& ctx, AnyKernel installed, AnyKernel portable) {
    // The tables hand kernels over as AnyKernel. The cast must restore the exact signature,
    // because calling through another function type is undefined.
    auto fi = reinterpret_cast<PlaneMatrixFn>(installed);
    auto fp = reinterpret_cast<PlaneMatrixFn>(portable);
    const bool toRgb = F == Family::Yuv444ToRgb || F == Family::YuvToRgb;
    const bool half = F == Family::YuvToRgb || F == Family::RgbToYuv;
    const int inBits = BitsOf(WideIn), outBits = BitsOf(WideOut);
    const int inBytes = WideIn ? 2 : 1, outBytes = WideOut ? 2 : 1;
    // Each of the four pairings of input and output range appears once, each with a different
    // colour space. This covers every range path without running all spaces times all ranges.
    struct Desc {
        int space, inRange, outRange;
    } descs[] = {{1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {6, 0, 0}};
    for (const Desc& dd : descs) {
        ColourConversionDesc d{};
        // The space goes with the YCbCr side, so it follows the input range in one builder and the
        // output range in the other. Swapping the two integers would still compile.
        const bool built = toRgb ? BuildYuvToRgbMatrix(&d, inBits, inBits, dd.inRange, dd.space, outBits, outBits,
                                                       dd.outRange, false)
                                 : BuildRgbToYuvMatrix(&d, inBits, inBits, dd.inRange, outBits, outBits, dd.outRange,
                                                       dd.space, false);
        if (!built) return ctx.Fail("description not built");
        // Two states are needed because the variants lay out and size theirs differently. Giving
        // one kernel the other's state would make it read its coefficients from the wrong offsets.
        State si, sp;
        const void* sti = Build(fi, si, d, ctx);
        const void* stp = Build(fp, sp, d, ctx);
        if (!sti || !stp) return;
        for (int width : ctx.Widths()) {
            for (size_t off : ctx.Offsets(true, static_cast<size_t>(inBytes))) {
                for (Pattern pattern : kcheck::kPatterns) {
                    for (bool lumaOnly : {false, true}) {
                        // Only the half-width lines towards YCbCr have a luma-only mode, so the
                        // other three families skip this round.
                        if (lumaOnly && (toRgb || !half)) continue;
                        ctx.SetCase("space " + std::to_string(dd.space) + " width " + std::to_string(width) + " +" +
                                    std::to_string(off) + " " + kcheck::PatternName(pattern) +
                                    (lumaOnly ? " luma only" : ""));
                        // An odd last pixel still needs a chroma sample, so the count rounds up:
                        // width 5 gives 3 samples and width 1 gives 1.
                        const int halfCount = (width + 1) / 2;
                        // Inputs: chroma planes are half width for YCbCr 4:2:2 input.
                        const int inCount[3] = {width, toRgb && half ? halfCount : width,
                                                toRgb && half ? halfCount : width};
                        const int outCount[3] = {width, !toRgb && half ? halfCount : width,
                                                 !toRgb && half ? halfCount : width};
                        // Rebuilt for every case, so output left by an earlier width or pattern
                        // cannot hide a sample the current call fails to write.
                        std::vector<GuardedBuffer> in, op, oi;
                        for (int k = 0; k < 3; ++k) {
                            in.emplace_back(static_cast<size_t>(inCount[k]) * inBytes, off);
                            // The limit keeps samples within the described depth: 255 for byte
                            // planes and 4095 for 16-bit planes.
                            ctx.Fill(in[k].data(), inCount[k], inBytes, (1u << inBits) - 1, pattern);
                            // A shifted input gets an output shifted by two samples, which is 2
                            // bytes for 8-bit output and 4 for 16-bit. Source and destination
                            // alignment can thus differ within one call.
                            op.emplace_back(static_cast<size_t>(outCount[k]) * outBytes, off ? 2 * outBytes : 0);
                            oi.emplace_back(static_cast<size_t>(outCount[k]) * outBytes, off ? 2 * outBytes : 0);
                        }
                        // One missing chroma plane is enough to ask for luma only, so plane 2 is
                        // still passed. Planes 1 and 2 are compared in this mode as well, which
                        // can expose a variant that goes on writing chroma.
                        void* p1 = lumaOnly ? nullptr : op[1].data();
                        void* i1 = lumaOnly ? nullptr : oi[1].data();
                        // Both calls read the same input buffers, so neither kernel may modify its
                        // input; each gets the state that it built itself.
                        fp(in[0].data(), in[1].data(), in[2].data(), width, op[0].data(), p1, op[2].data(), stp);
                        fi(in[0].data(), in[1].data(), in[2].data(), width, oi[0].data(), i1, oi[2].data(), sti);
                        for (int k = 0; k < 3; ++k)
                            if (!ctx.Compare(k == 0 ? "plane 0" : k == 1 ? "plane 1" : "plane 2", op[k], oi[k],
                                             outBytes, kOneCode))
                                return;
                    }
                }
            }
        }
    }
}

// Checks the one-plane level map in the same way as the matrices. The difference is in the set-up:
// the vector state size must equal a fixed constant, and each variant is then offered the whole
// 128-byte buffer, which is more than it needs.
template <bool WideIn, bool WideOut>
void CheckLevelMap(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<OnePlaneMapFn>(installed);
    auto fp = reinterpret_cast<OnePlaneMapFn>(portable);
    const int inBits = BitsOf(WideIn), outBits = BitsOf(WideOut);
    const int inBytes = WideIn ? 2 : 1, outBytes = WideOut ? 2 : 1;
    // Bit 1 selects a narrow input and bit 0 a narrow output. For example, 2 maps narrow input to
    // full output, and 3 keeps both narrow.
    for (int ranges : {0, 1, 2, 3}) {  // input narrow?, output narrow?
        LevelRangeDesc d{};
        LumaCodeRange(&d.input, inBits, (ranges & 2) ? 1 : 0, 0, false);
        // The last flag is set for the narrow-to-narrow case alone, so one of the four rounds also
        // covers the output range built with it.
        LumaCodeRange(&d.output, outBits, (ranges & 1) ? 1 : 0, 0, ranges == 3);
        State si, sp;
        int32_t size = -1;
        fi(nullptr, 4, &size, nullptr);
        // Only the installed kernel is held to this constant. The portable one is not asked for
        // its size here.
        if (size != kVectorLevelMapStateSize) return ctx.Fail("vector level-map state size " + std::to_string(size));
        // The refusal is tried before the real set-up, so the state used below always comes from
        // the later, complete call.
        if (fi(nullptr, size - 1, si.bytes, &d)) return ctx.Fail("built in a short buffer");
        const void* sti = fi(nullptr, sizeof si.bytes, si.bytes, &d);
        const void* stp = fp(nullptr, sizeof sp.bytes, sp.bytes, &d);
        if (!sti || !stp) return ctx.Fail("set-up failed");
        for (int width : ctx.Widths()) {
            for (size_t off : ctx.Offsets(true, static_cast<size_t>(inBytes))) {
                for (Pattern pattern : kcheck::kPatterns) {
                    ctx.SetCase("ranges " + std::to_string(ranges) + " width " + std::to_string(width) + " +" +
                                std::to_string(off) + " " + kcheck::PatternName(pattern));
                    GuardedBuffer in(static_cast<size_t>(width) * inBytes, off);
                    ctx.Fill(in.data(), width, inBytes, (1u << inBits) - 1, pattern);
                    // Two output samples of shift whenever the input is shifted, as in
                    // CheckMatrix.
                    const size_t outOff = off ? 2 * static_cast<size_t>(outBytes) : 0;
                    GuardedBuffer op(static_cast<size_t>(width) * outBytes, outOff);
                    GuardedBuffer oi(static_cast<size_t>(width) * outBytes, outOff);
                    fp(in.data(), width, op.data(), stp);
                    fi(in.data(), width, oi.data(), sti);
                    if (!ctx.Compare("output", op, oi, outBytes, kOneCode)) return;
                }
            }
        }
    }
}

// Half-float results: separate and fused multiply-adds differ by float
// rounding of the terms, which after the conversion to half precision is
// at most one half-precision step of the result, or the float error of the
// largest term where the terms cancel.
bool HalfClose(uint16_t p, uint16_t i, double termBound) {
    // Both results are widened to float first, so the tests below work on values and not on bit
    // patterns.
    const float a = HalfToFloat(p), b = HalfToFloat(i);
    // A NaN must meet a NaN, but their payload bits may differ. This has to come first, since the
    // comparisons further down are false for a NaN.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // Near the top of the range one variant may overflow to infinity while the other stops at
    // 65504, the largest finite half value. That pair is accepted, and so are two equal
    // infinities.
    if (std::isinf(a) || std::isinf(b)) {
        const float other = std::isinf(a) ? b : a;
        return a == b || std::fabs(other) >= 65504.0f;
    }
    const double big = std::max(std::fabs(a), std::fabs(b));
    // Below 2^-14 half values are subnormal with a fixed spacing of 2^-24. Above it the spacing is
    // 2^(exponent - 10), so a result of 1.5 has exponent 0 and a step of 2^-10. The first branch
    // also keeps a zero away from ilogb.
    const double step = big < 6.103515625e-05 ? std::ldexp(1.0, -24) : std::ldexp(1.0, std::ilogb(big) - 10);
    // The second term covers cancellation. With terms of 1000 and -999.9 the result is about 0.1
    // and its own step is tiny, yet the float error comes from the size of the terms, here a bound
    // of about 2000 times 2^-22.
    return std::fabs(static_cast<double>(a) - b) <= step + termBound * std::ldexp(1.0, -22);
}

// This kernel needs no state of its own: it reports size 0, and its set-up returns the caller's
// matrix, which is then passed directly as the state. Results are judged by HalfClose with a bound
// worked out for each sample.
void CheckHalfFloatMatrix(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<PlaneMatrixFn>(installed);
    auto fp = reinterpret_cast<PlaneMatrixFn>(portable);
    // Row-major: output plane k is the sum of m[3k + j] times input plane j. Each row adds up to
    // about 1.
    const float m[9] = {0.627f, 0.329f, 0.043f, 0.069f, 0.920f, 0.011f, 0.016f, 0.088f, 0.896f};
    int32_t size = -1;
    fi(nullptr, nullptr, nullptr, 4, &size, nullptr, nullptr, nullptr);
    if (size != 0) return ctx.Fail("half-float state size " + std::to_string(size));
    uint16_t dummy;
    // The size given is that of the nine floats, 36 bytes, although nothing is stored. The dummy
    // holds only two bytes, so the call relies on the set-up leaving the buffer alone.
    if (fi(nullptr, nullptr, nullptr, 36, &dummy, nullptr, nullptr, m) != m) return ctx.Fail("set-up did not return m");
    for (int width : ctx.Widths()) {
        for (size_t off : ctx.Offsets(true, 2)) {
            for (Pattern pattern : kcheck::kPatterns) {
                ctx.SetCase("width " + std::to_string(width) + " +" + std::to_string(off) + " " +
                            kcheck::PatternName(pattern));
                std::vector<GuardedBuffer> in, op, oi;
                for (int k = 0; k < 3; ++k) {
                    in.emplace_back(static_cast<size_t>(width) * 2, off);
                    // The full 16-bit limit lets the patterns reach infinities, NaNs, subnormals
                    // and negative values, not just ordinary samples.
                    ctx.Fill(in[k].data(), width, 2, 0xFFFF, pattern);
                    op.emplace_back(static_cast<size_t>(width) * 2, off);
                    oi.emplace_back(static_cast<size_t>(width) * 2, off);
                }
                fp(in[0].data(), in[1].data(), in[2].data(), width, op[0].data(), op[1].data(), op[2].data(), m);
                fi(in[0].data(), in[1].data(), in[2].data(), width, oi[0].data(), oi[1].data(), oi[2].data(), m);
                const uint16_t* x[3] = {reinterpret_cast<const uint16_t*>(in[0].data()),
                                        reinterpret_cast<const uint16_t*>(in[1].data()),
                                        reinterpret_cast<const uint16_t*>(in[2].data())};
                for (int k = 0; k < 3; ++k) {
                    kcheck::CompareRule rule;
                    // The rule needs the input samples behind each output, so it captures them by
                    // reference and must not outlive this iteration. The bound sums the magnitudes
                    // of the three products, because the signed sum would hide terms that cancel.
                    rule.custom = [&, k](size_t index, int64_t p, int64_t i) {
                        double bound = 0;
                        for (int j = 0; j < 3; ++j)
                            bound += std::fabs(static_cast<double>(m[3 * k + j]) * HalfToFloat(x[j][index]));
                        return HalfClose(static_cast<uint16_t>(p), static_cast<uint16_t>(i), bound);
                    };
                    if (!ctx.Compare("plane", op[k], oi[k], 2, rule)) return;
                }
            }
        }
    }
}

// The table itself is passed as the state, so there is no set-up call. Entries are copied without
// arithmetic, so the comparison is made without a tolerance.
template <bool WideIn>
void CheckGatherLookUp(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<OnePlaneMapFn>(installed);
    auto fp = reinterpret_cast<OnePlaneMapFn>(portable);
    const int inBytes = WideIn ? 2 : 1;
    // Tables of at most one entry per input code, where the variants agree.
    const int sizes[] = {1, 2, 3, 100, WideIn ? 4096 : 255, WideIn ? 65536 : 256};
    // The short tables make most input codes run past the last entry, the long ones sit at or next
    // to the full code range. With 100 entries, an 8-bit code of 200 tests the limit on the index.
    for (int n : sizes) {
        Lut1D table;
        table.Alloc(n, 16);
        ctx.Fill(table.data, n, 2, 0xFFFF, Pattern::Random);
        for (int width : ctx.Widths()) {
            for (size_t off : ctx.Offsets(true, static_cast<size_t>(inBytes))) {
                for (Pattern pattern : kcheck::kPatterns) {
                    ctx.SetCase("entries " + std::to_string(n) + " width " + std::to_string(width) + " +" +
                                std::to_string(off) + " " + kcheck::PatternName(pattern));
                    GuardedBuffer in(static_cast<size_t>(width) * inBytes, off);
                    // The input spans the whole code range whatever the table size, so that codes
                    // beyond the table do occur.
                    ctx.Fill(in.data(), width, inBytes, WideIn ? 0xFFFF : 0xFF, pattern);
                    // Six bytes are three 16-bit samples, which leaves the output off any 16-byte
                    // boundary that the unshifted buffer may start on.
                    const size_t outOff = off ? 6 : 0;
                    GuardedBuffer op(static_cast<size_t>(width) * 2, outOff), oi(static_cast<size_t>(width) * 2, outOff);
                    fp(in.data(), width, op.data(), &table);
                    fi(in.data(), width, oi.data(), &table);
                    if (!ctx.Compare("output", op, oi, 2)) return;
                }
            }
        }
    }
}

using namespace convert;

// The field of each slot and the template flags must agree: wideNarrow goes with <..., true,
// false>, 16-bit in and 8-bit out. Nothing verifies the pairing, and the buffers are sized from
// the template flags, so a mismatch would make a kernel read or write beyond them.
KCHECK_CONTRACTS({
    {"Yuv444ToRgb 16/16", Yuv444ToRgb.wideWide, CheckMatrix<Family::Yuv444ToRgb, true, true>},
    {"Yuv444ToRgb 16/8", Yuv444ToRgb.wideNarrow, CheckMatrix<Family::Yuv444ToRgb, true, false>},
    {"Yuv444ToRgb 8/16", Yuv444ToRgb.narrowWide, CheckMatrix<Family::Yuv444ToRgb, false, true>},
    {"Yuv444ToRgb 8/8", Yuv444ToRgb.narrowNarrow, CheckMatrix<Family::Yuv444ToRgb, false, false>},
    {"YuvToRgb 16/16", YuvToRgb.wideWide, CheckMatrix<Family::YuvToRgb, true, true>},
    {"YuvToRgb 16/8", YuvToRgb.wideNarrow, CheckMatrix<Family::YuvToRgb, true, false>},
    {"YuvToRgb 8/16", YuvToRgb.narrowWide, CheckMatrix<Family::YuvToRgb, false, true>},
    {"YuvToRgb 8/8", YuvToRgb.narrowNarrow, CheckMatrix<Family::YuvToRgb, false, false>},
    {"RgbToYuv444 16/16", RgbToYuv444.wideWide, CheckMatrix<Family::RgbToYuv444, true, true>},
    {"RgbToYuv444 16/8", RgbToYuv444.wideNarrow, CheckMatrix<Family::RgbToYuv444, true, false>},
    {"RgbToYuv444 8/16", RgbToYuv444.narrowWide, CheckMatrix<Family::RgbToYuv444, false, true>},
    {"RgbToYuv444 8/8", RgbToYuv444.narrowNarrow, CheckMatrix<Family::RgbToYuv444, false, false>},
    {"RgbToYuv 16/16", RgbToYuv.wideWide, CheckMatrix<Family::RgbToYuv, true, true>},
    {"RgbToYuv 16/8", RgbToYuv.wideNarrow, CheckMatrix<Family::RgbToYuv, true, false>},
    {"RgbToYuv 8/16", RgbToYuv.narrowWide, CheckMatrix<Family::RgbToYuv, false, true>},
    {"RgbToYuv 8/8", RgbToYuv.narrowNarrow, CheckMatrix<Family::RgbToYuv, false, false>},
    {"LevelMap 16/16", LevelMap.wideWide, CheckLevelMap<true, true>},
    {"LevelMap 16/8", LevelMap.wideNarrow, CheckLevelMap<true, false>},
    {"LevelMap 8/16", LevelMap.narrowWide, CheckLevelMap<false, true>},
    {"LevelMap 8/8", LevelMap.narrowNarrow, CheckLevelMap<false, false>},
    {"HalfFloatMatrixPlanes", HalfFloatMatrixPlanes, CheckHalfFloatMatrix},
    {"Lut1D 8/16 gather", convert::Lut1D.narrowWide, CheckGatherLookUp<false>},
    {"Lut1D 16/16 gather", convert::Lut1D.wideWide, CheckGatherLookUp<true>},
});

}  // namespace
