// Checker contracts of the vector packers and unpackers of V210, of the
// one-word 10-bit RGB layouts and of the four-byte RGB layouts: the portable bytes and samples at every count (V210
// with one or two pixel pairs after its whole groups), in full and
// luma-only mode. The
// side a kernel reads is held in storage of exactly the bytes the portable
// kernel reads, so that the sanitizer reports a read past it; the side it
// writes sits between guards.
#include <string>
#include <vector>

#include "tests/support/kernel_checker.h"

namespace {

using kcheck::Context;
using kcheck::GuardedBuffer;
using kcheck::Pattern;

// Exactly `bytes` of storage starting `misalign` bytes past its allocation.
struct ExactInput {
    std::vector<uint8_t> storage;
    size_t misalign;
    ExactInput(size_t bytes, size_t off) : storage(bytes + off), misalign(off) {}
    uint8_t* data() { return storage.data() + misalign; }
};

// Geometry of a 4:2:2 layout as the portable kernels touch it for a count.
struct Layout422 {
    int (*packedBytes)(int count);
    int (*lumaSamples)(int count);
    int (*chromaSamples)(int count);
};

int V210Groups(int count) { return count > 0 ? count / 6 : 0; }
int V210Pairs(int count) { return count > 0 ? (count - V210Groups(count) * 6) / 2 : 0; }
constexpr Layout422 kV210{
    [](int n) { return 16 * V210Groups(n) + (V210Pairs(n) ? 4 * (V210Pairs(n) + 1) : 0); },
    [](int n) { return 6 * V210Groups(n) + 2 * V210Pairs(n); },
    [](int n) { return 3 * V210Groups(n) + V210Pairs(n); },
};

// An aligned start and one that breaks every alignment: the starts of the
// other offsets add nothing these kernels could get wrong that these miss.
std::vector<size_t> Starts(size_t unit) { return {0, 16 - unit}; }

// The luma-only modes take one path of their own; random samples cover it.
bool ModeRuns(int mode, Pattern pattern) { return mode == 0 || pattern == Pattern::Random; }

std::string Case(int width, size_t off, Pattern pattern, const char* mode) {
    return "width " + std::to_string(width) + " +" + std::to_string(off) + " " + kcheck::PatternName(pattern) + mode;
}

template <int SampleBytes>
void CheckUnpack422(Context& ctx, AnyKernel installed, AnyKernel portable, const Layout422& layout) {
    const UnpackLineFn f[2] = {reinterpret_cast<UnpackLineFn>(portable), reinterpret_cast<UnpackLineFn>(installed)};
    for (int width : ctx.Widths()) {
        const size_t luma = size_t(width) * SampleBytes, chroma = size_t(width / 2 + 1) * SampleBytes;
        for (size_t off : Starts(4)) {
            for (Pattern pattern : kcheck::kPatterns) {
                for (int mode = 0; mode < 3; ++mode) {  // all planes, no Cb, no Cr
                    if (!ModeRuns(mode, pattern)) continue;
                    ctx.SetCase(Case(width, off, pattern, mode == 0 ? "" : mode == 1 ? " null Cb" : " null Cr"));
                    const int bytes = layout.packedBytes(width);
                    ExactInput in(size_t(bytes), off);
                    ctx.Fill(in.data(), bytes, 1, 255, pattern);
                    GuardedBuffer y[2] = {GuardedBuffer(luma, off * SampleBytes), GuardedBuffer(luma, off * SampleBytes)};
                    GuardedBuffer cb[2] = {GuardedBuffer(chroma, SampleBytes), GuardedBuffer(chroma, SampleBytes)};
                    GuardedBuffer cr[2] = {GuardedBuffer(chroma, 0), GuardedBuffer(chroma, 0)};
                    for (int v = 0; v < 2; ++v)
                        f[v](in.data(), y[v].data(), mode == 1 ? nullptr : cb[v].data(), mode == 2 ? nullptr : cr[v].data(),
                             width);
                    if (!ctx.Compare("luma", y[0], y[1], SampleBytes) || !ctx.Compare("Cb", cb[0], cb[1], SampleBytes) ||
                        !ctx.Compare("Cr", cr[0], cr[1], SampleBytes))
                        return;
                }
            }
        }
    }
}

template <int SampleBytes>
void CheckPack422(Context& ctx, AnyKernel installed, AnyKernel portable, const Layout422& layout) {
    const auto fp = reinterpret_cast<PackLineFn>(portable), fi = reinterpret_cast<PackLineFn>(installed);
    const uint32_t top = SampleBytes == 1 ? 255 : 4095;
    for (int width : ctx.Widths()) {
        for (size_t off : Starts(SampleBytes)) {
            for (Pattern pattern : kcheck::kPatterns) {
                ctx.SetCase(Case(width, off, pattern, ""));
                const int lumaN = layout.lumaSamples(width), chromaN = layout.chromaSamples(width);
                ExactInput y(size_t(lumaN) * SampleBytes, off * SampleBytes), cb(size_t(chromaN) * SampleBytes, 0),
                    cr(size_t(chromaN) * SampleBytes, SampleBytes);
                ctx.Fill(y.data(), lumaN, SampleBytes, top, pattern);
                ctx.Fill(cb.data(), chromaN, SampleBytes, top, Pattern::Random);
                ctx.Fill(cr.data(), chromaN, SampleBytes, top, pattern);
                const size_t bytes = size_t(layout.packedBytes(width)) + 16;
                GuardedBuffer outP(bytes, off * 4), outI(bytes, off * 4);
                fp(outP.data(), y.data(), cb.data(), cr.data(), width);
                fi(outI.data(), y.data(), cb.data(), cr.data(), width);
                if (!ctx.Compare("packed", outP, outI, 1)) return;
            }
        }
    }
}

// Unpackers of one four-byte pixel (or 32-bit word) per sample of each plane.
template <int SampleBytes>
void CheckUnpackQuads(Context& ctx, AnyKernel installed, AnyKernel portable) {
    const UnpackLineFn f[2] = {reinterpret_cast<UnpackLineFn>(portable), reinterpret_cast<UnpackLineFn>(installed)};
    for (int width : ctx.Widths()) {
        const size_t plane = size_t(width) * SampleBytes;
        for (size_t off : Starts(1)) {
            for (Pattern pattern : kcheck::kPatterns) {
                for (int mode = 0; mode < 3; ++mode) {
                    if (!ModeRuns(mode, pattern)) continue;
                    ctx.SetCase(Case(width, off, pattern, mode == 0 ? "" : mode == 1 ? " null B" : " null R"));
                    ExactInput in(size_t(4 * width), off);
                    ctx.Fill(in.data(), 4 * width, 1, 255, pattern);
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

// Packers of three planes into one four-byte pixel each.
template <int SampleBytes>
void CheckPackQuads(Context& ctx, AnyKernel installed, AnyKernel portable) {
    const auto fp = reinterpret_cast<PackLineFn>(portable), fi = reinterpret_cast<PackLineFn>(installed);
    const uint32_t top = SampleBytes == 1 ? 255 : 4095;
    for (int width : ctx.Widths()) {
        const size_t plane = size_t(width) * SampleBytes;
        for (size_t off : Starts(SampleBytes)) {
            for (Pattern pattern : kcheck::kPatterns) {
                ctx.SetCase(Case(width, off, pattern, ""));
                ExactInput g(plane, off * SampleBytes), b(plane, 0), r(plane, SampleBytes);
                ctx.Fill(g.data(), width, SampleBytes, top, pattern);
                ctx.Fill(b.data(), width, SampleBytes, top, Pattern::Random);
                ctx.Fill(r.data(), width, SampleBytes, top, pattern);
                GuardedBuffer outP(size_t(4 * width), off * 4), outI(size_t(4 * width), off * 4);
                fp(outP.data(), g.data(), b.data(), r.data(), width);
                fi(outI.data(), g.data(), b.data(), r.data(), width);
                if (!ctx.Compare("packed", outP, outI, 1)) return;
            }
        }
    }
}

KCHECK_CONTRACTS({
    {"PackV210", convert::PackV210.narrow,
     [](Context& c, AnyKernel i, AnyKernel p) { CheckPack422<1>(c, i, p, kV210); }},
    {"PackV21016", convert::PackV210.wide,
     [](Context& c, AnyKernel i, AnyKernel p) { CheckPack422<2>(c, i, p, kV210); }},
    {"UnpackV210", convert::UnpackV210.narrow,
     [](Context& c, AnyKernel i, AnyKernel p) { CheckUnpack422<1>(c, i, p, kV210); }},
    {"UnpackV21016", convert::UnpackV210.wide,
     [](Context& c, AnyKernel i, AnyKernel p) { CheckUnpack422<2>(c, i, p, kV210); }},
    {"UnpackARGB", convert::UnpackARGB.narrow, CheckUnpackQuads<1>},
    {"UnpackARGB16", convert::UnpackARGB.wide, CheckUnpackQuads<2>},
    {"UnpackBGRA", convert::UnpackBGRA.narrow, CheckUnpackQuads<1>},
    {"UnpackBGRA16", convert::UnpackBGRA.wide, CheckUnpackQuads<2>},
    {"UnpackRGBA", convert::UnpackRGBA.narrow, CheckUnpackQuads<1>},
    {"UnpackRGBA16", convert::UnpackRGBA.wide, CheckUnpackQuads<2>},
    {"PackR10L", convert::PackR10L.narrow, CheckPackQuads<1>},
    {"PackR10L16", convert::PackR10L.wide, CheckPackQuads<2>},
    {"UnpackR10L", convert::UnpackR10L.narrow, CheckUnpackQuads<1>},
    {"UnpackR10L16", convert::UnpackR10L.wide, CheckUnpackQuads<2>},
    {"PackR10B", convert::PackR10B.narrow, CheckPackQuads<1>},
    {"PackR10B16", convert::PackR10B.wide, CheckPackQuads<2>},
    {"UnpackR10B", convert::UnpackR10B.narrow, CheckUnpackQuads<1>},
    {"UnpackR10B16", convert::UnpackR10B.wide, CheckUnpackQuads<2>},
    {"PackR210", convert::PackR210.narrow, CheckPackQuads<1>},
    {"PackR21016", convert::PackR210.wide, CheckPackQuads<2>},
    {"UnpackR210", convert::UnpackR210.narrow, CheckUnpackQuads<1>},
    {"UnpackR21016", convert::UnpackR210.wide, CheckUnpackQuads<2>},
    {"PackAR30", convert::PackAR30.narrow, CheckPackQuads<1>},
    {"PackAR3016", convert::PackAR30.wide, CheckPackQuads<2>},
    {"UnpackAR30", convert::UnpackAR30.narrow, CheckUnpackQuads<1>},
    {"UnpackAR3016", convert::UnpackAR30.wide, CheckUnpackQuads<2>},
    {"PackAB30", convert::PackAB30.narrow, CheckPackQuads<1>},
    {"PackAB3016", convert::PackAB30.wide, CheckPackQuads<2>},
    {"UnpackAB30", convert::UnpackAB30.narrow, CheckUnpackQuads<1>},
    {"UnpackAB3016", convert::UnpackAB30.wide, CheckUnpackQuads<2>},
});

}  // namespace
