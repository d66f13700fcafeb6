// The OpenCL pass on PoCL against the processor's pack: the same bytes but
// at exact halves (the kernels round them up, the processor to even), the
// window placed by the source's bounds, every buffer reported.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "plugins/openfx/ofx/gpu_backends.h"
#include "plugins/openfx/pack_format.h"
#include "plugins/openfx/pack_image.h"
#include "tests/plugins/openfx/bundle_log.h"
#include "tests/support/link_namespace.h"
#include "tests/support/ofx_host/ofx_host.h"
#include "tests/plugins/openfx/fake_sequencer_link.h"

namespace {

// Runs OclPackFrame on an OpenCL device and holds its bytes against those of PackWindow's portable
// rows. The fixture opens a context and queue for each test. A test takes a buffer from a
// FrameSequencer, uploads the source, runs the pass and waits until nothing is in flight before it
// reads a byte. Where a processor reference is needed, it is packed into a second buffer of the
// same sequencer, which the test reports itself. DrainQueue comes before the check that the link
// has nothing outstanding. The last test goes through the loaded bundle instead of calling the
// pass.
class OclPackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The final 0 keeps a POCL_CACHE_DIR already in the environment. It is set ahead of the
        // first OpenCL call.
        setenv("POCL_CACHE_DIR", QV_POCL_CACHE_DIR, 0);
        cl_platform_id platform = nullptr;
        cl_uint n = 0;
        // A skip leaves context and queue null, and gtest still runs TearDown, hence the null
        // checks there.
        if (clGetPlatformIDs(1, &platform, &n) != CL_SUCCESS || n == 0) GTEST_SKIP() << "no OpenCL platform";
        cl_device_id device = nullptr;
        // The first device of any type will do, so a processor device serves as well as a GPU.
        ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
        cl_int st = 0;
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &st);
        ASSERT_EQ(st, CL_SUCCESS);
        queue = clCreateCommandQueue(context, device, 0, &st);
        ASSERT_EQ(st, CL_SUCCESS);
    }
    void TearDown() override {
        // Goes first, while the queue and context are still alive. The next test opens a new
        // context, so nothing kept on this one may carry over.
        OclFreeResources();
        if (queue) clReleaseCommandQueue(queue);
        if (context) clReleaseContext(context);
    }
    cl_mem Upload(const std::vector<float>& v) {
        cl_int st = 0;
        // CL_MEM_COPY_HOST_PTR copies the floats during the call, so a temporary vector may be
        // passed in. The const_cast only satisfies the C signature. The caller releases the
        // buffer.
        cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, v.size() * 4,
                                  const_cast<float*>(v.data()), &st);
        EXPECT_EQ(st, CL_SUCCESS);
        return m;
    }
    std::vector<float> Download(cl_mem m, size_t floats) {
        std::vector<float> v(floats);
        // The read blocks, so v is filled on return. The queue was created in order (properties
        // 0), so commands queued earlier finish first.
        EXPECT_EQ(clEnqueueReadBuffer(queue, m, CL_TRUE, 0, floats * 4, v.data(), 0, nullptr, nullptr), CL_SUCCESS);
        return v;
    }
    // Waits for the read-back's callback (it reports the buffer).
    void WaitReported(FrameSequencer& seq) {
        // clFinish covers the commands, but an event's callback may still be running on another
        // thread. The loop therefore polls for about five seconds (5000 waits of 1 ms), and a
        // report that never comes fails the check instead of hanging the test.
        clFinish(queue);
        for (int i = 0; i < 5000 && seq.InFlight() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(seq.InFlight(), 0u);
    }
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
};

// The data pointer carries either a cl_mem or host memory, depending on which pass gets the image.
// Bounds are half open (x2 = x1 + w), and a row is w pixels of four floats, 16 bytes each.
PlugImage Image(void* data, int x1, int y1, int w, int h) {
    PlugImage i;
    i.data = data;
    i.bounds = PlugRect{x1, y1, x1 + w, y1 + h};
    i.rowBytes = int64_t(w) * 16;
    return i;
}

// The two roundings differ only at exact halves, which the data avoids:
// every byte must agree.
void ExpectSame(const std::vector<uint8_t>& gpu, const std::vector<uint8_t>& cpu, const std::vector<float>& src,
                int unitBytes, bool sixteen) {
    // The sizes must agree before the loop indexes both. A failed ASSERT leaves only this helper,
    // not the calling test.
    ASSERT_EQ(gpu.size(), cpu.size());
    for (size_t i = 0; i < gpu.size(); ++i) {
        if (gpu[i] == cpu[i]) continue;
        // Only the first difference is reported, as a misplaced row would otherwise print a
        // failure for nearly each byte.
        ADD_FAILURE() << "byte " << i << " gpu " << int(gpu[i]) << " cpu " << int(cpu[i]) << " unit " << unitBytes
                      << (sixteen ? " (16-bit)" : "");
        return;
    }
}

TEST_F(OclPackTest, PacksAsTheProcessorDoesAndCopiesTheOutput) {
    const int w = 37, h = 9;
    std::mt19937 rng(0xC0FFEE);
    // Codes -20 to 275 give values from about -0.077 to 1.079, so both clamps are used. In 16 bits
    // a code step is 65535 / 255 = 257, so code c lands on 257c + 64.25, which is no half either.
    std::uniform_int_distribution<int> code(-20, 275);
    std::vector<float> src(size_t(w) * h * 4);
    // Values on a grid of 1/255 plus a quarter step: never a half, so the
    // two roundings agree; out of range ends included.
    for (float& v : src) v = (float(code(rng)) + 0.25f) / 255.0f;
    for (uint32_t fourcc : {packfmt::RGBA, packfmt::A46L, packfmt::L48R}) {
        qvtest::PlainLock lock;
        qvtest::FakeSequencerLink link;
        FrameSequencer seq(lock, link);
        LinkFrameBuffer* gpuBuffer = seq.QueueRenderFrame(fourcc, w, h, 1, w, h, 25);
        ASSERT_TRUE(gpuBuffer);
        // The output starts at -1, a value the source never holds, so a pixel the copy missed
        // shows up.
        cl_mem in = Upload(src), out = Upload(std::vector<float>(src.size(), -1.0f));
        OclPackFrame(queue, gpuBuffer, Image(out, 0, 0, w, h), Image(in, 0, 0, w, h), PlugRect{0, 0, w, h}, seq);
        WaitReported(seq);
        // Exact equality: the copy must keep values below 0 and above 1, which only the packed
        // bytes clamp.
        EXPECT_EQ(Download(out, src.size()), src) << FourccName(fourcc);
        const std::vector<uint8_t> gpu(gpuBuffer->base, gpuBuffer->base + size_t(gpuBuffer->pitch) * h);
        // The processor has no L48R pack to compare with, so that format is checked by hand in the
        // other branch.
        if (fourcc != packfmt::L48R) {
            std::vector<float> o(src.size());
            LinkFrameBuffer* cpuBuffer = seq.QueueRenderFrame(fourcc, w, h, 2, w, h, 25);
            PlugImage si = Image(src.data(), 0, 0, w, h), oi = Image(o.data(), 0, 0, w, h);
            PackWindow(cpuBuffer, oi, si, PlugRect{0, 0, w, h}, PackKernelsPortable());
            const std::vector<uint8_t> cpu(cpuBuffer->base, cpuBuffer->base + size_t(cpuBuffer->pitch) * h);
            ExpectSame(gpu, cpu, src, fourcc == packfmt::RGBA ? 4 : 8, fourcc != packfmt::RGBA);
            // PackWindow is not given the sequencer, so the test reports this buffer itself.
            // OclPackFrame gets seq and reports its own.
            seq.FrameDone(cpuBuffer);
        } else {
            // L48R: the A46L values without alpha, in R, G, B order.
            uint16_t first[3];
            // Image row 0 is the bottom one and lands in the last buffer row, so the first source
            // pixel starts at row h - 1 = 8. Six bytes are its three 16-bit words.
            std::memcpy(first, gpu.data() + size_t(h - 1) * gpuBuffer->pitch, 6);
            // Clamps first so that the cast stays in range, then rounds halves up as the kernels
            // do: 0.5 gives 32767.5, plus 0.5 is 32768.
            auto q = [](float v) { return uint16_t(std::floor(std::min(std::max(v, 0.0f), 1.0f) * 65535.0f + 0.5f)); };
            EXPECT_EQ(first[0], q(src[0]));
            EXPECT_EQ(first[1], q(src[1]));
            EXPECT_EQ(first[2], q(src[2]));
        }
        clReleaseMemObject(in);
        clReleaseMemObject(out);
        // Has to come before the count below, and after both buffers were reported.
        seq.DrainQueue();
        EXPECT_EQ(link.Outstanding(), 0);
    }
}

// At exact halves the kernels round up and the processor to even: the two
// differ by 1 there, and only there.
TEST_F(OclPackTest, HalvesDifferByOneFromTheProcessor) {
    const int w = 64, h = 1;
    std::vector<float> src(size_t(w) * 4);
    // Odd samples carry the half. Up to i = 253 the code under it is odd, as in 1.5, where
    // rounding up and rounding to even both give 2. Only i = 255 wraps to code 0, and its 0.5 goes
    // to 1 on the device and 0 on the processor. A width below 64 would lose that sample, and with
    // it the difference the last check asks for.
    for (int i = 0; i < w * 4; ++i) src[i] = (float(i % 255) + ((i & 1) ? 0.5f : 0.0f)) / 255.0f;
    qvtest::PlainLock lock;
    qvtest::FakeSequencerLink link;
    FrameSequencer seq(lock, link);
    LinkFrameBuffer* g = seq.QueueRenderFrame(packfmt::RGBA, w, h, 1, w, h, 25);
    cl_mem in = Upload(src), out = Upload(std::vector<float>(src.size(), 0.0f));
    OclPackFrame(queue, g, Image(out, 0, 0, w, h), Image(in, 0, 0, w, h), PlugRect{0, 0, w, h}, seq);
    WaitReported(seq);
    LinkFrameBuffer* c = seq.QueueRenderFrame(packfmt::RGBA, w, h, 2, w, h, 25);
    std::vector<float> o(src.size());
    PackWindow(c, Image(o.data(), 0, 0, w, h), Image(src.data(), 0, 0, w, h), PlugRect{0, 0, w, h},
               PackKernelsPortable());
    int differing = 0;
    for (int i = 0; i < w * 4; ++i) {
        // Both operands are widened to int, so the sign survives: the device may be one above the
        // processor, never below.
        const int d = int(g->base[i]) - int(c->base[i]);
        const float scaled = src[i] * 255.0f;
        // Dividing and multiplying by 255 in float may miss the exact half, hence the tolerance.
        const bool half = std::fabs(scaled - std::floor(scaled) - 0.5f) < 1e-3f;
        EXPECT_TRUE(d == 0 || (half && d == 1)) << "sample " << i << " value " << scaled << " gpu " << int(g->base[i])
                                                << " cpu " << int(c->base[i]);
        differing += d != 0;
    }
    EXPECT_GT(differing, 0) << "the halves of even codes round differently";
    seq.FrameDone(c);
    clReleaseMemObject(in);
    clReleaseMemObject(out);
    seq.DrainQueue();
    EXPECT_EQ(link.Outstanding(), 0);
}

TEST_F(OclPackTest, AWindowOffTheOriginLandsWhereTheProcessorPutsIt) {
    const int w = 16, h = 6, x1 = 100, y1 = 50;
    std::vector<float> src(size_t(w) * h * 4);
    // Whole codes only, 0 to 199, so the two roundings agree and the buffers can be compared byte
    // for byte.
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i % 200) / 255.0f;
    qvtest::PlainLock lock;
    qvtest::FakeSequencerLink link;
    FrameSequencer seq(lock, link);
    LinkFrameBuffer* g = seq.QueueRenderFrame(packfmt::RGBA, w, h, 1, w, h, 25);
    cl_mem in = Upload(src), out = Upload(std::vector<float>(src.size(), 0.0f));
    // Columns 3 to 10 and rows 1 to 4 of the image. Counted from the bottom of six rows, image row
    // 1 belongs in buffer row 4 and image row 4 in buffer row 1.
    const PlugRect window{x1 + 3, y1 + 1, x1 + 11, y1 + 5};
    OclPackFrame(queue, g, Image(out, x1, y1, w, h), Image(in, x1, y1, w, h), window, seq);
    WaitReported(seq);
    LinkFrameBuffer* c = seq.QueueRenderFrame(packfmt::RGBA, w, h, 2, w, h, 25);
    std::vector<float> o(src.size());
    PackWindow(c, Image(o.data(), x1, y1, w, h), Image(src.data(), x1, y1, w, h), window, PackKernelsPortable());
    // The whole buffers are compared, not just the window, so a write outside the window shows
    // too.
    EXPECT_EQ(std::vector<uint8_t>(g->base, g->base + g->pitch * h), std::vector<uint8_t>(c->base, c->base + c->pitch * h));
    seq.FrameDone(c);
    clReleaseMemObject(in);
    clReleaseMemObject(out);
    seq.DrainQueue();
    EXPECT_EQ(link.Outstanding(), 0);
}

TEST_F(OclPackTest, UnpackableBuffersAreSkippedAndTheOutputStillCopied) {
    const int w = 8, h = 4;
    std::vector<float> src(size_t(w) * h * 4, 0.5f);
    qvtest::PlainLock lock;
    qvtest::FakeSequencerLink link;
    FrameSequencer seq(lock, link);
    struct Case {
        // AB30 has a row size but no kernel to pack it. The second window lies wholly outside the
        // 8 by 4 image.
        uint32_t fourcc;
        PlugRect window;
    } cases[] = {{packfmt::AB30, {0, 0, w, h}}, {packfmt::RGBA, {20, 20, 30, 30}}};
    for (const Case& k : cases) {
        LinkFrameBuffer* b = seq.QueueRenderFrame(k.fourcc, w, h, 1, w, h, 25);
        ASSERT_TRUE(b);
        cl_mem in = Upload(src), out = Upload(std::vector<float>(src.size(), 0.0f));
        OclPackFrame(queue, b, Image(out, 0, 0, w, h), Image(in, 0, 0, w, h), k.window, seq);
        clFinish(queue);
        // Checked without polling: with nothing to read back there is no callback to wait for, so
        // the buffer must already be reported once the queue is finished.
        EXPECT_EQ(seq.InFlight(), 0u) << FourccName(k.fourcc);
        // The window at 20 covers no pixel of the output, so only the full window has a copy to
        // check.
        if (k.window.x1 == 0) {
            EXPECT_EQ(Download(out, src.size()), src);
        }
        clReleaseMemObject(in);
        clReleaseMemObject(out);
    }
    seq.DrainQueue();
    EXPECT_EQ(link.Outstanding(), 0);
}

// Through the bundle with the host's OpenCL buffers: a float render copies
// on the device, other depths are refused (the kernels read float4), and
// negative row bytes on a device buffer are skipped, never offset.
TEST_F(OclPackTest, TheBundleRendersOnTheHostsQueue) {
    qvtest::UseOwnLinkNamespace();
    qvtest::BundleLogDir();
    // Holds the host's buffers in the order it allocates them. The comparison after the render
    // relies on that order.
    std::vector<cl_mem> made;
    struct Case {
        const char* name;
        std::string depth;
        bool negative;
        OfxStatus status;
    } cases[] = {
        {"float", kOfxBitDepthFloat, false, kOfxStatOK},
        {"half", kOfxBitDepthHalf, false, kOfxStatErrUnsupported},
        {"16-bit", kOfxBitDepthShort, false, kOfxStatErrUnsupported},
        {"negative row bytes", kOfxBitDepthFloat, true, kOfxStatOK},
    };
    for (const Case& c : cases) {
        ofxhost::HostOptions o;
        o.width = 24;
        o.height = 6;
        o.gpu = ofxhost::GpuMode::kOpenCL;
        o.gpuQueue = queue;
        o.sourceDepth = c.depth;
        o.negativeRowBytes = c.negative;
        o.allocate = [&](size_t bytes) -> void* {
            std::vector<float> pattern(bytes / 4);
            for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = float(i % 97) / 96.0f;
            cl_int st = 0;
            cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes, pattern.data(), &st);
            clRetainMemObject(m);  // the test's own reference: the source goes after the render
            made.push_back(m);
            return m;
        };
        // Drops the host's reference only. The one retained in allocate keeps the buffer readable
        // until the loop releases it.
        o.release = [](void* m) { clReleaseMemObject(static_cast<cl_mem>(m)); };
        ofxhost::TestHost host(o);
        ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR)) << c.name;
        ASSERT_TRUE(host.CreateInstance()) << c.name;
        // Lets go of buffers allocated while loading and creating the instance, so that made[0]
        // and made[1] below come from the render alone.
        for (cl_mem m : made) clReleaseMemObject(m);
        made.clear();
        EXPECT_EQ(host.RenderOnly(1), c.status) << c.name;
        // The render may return with its commands still queued. They must be done before the
        // buffers are read or the host goes away.
        clFinish(queue);
        if (c.status == kOfxStatOK && !c.negative && made.size() >= 2) {
            // The output (made first) holds the source (made second).
            const size_t floats = size_t(o.width) * o.height * 4;
            EXPECT_EQ(Download(made[0], floats), Download(made[1], floats)) << c.name;
        }
        for (cl_mem m : made) clReleaseMemObject(m);
        made.clear();
    }
    EXPECT_NE(qvtest::BundleLog().find("Supported modes: CPU OpenCL"), std::string::npos);
}

}  // namespace
