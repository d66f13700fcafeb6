// A full-width 4:2:2 slice at the motion level the driver runs, pinned byte
// for byte at two rates: the search's fused sums, the vector kernels and
// the compensation's joined blocks must code what the separate portable
// kernels coded, at the processor's vector level and without it.
#include <gtest/gtest.h>

#include <cstdint>

#include "encoder/codec/gen5/kernels.h"
#include "encoder/codec/gen5/slice.h"
#include "encoder/kernels/kernel_install.h"
#include "tests/support/codec/codec_harness.h"

namespace {

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

uint64_t CodeSequence(int bitrate, int* interFrames, int* biBlocks) {
    qvtest::EncoderHarness h(1920, 272, 1, 5);
    EXPECT_TRUE(h.ok());
    if (!h.ok()) return 0;
    qvel5::CSlice* s = h.slice5();
    qvtest::SetSequenceRate(s, 60, bitrate);
    uint64_t hash = 1469598103934665603ull;
    *interFrames = 0;
    *biBlocks = 0;
    for (int i = 0; i < 8; ++i) {
        qvtest::EncodedFrame out;
        // A drift that changes speed, so that whole and half positions,
        // both references and the pairs' averages all come up.
        const int dx = i % 3 == 2 ? 5 : 2, dy = i % 2 ? 1 : -1;
        h.Encode(qvtest::SyntheticPicture(1920, 272, 1, i, dx, dy, 3, 7, 12), i == 0 ? qvcodec::kFrameI : -1, &out, 0);
        hash = Fnv(hash, out.frame.data(), out.frame.size());
        *interFrames += out.frameType == 1;
        for (int k = 0; k < (1920 / 8) * (272 / 8); ++k)
            *biBlocks += s->motionField[k].bi == 1 && s->motionField[k].ref2 == 1;
    }
    return hash;
}

TEST(Gen5WideSequence, CodesThePinnedBytesAtEveryKernelLevel) {
    struct Case {
        int bitrate;
        uint64_t hash;
    } cases[] = {{5000, 0x8a6659d58ec113ceull}, {20000, 0x1145ecaa78c30628ull}};  // the same at every kernel level
    for (const KernelCpu& cpu : {KernelCpu{}, KernelCpuOfProcessor()}) {
        qvel5::InstallCodecKernelsFor(cpu);
        for (const Case& c : cases) {
            int inter = 0, bi = 0;
            const uint64_t hash = CodeSequence(c.bitrate, &inter, &bi);
            EXPECT_EQ(inter, 7) << c.bitrate;
            EXPECT_GT(bi, 0) << c.bitrate;
            EXPECT_EQ(hash, c.hash) << c.bitrate << std::hex << " 0x" << hash;
        }
    }
    qvel5::InstallCodecKernels();
}

}  // namespace
