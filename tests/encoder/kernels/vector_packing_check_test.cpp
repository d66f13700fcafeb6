// Checker contracts of the vector chroma splits and joins of the byte-pair
// semi-planar layouts, and of the vector packers and unpackers of V210, of the
// bit-stream layouts (P210, P212, PR10, R12B, R12L), of the one-word 10-bit
// RGB layouts and of the four-byte RGB layouts: the portable bytes and
// samples at every count (V210 with one or two pixel pairs after its whole
// groups, the stream layouts with their partial groups and R12L's odd count
// rounded up to a pair), in full and luma-only mode. The
// side a kernel reads is held in storage of exactly the bytes the portable
// kernel reads, so that the sanitizer reports a read past it; the side it
// writes sits between guards.
#include <string>
#include <vector>

#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using kcheck::Context;
using kcheck::GuardedBuffer;
using kcheck::Pattern;

using kcheck::ExactBuffer;

// Geometry of a 4:2:2 layout as the portable kernels touch it for a count.
struct Layout422 {
    // Bytes of the packed line for a count of pixels; it sizes the input of the unpackers and the
    // output of the packers.
    int (*packedBytes)(int count);
    // Samples the packer reads from the luma plane; below the count when the layout drops a
    // leftover pixel.
    int (*lumaSamples)(int count);
    // Samples read from each of the two chroma planes.
    int (*chromaSamples)(int count);
};

// Whole groups of six pixels, with zero for a count that is not positive.
int V210Groups(int count) { return count > 0 ? count / 6 : 0; }
// Pixel pairs left after the whole groups, 0 to 2; an odd last pixel is dropped. A count of 11 has
// one group and 5 pixels over, which make 2 pairs.
int V210Pairs(int count) { return count > 0 ? (count - V210Groups(count) * 6) / 2 : 0; }
// A group takes 16 bytes. A 32-bit word carries three components and a pair has four, so one pair
// needs 2 words and two pairs need 3; without pairs no word is added. Count 11 gives 16 + 4 * 3 =
// 28 bytes, 6 + 4 = 10 luma samples and 3 + 2 = 5 of each chroma.
constexpr Layout422 kV210{
    [](int n) { return 16 * V210Groups(n) + (V210Pairs(n) ? 4 * (V210Pairs(n) + 1) : 0); },
    [](int n) { return 6 * V210Groups(n) + 2 * V210Pairs(n); },
    [](int n) { return 3 * V210Groups(n) + V210Pairs(n); },
};

// Two pixels have four 10-bit samples, 40 bits or 5 bytes, and an odd last pixel is dropped: count
// 7 gives 15 bytes, 6 luma and 3 chroma samples.
constexpr Layout422 kP210{[](int n) { return n > 0 ? 5 * (n / 2) : 0; }, [](int n) { return n > 0 ? n / 2 * 2 : 0; },
                          [](int n) { return n > 0 ? n / 2 : 0; }};
// The same pairing with 12-bit samples, 48 bits or 6 bytes for two pixels: count 7 gives 18 bytes.
constexpr Layout422 kP212{[](int n) { return n > 0 ? 6 * (n / 2) : 0; }, [](int n) { return n > 0 ? n / 2 * 2 : 0; },
                          [](int n) { return n > 0 ? n / 2 : 0; }};

// Geometry of a 4:4:4 layout: pixels the portable kernels convert for a count
// (in luma-only mode when the flag is set) and the bytes of those pixels.
struct Layout444 {
    // Has to return a multiple of pixelsPerGroup, as the division in Bytes would otherwise lose a
    // partial group.
    int (*pixels)(int count, bool lumaOnly);
    int bytesPerGroup, pixelsPerGroup;
    // Keeps counts of zero or less away from the layout's own rounding, which assumes a positive
    // count.
    int Pixels(int count, bool lumaOnly) const { return count > 0 ? pixels(count, lumaOnly) : 0; }
    int Bytes(int count, bool lumaOnly) const { return Pixels(count, lumaOnly) / pixelsPerGroup * bytesPerGroup; }
};
// Four bytes for every pixel and no grouping, so the count is used as it is in both modes.
constexpr Layout444 kQuads{[](int n, bool) { return n; }, 4, 1};
// Four pixels of three 10-bit samples make 120 bits, 15 bytes. A partial group is left out: count
// 7 converts 4 pixels.
constexpr Layout444 kPR10{[](int n, bool) { return n / 4 * 4; }, 15, 4};
// Two pixels of three 12-bit samples make 72 bits, 9 bytes. The mode changes the rounding: count 7
// converts 6 pixels from 27 bytes with all planes, but 8 pixels from 36 bytes when only luma is
// wanted.
constexpr Layout444 kR12B{[](int n, bool lumaOnly) { return lumaOnly ? (n + 1) / 2 * 2 : n / 2 * 2; }, 9, 2};
// Rounds an odd count up in both modes, so count 7 touches 8 pixels and 36 bytes.
constexpr Layout444 kR12L{[](int n, bool) { return (n + 1) / 2 * 2; }, 9, 2};

// An aligned start and one that breaks every alignment: the starts of the
// other offsets add nothing these kernels could get wrong that these miss.
std::vector<size_t> Starts(size_t unit) { return {0, 16 - unit}; }

// The luma-only modes take one path of their own; random samples cover it.
bool ModeRuns(int mode, Pattern pattern) { return mode == 0 || pattern == Pattern::Random; }

// Names the running case, so that a reported difference can be traced to its width, start, pattern
// and mode.
std::string Case(int width, size_t off, Pattern pattern, const char* mode) {
    return "width " + std::to_string(width) + " +" + std::to_string(off) + " " + kcheck::PatternName(pattern) + mode;
}

// Runs both unpackers on one packed line and compares the three planes. SampleBytes is the size of
// a plane sample, 1 or 2, and must fit the kernel, because the casts from AnyKernel check nothing.
template <int SampleBytes>
void CheckUnpack422(Context& ctx, AnyKernel installed, AnyKernel portable, const Layout422& layout) {
    // Index 0 is the portable kernel and index 1 the installed one, here and in the buffer pairs
    // below; the comparison relies on that order.
    const UnpackLineFn f[2] = {reinterpret_cast<UnpackLineFn>(portable), reinterpret_cast<UnpackLineFn>(installed)};
    for (int width : ctx.Widths()) {
        // Chroma has a place beyond width / 2, so the buffer is not empty at width 1 and a kernel
        // that rounds an odd width up shows as a difference.
        const size_t luma = size_t(width) * SampleBytes, chroma = size_t(width / 2 + 1) * SampleBytes;
        // A unit of 4 gives starts 0 and 12: the packed line stays aligned to its 32-bit words but
        // leaves 16-byte alignment.
        for (size_t off : Starts(4)) {
            for (Pattern pattern : kcheck::kPatterns) {
                for (int mode = 0; mode < 3; ++mode) {  // all planes, no Cb, no Cr
                    if (!ModeRuns(mode, pattern)) continue;
                    ctx.SetCase(Case(width, off, pattern, mode == 0 ? "" : mode == 1 ? " null Cb" : " null Cr"));
                    const int bytes = layout.packedBytes(width);
                    ExactBuffer in(size_t(bytes), off);
                    ctx.Fill(in.data(), bytes, 1, 255, pattern);
                    // Offsets are scaled by the sample size so that 16-bit samples stay on even
                    // addresses. The three planes start at different offsets, so a kernel cannot
                    // take the alignment of one for that of the others.
                    GuardedBuffer y[2] = {GuardedBuffer(luma, off * SampleBytes), GuardedBuffer(luma, off * SampleBytes)};
                    GuardedBuffer cb[2] = {GuardedBuffer(chroma, SampleBytes), GuardedBuffer(chroma, SampleBytes)};
                    GuardedBuffer cr[2] = {GuardedBuffer(chroma, 0), GuardedBuffer(chroma, 0)};
                    for (int v = 0; v < 2; ++v)
                        f[v](in.data(), y[v].data(), mode == 1 ? nullptr : cb[v].data(), mode == 2 ? nullptr : cr[v].data(),
                             width);
                    // The buffer whose pointer was replaced by null is compared as well; neither
                    // kernel was given it, so both copies keep their initial contents.
                    if (!ctx.Compare("luma", y[0], y[1], SampleBytes) || !ctx.Compare("Cb", cb[0], cb[1], SampleBytes) ||
                        !ctx.Compare("Cr", cr[0], cr[1], SampleBytes))
                        return;
                }
            }
        }
    }
}

// The reverse direction: the planes are the exactly sized inputs and the packed line is the
// guarded output.
template <int SampleBytes>
void CheckPack422(Context& ctx, AnyKernel installed, AnyKernel portable, const Layout422& layout) {
    const auto fp = reinterpret_cast<PackLineFn>(portable), fi = reinterpret_cast<PackLineFn>(installed);
    // Word planes carry 12-bit samples, so the filling stops at 4095 and not at the top of the
    // word.
    const uint32_t top = SampleBytes == 1 ? 255 : 4095;
    for (int width : ctx.Widths()) {
        for (size_t off : Starts(SampleBytes)) {
            for (Pattern pattern : kcheck::kPatterns) {
                ctx.SetCase(Case(width, off, pattern, ""));
                // Sizes come from the layout and not from the width: V210 at width 11 reads 10
                // luma samples, so reading the eleventh would already leave the buffer.
                const int lumaN = layout.lumaSamples(width), chromaN = layout.chromaSamples(width);
                ExactBuffer y(size_t(lumaN) * SampleBytes, off * SampleBytes), cb(size_t(chromaN) * SampleBytes, 0),
                    cr(size_t(chromaN) * SampleBytes, SampleBytes);
                ctx.Fill(y.data(), lumaN, SampleBytes, top, pattern);
                // Cb stays random while the other planes follow the pattern, so Cb exchanged with
                // another plane is not hidden by equal contents.
                ctx.Fill(cb.data(), chromaN, SampleBytes, top, Pattern::Random);
                ctx.Fill(cr.data(), chromaN, SampleBytes, top, pattern);
                // The 16 spare bytes belong to the compared area, so a vector store running past
                // the packed data shows up. They also keep the buffer from being empty when the
                // count yields no group.
                const size_t bytes = size_t(layout.packedBytes(width)) + 16;
                // Four times the start keeps the output on 32-bit words: byte samples give 60 and
                // word samples 56, neither a multiple of 16.
                GuardedBuffer outP(bytes, off * 4), outI(bytes, off * 4);
                fp(outP.data(), y.data(), cb.data(), cr.data(), width);
                fi(outI.data(), y.data(), cb.data(), cr.data(), width);
                if (!ctx.Compare("packed", outP, outI, 1)) return;
            }
        }
    }
}

// Unpackers to 4:4:4 planes: one four-byte pixel (or 32-bit word) per
// sample of each plane, or the groups of a bit stream.
template <int SampleBytes>
void CheckUnpack444(Context& ctx, AnyKernel installed, AnyKernel portable, const Layout444& layout) {
    const UnpackLineFn f[2] = {reinterpret_cast<UnpackLineFn>(portable), reinterpret_cast<UnpackLineFn>(installed)};
    for (int width : ctx.Widths()) {
        // One sample more than the width, because R12L, and R12B in its luma-only mode, round an
        // odd count up: width 7 writes 8 samples.
        const size_t plane = size_t(width + 1) * SampleBytes;
        // The second start is 15, an odd address, since this input is read as bytes.
        for (size_t off : Starts(1)) {
            for (Pattern pattern : kcheck::kPatterns) {
                for (int mode = 0; mode < 3; ++mode) {
                    if (!ModeRuns(mode, pattern)) continue;
                    ctx.SetCase(Case(width, off, pattern, mode == 0 ? "" : mode == 1 ? " null B" : " null R"));
                    // The mode takes part in the size: with a plane missing, R12B reads one group
                    // more at an odd width than with all three.
                    const int bytes = layout.Bytes(width, mode != 0);
                    ExactBuffer in(size_t(bytes), off);
                    ctx.Fill(in.data(), bytes, 1, 255, pattern);
                    GuardedBuffer g[2] = {GuardedBuffer(plane, off * SampleBytes), GuardedBuffer(plane, off * SampleBytes)};
                    GuardedBuffer b[2] = {GuardedBuffer(plane, SampleBytes), GuardedBuffer(plane, SampleBytes)};
                    GuardedBuffer r[2] = {GuardedBuffer(plane, 0), GuardedBuffer(plane, 0)};
                    for (int v = 0; v < 2; ++v)
                        f[v](in.data(), g[v].data(), mode == 1 ? nullptr : b[v].data(), mode == 2 ? nullptr : r[v].data(),
                             width);
                    if (!ctx.Compare("G", g[0], g[1], SampleBytes) || !ctx.Compare("B", b[0], b[1], SampleBytes) ||
                        !ctx.Compare("R", r[0], r[1], SampleBytes))
                        return;
                }
            }
        }
    }
}

// Packers of three planes into four-byte pixels or bit-stream groups.
template <int SampleBytes>
void CheckPack444(Context& ctx, AnyKernel installed, AnyKernel portable, const Layout444& layout) {
    const auto fp = reinterpret_cast<PackLineFn>(portable), fi = reinterpret_cast<PackLineFn>(installed);
    const uint32_t top = SampleBytes == 1 ? 255 : 4095;
    for (int width : ctx.Widths()) {
        // Planes are sized by the pixels converted, which can be above or below the width: at
        // width 7, R12L reads 8 samples of each plane and PR10 reads 4.
        const int pixels = layout.Pixels(width, false);
        const size_t plane = size_t(pixels) * SampleBytes;
        for (size_t off : Starts(SampleBytes)) {
            for (Pattern pattern : kcheck::kPatterns) {
                ctx.SetCase(Case(width, off, pattern, ""));
                ExactBuffer g(plane, off * SampleBytes), b(plane, 0), r(plane, SampleBytes);
                ctx.Fill(g.data(), pixels, SampleBytes, top, pattern);
                ctx.Fill(b.data(), pixels, SampleBytes, top, Pattern::Random);
                ctx.Fill(r.data(), pixels, SampleBytes, top, pattern);
                // Spare bytes as in the 4:2:2 packer check, where a store beyond the last group
                // would show.
                const size_t bytes = size_t(layout.Bytes(width, false)) + 16;
                GuardedBuffer outP(bytes, off * 4), outI(bytes, off * 4);
                fp(outP.data(), g.data(), b.data(), r.data(), width);
                fi(outI.data(), g.data(), b.data(), r.data(), width);
                if (!ctx.Compare("packed", outP, outI, 1)) return;
            }
        }
    }
}

// Chroma split and join of byte-pair semi-planar lines: count pairs to count
// samples of each plane and back; with a null plane neither writes anything.
template <int SampleBytes>
void CheckSplit(Context& ctx, AnyKernel installed, AnyKernel portable) {
    // Split kernels have no luma argument and count pairs, so this check has its own function type
    // and buffer sizes and needs no layout.
    const ChromaSplitFn f[2] = {reinterpret_cast<ChromaSplitFn>(portable), reinterpret_cast<ChromaSplitFn>(installed)};
    for (int width : ctx.Widths()) {
        // Starts 0 and 14 keep the two bytes of a pair on an even address while breaking larger
        // alignments.
        for (size_t off : Starts(2)) {
            for (Pattern pattern : kcheck::kPatterns) {
                for (int mode = 0; mode < 2; ++mode) {  // both planes, no Cr
                    if (!ModeRuns(mode, pattern)) continue;
                    ctx.SetCase(Case(width, off, pattern, mode == 0 ? "" : " null Cr"));
                    ExactBuffer in(size_t(2 * width), off);
                    ctx.Fill(in.data(), 2 * width, 1, 255, pattern);
                    const size_t plane = size_t(width) * SampleBytes;
                    GuardedBuffer cb[2] = {GuardedBuffer(plane, off * SampleBytes), GuardedBuffer(plane, off * SampleBytes)};
                    GuardedBuffer cr[2] = {GuardedBuffer(plane, SampleBytes), GuardedBuffer(plane, SampleBytes)};
                    for (int v = 0; v < 2; ++v) f[v](in.data(), cb[v].data(), mode == 1 ? nullptr : cr[v].data(), width);
                    // In the null Cr mode the Cb comparison matters most: it shows whether the
                    // installed kernel also leaves the plane it was given untouched.
                    if (!ctx.Compare("Cb", cb[0], cb[1], SampleBytes) || !ctx.Compare("Cr", cr[0], cr[1], SampleBytes)) return;
                }
            }
        }
    }
}

// Feeds two planes of exact size to both joins and compares the interleaved bytes. The output is
// two bytes per pair for either sample size, since word samples are reduced to bytes.
template <int SampleBytes>
void CheckJoin(Context& ctx, AnyKernel installed, AnyKernel portable) {
    const ChromaJoinFn f[2] = {reinterpret_cast<ChromaJoinFn>(portable), reinterpret_cast<ChromaJoinFn>(installed)};
    // Samples across the whole word: the join keeps the low byte of v / 16.
    const uint32_t top = SampleBytes == 1 ? 255 : 65535;
    for (int width : ctx.Widths()) {
        for (size_t off : Starts(SampleBytes)) {
            for (Pattern pattern : kcheck::kPatterns) {
                for (int mode = 0; mode < 2; ++mode) {  // both planes, no Cb
                    if (!ModeRuns(mode, pattern)) continue;
                    ctx.SetCase(Case(width, off, pattern, mode == 0 ? "" : " null Cb"));
                    const size_t plane = size_t(width) * SampleBytes;
                    ExactBuffer cb(plane, off * SampleBytes), cr(plane, SampleBytes);
                    // Values above 4095 exercise the wrap: 0x1234 / 16 is 0x123 and is stored as
                    // 0x23, where a saturating vector narrowing would give 0xFF.
                    ctx.Fill(cb.data(), width, SampleBytes, top, pattern);
                    ctx.Fill(cr.data(), width, SampleBytes, top, Pattern::Random);
                    // Twice the start, since a sample of each plane becomes two bytes: 30 for byte
                    // samples and 28 for words.
                    GuardedBuffer out[2] = {GuardedBuffer(size_t(2 * width), off * 2), GuardedBuffer(size_t(2 * width), off * 2)};
                    for (int v = 0; v < 2; ++v) f[v](out[v].data(), mode == 1 ? nullptr : cb.data(), cr.data(), width);
                    if (!ctx.Compare("pairs", out[0], out[1], 1)) return;
                }
            }
        }
    }
}

// The contract table takes functions of three arguments, so these wrappers bind the layout at
// compile time. It is a reference parameter and therefore has to name an object with static
// storage, as the constexpr layouts above are.
template <int SampleBytes, const Layout422& L>
void Pack422Contract(Context& c, AnyKernel i, AnyKernel p) { CheckPack422<SampleBytes>(c, i, p, L); }
template <int SampleBytes, const Layout422& L>
void Unpack422Contract(Context& c, AnyKernel i, AnyKernel p) { CheckUnpack422<SampleBytes>(c, i, p, L); }
template <int SampleBytes, const Layout444& L>
void Pack444Contract(Context& c, AnyKernel i, AnyKernel p) { CheckPack444<SampleBytes>(c, i, p, L); }
template <int SampleBytes, const Layout444& L>
void Unpack444Contract(Context& c, AnyKernel i, AnyKernel p) { CheckUnpack444<SampleBytes>(c, i, p, L); }

// Narrow kernels go with a sample size of 1 and wide ones with 2, and the layout must be that of
// the kernel's format. A wrong pairing still compiles, because the kernels pass as AnyKernel, but
// the buffers would then have the wrong sizes.
KCHECK_CONTRACTS({
    {"SplitChromaUV", convert::SplitChromaUV.narrow, CheckSplit<1>},
    {"SplitChromaUV16", convert::SplitChromaUV.wide, CheckSplit<2>},
    {"SplitChromaVU", convert::SplitChromaVU.narrow, CheckSplit<1>},
    {"SplitChromaVU16", convert::SplitChromaVU.wide, CheckSplit<2>},
    {"JoinChromaUV", convert::JoinChromaUV.narrow, CheckJoin<1>},
    {"JoinChromaUV16", convert::JoinChromaUV.wide, CheckJoin<2>},
    {"JoinChromaVU", convert::JoinChromaVU.narrow, CheckJoin<1>},
    {"JoinChromaVU16", convert::JoinChromaVU.wide, CheckJoin<2>},
    {"PackV210", convert::PackV210.narrow, Pack422Contract<1, kV210>},
    {"PackV21016", convert::PackV210.wide, Pack422Contract<2, kV210>},
    {"UnpackV210", convert::UnpackV210.narrow, Unpack422Contract<1, kV210>},
    {"UnpackV21016", convert::UnpackV210.wide, Unpack422Contract<2, kV210>},
    {"PackP210", convert::PackP210.narrow, Pack422Contract<1, kP210>},
    {"PackP21016", convert::PackP210.wide, Pack422Contract<2, kP210>},
    {"UnpackP210", convert::UnpackP210.narrow, Unpack422Contract<1, kP210>},
    {"UnpackP21016", convert::UnpackP210.wide, Unpack422Contract<2, kP210>},
    {"PackP212", convert::PackP212.narrow, Pack422Contract<1, kP212>},
    {"PackP21216", convert::PackP212.wide, Pack422Contract<2, kP212>},
    {"UnpackP212", convert::UnpackP212.narrow, Unpack422Contract<1, kP212>},
    {"UnpackP21216", convert::UnpackP212.wide, Unpack422Contract<2, kP212>},
    {"PackARGB", convert::PackARGB.narrow, Pack444Contract<1, kQuads>},
    {"PackARGB16", convert::PackARGB.wide, Pack444Contract<2, kQuads>},
    {"UnpackARGB", convert::UnpackARGB.narrow, Unpack444Contract<1, kQuads>},
    {"UnpackARGB16", convert::UnpackARGB.wide, Unpack444Contract<2, kQuads>},
    {"PackBGRA", convert::PackBGRA.narrow, Pack444Contract<1, kQuads>},
    {"PackBGRA16", convert::PackBGRA.wide, Pack444Contract<2, kQuads>},
    {"UnpackBGRA", convert::UnpackBGRA.narrow, Unpack444Contract<1, kQuads>},
    {"UnpackBGRA16", convert::UnpackBGRA.wide, Unpack444Contract<2, kQuads>},
    {"PackRGBA", convert::PackRGBA.narrow, Pack444Contract<1, kQuads>},
    {"PackRGBA16", convert::PackRGBA.wide, Pack444Contract<2, kQuads>},
    {"UnpackRGBA", convert::UnpackRGBA.narrow, Unpack444Contract<1, kQuads>},
    {"UnpackRGBA16", convert::UnpackRGBA.wide, Unpack444Contract<2, kQuads>},
    {"PackR10L", convert::PackR10L.narrow, Pack444Contract<1, kQuads>},
    {"PackR10L16", convert::PackR10L.wide, Pack444Contract<2, kQuads>},
    {"UnpackR10L", convert::UnpackR10L.narrow, Unpack444Contract<1, kQuads>},
    {"UnpackR10L16", convert::UnpackR10L.wide, Unpack444Contract<2, kQuads>},
    {"PackR10B", convert::PackR10B.narrow, Pack444Contract<1, kQuads>},
    {"PackR10B16", convert::PackR10B.wide, Pack444Contract<2, kQuads>},
    {"UnpackR10B", convert::UnpackR10B.narrow, Unpack444Contract<1, kQuads>},
    {"UnpackR10B16", convert::UnpackR10B.wide, Unpack444Contract<2, kQuads>},
    {"PackR210", convert::PackR210.narrow, Pack444Contract<1, kQuads>},
    {"PackR21016", convert::PackR210.wide, Pack444Contract<2, kQuads>},
    {"UnpackR210", convert::UnpackR210.narrow, Unpack444Contract<1, kQuads>},
    {"UnpackR21016", convert::UnpackR210.wide, Unpack444Contract<2, kQuads>},
    {"PackAR30", convert::PackAR30.narrow, Pack444Contract<1, kQuads>},
    {"PackAR3016", convert::PackAR30.wide, Pack444Contract<2, kQuads>},
    {"UnpackAR30", convert::UnpackAR30.narrow, Unpack444Contract<1, kQuads>},
    {"UnpackAR3016", convert::UnpackAR30.wide, Unpack444Contract<2, kQuads>},
    {"PackAB30", convert::PackAB30.narrow, Pack444Contract<1, kQuads>},
    {"PackAB3016", convert::PackAB30.wide, Pack444Contract<2, kQuads>},
    {"UnpackAB30", convert::UnpackAB30.narrow, Unpack444Contract<1, kQuads>},
    {"UnpackAB3016", convert::UnpackAB30.wide, Unpack444Contract<2, kQuads>},
    {"PackPR10", convert::PackPR10.narrow, Pack444Contract<1, kPR10>},
    {"PackPR1016", convert::PackPR10.wide, Pack444Contract<2, kPR10>},
    {"UnpackPR10", convert::UnpackPR10.narrow, Unpack444Contract<1, kPR10>},
    {"UnpackPR1016", convert::UnpackPR10.wide, Unpack444Contract<2, kPR10>},
    {"PackR12B", convert::PackR12B.narrow, Pack444Contract<1, kR12B>},
    {"PackR12B16", convert::PackR12B.wide, Pack444Contract<2, kR12B>},
    {"UnpackR12B", convert::UnpackR12B.narrow, Unpack444Contract<1, kR12B>},
    {"UnpackR12B16", convert::UnpackR12B.wide, Unpack444Contract<2, kR12B>},
    {"PackR12L", convert::PackR12L.narrow, Pack444Contract<1, kR12L>},
    {"PackR12L16", convert::PackR12L.wide, Pack444Contract<2, kR12L>},
    {"UnpackR12L", convert::UnpackR12L.narrow, Unpack444Contract<1, kR12L>},
    {"UnpackR12L16", convert::UnpackR12L.wide, Unpack444Contract<2, kR12L>},
});

}  // namespace
