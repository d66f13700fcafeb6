// Checker contracts of the UYVY/YUY2 packers and unpackers and of the vector
// line resamplers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "encoder/kernels/resample_kernels.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using kcheck::Context;
using kcheck::GuardedBuffer;
using kcheck::Pattern;

// Compares the kernels installed in the packing and resampling slots with their portable
// counterparts, and pins down how two 16-bit vector filters round. The contract table gives each
// slot a checker, which casts both untyped kernels to one line signature and walks widths, buffer
// offsets and fill patterns. Each case is named first, then its input is filled, the portable and
// the installed kernel write to separate buffers, and the buffers are compared. Outputs must be
// identical except in the 16-bit doublers and four-line filters, where a sample may be one code
// off.
std::string Case(int width, size_t offset, Pattern pattern, const char* extra = "") {
    return "width " + std::to_string(width) + " +" + std::to_string(offset) + " " +
           kcheck::PatternName(pattern) + extra;
}

// ---- UYVY and YUY2 from and to 8-bit 4:2:2 planes (even pixel counts) -------

// The context's even widths, and whole 32-pixel steps followed by short tails.
std::vector<int> PairWidths(const Context& ctx) {
    std::vector<int> widths = ctx.Widths(2);
    // 34 is one 32-pixel step with 2 pixels left, 62 leaves 30, and 1934 is 60 steps with 14 left.
    // Each width must be even, because the chroma planes hold width / 2 samples.
    for (int w : {34, 36, 46, 62, 66, 1922, 1934}) widths.push_back(w);
    return widths;
}

// Both kernels read the same three planes, so a difference in the packed line can only come from
// the kernels. The first mismatch leaves all the loops, which keeps the failing case as the last
// one set.
void CheckPackPairs(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<PackLineFn>(installed);
    auto fp = reinterpret_cast<PackLineFn>(portable);
    for (int width : PairWidths(ctx)) {
        for (size_t off : ctx.Offsets(true)) {
            for (Pattern pattern : kcheck::kPatterns) {
                ctx.SetCase(Case(width, off, pattern));
                // The three planes get different offsets, so a kernel that aligns itself to the
                // luma pointer gains nothing for the chroma pointers.
                GuardedBuffer y(size_t(width), off), cb(size_t(width / 2), off + 1), cr(size_t(width / 2), off + 2);
                ctx.Fill(y.data(), width, 1, 255, pattern);
                ctx.Fill(cb.data(), width / 2, 1, 255, pattern);
                ctx.Fill(cr.data(), width / 2, 1, 255, pattern);
                // Two pixels pack into four bytes, two luma and one of each chroma, hence 2 *
                // width. Both outputs use the same offset so that the kernels face the same
                // destination alignment.
                GuardedBuffer outP(size_t(2 * width), off * 3), outI(size_t(2 * width), off * 3);
                fp(outP.data(), y.data(), cb.data(), cr.data(), width);
                fi(outI.data(), y.data(), cb.data(), cr.data(), width);
                if (!ctx.Compare("packed", outP, outI, 1)) return;
            }
        }
    }
}

// The reverse of the packing check, with the added rule that either chroma pointer may be null. A
// kernel must then skip that plane and still write the other two.
void CheckUnpackPairs(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<UnpackLineFn>(installed);
    auto fp = reinterpret_cast<UnpackLineFn>(portable);
    for (int width : PairWidths(ctx)) {
        for (size_t off : ctx.Offsets(true)) {
            for (Pattern pattern : kcheck::kPatterns) {
                for (int mode = 0; mode < 3; ++mode) {  // all planes, no Cb, no Cr
                    ctx.SetCase(Case(width, off, pattern, mode == 0 ? "" : mode == 1 ? " null Cb" : " null Cr"));
                    GuardedBuffer in(size_t(2 * width), off);
                    ctx.Fill(in.data(), 2 * width, 1, 255, pattern);
                    // Index 0 of each pair belongs to the portable kernel and index 1 to the
                    // installed one, in the order of f below.
                    GuardedBuffer y[2] = {GuardedBuffer(size_t(width), off * 2), GuardedBuffer(size_t(width), off * 2)};
                    GuardedBuffer cb[2] = {GuardedBuffer(size_t(width / 2), 5), GuardedBuffer(size_t(width / 2), 5)};
                    GuardedBuffer cr[2] = {GuardedBuffer(size_t(width / 2), off), GuardedBuffer(size_t(width / 2), off)};
                    UnpackLineFn f[2] = {fp, fi};
                    for (int v = 0; v < 2; ++v)
                        f[v](in.data(), y[v].data(), mode == 1 ? nullptr : cb[v].data(),
                             mode == 2 ? nullptr : cr[v].data(), width);
                    // A plane passed as null is compared as well. Neither kernel was given its
                    // address, so its two buffers must still agree.
                    if (!ctx.Compare("luma", y[0], y[1], 1) || !ctx.Compare("Cb", cb[0], cb[1], 1) ||
                        !ctx.Compare("Cr", cr[0], cr[1], 1))
                        return;
                }
            }
        }
    }
}

// ---- Line doublers ------------------------------------------------------------

// The 16-bit average forms may differ from the exact filter by one code; the
// limited forms must also stay between the two middle samples.
kcheck::CompareRule DoublerRule(bool wide, bool limited, const uint8_t* source, int sampleBytes, int n) {
    // Byte doublers get no tolerance, so the limits below concern only 16-bit samples.
    if (!wide) return kcheck::Exact();
    // The lambda copies the source pointer, not the samples, so the input buffer has to outlive
    // the comparison. The caller keeps it in the same loop body.
    return kcheck::CompareRule{0, [=](size_t index, int64_t p, int64_t i) {
        // Only 2 * n samples are produced, which can be fewer than the buffer holds. Past them the
        // two buffers must be identical, so a kernel that writes too far is not excused by the
        // one-code tolerance.
        if (index >= size_t(2 * n)) return p == i;  // outside the written samples
        if (index % 2 == 0) return p == i;         // the source samples themselves
        if (std::abs(p - i) > 1) return false;
        if (!limited) return i >= 0 && i <= 4095;
        auto at = [&](int k) {
            // Past the last sample the line repeats it. For the final output k + 1 equals n, both
            // bounds become s[n - 1], and the limited form has to return exactly that value.
            k = std::clamp(k, 0, n - 1);
            uint16_t v;
            // Copying the two bytes avoids reading a uint16_t through a byte pointer, which would
            // need suitable alignment.
            std::memcpy(&v, source + size_t(k) * sampleBytes, 2);
            return int64_t(v);
        };
        // Odd output 2k + 1 lies between source samples k and k + 1: index 3 gives k = 1 and is
        // bounded by s[1] and s[2].
        const int k = int(index / 2);
        return i >= std::min(at(k), at(k + 1)) && i <= std::max(at(k), at(k + 1));
    }};
}

// Wide selects 16-bit samples and Limited the tighter rule for the middle samples. Both must agree
// with the kernel named in the contract table, since the casts hide a wrong pairing from the
// compiler.
template <bool Wide, bool Limited>
void CheckDoubler(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<ResampleLineFn>(installed);
    auto fp = reinterpret_cast<ResampleLineFn>(portable);
    constexpr int kBytes = Wide ? 2 : 1;
    for (int width : ctx.Widths()) {
        for (size_t off : ctx.Offsets(true, kBytes)) {
            for (Pattern pattern : kcheck::kPatterns) {
                // Destination lengths: twice the source, derived (0), and one
                // that limits the source to half its length.
                for (int dstLen : {2 * width, 0, width | 1}) {
                    // The number of source samples that take part. Width 8 with a destination of 9
                    // gives min(8, 4) = 4, so 8 samples are written; a destination of 0 uses the
                    // whole source.
                    const int n = dstLen <= 0 ? width : std::min(width, dstLen / 2);
                    ctx.SetCase(Case(width, off, pattern, (" dst " + std::to_string(dstLen)).c_str()));
                    GuardedBuffer in(size_t(width) * kBytes, off);
                    ctx.Fill(in.data(), width, kBytes, Wide ? 4095 : 255, pattern);
                    // The outputs always have room for the doubled full source, even for the short
                    // destination, so samples beyond the requested length are there to be
                    // compared.
                    GuardedBuffer outP(size_t(2 * width) * kBytes, off * 3), outI(size_t(2 * width) * kBytes, off * 3);
                    // Each kernel returns a pointer into its own output. The results are compared
                    // together with the start of their buffers, because the two addresses
                    // themselves differ.
                    const void* rp = fp(outP.data(), dstLen, in.data(), width);
                    const void* ri = fi(outI.data(), dstLen, in.data(), width);
                    if (!ctx.Compare("output", outP, outI, kBytes, DoublerRule(Wide, Limited, in.data(), kBytes, n)) ||
                        !ctx.ComparePointer("result", rp, outP.data(), ri, outI.data()))
                        return;
                }
            }
        }
    }
}

// ---- Four-line filters ----------------------------------------------------------

template <bool Wide, bool Limited>
void CheckFourLines(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<FourLineFn>(installed);
    auto fp = reinterpret_cast<FourLineFn>(portable);
    constexpr int kBytes = Wide ? 2 : 1;
    for (int width : ctx.Widths()) {
        for (size_t off : ctx.Offsets(true, kBytes)) {
            for (Pattern pattern : kcheck::kPatterns) {
                ctx.SetCase(Case(width, off, pattern));
                // The second line is shifted by kBytes rather than by one byte, which keeps its
                // shift a whole sample in the 16-bit case. The third starts at 0, so the four
                // inputs do not share one alignment.
                GuardedBuffer lines[4] = {GuardedBuffer(size_t(width) * kBytes, off),
                                          GuardedBuffer(size_t(width) * kBytes, off + kBytes),
                                          GuardedBuffer(size_t(width) * kBytes, 0),
                                          GuardedBuffer(size_t(width) * kBytes, off)};
                // Random lines even for the fixed patterns of the outer two, so
                // that the filter is exercised at the range ends.
                ctx.Fill(lines[0].data(), width, kBytes, Wide ? 4095 : 255, Pattern::Random);
                ctx.Fill(lines[1].data(), width, kBytes, Wide ? 4095 : 255, pattern);
                ctx.Fill(lines[2].data(), width, kBytes, Wide ? 4095 : 255, pattern);
                ctx.Fill(lines[3].data(), width, kBytes, Wide ? 4095 : 255, Pattern::Random);
                GuardedBuffer outP(size_t(width) * kBytes, off), outI(size_t(width) * kBytes, off);
                fp(lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data(), outP.data(), width);
                fi(lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data(), outI.data(), width);
                kcheck::CompareRule rule = kcheck::Exact();
                if (Wide) {
                    // The rule keeps raw pointers to the two middle lines, which stay alive until
                    // the comparison at the end of this loop body.
                    const uint8_t* b = lines[1].data();
                    const uint8_t* c = lines[2].data();
                    // Unlike the doublers, every output here is a filtered value, so there are no
                    // copied samples to hold to equality.
                    rule.custom = [=](size_t index, int64_t p, int64_t i) {
                        if (index >= size_t(width)) return p == i;
                        if (std::abs(p - i) > 1) return false;
                        if (!Limited) return i >= 0 && i <= 4095;
                        uint16_t vb, vc;
                        std::memcpy(&vb, b + 2 * index, 2);
                        std::memcpy(&vc, c + 2 * index, 2);
                        // Being within one code is not enough for the limited form. With middle
                        // samples 100 and 104 and an exact result of 100, the value 99 passes the
                        // tolerance but fails here.
                        return i >= std::min(vb, vc) && i <= std::max(vb, vc);
                    };
                }
                if (!ctx.Compare("output", outP, outI, kBytes, rule)) return;
            }
        }
    }
}

// ---- 2-to-3 upscaling ----------------------------------------------------------

void CheckUp2To3(Context& ctx, AnyKernel installed, AnyKernel portable) {
    // Only a byte form is checked, and without a custom rule, so the installed kernel must
    // reproduce the portable output exactly at every length.
    auto fi = reinterpret_cast<ResampleLineFn>(installed);
    auto fp = reinterpret_cast<ResampleLineFn>(portable);
    for (int width : ctx.Widths()) {
        for (size_t off : ctx.Offsets(true)) {
            for (Pattern pattern : kcheck::kPatterns) {
                // Destination lengths: the ratio's, derived (0), and shorter ones.
                for (int dstLen : {width * 3 / 2, 0, width, 7}) {
                    ctx.SetCase(Case(width, off, pattern, (" dst " + std::to_string(dstLen)).c_str()));
                    GuardedBuffer in(size_t(width), off);
                    ctx.Fill(in.data(), width, 1, 255, pattern);
                    // The room exceeds each length requested above, including the fixed 7 at tiny
                    // widths: a width of 1 still gives 10 bytes.
                    GuardedBuffer outP(size_t(2 * width + 8), off * 3), outI(size_t(2 * width + 8), off * 3);
                    const void* rp = fp(outP.data(), dstLen, in.data(), width);
                    const void* ri = fi(outI.data(), dstLen, in.data(), width);
                    if (!ctx.Compare("output", outP, outI, 1) || !ctx.ComparePointer("result", rp, outP.data(), ri, outI.data()))
                        return;
                }
            }
        }
    }
}

// ---- Nearest sample ----------------------------------------------------------------

// Destination lengths around the ratios the scalers ask for (2560 to 1920,
// 1920 to 1280 and 960, upscaling), the preview's ratios above 2 (3, 4, 8
// and 1920 to 424, and just past the 32-byte window's limits of 4.43 for
// bytes and 5 for words, where the portable kernel takes over) and lengths
// that end inside a vector step.
template <bool Wide>
void CheckNearest(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<ResampleLineFn>(installed);
    auto fp = reinterpret_cast<ResampleLineFn>(portable);
    constexpr int kBytes = Wide ? 2 : 1;
    for (int width : ctx.Widths()) {
        for (size_t off : ctx.Offsets(true, kBytes)) {
            for (Pattern pattern : kcheck::kPatterns) {
                // For a width of 1920 the 53/240 entry gives 424, 100/443 gives 433 and 2/9 gives
                // 426. Narrow lines can make some of these lengths 0, which both kernels must
                // handle alike.
                for (int dstLen : {width * 3 / 4, width * 2 / 3, width / 2, width, width * 3 / 2, width * 5, width / 3,
                                   width / 4, width * 53 / 240, width * 100 / 443, width * 2 / 9, width / 5,
                                   width / 6, width / 8, 1, 9, 17}) {
                    // Fixed patterns run only at the two-thirds length. The test compares values,
                    // so another entry that comes to the same length runs too: at width 3 both 3/4
                    // and 2/3 give 2.
                    if (pattern != Pattern::Random && dstLen != width * 2 / 3) continue;
                    ctx.SetCase(Case(width, off, pattern, (" dst " + std::to_string(dstLen)).c_str()));
                    // The input has exactly width samples and no spare room is requested, because
                    // a kernel that loads whole windows could otherwise read past the last sample
                    // unnoticed.
                    kcheck::ExactBuffer in(size_t(width) * kBytes, off);
                    ctx.Fill(in.data(), width, kBytes, Wide ? 4095 : 255, pattern);
                    // A destination length of 0 still gets a buffer of one sample, so the output
                    // pointer stays usable and a stray write to it shows up in the comparison.
                    const size_t bytes = size_t(std::max(dstLen, 1)) * kBytes;
                    GuardedBuffer outP(bytes, off), outI(bytes, off);
                    const void* rp = fp(outP.data(), dstLen, in.data(), width);
                    const void* ri = fi(outI.data(), dstLen, in.data(), width);
                    if (!ctx.Compare("output", outP, outI, kBytes) || !ctx.ComparePointer("result", rp, outP.data(), ri, outI.data()))
                        return;
                }
            }
        }
    }
}

// ---- Two-line blends --------------------------------------------------------------

// Weights of the vertical scaler (halves of a 16-bit fraction) and ones the
// vector forms hand to the portable kernel; samples across the whole word.
template <bool Wide>
void CheckBlend2Lines(Context& ctx, AnyKernel installed, AnyKernel portable) {
    auto fi = reinterpret_cast<BlendTwoLinesFn>(installed);
    auto fp = reinterpret_cast<BlendTwoLinesFn>(portable);
    constexpr int kBytes = Wide ? 2 : 1;
    // The first four pairs add up to 32768 or one less (10922 + 21845 = 32767). The others leave
    // that scale: 40000 + 30000 is 70000, 65536 does not fit in 16 bits, and -5 is negative.
    static const int kWeights[][2] = {{32768, 0}, {0, 32768}, {21845, 10923}, {10922, 21845}, {65535, 1},
                                      {40000, 30000}, {-5, 100}, {65536, 0}, {1, 1}};
    for (int width : ctx.Widths()) {
        for (size_t off : ctx.Offsets(true, kBytes)) {
            for (Pattern pattern : kcheck::kPatterns) {
                // The element is taken by reference because the check below compares its address
                // with that of the first pair; a copy would never match.
                for (const auto& w : kWeights) {
                    // Every weight pair on random lines, the scaler's first on the rest.
                    if (pattern != Pattern::Random && &w != &kWeights[0]) continue;
                    ctx.SetCase(Case(width, off, pattern, (" weights " + std::to_string(w[0]) + "/" + std::to_string(w[1])).c_str()));
                    GuardedBuffer a(size_t(width) * kBytes, off), b(size_t(width) * kBytes, 0);
                    // Words span the full 16 bits here, not 12, so samples above 32767 catch a
                    // kernel that treats them as signed.
                    ctx.Fill(a.data(), width, kBytes, Wide ? 65535 : 255, pattern);
                    // On the fixed patterns only the weights 32768 and 0 are used, so these random
                    // samples must leave no trace in the output.
                    ctx.Fill(b.data(), width, kBytes, Wide ? 65535 : 255, Pattern::Random);
                    GuardedBuffer outP(size_t(width) * kBytes, off), outI(size_t(width) * kBytes, off);
                    fp(a.data(), w[0], b.data(), w[1], outP.data(), width);
                    fi(a.data(), w[0], b.data(), w[1], outI.data(), width);
                    if (!ctx.Compare("output", outP, outI, kBytes)) return;
                }
            }
        }
    }
}

// Each row holds a report name, the installed slot and its checker. Rows with a 16-bit slot need a
// checker instantiated with Wide set, and the Limited slots need the second flag, or the kernel
// would be called with the wrong sample size or judged by the wrong rule.
KCHECK_CONTRACTS({
    {"PackUYVY", convert::PackUYVY.narrow, CheckPackPairs},
    {"PackYUY2", convert::PackYUY2.narrow, CheckPackPairs},
    {"UnpackUYVY", convert::UnpackUYVY.narrow, CheckUnpackPairs},
    {"UnpackYUY2", convert::UnpackYUY2.narrow, CheckUnpackPairs},
    {"Double4Tap", resample::Double4Tap.narrow, CheckDoubler<false, false>},
    {"Double4Tap16", resample::Double4Tap.wide, CheckDoubler<true, false>},
    {"Double4TapLimited", resample::Double4TapLimited.narrow, CheckDoubler<false, true>},
    {"Double4TapLimited16", resample::Double4TapLimited.wide, CheckDoubler<true, true>},
    {"Interpolate4Lines", resample::Interpolate4Lines.narrow, CheckFourLines<false, false>},
    {"Interpolate4Lines16", resample::Interpolate4Lines.wide, CheckFourLines<true, false>},
    {"Interpolate4LinesLimited", resample::Interpolate4LinesLimited.narrow, CheckFourLines<false, true>},
    {"Interpolate4LinesLimited16", resample::Interpolate4LinesLimited.wide, CheckFourLines<true, true>},
    {"Up2To3", resample::Up2To3.narrow, CheckUp2To3},
    {"ResampleNearest", resample::Nearest.narrow, CheckNearest<false>},
    {"ResampleNearest16", resample::Nearest.wide, CheckNearest<true>},
    {"Blend2Lines", resample::Blend2Lines.narrow, CheckBlend2Lines<false>},
    {"Blend2Lines16", resample::Blend2Lines.wide, CheckBlend2Lines<true>},
});

// The average forms on the two examples that separate them from the exact
// filter: a = 0, b = c = 1, d = 0 gives 1 exactly, 1 by the doubler form and 2
// by the interpolator form.
TEST(VectorResample, AverageFormsRoundAsSpecified) {
    // The vector functions are called directly here, not through the slots, so the processor has
    // to be asked first; an unsupported instruction would end the whole test program.
    if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "no SSSE3";
    const uint16_t line[] = {0, 1, 1, 0};
    uint16_t out[8];
    Double4Tap16_ssse3(out, 8, line, 4);
    EXPECT_EQ(out[3], 1);  // between the two ones, neighbours 0 and 0
    uint16_t exact[8];
    Double4Tap16_c(exact, 8, line, 4);
    // The exact value is (9 + 9 - 0 - 0) / 16 = 1.125, which rounds to 1.
    EXPECT_EQ(exact[3], 1);
    const uint16_t a[] = {0}, b[] = {1}, c[] = {1}, d[] = {0};
    uint16_t v;
    Interpolate4Lines16_sse3(a, b, c, d, &v, 1);
    EXPECT_EQ(v, 2);
    Interpolate4Lines16_c(a, b, c, d, &v, 1);
    EXPECT_EQ(v, 1);
}

}  // namespace

namespace {

// Over uniform 12-bit inputs the average forms round as their construction
// implies: the doubler form equals the exact filter in about 72 % of cases
// (22 % one lower, 6 % one higher), the interpolator form in about 29 % and
// is one higher otherwise. A variant built on another formula that also
// stays within one code shows here.
TEST(VectorResample, AverageFormsDifferFromTheExactFilterInTheirOwnWay) {
    if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "no SSSE3";
    constexpr int n = 1 << 16;
    // The fixed seed gives the same samples on each run, so the shares measured below do not vary.
    std::mt19937 rng(9);
    std::vector<uint16_t> line(n), a(n), b(n), c(n), d(n);
    for (auto* v : {&line, &a, &b, &c, &d})
        for (uint16_t& s : *v) s = uint16_t(rng() & 4095);
    std::vector<uint16_t> exact(2 * n), vector(2 * n);
    Double4Tap16_c(exact.data(), 2 * n, line.data(), n);
    Double4Tap16_ssse3(vector.data(), 2 * n, line.data(), n);
    int same = 0, lower = 0, higher = 0;
    // Even outputs are source samples and would count as equal, so only the n odd ones are
    // examined. That is why the counts are divided by n and not by 2 * n.
    for (int i = 1; i < 2 * n; i += 2) {
        // Both operands are promoted to int before the subtraction, so one code lower gives -1 and
        // not 65535.
        const int diff = vector[i] - exact[i];
        same += diff == 0, lower += diff == -1, higher += diff == 1;
    }
    // The tolerance of 0.02 is about 1310 of 65536 samples, far more than random input of this
    // size scatters, yet small enough to tell the three shares apart.
    EXPECT_NEAR(same / double(n), 0.72, 0.02);
    EXPECT_NEAR(lower / double(n), 0.22, 0.02);
    EXPECT_NEAR(higher / double(n), 0.06, 0.02);

    std::vector<uint16_t> exact4(n), vector4(n);
    Interpolate4Lines16_c(a.data(), b.data(), c.data(), d.data(), exact4.data(), n);
    Interpolate4Lines16_sse3(a.data(), b.data(), c.data(), d.data(), vector4.data(), n);
    int equal4 = 0, higher4 = 0;
    for (int i = 0; i < n; ++i) {
        equal4 += vector4[i] == exact4[i];
        higher4 += vector4[i] == exact4[i] + 1;
    }
    EXPECT_NEAR(equal4 / double(n), 0.29, 0.02);
    // The two counts must cover every sample, so no output may be lower than the exact filter or
    // more than one above it.
    EXPECT_EQ(equal4 + higher4, n);
}

}  // namespace
