// The colour kernels of table 2 on the cases where their variants' rounding
// and state rules matter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/kernels/colour_kernels.h"
#include "encoder/video/colour_coefs.h"
#include "encoder/video/colour_kernel_select.h"
#include "encoder/video/lut.h"

namespace {

// The vector flag tells the tests which expectation applies, because rounding, state size and
// state layout differ between the portable and the vector kernels. Each variant owns its tables,
// so the tests need not touch the process-wide ones.
struct Variant {
    const char* name;
    PixelKernelTable tables;
    bool vector;
};

// The portable tables, and the SSE4.1 and AVX2 sets where the processor has
// them.
std::vector<Variant> Variants() {
    // The portable set is always present, so every test that loops over the result runs at least
    // once. A processor with both instruction sets yields three variants.
    std::vector<Variant> out;
    out.push_back({"portable", {}, false});
    // The entry is pushed first and its table is then filled in place through back().
    BuildPortableKernelTable(out.back().tables);
    KernelCpu cpu = KernelCpuOfProcessor();
    if (cpu.sse41) {
        KernelCpu sse = cpu;
        // Clearing the AVX2 flag makes the builder choose as it would on a processor with SSE4.1
        // only, so those kernels are exercised on newer machines too.
        sse.avx2 = false;
        out.push_back({"sse41", {}, true});
        BuildPixelKernelTable(out.back().tables, sse);
    }
    if (cpu.avx2) {
        out.push_back({"avx2", {}, true});
        BuildPixelKernelTable(out.back().tables, cpu);
    }
    return out;
}

// Room for the state of any kernel tested here; the largest size expected below is 60 bytes.
struct Built {
    alignas(16) unsigned char bytes[128];
};

// Asks the kernel for its state size, then has it build the state in the buffer. Both are calls
// with null inputs, where the fourth argument is a byte count and not a width. The result points
// into b, so b must live as long as the state is used.
const void* BuildState(PlaneMatrixFn f, Built& b, const void* desc) {
    int32_t size = 0;
    f(nullptr, nullptr, nullptr, 4, &size, nullptr, nullptr, nullptr);
    return f(nullptr, nullptr, nullptr, size, b.bytes, nullptr, nullptr, desc);
}

// Full-range 8-bit YCbCr to RGB with the chroma terms cleared: the luma
// gain is 1 and R = G = B = Y + offset.
ColourConversionDesc GainOneDesc() {
    ColourConversionDesc d{};
    BuildYuvToRgbMatrix(&d, 8, 8, 0, 1, 8, 8, 0, false);
    // These four entries are the Cr term of R, the Cb and Cr terms of G and the Cb term of B.
    // Without them every output depends on luma alone and can be worked out by hand.
    d.matrix[0][2] = d.matrix[1][1] = d.matrix[1][2] = d.matrix[2][1] = 0.0f;
    return d;
}

// Shows the rounding rule of each variant by giving the state a fractional offset. Every output
// sample is then luma plus that fraction, rounded in the variant's own way.
TEST(ColourKernels, PortableTruncatesVectorRoundsToNearestEven) {
    // 101.5 truncates to 101 but rounds to the even 102, while 100.5 gives 100 both ways; together
    // they tell round-to-even from round-half-up. 100.7 separates truncation from rounding. The
    // last two cases, 255.99 and -0.5, must stay within 0..255.
    struct Case {
        int y;
        float fraction;
        int portable, vector;
    } cases[] = {{101, 0.5f, 101, 102}, {100, 0.5f, 100, 100}, {100, 0.7f, 100, 101}, {255, 0.99f, 255, 255},
                 {0, -0.5f, 0, 0}};
    const ColourConversionDesc d = GainOneDesc();
    for (const Variant& v : Variants()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.name) + " y " + std::to_string(c.y) + " + " + std::to_string(c.fraction));
            PlaneMatrixFn f = Kernel(convert::Yuv444ToRgb.narrowNarrow, v.tables);
            Built b;
            const void* st = BuildState(f, b, &d);
            ASSERT_NE(st, nullptr);
            // The offset is the sixth float of the state in every variant's
            // layout; no integer range gives a fractional one, so patch it.
            float* fields = reinterpret_cast<float*>(b.bytes);
            // Confirms that this field holds the zero offset of a full-range conversion before it
            // is overwritten. If the layout changed, the test would stop here instead of patching
            // some other coefficient.
            ASSERT_EQ(fields[5], 0.0f);
            fields[5] = c.fraction;
            // 13 pixels: a whole vector group and a tail.
            uint8_t y[13], cb[13], cr[13], g[14], bl[14], r[14];
            // All 13 pixels are alike, so the vector part and the tail must agree on the same
            // rounded value.
            for (int i = 0; i < 13; ++i) y[i] = static_cast<uint8_t>(c.y), cb[i] = cr[i] = 128;
            std::memset(g, 0xEE, sizeof g);
            std::memset(bl, 0xEE, sizeof bl);
            std::memset(r, 0xEE, sizeof r);
            f(y, cb, cr, 13, g, bl, r, st);
            const int want = v.vector ? c.vector : c.portable;
            for (int i = 0; i < 13; ++i) {
                ASSERT_EQ(g[i], want) << i;
                ASSERT_EQ(bl[i], want) << i;
                ASSERT_EQ(r[i], want) << i;
            }
            // The outputs are one byte longer than the line; that byte must survive, which shows
            // that the tail does not store a whole group.
            EXPECT_EQ(g[13], 0xEE);
            EXPECT_EQ(r[13], 0xEE);
        }
    }
}

// Narrow black must reach 0 and narrow white the top code, for each pairing of 8 and 12 bits.
// Portable truncation lands one code lower on white, and the expectation allows for that.
TEST(ColourKernels, NarrowBlackAndWhiteReachTheRgbEnds) {
    struct Case {
        int bitsIn, bitsOut;
    } cases[] = {{8, 8}, {12, 8}, {8, 12}, {12, 12}};
    for (const Variant& v : Variants()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.name) + " " + std::to_string(c.bitsIn) + "->" + std::to_string(c.bitsOut));
            ColourConversionDesc d{};
            ASSERT_TRUE(BuildYuvToRgbMatrix(&d, c.bitsIn, c.bitsIn, 1, 1, c.bitsOut, c.bitsOut, 0, false));
            PlaneMatrixFn f = QuadKernel(convert::Yuv444ToRgb, c.bitsIn, c.bitsOut, v.tables);
            Built b;
            const void* st = BuildState(f, b, &d);
            // Narrow codes scale with the depth: at 12 bits the factor is 16, so black is 256 and
            // white is 3760.
            const int s = 1 << (c.bitsIn - 8);
            uint16_t y[9] = {}, cb[9], cr[9];
            for (int i = 0; i < 9; ++i) {
                // Black and white alternate, so a kernel that mixes up neighbouring pixels fails
                // as well.
                y[i] = static_cast<uint16_t>((i & 1 ? 235 : 16) * s);
                cb[i] = cr[i] = static_cast<uint16_t>(128 * s);
            }
            uint8_t y8[9], cb8[9], cr8[9];
            // The cast cuts off 12-bit values, but this copy is passed only when the input has 8
            // bits, where s is 1 and nothing is lost.
            for (int i = 0; i < 9; ++i) y8[i] = static_cast<uint8_t>(y[i]), cb8[i] = cr8[i] = 128;
            // Declared as 16-bit for both depths. An 8-bit kernel writes packed bytes at the start
            // of each row, so the results are read back through a byte pointer.
            uint16_t out[3][9];
            const void* in0 = c.bitsIn > 8 ? static_cast<const void*>(y) : y8;
            const void* in1 = c.bitsIn > 8 ? static_cast<const void*>(cb) : cb8;
            const void* in2 = c.bitsIn > 8 ? static_cast<const void*>(cr) : cr8;
            f(in0, in1, in2, 9, out[0], out[1], out[2], st);
            // 255 for 8-bit and 4095 for 12-bit output.
            const int top = (1 << c.bitsOut) - 1;
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 9; ++i) {
                    const int got = c.bitsOut > 8 ? out[k][i] : reinterpret_cast<uint8_t*>(out[k])[i];
                    // White lands a hair below the top code, which truncation
                    // takes one code down.
                    if (i & 1)
                        EXPECT_EQ(got, v.vector ? top : top - 1) << k << " " << i;
                    else
                        EXPECT_EQ(got, 0) << k << " " << i;
                }
        }
    }
}

// Pins the set-up protocol: the size that each variant reports, the refusal of a buffer one byte
// short and the return of the buffer on success.
TEST(ColourKernels, StateSizesAndSetUpRefusals) {
    ColourConversionDesc d{};
    // This description suits the RGB to YCbCr kernel alone. The other kernel is only asked for its
    // size and never set up with it.
    BuildRgbToYuvMatrix(&d, 8, 8, 0, 8, 8, 1, 1, false);
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        PlaneMatrixFn toRgb = Kernel(convert::Yuv444ToRgb.wideWide, v.tables);
        PlaneMatrixFn toYuv = Kernel(convert::RgbToYuv.narrowNarrow, v.tables);
        EXPECT_EQ(ColourKernelStateSize(toRgb), v.vector ? 32 : 36);
        EXPECT_EQ(ColourKernelStateSize(toYuv), v.vector ? 52 : 60);
        Built b;
        // The fill pattern lets the loop below prove that a refused set-up writes nothing at all,
        // not even part of a state.
        std::memset(b.bytes, 0x5A, sizeof b.bytes);
        const int size = ColourKernelStateSize(toYuv);
        EXPECT_EQ(SetUpColourKernel(toYuv, b.bytes, size - 1, &d), nullptr);
        for (unsigned char x : b.bytes) ASSERT_EQ(x, 0x5A);
        EXPECT_EQ(SetUpColourKernel(toYuv, b.bytes, size, &d), b.bytes);
        // Neither input nor output: nothing.
        EXPECT_EQ(toYuv(nullptr, nullptr, nullptr, 4, nullptr, nullptr, nullptr, nullptr), nullptr);
        // The level map reports 16 bytes in every variant even though the order of the fields
        // differs, so an equal size does not make states interchangeable.
        OnePlaneMapFn level = Kernel(convert::LevelMap.narrowNarrow, v.tables);
        int32_t levelSize = 0;
        level(nullptr, 4, &levelSize, nullptr);
        EXPECT_EQ(levelSize, 16);
    }
}

// Half-width chroma is taken from the first pixel of each pair without averaging, and on the way
// back one chroma sample is repeated for both pixels.
TEST(ColourKernels, HalfWidthChromaPairs) {
    ColourConversionDesc d{};
    BuildRgbToYuvMatrix(&d, 8, 8, 0, 8, 8, 0, 1, false);
    ColourConversionDesc back{};
    BuildYuvToRgbMatrix(&back, 8, 8, 0, 1, 8, 8, 0, false);
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        // Pixel 0 red, pixel 1 blue: chroma comes from pixel 0 alone, each
        // luma from its own pixel.
        uint8_t g[4] = {0, 0, 0, 0}, b[4] = {0, 255, 0, 255}, r[4] = {255, 0, 255, 0};
        // Four pixels yield two chroma samples. The third element is a guard that must keep its
        // 0xEE.
        uint8_t y[4], cb[3] = {0, 0, 0xEE}, cr[3] = {0, 0, 0xEE};
        PlaneMatrixFn toYuv = Kernel(convert::RgbToYuv.narrowNarrow, v.tables);
        Built s;
        const void* st = BuildState(toYuv, s, &d);
        toYuv(g, b, r, 4, y, cb, cr, st);
        uint8_t y1[1], cb1[1], cr1[1];
        // The full-width kernel converts pixel 0 alone and supplies the expected chroma. An
        // average of the red and blue pixels would not match it.
        PlaneMatrixFn full = Kernel(convert::RgbToYuv444.narrowNarrow, v.tables);
        Built s444;
        const void* st444 = BuildState(full, s444, &d);
        full(g, b, r, 1, y1, cb1, cr1, st444);
        EXPECT_EQ(cb[0], cb1[0]);
        EXPECT_EQ(cr[0], cr1[0]);
        EXPECT_EQ(cb[1], cb1[0]);
        EXPECT_EQ(cb[2], 0xEE);
        EXPECT_NEAR(y[0], 54, 1);  // 0.2126 * 255
        EXPECT_NEAR(y[1], 18, 1);  // 0.0722 * 255
        // Luma only when a chroma plane is missing.
        uint8_t yl[4], cbl[2] = {7, 7};
        // Cb is supplied but Cr is null, which must leave Cb untouched. The luma has to equal that
        // of the full call byte for byte.
        toYuv(g, b, r, 4, yl, cbl, nullptr, st);
        EXPECT_EQ(std::memcmp(yl, y, 4), 0);
        EXPECT_EQ(cbl[0], 7);

        // Back: chroma pair k serves pixels 2k and 2k + 1.
        PlaneMatrixFn toRgb = Kernel(convert::YuvToRgb.narrowNarrow, v.tables);
        Built sb;
        const void* stb = BuildState(toRgb, sb, &back);
        // Pair 0 has a low Cr, so its red falls below the luma of 100. Pair 1 has neutral Cr and a
        // high Cb, so red stays at 100 and blue rises above it.
        uint8_t yy[4] = {100, 100, 100, 100}, u[2] = {128, 200}, w[2] = {60, 128}, og[4], ob[4], orr[4];
        toRgb(yy, u, w, 4, og, ob, orr, stb);
        EXPECT_EQ(orr[0], orr[1]);
        EXPECT_EQ(ob[2], ob[3]);
        EXPECT_LT(orr[0], 100);
        EXPECT_EQ(orr[2], 100);
        EXPECT_GT(ob[2], 100);
    }
}

// A line is converted in groups of 8 or 16 pixels: every group size gives
// the samples that 8-pixel pieces of the same line give, in both directions
// of the half-width lines (and luma-only mode towards YCbCr), for each width
// of input and output.
TEST(ColourKernels, HalfWidthLinesMatchTheirEightPixelPieces) {
    constexpr int kWidth = 40;  // two groups of 16 and one of 8
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        for (bool toRgb : {false, true}) {
            // Combinations 0 to 3 stand for 16/16, 16/8, 8/16 and 8/8 bit samples, input first.
            for (int combo = 0; combo < 4; ++combo) {
                const bool wideIn = combo < 2, wideOut = combo % 2 == 0;
                SCOPED_TRACE(std::string(toRgb ? "to RGB " : "to YCbCr ") + std::to_string(combo));
                const int inBits = wideIn ? 12 : 8, outBits = wideOut ? 12 : 8;
                ColourConversionDesc d{};
                ASSERT_TRUE(toRgb ? BuildYuvToRgbMatrix(&d, inBits, inBits, 1, 1, outBits, outBits, 0, false)
                                  : BuildRgbToYuvMatrix(&d, inBits, inBits, 0, outBits, outBits, 1, 1, false));
                // Generic, because the two directions are separate slot groups that share the same
                // four field names.
                auto pick = [&](const auto& q) {
                    return wideIn ? (wideOut ? Kernel(q.wideWide, v.tables) : Kernel(q.wideNarrow, v.tables))
                                  : (wideOut ? Kernel(q.narrowWide, v.tables) : Kernel(q.narrowNarrow, v.tables));
                };
                PlaneMatrixFn f = toRgb ? pick(convert::YuvToRgb) : pick(convert::RgbToYuv);
                Built s;
                const void* st = BuildState(f, s, &d);
                ASSERT_NE(st, nullptr);
                const int inBytes = wideIn ? 2 : 1, outBytes = wideOut ? 2 : 1;
                // Chroma planes are half width on the YCbCr side.
                auto samples = [&](int plane, bool yuvSide) { return plane > 0 && yuvSide ? kWidth / 2 : kWidth; };
                std::vector<unsigned char> in[3];
                // A fixed seed makes the pseudo-random samples the same in every run and for every
                // variant, so a failure can be repeated.
                uint32_t seed = 12345;
                for (int k = 0; k < 3; ++k) {
                    // Every plane gets full-width storage, but a half-width plane is filled only
                    // up to its 20 samples.
                    in[k].resize(size_t(kWidth) * inBytes);
                    for (int i = 0; i < samples(k, toRgb); ++i) {
                        seed = seed * 1103515245u + 12345u;
                        // The low bits of this kind of generator repeat after short periods, so
                        // they are shifted out before the value is cut to the input depth.
                        const uint32_t x = (seed >> 8) & ((1u << inBits) - 1);
                        if (wideIn) {
                            const uint16_t w = uint16_t(x);
                            std::memcpy(&in[k][size_t(i) * 2], &w, 2);
                        } else {
                            in[k][size_t(i)] = uint8_t(x);
                        }
                    }
                }
                for (bool lumaOnly : {false, true}) {
                    if (lumaOnly && toRgb) continue;
                    SCOPED_TRACE(lumaOnly ? "luma only" : "all planes");
                    std::vector<unsigned char> whole[3], pieces[3];
                    for (int k = 0; k < 3; ++k) {
                        // Both output sets start from the same filler. In luma-only mode the
                        // chroma planes therefore compare equal as long as neither way of calling
                        // writes them.
                        const size_t n = size_t(samples(k, !toRgb)) * outBytes;
                        whole[k].assign(n, 0xA5);
                        pieces[k].assign(n, 0xA5);
                    }
                    // The whole line in one call lets the kernel use its largest group. The loop
                    // below converts the same input with 8-pixel calls and the same state.
                    f(in[0].data(), in[1].data(), in[2].data(), kWidth, whole[0].data(),
                      lumaOnly ? nullptr : whole[1].data(), whole[2].data(), st);
                    // Where a plane of a side is half width, a piece starts at half the pixel.
                    auto at = [&](int plane, bool yuvSide, int pixel) {
                        // Pieces start at multiples of 8, so halving is exact: pixel 24 begins at
                        // chroma sample 12. The result counts samples, and the caller multiplies
                        // it by the sample size.
                        return size_t(plane > 0 && yuvSide ? pixel / 2 : pixel);
                    };
                    for (int x = 0; x < kWidth; x += 8) {
                        f(&in[0][at(0, toRgb, x) * inBytes], &in[1][at(1, toRgb, x) * inBytes],
                          &in[2][at(2, toRgb, x) * inBytes], 8, &pieces[0][at(0, !toRgb, x) * outBytes],
                          lumaOnly ? nullptr : &pieces[1][at(1, !toRgb, x) * outBytes],
                          &pieces[2][at(2, !toRgb, x) * outBytes], st);
                    }
                    // The match must be exact. Both results come from the same variant, so its
                    // rounding is no reason for a difference.
                    for (int k = 0; k < 3; ++k) EXPECT_EQ(whole[k], pieces[k]) << "plane " << k;
                }
            }
        }
    }
}

// Covers three things: the coefficients of an identity map, that map applied to every 8-bit code
// in each variant, and the clamping of a portable record filled in by hand.
TEST(ColourKernels, LevelMaps) {
    LevelRangeDesc identity{};
    LumaCodeRange(&identity.input, 8, 0, 0, false);
    identity.output = identity.input;
    LevelMapCoefs c;
    // Equal ranges give a scale of 1 and an offset that holds nothing but the nudge. It keeps a
    // product slightly below a whole number from truncating one code down.
    MakeLevelMapCoefs(&c, &identity);
    EXPECT_EQ(c.scale, 1.0f);
    EXPECT_FLOAT_EQ(c.offset, 0.01f);

    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        OnePlaneMapFn f = Kernel(convert::LevelMap.narrowNarrow, v.tables);
        Built b;
        const void* st = f(nullptr, 16, b.bytes, &identity);
        ASSERT_EQ(st, b.bytes);
        uint8_t in[256], out[256];
        for (int i = 0; i < 256; ++i) in[i] = static_cast<uint8_t>(i);
        f(in, 256, out, st);
        // With the nudge, code 100 becomes 100.01 in portable code and 100.001 in vector code, and
        // both return to 100.
        EXPECT_EQ(std::memcmp(in, out, 256), 0);
        // The vector set-up nudges the offset by 0.001 instead of 0.01.
        const float offset = v.vector ? reinterpret_cast<float*>(b.bytes)[0] : reinterpret_cast<float*>(b.bytes)[2];
        // The offset is the first float of the vector state and the third field of the portable
        // record, so the test picks the field by variant.
        EXPECT_FLOAT_EQ(offset, v.vector ? 0.001f : 0.01f);
        EXPECT_EQ(f(nullptr, 15, b.bytes, &identity), nullptr);
    }

    // Truncation and clamping of the portable record: L 16, H 235.
    PixelKernelTable portable;
    BuildPortableKernelTable(portable);
    OnePlaneMapFn f = Kernel(convert::LevelMap.wideNarrow, portable);
    // The fields are, in order, upper limit, lower limit, offset and scale.
    const LevelMapCoefs limits{235, 16, 0.0f, 1.0f};
    // With a scale of 1, 250 + 0.7 exceeds the upper limit and gives 235, 3 + 0.2 falls below the
    // lower one and gives 16, and 100 + 0.99 truncates to 100.
    const struct {
        float offset;
        uint16_t in;
        int want;
    } cases[] = {{0.7f, 250, 235}, {0.2f, 3, 16}, {0.99f, 100, 100}};
    for (const auto& c2 : cases) {
        LevelMapCoefs r = limits;
        r.offset = c2.offset;
        uint8_t out;
        f(&c2.in, 1, &out, &r);
        EXPECT_EQ(out, c2.want);
    }
}

// The set-up takes two range pairs, the first for luma and the second for both chroma planes, and
// keeps everything the three planes need in one state.
TEST(ColourKernels, ThreePlaneLevelMaps) {
    LevelRangeDesc ranges[2]{};
    LumaCodeRange(&ranges[0].input, 8, 0, 0, false);
    LumaCodeRange(&ranges[0].output, 8, 1, 0, false);  // luma full to narrow
    ChromaCodeRange(&ranges[1].input, 8, 0, 0, false);
    ChromaCodeRange(&ranges[1].output, 8, 1, 0, false);
    PlaneMatrixFn f = LevelMapPlanes422Kernel(8, 8);
    EXPECT_EQ(ColourKernelStateSize(f), 56);
    Built b;
    // The whole 56-byte state must fit: a smaller buffer is refused.
    EXPECT_EQ(SetUpColourKernel(f, b.bytes, 8, ranges), nullptr);
    const void* st = SetUpColourKernel(f, b.bytes, 56, ranges);
    ASSERT_EQ(st, b.bytes);
    uint8_t y[7] = {0, 255, 0, 255, 0, 255, 0}, u[4] = {255, 255, 255, 255}, w[4] = {1, 1, 1, 1};
    uint8_t oy[7], ou[4] = {9, 9, 9, 9}, ow[4] = {9, 9, 9, 9};
    // Full-range input is mapped to narrow: luma 0 and 255 become 16 and 235, while chroma 255
    // becomes 240 and chroma 1 becomes 16.
    f(y, u, w, 7, oy, ou, ow, st);
    EXPECT_EQ(oy[0], 16);
    EXPECT_EQ(oy[1], 235);
    EXPECT_EQ(ou[2], 240);
    EXPECT_EQ(ou[3], 9);  // 7 / 2 = 3 chroma samples
    EXPECT_EQ(ow[0], 16);
    // A null input 1 maps plane 0 only.
    uint8_t ou2[4] = {9, 9, 9, 9};
    f(y, nullptr, w, 7, oy, ou2, ow, st);
    EXPECT_EQ(ou2[0], 9);
}

// Codes past the end of a table read its last entry. Every variant must follow that rule, as a
// gather with an unchecked index would read outside the table.
TEST(ColourKernels, LookUps) {
    Lut1D t;
    t.Alloc(4096, 16);
    // Entry i holds 3i, so an output shows directly which index was used; the largest, 12285, fits
    // in 16 bits.
    for (int i = 0; i < 4096; ++i) t.Words()[i] = static_cast<uint16_t>(i * 3);
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        OnePlaneMapFn f = Kernel(convert::Lut1D.wideWide, v.tables);
        // 4096 is the first code past the end and is placed last, where the tail handles it. 65535
        // would turn into -1 if the limit were applied to signed 16-bit values.
        uint16_t in[9] = {5000, 4095, 0, 65535, 1, 2, 3, 4, 4096}, out[9];
        f(in, 9, out, &t);
        EXPECT_EQ(out[0], 4095 * 3);
        EXPECT_EQ(out[1], 4095 * 3);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], 4095 * 3);
        EXPECT_EQ(out[8], 4095 * 3);
        // With a single entry the last index is 0, so every code must give 77.
        Lut1D one;
        one.Alloc(1, 16);
        one.Words()[0] = 77;
        f(in, 9, out, &one);
        for (uint16_t o : out) EXPECT_EQ(o, 77);
        // A table that was never allocated has no last entry to fall back on. The line then leaves
        // its output as it was.
        Lut1D empty;
        out[0] = 5;
        f(in, 9, out, &empty);  // nothing to look up in
        EXPECT_EQ(out[0], 5);
    }
    // Three planes: the set-up hands back the caller's triple.
    Lut1DSet set;
    set.Alloc(256, 8, false);
    for (int i = 0; i < 256; ++i) {
        set.channels[0].Bytes()[i] = static_cast<uint8_t>(255 - i);
        set.channels[1].Bytes()[i] = static_cast<uint8_t>(i / 2);
        set.channels[2].Bytes()[i] = 7;
    }
    PlaneMatrixFn three = Lut1DPlanesKernel(8, 8);
    EXPECT_EQ(ColourKernelStateSize(three), 0);
    // Nothing is copied during set-up, so the tables must stay alive for as long as the returned
    // pointer is used.
    EXPECT_EQ(three(nullptr, nullptr, nullptr, 4, nullptr, nullptr, nullptr, set.channels), set.channels);
    uint8_t a[3] = {0, 10, 255}, o0[3], o1[3], o2[3] = {1, 1, 1};
    // The third input is null, so its output keeps the old values. For the others, code 10 gives
    // 255 - 10 = 245 in plane 0, and code 255 gives 127 in plane 1.
    three(a, a, nullptr, 3, o0, o1, o2, set.channels);
    EXPECT_EQ(o0[1], 245);
    EXPECT_EQ(o1[2], 127);
    EXPECT_EQ(o2[0], 1);
}

// The matrix is diagonal, and the results 1, 1.5 and -2 are exact in half precision, so every
// variant must return them without any tolerance.
TEST(ColourKernels, HalfFloatMatrix) {
    const float m[9] = {1, 0, 0, 0, 0.5f, 0, 0, 0, -2};
    const uint16_t one = FloatToHalf(1.0f), three = FloatToHalf(3.0f);
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        PlaneMatrixFn f = Kernel(convert::HalfFloatMatrixPlanes, v.tables);
        EXPECT_EQ(ColourKernelStateSize(f), 0);
        float buffer[9];
        // The buffer must have room for the nine floats, 36 bytes, even though the set-up returns
        // the caller's own matrix. One byte less is refused.
        EXPECT_EQ(f(nullptr, nullptr, nullptr, 36, buffer, nullptr, nullptr, m), m);
        EXPECT_EQ(f(nullptr, nullptr, nullptr, 35, buffer, nullptr, nullptr, m), nullptr);
        // Eleven pixels are a group of eight and a tail of three.
        uint16_t a[11], b[11], c[11], o[3][11];
        for (int i = 0; i < 11; ++i) a[i] = one, b[i] = three, c[i] = one;
        f(a, b, c, 11, o[0], o[1], o[2], m);
        for (int i = 0; i < 11; ++i) {
            EXPECT_EQ(HalfToFloat(o[0][i]), 1.0f);
            EXPECT_EQ(HalfToFloat(o[1][i]), 1.5f);
            EXPECT_EQ(HalfToFloat(o[2][i]), -2.0f);
        }
    }
}

// Checks which slot a pair of bit depths selects, then the coefficient records that the portable
// kernels read.
TEST(ColourKernelSelect, SlotsByWidthAndRecords) {
    // Any depth above 8 counts as wide, so 10 and 12 bits share slots: 10 to 8 gives slot 175. The
    // half-width RGB to YCbCr group lies 12 slots higher, at 187 for the same depths.
    const struct {
        int in, out, slot;
    } cases[] = {{10, 8, 175}, {8, 8, 177}, {12, 12, 174}, {8, 10, 176}};
    for (const auto& c : cases) {
        EXPECT_EQ(reinterpret_cast<AnyKernel>(Yuv444ToRgbKernel(c.in, c.out)),
                  g_pixelKernels.At(KernelTableId::Convert, c.slot));
        EXPECT_EQ(reinterpret_cast<AnyKernel>(RgbToYuvKernel(c.in, c.out)),
                  g_pixelKernels.At(KernelTableId::Convert, c.slot + 12));
    }
    EXPECT_EQ(reinterpret_cast<AnyKernel>(Lut1DKernel(10, 8)), g_pixelKernels.At(KernelTableId::Convert, 205));
    EXPECT_EQ(reinterpret_cast<AnyKernel>(Lut1DPlanesKernel(8, 8)), g_pixelKernels.At(KernelTableId::Convert, 207));
    EXPECT_EQ(reinterpret_cast<AnyKernel>(LevelMapPlanes422Kernel(12, 8)),
              g_pixelKernels.At(KernelTableId::Convert, 199));

    // Narrow 8-bit input to full output stretches luma by 255/219 and chroma by 255/224. Both the
    // luma gain and the Cr term of red must already contain these factors.
    ColourConversionDesc d{};
    ASSERT_TRUE(BuildYuvToRgbMatrix(&d, 8, 8, 1, 1, 8, 8, 0, false));
    YuvToRgbCoefs y;
    MakeYuvToRgbCoefs(&y, &d);
    EXPECT_EQ(y.chromaMid, 128);
    EXPECT_FLOAT_EQ(y.lumaGain, 255.0f / 219);
    EXPECT_FLOAT_EQ(y.crToR, 1.5748f * 255 / 224);
    EXPECT_EQ(y.clampHigh, 255);

    // In the other direction the coefficients shrink by 219/255 and are stored in the input order
    // G, B, R, which is why green comes first. The narrow output is clamped to 1..254, so codes 0
    // and 255 are never produced.
    ASSERT_TRUE(BuildRgbToYuvMatrix(&d, 8, 8, 0, 8, 8, 1, 1, false));
    RgbToYuvCoefs r;
    MakeRgbToYuvCoefs(&r, &d);
    EXPECT_NEAR(r.coef[0], 0.7152 * 219 / 255, 1e-5);  // G of the Y row
    EXPECT_NEAR(r.coef[2], 0.2126 * 219 / 255, 1e-5);  // R
    EXPECT_FLOAT_EQ(r.lumaOffset, 16.0f);
    EXPECT_EQ(r.chromaClampLow, 1);
    EXPECT_EQ(r.lumaClampHigh, 254);
}

// The prepared converters hold the chosen kernel together with its state or table, so callers only
// pass planes. A preparation must succeed before Convert is called.
TEST(ColourKernelSelect, PreparedConverters) {
    PreparedColourConverter c;
    // Full-range RGB to narrow YCbCr: white must give 235, black 16, and the chroma of the pair is
    // neutral.
    ASSERT_TRUE(PrepareRgbToYuvConverter(&c, 1, 8, 0, 8, 1, 0));
    EXPECT_EQ(reinterpret_cast<AnyKernel>(c.kernel), reinterpret_cast<AnyKernel>(RgbToYuvKernel(8, 8)));
    uint8_t g[2] = {255, 0}, b[2] = {255, 0}, r[2] = {255, 0}, y[2], u[1], v[1];
    c.Convert(g, b, r, 2, y, u, v);
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(y[1], 16);
    EXPECT_EQ(u[0], 128);

    ASSERT_TRUE(PrepareYuvToRgbConverter(&c, 2, 12, 1, 2, 8, 0));
    EXPECT_EQ(reinterpret_cast<AnyKernel>(c.kernel), reinterpret_cast<AnyKernel>(Yuv444ToRgbKernel(12, 8)));
    // Space 7 is refused. The converter still holds the kernel of the previous successful call,
    // and a failed preparation must clear it so that it cannot be used by mistake.
    EXPECT_FALSE(PrepareYuvToRgbConverter(&c, 7, 8, 1, 1, 8, 0));
    EXPECT_EQ(c.kernel, nullptr);

    // Same curve and range, 10 bits to 8: a depth change through one table.
    PreparedLutConverter l;
    ASSERT_TRUE(PrepareLutConverter(&l, 0, 10, 1, 0, 8, 1));
    ASSERT_NE(l.lut, nullptr);
    // One entry for each 10-bit input code.
    EXPECT_EQ(l.lut->entries, 1024);
    uint16_t in[3] = {64, 940, 502};
    uint8_t o[3][3];
    // The same line is passed as all three planes, and each must come out alike. Dropping two bits
    // takes 64 to 16 and 940 to 235; 502 lies halfway at 125.5, hence the tolerance on 126.
    l.Convert(in, in, in, 3, o[0], o[1], o[2]);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(o[k][0], 16);
        EXPECT_EQ(o[k][1], 235);
        EXPECT_NEAR(o[k][2], 126, 1);
    }
    // Releasing also clears the table pointer, so the converter no longer refers to the table.
    l.Release();
    EXPECT_EQ(l.lut, nullptr);
}

}  // namespace

namespace {

// The three-plane level maps store the one-plane kernel of the process
// tables and let it build both records, so a vector kernel there reads a
// state of its own layout.
TEST(ColourKernels, ThreePlaneLevelMapsWithTheInstalledKernel) {
    // This changes the process-wide tables, unlike the tests above, which use tables of their own.
    // It must come before the kernel is fetched and set up, since the set-up takes the one-plane
    // kernel from those tables.
    PixelKernelsInitFor(KernelCpuOfProcessor());
    LevelRangeDesc ranges[2]{};
    LumaCodeRange(&ranges[0].input, 8, 0, 0, false);
    LumaCodeRange(&ranges[0].output, 8, 1, 0, false);
    ChromaCodeRange(&ranges[1].input, 8, 0, 0, false);
    ChromaCodeRange(&ranges[1].output, 8, 1, 0, false);
    PlaneMatrixFn f = LevelMapPlanesKernel(8, 8);
    // The whole buffer size is passed instead of a fixed 56, because the records inside are built
    // by whichever one-plane kernel is installed.
    alignas(16) unsigned char st[64];
    ASSERT_EQ(SetUpColourKernel(f, st, sizeof st, ranges), st);
    uint8_t y[9] = {0, 255, 0, 255, 0, 255, 0, 255, 128}, u[9] = {255, 255, 255, 255, 255, 255, 255, 255, 1};
    uint8_t oy[9], ou[9], ow[9];
    // This is the full-width form, so chroma has nine samples like luma. The ninth falls into the
    // tail, where chroma 1 must still map to 16.
    f(y, u, u, 9, oy, ou, ow, st);
    EXPECT_EQ(oy[0], 16);
    EXPECT_EQ(oy[7], 235);
    EXPECT_EQ(ou[0], 240);
    EXPECT_EQ(ow[8], 16);
    // Installs the set for a default KernelCpu again, so that later users of the process tables do
    // not inherit this test's vector kernels.
    PixelKernelsInitFor(KernelCpu{});
}

}  // namespace
