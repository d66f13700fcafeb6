// Behaviour of the basic line kernels and the difference metrics, through
// the portable kernels and every installed variant of the processor.
#include "encoder/kernels/basic_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/kernels/clamp.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/kernels/kernel_slots.h"

namespace {

// Each variant the processor can run for a slot, portable first.
template <class S>
std::vector<typename S::Type> Variants(S slot) {
    std::vector<typename S::Type> out;
    PixelKernelTable t;
    BuildPortableKernelTable(t);
    out.push_back(Kernel(slot, t));
    BuildPixelKernelTable(t, KernelCpuOfProcessor());
    if (Kernel(slot, t) != out[0]) out.push_back(Kernel(slot, t));
    KernelCpu noAvx2 = KernelCpuOfProcessor();
    noAvx2.avx2 = false;
    BuildPixelKernelTable(t, noAvx2);
    if (Kernel(slot, t) != out[0] && Kernel(slot, t) != out.back()) out.push_back(Kernel(slot, t));
    return out;
}

TEST(DepthKernels, RoundToNearestAndSaturate) {
    struct Case {
        LineCopyFn fn;
        const char* name;
        uint16_t in;
        uint16_t out;
    } cases[] = {
        {Words12To8_c, "12to8", 4095, 255}, {Words12To8_c, "12to8", 4071, 254},
        {Words12To8_c, "12to8", 8, 1},      {Words12To8_c, "12to8", 7, 0},
        {Words16To8_c, "16to8", 65535, 255}, {Words16To8_c, "16to8", 127, 0},
        {Words16To8_c, "16to8", 128, 1},    {Words16To12_c, "16to12", 65535, 4095},
        {Words16To12_c, "16to12", 7, 0},    {Words12To16_c, "12to16", 4095, 65520},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.in));
        uint16_t in[8];
        for (auto& v : in) v = c.in;
        uint16_t words[8] = {};
        uint8_t bytes[8] = {};
        const bool narrow = c.fn == Words12To8_c || c.fn == Words16To8_c;
        c.fn(narrow ? static_cast<void*>(bytes) : words, in, 1);
        EXPECT_EQ(narrow ? bytes[7] : words[7], c.out);
    }
    for (uint16_t v : {0, 255}) {
        uint8_t in[8] = {static_cast<uint8_t>(v)};
        uint16_t out[8];
        BytesToWords_c(out, in, 1);
        EXPECT_EQ(out[0], v * 256);
        Bytes8To12_c(out, in, 1);
        EXPECT_EQ(out[0], v * 16);
    }
}

TEST(DepthKernels, Words12To8EveryVariantOnTheEdgeValues) {
    for (LineCopyFn fn : Variants(line::Words12To8)) {
        // 40 samples: the 32-, 16- and 8-sample steps of the vector variants.
        std::vector<uint16_t> in(40);
        const uint16_t edges[] = {4095, 4071, 8, 7};
        for (size_t i = 0; i < in.size(); ++i) in[i] = edges[i % 4];
        std::vector<uint8_t> out(48, 0xEE);
        EXPECT_EQ(fn(out.data(), in.data(), 33), out.data() + 40);
        const uint8_t expected[] = {255, 254, 1, 0};
        for (size_t i = 0; i < 40; ++i) ASSERT_EQ(out[i], expected[i % 4]) << i;
        EXPECT_EQ(out[40], 0xEE);
    }
}

TEST(DepthKernels, WorkInWholeGroupsOfEight) {
    uint16_t in[16] = {};
    uint8_t out[16];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(Words12To8_c(out, in, 1), out + 8);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[8], 0xEE);
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(Words12To8_c(out, in, 0), out);
    EXPECT_EQ(Words12To8_c(out, in, -3), out);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(FillAndCopy, ResultsAndCounts) {
    uint8_t bytes[70];
    EXPECT_EQ(FillBytes_c(bytes, 0x1AB, 70), bytes);
    EXPECT_EQ(bytes[69], 0xAB);
    uint16_t words[4] = {};
    FillWords_c(words, 0x12345, 3);
    EXPECT_EQ(words[2], 0x2345);
    EXPECT_EQ(words[3], 0);
    for (LineCopyFn copy : Variants(line::CopyBytes)) {
        uint8_t src[80], dst[80] = {};
        for (int i = 0; i < 80; ++i) src[i] = static_cast<uint8_t>(i + 1);
        // 65 bytes between unaligned addresses: one block and one byte.
        EXPECT_EQ(copy(dst + 1, src + 3, 65), dst + 66);
        EXPECT_EQ(dst[65], src[67]);
        EXPECT_EQ(dst[66], 0);
    }
    uint16_t w[3] = {1, 2, 3}, wd[3] = {};
    EXPECT_EQ(CopyWords_c(wd, w, 3), wd + 3);
    EXPECT_EQ(wd[2], 3);
    uint8_t b[4] = {9, 9, 9, 9};
    FillBytesViaTable(b, 7, 2);
    EXPECT_EQ(b[1], 7);
    EXPECT_EQ(b[2], 9);
}

// The streaming slot takes whole words to a word-aligned destination; the
// wrapper takes any start and count. A stand-in in the slot that checks
// what it is handed, then each variant of the processor: memcpy's bytes,
// nothing written around them.
std::vector<int> g_streamContract;  // starts or counts the slot was not meant to get
void* ContractCopy(void* destination, const void* source, int count) {
    if ((reinterpret_cast<uintptr_t>(destination) & 3) || count % 4 || count <= 0) g_streamContract.push_back(count);
    std::memcpy(destination, source, static_cast<size_t>(count));
    return static_cast<uint8_t*>(destination) + count;
}

TEST(FillAndCopy, StreamCopyViaTableTakesAnyStartAndCount) {
    const PixelKernelTable saved = g_pixelKernels;
    std::vector<LineCopyFn> copies = Variants(line::StreamCopyBytes);
    copies.insert(copies.begin(), &ContractCopy);
    uint8_t src[300];
    for (int i = 0; i < 300; ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
    for (LineCopyFn copy : copies) {
        g_pixelKernels.line[line::StreamCopyBytes.index] = reinterpret_cast<AnyKernel>(copy);
        for (int start = 0; start < 4; ++start)
            for (int count : {0, 1, 3, 4, 5, 7, 16, 17, 63, 64, 66, 255}) {
                alignas(64) uint8_t dst[300];
                std::memset(dst, 0xEE, sizeof dst);
                EXPECT_EQ(StreamCopyViaTable(dst + start, src + 1, count), dst + start + count);
                for (int i = 0; i < 300; ++i) {
                    const bool inside = i >= start && i < start + count;
                    ASSERT_EQ(dst[i], inside ? src[1 + i - start] : 0xEE) << "start " << start << " count " << count;
                }
            }
    }
    g_pixelKernels = saved;
    EXPECT_TRUE(g_streamContract.empty()) << "first bad count " << g_streamContract.front();
}

TEST(SwapBytePairs, SwapsWholeFourByteGroups) {
    for (SwapBytesFn swap : Variants(line::SwapBytePairs)) {
        uint8_t in[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        uint8_t out[12] = {};
        swap(in, out, 4);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{2, 1, 4, 3, 0}));
        swap(in, out, 5);  // a started group is swapped whole: 8 bytes
        EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{2, 1, 4, 3, 6, 5, 8, 7, 0}));
    }
}

TEST(NibbleJoins, JoinMainAndNibbleParts) {
    // 8-bit main lines: luma 0xAB with nibble 0x5C gives 0xABC; the chroma of
    // the pair takes the nibble's high half.
    const uint8_t luma[2] = {0xAB, 0x12}, nib[2] = {0x5C, 0x73}, chroma[2] = {0x40, 0x80};
    uint16_t y[2] = {}, u[1] = {}, v[1] = {};
    JoinNibbles8_c(luma, nib, chroma, 2, y, u, v);
    EXPECT_EQ(y[0], 0xABC);
    EXPECT_EQ(y[1], 0x123);
    EXPECT_EQ(u[0], 0x405);
    EXPECT_EQ(v[0], 0x807);
    // 16-bit: luma nibble in bits 4..7, chroma nibble in bits 8..11.
    const uint16_t m[2] = {0xAB7, 0x12F}, e[2] = {0x0950, 0x0A30}, c[2] = {0x40F, 0x80F};
    JoinNibbles16_c(m, e, c, 2, y, u, v);
    EXPECT_EQ(y[0], 0xAB5);
    EXPECT_EQ(y[1], 0x123);
    EXPECT_EQ(u[0], 0x409);
    EXPECT_EQ(v[0], 0x80A);
    // Luma only with a null chroma line.
    uint16_t y3[3] = {};
    const uint8_t l3[3] = {1, 2, 3}, n3[3] = {4, 5, 6};
    JoinNibbles8_c(l3, n3, chroma, 3, y3, nullptr, v);
    EXPECT_EQ(y3[2], 0x36);
    // Semi-planar split: luma copied, chroma pairs split.
    const uint8_t sp[4] = {10, 20, 30, 40}, uv[4] = {1, 2, 3, 4};
    uint8_t sy[4] = {}, su[2] = {}, sv[2] = {};
    SplitSemiPlanar8_c(sp, nullptr, uv, 4, sy, su, sv);
    EXPECT_EQ(sy[3], 40);
    EXPECT_EQ(su[1], 3);
    EXPECT_EQ(sv[1], 4);
}

TEST(PlaneMetrics, MseAndMaxDiff) {
    std::vector<uint8_t> a(4 * 3, 0), b(4 * 3, 3);
    EXPECT_EQ(PlaneMse8_c(a.data(), 4, 3, 4, a.data(), 4), 0.0);
    EXPECT_EQ(PlaneMse8_c(a.data(), 4, 3, 4, b.data(), 4), 9.0);
    // Pitches larger than the width: padding bytes are not read as samples.
    std::vector<uint8_t> pa(6 * 2, 200), pb(6 * 2, 200);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 4; ++x) pa[r * 6 + x] = pb[r * 6 + x] = 50;
    pa[0] = 52;
    EXPECT_EQ(PlaneMse8_c(pa.data(), 4, 2, 6, pb.data(), 6), 0.5);
    EXPECT_EQ(PlaneMaxDiff8_c(pa.data(), 4, 2, 6, pb.data(), 6), 2);
    std::vector<uint16_t> w0(8, 0), w1(8, 4095);
    EXPECT_EQ(PlaneMaxDiff16_c(w1.data(), 4, 2, 8, w0.data(), 8), 4095);
    EXPECT_EQ(PlaneMse16_c(w1.data(), 4, 2, 8, w0.data(), 8), 4095.0 * 4095.0);
    EXPECT_EQ(PlaneMaxDiff16_c(w1.data(), 4, 0, 8, w0.data(), 8), 0);
    // An empty plane has no error (no division by zero).
    EXPECT_EQ(PlaneMse8_c(a.data(), 0, 3, 4, b.data(), 4), 0.0);
    EXPECT_EQ(PlaneMse16_c(w1.data(), 4, 0, 8, w0.data(), 8), 0.0);
}

TEST(Clamps, LimitsAndSaturation) {
    EXPECT_EQ(ClampToU8(-5), 0);
    EXPECT_EQ(ClampToU8(256), 255);
    EXPECT_EQ(ClampChroma8(0), 1);
    EXPECT_EQ(ClampChroma12(4096), 4095);
    EXPECT_EQ(ClampToU12(-1), 0);
    EXPECT_EQ(SaturateU8(-1), 255);  // unsigned reading: negative saturates high
    EXPECT_EQ(SaturateU12(5000), 4095);
    EXPECT_EQ(ClampEmbedChroma(0x10000 + 5), 16);
    EXPECT_EQ(ClampEmbedLuma(4090), 4078);
    EXPECT_EQ(ClampGamut(13435), 10000);
}

}  // namespace
