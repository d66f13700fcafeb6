// The installer's choices by processor features, with stand-in kernels.
#include "encoder/kernels/kernel_install.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "encoder/core/cpu_features.h"
#include "encoder/kernels/basic_kernels.h"
#include "tests/support/kernel_checker.h"

namespace {

// Distinct stand-ins: each returns its own tag through the look-up type.
template <int Tag>
void* StandIn(const void*, int, void*, const void*) {
    // The tag travels as a pointer value and is never dereferenced; TagOf turns it back into an
    // integer.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(Tag));
}
template <int Tag>
void* StandInMatrix(const void*, const void*, const void*, int, void*, void*, void*, const void*) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(Tag));
}
enum : int { kPortable = 1, kSse41 = 2, kAvx2 = 3 };

// Fills four slots with tags that tell which level installed them. A level that sets nothing for a
// slot leaves the earlier choice standing, which is what the fallback cases below measure.
void StandInColourFamily(KernelInstaller& k) {
    switch (k.Level()) {
    case KernelLevel::Portable:
        k.Set(convert::Lut1D.narrowWide, StandIn<kPortable>);  // 204
        k.Set(convert::Lut1D.wideWide, StandIn<kPortable>);    // 206
        k.Set(convert::HalfFloatMatrixPlanes, StandInMatrix<kPortable>);
        k.Set(convert::Yuv444ToRgb.wideWide, StandInMatrix<kPortable>);
        break;
    case KernelLevel::Sse41:
        k.Set(convert::Yuv444ToRgb.wideWide, StandInMatrix<kSse41>);
        break;
    case KernelLevel::Avx2:
        k.Set(convert::Lut1D.narrowWide, StandIn<kAvx2>);
        k.Set(convert::Lut1D.wideWide, StandIn<kAvx2>);
        k.Set(convert::HalfFloatMatrixPlanes, StandInMatrix<kAvx2>);
        k.Set(convert::Yuv444ToRgb.wideWide, StandInMatrix<kAvx2>);
        break;
    default:
        break;
    }
}

// A family that tries to replace a portable-only slot at a vector level.
void IntrudingFamily(KernelInstaller& k) {
    // The portable level must fill the slot first, so that the refusal at SSE2 has something to
    // protect.
    if (k.Level() == KernelLevel::Portable) {
        k.Set(convert::Down2To1Mean8, [](void*, int, const void*) {});
    } else if (k.Level() == KernelLevel::Sse2) {
        // Set reports the refusal through its result; the test that uses this family then checks
        // that the slot is still filled.
        EXPECT_FALSE(k.Set(convert::Down2To1Mean8, [](void*, int, const void*) {}));
    }
}

int TagOf(const PixelKernelTable& t, auto slot) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(
        reinterpret_cast<OnePlaneMapFn>(t.At(slot.table, slot.index))(nullptr, 0, nullptr, nullptr)));
}
int MatrixTagOf(const PixelKernelTable& t, auto slot) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(reinterpret_cast<PlaneMatrixFn>(
        t.At(slot.table, slot.index))(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr)));
}

KernelCpu FullCpu() { return KernelCpuUpTo(KernelLevel::Avx2); }
// Takes the record by value, so the caller's copy keeps its own vendor flag.
KernelCpu OnAmd(KernelCpu cpu) {
    cpu.amd = true;
    return cpu;
}

TEST(KernelInstall, GatherLookUpsTakeAvx2OnlyOffAmd) {
    // Passed as the third argument of the build, this list takes the place of the real kernel
    // families, so the results depend on the selection rules alone.
    const KernelFamilyInstall families[] = {StandInColourFamily};
    struct Case {
        const char* name;
        bool avx2, amd;
        // Expected tags. On AMD with AVX2 the two look-up slots stay at tag 1, because the family
        // offers them nothing between portable and AVX2, while both matrix slots still take tag 3.
        int lut, halfFloat, matrix;
    } cases[] = {
        {"AVX2, not AMD", true, false, kAvx2, kAvx2, kAvx2},
        {"AVX2 on AMD", true, true, kPortable, kAvx2, kAvx2},
        {"CpuDisableAvx2 (AVX2 flag clear)", false, false, kPortable, kPortable, kSse41},
        {"CpuDisableAvx2 on AMD", false, true, kPortable, kPortable, kSse41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelCpu cpu = FullCpu();
        // Only the AVX2 flag changes and the lower sets stay on, so the matrix slot drops to
        // SSE4.1 and not to portable.
        cpu.avx2 = c.avx2;
        cpu.amd = c.amd;
        PixelKernelTable t;
        BuildPixelKernelTable(t, cpu, families);
        EXPECT_EQ(TagOf(t, convert::Lut1D.narrowWide), c.lut);
        EXPECT_EQ(TagOf(t, convert::Lut1D.wideWide), c.lut);
        EXPECT_EQ(MatrixTagOf(t, convert::HalfFloatMatrixPlanes), c.halfFloat);
        EXPECT_EQ(MatrixTagOf(t, convert::Yuv444ToRgb.wideWide), c.matrix);
    }
}

TEST(KernelInstall, LevelsApplyInRisingOrderOnlyWhenTheirFlagIsSet) {
    struct Case {
        const char* name;
        KernelCpu cpu;
        LineCopyFn words12To8;
        // Expected to remain the SSE2 copy even with AVX2 on: a higher level replaces just the
        // slots it has a variant for.
        LineCopyFn copyBytes;
    } cases[] = {
        {"portable", KernelCpu{}, Words12To8_c, CopyBytes_c},
        {"sse2..sse4.1", KernelCpuUpTo(KernelLevel::Sse41), Words12To8_sse2, CopyBytes_sse2},
        {"avx2", FullCpu(), Words12To8_avx2, CopyBytes_sse2},
        {"avx2 on AMD", OnAmd(FullCpu()), Words12To8_avx2, CopyBytes_sse2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelKernelTable t;
        BuildPixelKernelTable(t, c.cpu);
        // With a table as second argument, Kernel reads that table; the process-wide one is not
        // involved in this test.
        EXPECT_EQ(Kernel(line::Words12To8, t), c.words12To8);
        EXPECT_EQ(Kernel(line::CopyBytes, t), c.copyBytes);
        // Second instances are separate slots: slot 2's variant is not slot 6's.
        EXPECT_NE(Kernel(line::StreamCopyBytes, t), CopyBytes_sse2);
    }
}

TEST(KernelInstall, FixedRatioAndEmptyEntriesStayPortable) {
    const KernelFamilyInstall families[] = {IntrudingFamily};
    PixelKernelTable t;
    BuildPixelKernelTable(t, FullCpu(), families);
    // The entry set at the portable level must survive the refused replacement, so the slot may
    // not end up null.
    EXPECT_NE(Kernel(convert::Down2To1Mean8, t), nullptr);
    EXPECT_EQ(t.At(KernelTableId::Convert, kConvertEmptySlot), nullptr);
    // The index equals the entry count, one past the last valid slot; At must answer null instead
    // of reading beyond the array.
    EXPECT_EQ(t.At(KernelTableId::Convert, kConvertTableEntries), nullptr);  // past the end
}

TEST(KernelInstall, ProcessTablesStartPortableAndInitInstallsForTheProcessor) {
    // No PixelKernelsInit has run in this program yet: the slots already work.
    EXPECT_EQ(Kernel(line::Words12To8), Words12To8_c);
    // From here on the process-wide tables hold the processor's kernels. The check above therefore
    // depends on running before any test that calls PixelKernelsInit.
    EXPECT_EQ(PixelKernelsInit(), 0);
    PixelKernelTable expected;
    BuildPixelKernelTable(expected, KernelCpuOfProcessor());
    // Whole tables are compared, so a slot that init fills differently from a direct build for the
    // same processor shows up without being named here.
    EXPECT_EQ(g_pixelKernels.line, expected.line);
    EXPECT_EQ(g_pixelKernels.convert, expected.convert);
    // A record with no flags set must bring portable kernels back over vector ones already
    // installed, so an init has to rewrite slots and not merely add to them.
    EXPECT_EQ(PixelKernelsInitFor(KernelCpu{}), 0);
    EXPECT_EQ(Kernel(line::Words12To8), Words12To8_c);
}

// The AVX2 level's files are compiled with FMA, F16C, POPCNT, BMI1, BMI2
// and LZCNT besides AVX2: a processor (or a virtual machine) that reports
// AVX2 but masks one of them keeps the SSE kernels rather than meeting an
// illegal instruction.
TEST(KernelInstall, InitReadsTheProcessFeatureRecordAndNeedsEverySetOfALevel) {
    // Value-initialised, so a feature not listed below is zero and cannot influence the choice.
    CpuFeatures all{};
    all.sse = all.sse2 = all.sse3 = all.ssse3 = all.sse41 = all.sse42 = all.avx = all.x64 = 1;
    all.avx2 = all.fma = all.f16c = all.popcnt = all.bmi1 = all.bmi2 = all.lzcnt = 1;
    struct Case {
        const char* name;
        // Pointer to the one flag that a case clears; null means that the full record is used.
        uint8_t CpuFeatures::*missing;
        LineCopyFn words12To8;
        LineCopyFn copyBytes;
    } cases[] = {
        {"every set", nullptr, Words12To8_avx2, CopyBytes_sse2},
        {"avx2 off (CpuDisableAvx2)", &CpuFeatures::avx2, Words12To8_sse2, CopyBytes_sse2},
        {"no fma", &CpuFeatures::fma, Words12To8_sse2, CopyBytes_sse2},
        {"no f16c", &CpuFeatures::f16c, Words12To8_sse2, CopyBytes_sse2},
        {"no popcnt", &CpuFeatures::popcnt, Words12To8_sse2, CopyBytes_sse2},
        {"no bmi1", &CpuFeatures::bmi1, Words12To8_sse2, CopyBytes_sse2},
        {"no bmi2", &CpuFeatures::bmi2, Words12To8_sse2, CopyBytes_sse2},
        {"no lzcnt", &CpuFeatures::lzcnt, Words12To8_sse2, CopyBytes_sse2},
        {"no avx", &CpuFeatures::avx, Words12To8_sse2, CopyBytes_sse2},
        // SSE3 missing stops SSE3 and every level built on it; SSE2 stays.
        {"no sse3", &CpuFeatures::sse3, Words12To8_sse2, CopyBytes_sse2},
        {"no sse2", &CpuFeatures::sse2, Words12To8_c, CopyBytes_c},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuFeatures f = all;
        // Works on a fresh copy of the full record, so the cases do not add up: each lacks one set
        // at most.
        if (c.missing) f.*c.missing = 0;
        // Must come before PixelKernelsInit, which picks its kernels from this process-wide
        // record.
        CpuFeaturesInjectForTest(f);
        EXPECT_EQ(PixelKernelsInit(), 0);
        EXPECT_EQ(Kernel(line::Words12To8), c.words12To8);
        EXPECT_EQ(Kernel(line::CopyBytes), c.copyBytes);
        // The two line slots above are spot checks; this direct build from the same features
        // covers the whole convert table.
        PixelKernelTable expected;
        BuildPixelKernelTable(expected, KernelCpuFrom(f));
        EXPECT_EQ(g_pixelKernels.convert, expected.convert);
    }
    // Both the feature record and the tables outlive the test. Without the reset and the new init,
    // later tests would run with the last case, no SSE2, and so with portable kernels.
    CpuFeaturesResetForTest();
    PixelKernelsInit();
}

TEST(KernelInstall, LevelsNeedTheSetsTheyAreBuiltWith) {
    struct Case {
        const char* name;
        bool KernelCpu::*missing;
        // Highest level that must remain available. Clearing ssse3, for example, leaves the sse41
        // flag set, yet SSE4.1 must be refused too because it builds on SSSE3.
        KernelLevel highest;
    } cases[] = {
        {"every set", nullptr, KernelLevel::Avx2},
        {"no fma", &KernelCpu::fma, KernelLevel::Sse41},
        {"no lzcnt", &KernelCpu::lzcnt, KernelLevel::Sse41},
        {"no sse41", &KernelCpu::sse41, KernelLevel::Ssse3},
        {"no ssse3", &KernelCpu::ssse3, KernelLevel::Sse3},
        {"no sse3", &KernelCpu::sse3, KernelLevel::Sse2},
        {"no sse2", &KernelCpu::sse2, KernelLevel::Portable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelCpu cpu = FullCpu();
        if (c.missing) cpu.*c.missing = false;
        // Checks both directions for each level: those up to the highest must be available and
        // those above it must not.
        for (int l = 0; l < kKernelLevelCount; ++l)
            EXPECT_EQ(KernelLevelAvailable(cpu, static_cast<KernelLevel>(l)), l <= static_cast<int>(c.highest))
                << KernelLevelName(static_cast<KernelLevel>(l));
    }
}

TEST(KernelInstall, SelectorsPickNarrowForEightBitsOrLess) {
    PixelKernelTable t;
    BuildPortableKernelTable(t);
    // The unary plus turns the captureless lambda into a plain function pointer, which
    // reinterpret_cast needs. The two entries serve as markers to compare and are not called.
    t.convert[26] = reinterpret_cast<AnyKernel>(+[](void*, const void*, const void*, const void*, int) {});
    t.convert[27] = reinterpret_cast<AnyKernel>(+[](void*, const void*, const void*, const void*, int) {});
    // Eight bits is the last depth that takes the narrow entry, 26; nine is the first that takes
    // the wide one, 27.
    EXPECT_EQ(reinterpret_cast<AnyKernel>(PairKernel(convert::PackUYVY, 8, t)), t.convert[26]);
    EXPECT_EQ(reinterpret_cast<AnyKernel>(PairKernel(convert::PackUYVY, 9, t)), t.convert[27]);
    // Look-ups run the other way round: 203 is narrow in, narrow out.
    static_assert(convert::Lut1D.narrowNarrow.index == 203 && convert::Lut1D.wideWide.index == 206);
    // Checked at compile time, so a renumbering of these slots stops the build instead of sending
    // callers to another kernel.
    static_assert(convert::Lut1D.wideNarrow.index == 205 && convert::Lut1D.narrowWide.index == 204);
    static_assert(convert::Yuv444ToRgb.wideNarrow.index == 175 && convert::Lut1DPlanes.narrowNarrow.index == 207);
}

// The checker itself: a variant that is wrong in value, writes one group too
// many, or returns the wrong end must be caught.
void* Words12To8_badValue(void* d, const void* s, int n) {
    void* r = Words12To8_c(d, s, n);
    // Flips the lowest bit of the sixth output byte. Runs of five samples or fewer stay correct,
    // so the checker has to try longer ones to notice.
    if (n > 5) static_cast<uint8_t*>(d)[5] ^= 1;
    return r;
}
void* Words12To8_overrun(void* d, const void* s, int n) {
    void* r = Words12To8_c(d, s, n);
    // Writes one byte at the end pointer the portable kernel returned. The result and the samples
    // before it stay right, so only a look beyond the output can reveal it.
    static_cast<uint8_t*>(r)[0] = 0;
    return r;
}
void* Words12To8_badEnd(void* d, const void* s, int n) {
    // The output bytes are right and the returned end is one short; for an empty run even the end
    // is right.
    return static_cast<uint8_t*>(Words12To8_c(d, s, n)) - (n > 0 ? 1 : 0);
}

TEST(KernelChecker, CatchesWrongValuesOverrunsAndResults) {
    const kcheck::SlotContract* contract = nullptr;
    // Iterates by reference because the address of the match is kept after the loop; the address
    // of a copy would dangle.
    for (const auto& c : kcheck::Contracts())
        if (c.table == KernelTableId::Line && c.slot == line::Words12To8.index) contract = &c;
    ASSERT_NE(contract, nullptr);
    for (LineCopyFn bad : {Words12To8_badValue, Words12To8_overrun, Words12To8_badEnd}) {
        kcheck::Context ctx(1, "self-test");
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            // The fake reporter collects the failures this call provokes on purpose, so they do
            // not fail the test itself. It leaves scope before the array is read.
            contract->check(ctx, reinterpret_cast<AnyKernel>(bad), reinterpret_cast<AnyKernel>(Words12To8_c));
        }
        // The context's own count and the failures reported to GoogleTest are separate records,
        // and both must show the error.
        EXPECT_GT(ctx.Failures(), 0);
        EXPECT_GT(failures.size(), 0);
    }
}

}  // namespace

namespace {

// A stand-in state-holding kernel pair: the "portable" one keeps its gain as
// an int, the "vector" one as a float at another offset, and rounds where
// the portable one truncates. The checker must build each state with its own
// kernel and accept the one-code difference only under a Within(1) rule.
void* GainPortable(const void* in, int count, void* out, const void* state) {
    // A null input selects set-up: without a state and with count 4 it writes the state size,
    // otherwise it fills the state. Any other input is mapped with a gain of 3/4.
    if (!in) {
        if (!state && count == 4) *static_cast<int32_t*>(out) = 4;
        else if (count >= 4) *static_cast<int32_t*>(out) = 3;
        return out;
    }
    const int gain = *static_cast<const int32_t*>(state);
    // Integer division truncates: sample 2 gives 2 * 3 / 4 = 1, where GainVector computes 1.5 +
    // 0.5 and gives 2.
    for (int i = 0; i < count; ++i)
        static_cast<uint8_t*>(out)[i] = static_cast<uint8_t>(static_cast<const uint8_t*>(in)[i] * gain / 4);
    return nullptr;
}
void* GainVector(const void* in, int count, void* out, const void* state) {
    if (!in) {
        // Asks for 8 bytes against the portable kernel's 4, because its gain sits in the second
        // float. Handing it the other kernel's state would read past that buffer.
        if (!state && count == 4) *static_cast<int32_t*>(out) = 8;
        else if (count >= 8) static_cast<float*>(out)[1] = 0.75f;
        return out;
    }
    const float gain = static_cast<const float*>(state)[1];
    for (int i = 0; i < count; ++i)
        static_cast<uint8_t*>(out)[i] = static_cast<uint8_t>(static_cast<const uint8_t*>(in)[i] * gain + 0.5f);
    return nullptr;
}

void CheckGain(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable, const kcheck::CompareRule& rule) {
    kcheck::PlanesShape shape;
    shape.in = {kcheck::PlaneSpec{}};
    shape.out = {kcheck::PlaneSpec{}};
    shape.unalignedStarts = true;
    shape.rules = {rule};
    kcheck::CheckPlanes<OnePlaneMapFn>(
        ctx, installed, portable, shape,
        [](OnePlaneMapFn f, void* const* out, const void* const* in, int n, const void* state) {
            // The checker passes outputs first, while the kernel type takes its input first, so
            // the order is swapped here.
            f(in[0], n, out[0], state);
        },
        [](OnePlaneMapFn f, std::vector<uint8_t>& storage) -> const void* {
            int32_t size = 0;
            // First call of two: null input and null state ask for the size, which must be known
            // before the storage is allocated.
            f(nullptr, 4, &size, nullptr);
            storage.assign(static_cast<size_t>(size), 0);
            // The non-null last argument marks this as the fill call. The portable size is 4, the
            // same count as the query, so nothing else tells the two apart. The returned pointer
            // lies in the caller's storage and stays valid after the lambda ends.
            return f(nullptr, size, storage.data(), "description");
        });
}

TEST(KernelChecker, StatesAreBuiltPerVariantAndRulesArePerSlot) {
    for (bool tolerant : {true, false}) {
        kcheck::Context ctx(5, "self-test");
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            CheckGain(ctx, reinterpret_cast<AnyKernel>(GainVector), reinterpret_cast<AnyKernel>(GainPortable),
                      tolerant ? kcheck::Within(1) : kcheck::Exact());
        }
        // The same pair must pass with a tolerance of one code and fail under the exact rule; the
        // failing half proves that the difference is really seen.
        EXPECT_EQ(ctx.Failures() == 0, tolerant);
    }
}

}  // namespace
