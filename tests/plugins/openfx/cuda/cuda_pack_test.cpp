// The CUDA pass over our runtime layer (bound from the path the setting
// names): values of the four packs, completion on the stream's callback,
// and the refusals (memory not the layer's, a frame above the device
// buffer) that skip the buffer instead of writing past anything.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/cuda/cuda_layer.h"
#include "plugins/openfx/ofx/gpu_backends.h"
#include "plugins/openfx/pack_format.h"
#include "tests/plugins/openfx/fake_sequencer_link.h"

namespace {

class CudaPackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before CudaAvailable, as the runtime is bound from this path. The last
        // argument replaces a value already in the environment.
        setenv("QvCudaRuntime", QV_CUDA_LAYER_PATH, 1);
        ASSERT_TRUE(CudaAvailable());
        rt = plat::CudaRuntimeBound();
        ASSERT_NE(rt, nullptr);
        ASSERT_EQ(rt->cudaStreamCreate(&stream), cudaSuccess);
    }
    // Also runs when an assertion in SetUp failed, so either pointer may still be null here.
    void TearDown() override {
        if (rt && stream) rt->cudaStreamDestroy(stream);
        CudaFreeResources();
    }
    // Returns new device memory holding a copy of v; the caller frees it with cudaFree. The check
    // is an EXPECT because ASSERT cannot be used in a function that returns a value.
    float* Device(const std::vector<float>& v) {
        void* p = nullptr;
        EXPECT_EQ(rt->cudaMalloc(&p, v.size() * 4), cudaSuccess);
        rt->cudaMemcpy(p, v.data(), v.size() * 4, cudaMemcpyHostToDevice);
        return static_cast<float*>(p);
    }
    // Call this before reading the packed bytes or freeing the images. After the stream is
    // synchronised it polls for the completion report, for about 5 s at least (5000 sleeps of 1
    // ms), so a lost report fails the test instead of hanging it.
    void Wait(FrameSequencer& seq) {
        rt->cudaStreamSynchronize(stream);
        for (int i = 0; i < 5000 && seq.InFlight() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(seq.InFlight(), 0u);
    }
    const CudaRuntime* rt = nullptr;
    cudaStream_t stream = nullptr;
};

// Describes memory without owning it. A pixel is four 4-byte floats, so a row of 5 pixels takes 80
// bytes.
PlugImage Image(void* data, int w, int h) {
    PlugImage i;
    i.data = data;
    i.bounds = PlugRect{0, 0, w, h};
    i.rowBytes = int64_t(w) * 16;
    return i;
}

TEST_F(CudaPackTest, PacksTheFourFormats) {
    const int w = 5, h = 3;
    std::vector<float> src(size_t(w) * h * 4);
    for (size_t i = 0; i < src.size(); i += 4) src[i] = 1.0f, src[i + 1] = 0.5f, src[i + 2] = 0.0f, src[i + 3] = 1.0f;
    struct Case {
        uint32_t fourcc;
        // The bytes of the first pixel only: 4, 4, 8 and 6 of them. The green of 0.5 rounds up in
        // each format: 127.5 to 128, 511.5 to 512 and 32767.5 to 0x8000, stored low byte first.
        // L48R has no alpha.
        std::vector<uint8_t> first;
    } cases[] = {
        {packfmt::RGBA, {255, 128, 0, 255}},
        // R 1023, G 512 (floor of 512.0), B 0, A 3.
        {packfmt::AB30, {0xFF, 0x03, 0x08, 0xC0}},
        {packfmt::A46L, {0, 0, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
        {packfmt::L48R, {0xFF, 0xFF, 0x00, 0x80, 0, 0}},
    };
    for (const Case& c : cases) {
        qvtest::PlainLock lock;
        qvtest::FakeSequencerLink link;
        FrameSequencer seq(lock, link);
        LinkFrameBuffer* b = seq.QueueRenderFrame(c.fourcc, w, h, 1, w, h, 25);
        ASSERT_TRUE(b);
        float* in = Device(src);
        // Starts as zeros, so finding the source in it afterwards proves that the pass also copied
        // the picture to the output.
        float* out = Device(std::vector<float>(src.size(), 0.0f));
        CudaPackFrame(stream, b, Image(out, w, h), Image(in, w, h), PlugRect{0, 0, w, h}, seq);
        Wait(seq);
        EXPECT_EQ(std::vector<uint8_t>(b->base, b->base + c.first.size()), c.first) << FourccName(c.fourcc);
        std::vector<float> o(src.size());
        rt->cudaMemcpy(o.data(), out, o.size() * 4, cudaMemcpyDeviceToHost);
        EXPECT_EQ(o, src);
        rt->cudaFree(in);
        rt->cudaFree(out);
        // Takes the finished entry out of the queue; without this the buffer would still count as
        // lent below.
        seq.DrainQueue();
        EXPECT_EQ(link.Outstanding(), 0);
    }
}

TEST_F(CudaPackTest, MemoryNotTheLayersAndOversizedFramesAreSkipped) {
    const int w = 4, h = 2;
    std::vector<float> host(size_t(w) * h * 4, 0.5f), hostOut(host.size());
    qvtest::PlainLock lock;
    qvtest::FakeSequencerLink link;
    FrameSequencer seq(lock, link);
    // A real runtime's device pointers (here: plain host memory) are never
    // touched.
    LinkFrameBuffer* b = seq.QueueRenderFrame(packfmt::RGBA, w, h, 1, w, h, 25);
    CudaPackFrame(stream, b, Image(hostOut.data(), w, h), Image(host.data(), w, h), PlugRect{0, 0, w, h}, seq);
    // Checked without waiting: this refusal is reported before CudaPackFrame returns.
    EXPECT_EQ(seq.InFlight(), 0u);
    // The fake link fills new buffers with 0xEE, so an unchanged byte means nothing was packed
    // there.
    EXPECT_EQ(b->base[0], 0xEE);
    // A slot larger than the device buffer: copied, skipped.
    float* in = Device(host);
    float* out = Device(host);
    // Only the slot is large, 1770 * 9998 * 4 = 70,785,840 bytes of pixels; the images stay 4x2.
    LinkFrameBuffer* big = seq.QueueRenderFrame(packfmt::RGBA, 1770, 9998, 2, w, h, 25);
    ASSERT_TRUE(big);
    CudaPackFrame(stream, big, Image(out, w, h), Image(in, w, h), PlugRect{0, 0, w, h}, seq);
    Wait(seq);
    EXPECT_EQ(big->base[0], 0xEE);
    rt->cudaFree(in);
    rt->cudaFree(out);
    seq.DrainQueue();
    EXPECT_EQ(link.Outstanding(), 0);
}

}  // namespace
