// Our CUDA-runtime-like layer, bound from its library as the plug-in binds
// it: memory it owns, foreign pointers and streams refused, streams in
// order, launches over every thread of the grid.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cuda/cuda_layer.h"

namespace {

// Binds on the first call and keeps the result for the process. The CudaBind test expects nothing
// to be bound when it starts, so it has to run before any test that calls this.
const CudaRuntime* Layer() {
    static const CudaRuntime* rt = plat::CudaRuntimeBind(QV_CUDA_LAYER_PATH);
    return rt;
}

// Gives each test a stream of its own. TearDown expects to destroy it successfully, so a test must
// not destroy it itself; the null check covers a SetUp that stopped before creating it.
class CudaLayer : public ::testing::Test {
protected:
    void SetUp() override {
        rt = Layer();
        ASSERT_NE(rt, nullptr);
        ASSERT_EQ(rt->cudaStreamCreate(&stream), cudaSuccess);
    }
    void TearDown() override {
        if (stream) {
            EXPECT_EQ(rt->cudaStreamDestroy(stream), cudaSuccess);
        }
    }
    const CudaRuntime* rt = nullptr;
    cudaStream_t stream = nullptr;
};

// A kernel as the pack path launches them: one thread per pixel, blocks of
// 128 x 1, nothing outside pixels x lines. Adds each pixel's index + 1.
struct MarkParams {
    uint32_t* out;
    int pixels, lines;
};

void MarkPixels(const CudaThreadIndex& at, const void* params) {
    const auto& p = *static_cast<const MarkParams*>(params);
    uint32_t* out = p.out;
    const int pixels = p.pixels;
    const int lines = p.lines;
    // The pixel position is the block's start plus the thread's place in it: thread 5 of block 2,
    // with blocks of 128, is pixel 2 * 128 + 5 = 261.
    const int x = static_cast<int>(at.blockIdx.x * at.blockDim.x + at.threadIdx.x);
    const int y = static_cast<int>(at.blockIdx.y * at.blockDim.y + at.threadIdx.y);
    // The grid is rounded up to whole blocks, so a line of 300 pixels runs 3 * 128 = 384 threads,
    // and the last 84 must leave without writing.
    if (x >= pixels || y >= lines) return;
    // Adding instead of assigning makes a thread that runs twice visible as a doubled value. It
    // requires the memory to be zeroed beforehand.
    out[y * pixels + x] += static_cast<uint32_t>(y * pixels + x + 1);
}

// Holds its stream until the test opens the gate.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // The flag stays set, so a kernel that reaches the gate after this call passes without
    // waiting.
    void Open() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};

void WaitAtGate(const CudaThreadIndex&, const void* params) {
    // The launch copies its parameter bytes, and a mutex cannot be copied that way, so the
    // parameter is a pointer to the gate. The gate itself must outlive the kernel.
    Gate* gate = *static_cast<Gate* const*>(params);
    std::unique_lock<std::mutex> lock(gate->m);
    gate->cv.wait(lock, [gate] { return gate->open; });
}

// The refusals come first because a successful bind is final: after it, even a name that failed
// before returns the bound layer.
TEST(CudaBind, OnlyALibraryWithTheLayersEntryPointBinds) {
    char why[256];
    EXPECT_EQ(plat::CudaRuntimeBind("", why, sizeof why), nullptr);
    EXPECT_STREQ(why, "no CUDA layer named");
    EXPECT_EQ(plat::CudaRuntimeBind(nullptr), nullptr);
    EXPECT_EQ(plat::CudaRuntimeBind("/nonexistent/libqvcudart.so", why, sizeof why), nullptr);
    EXPECT_NE(std::string(why).find("nonexistent"), std::string::npos) << why;
    // This library exists and loads but lacks the entry point, so its message differs from that of
    // a file that cannot be opened.
    EXPECT_EQ(plat::CudaRuntimeBind("libm.so.6", why, sizeof why), nullptr);
    EXPECT_STREQ(why, "not a CUDA layer");
    EXPECT_EQ(plat::CudaRuntimeBound(), nullptr);  // unbound: no CUDA
    const CudaRuntime* rt = Layer();
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->version, kCudaLayerVersion);
    EXPECT_EQ(plat::CudaRuntimeBound(), rt);
    EXPECT_EQ(plat::CudaRuntimeBind("libm.so.6"), rt);  // bound once
}

TEST_F(CudaLayer, OnlyItsOwnMemoryIsTouched) {
    void* device = nullptr;
    ASSERT_EQ(rt->cudaMalloc(&device, 1000), cudaSuccess);
    ASSERT_NE(device, nullptr);
    auto* d = static_cast<uint8_t*>(device);
    std::vector<uint8_t> host(1000, 7), foreign(1000, 9);
    // Each case goes through both the blocking and the stream copy, and both must refuse bad
    // arguments in the call itself rather than later on the stream. In the "past the end" row,
    // 1000 bytes from offset 1 end one byte beyond the block.
    struct Case {
        const char* what;
        void* to;
        const void* from;
        size_t bytes;
        cudaMemcpyKind kind;
        cudaError_t expected;
    } cases[] = {
        {"host to device", d, host.data(), 1000, cudaMemcpyHostToDevice, cudaSuccess},
        {"device to host", host.data(), d, 1000, cudaMemcpyDeviceToHost, cudaSuccess},
        {"device to device", d + 500, d, 500, cudaMemcpyDeviceToDevice, cudaSuccess},
        {"past the end", d + 1, host.data(), 1000, cudaMemcpyHostToDevice, cudaErrorInvalidDevicePointer},
        {"foreign source", host.data(), foreign.data(), 10, cudaMemcpyDeviceToHost, cudaErrorInvalidDevicePointer},
        {"foreign target", foreign.data(), host.data(), 10, cudaMemcpyHostToDevice, cudaErrorInvalidDevicePointer},
        {"null", nullptr, host.data(), 10, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        {"bad kind", host.data(), d, 10, static_cast<cudaMemcpyKind>(9), cudaErrorInvalidMemcpyDirection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rt->cudaMemcpy(c.to, c.from, c.bytes, c.kind), c.expected);
        EXPECT_EQ(rt->cudaMemcpyAsync(c.to, c.from, c.bytes, c.kind, stream), c.expected);
        // Reading the last error also clears it, so one read is enough after the two failed calls,
        // and the next case starts from success.
        EXPECT_EQ(rt->cudaGetLastError(), c.expected);
        EXPECT_EQ(rt->cudaGetLastError(), cudaSuccess);  // read once
    }
    EXPECT_EQ(rt->cudaStreamSynchronize(stream), cudaSuccess);
    // Still all 9: the refused copies wrote nothing before they failed.
    EXPECT_EQ(foreign, std::vector<uint8_t>(1000, 9));
    EXPECT_EQ(rt->cudaCheckDeviceRange(d, 1000), cudaSuccess);
    EXPECT_EQ(rt->cudaCheckDeviceRange(d + 999, 1), cudaSuccess);
    // Two bytes from offset 999 cover 999 and 1000, and the last valid offset is 999.
    EXPECT_EQ(rt->cudaCheckDeviceRange(d + 999, 2), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(rt->cudaCheckDeviceRange(foreign.data(), 1), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(rt->cudaCheckDeviceRange(nullptr, 0), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(rt->cudaMemset(foreign.data(), 0, 10), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(rt->cudaMemset(d, 0, 1000), cudaSuccess);
    EXPECT_EQ(rt->cudaFree(foreign.data()), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(rt->cudaFree(device), cudaSuccess);
    EXPECT_EQ(rt->cudaCheckDeviceRange(d, 1), cudaErrorInvalidDevicePointer);
    // The first free removed the block from those the layer knows, so the same address now counts
    // as foreign.
    EXPECT_EQ(rt->cudaFree(device), cudaErrorInvalidDevicePointer);  // twice
    EXPECT_EQ(rt->cudaFree(nullptr), cudaSuccess);
    EXPECT_STREQ(rt->cudaGetErrorString(cudaErrorInvalidDevicePointer), "cudaErrorInvalidDevicePointer");
}

TEST_F(CudaLayer, AStreamItDidNotMakeIsRefused) {
    // The address of a fixture member serves as a handle that is not null but names no stream. A
    // null handle would not do, since that selects the default stream.
    auto foreign = reinterpret_cast<cudaStream_t>(&stream);
    std::vector<uint8_t> a(4), b(4);
    EXPECT_EQ(rt->cudaMemcpyAsync(a.data(), b.data(), 4, cudaMemcpyHostToHost, foreign),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(rt->cudaStreamSynchronize(foreign), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(rt->cudaStreamQuery(foreign), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(rt->cudaStreamDestroy(foreign), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(rt->cudaStreamAddCallback(foreign, [](cudaStream_t, cudaError_t, void*) {}, nullptr, 0),
              cudaErrorInvalidResourceHandle);
}

TEST_F(CudaLayer, ALaunchCoversEachThreadOfTheGridOnce) {
    // The widths sit around the block size of 128: one short of it, exactly it, and 1921 = 15 *
    // 128 + 1, where the sixteenth block has a single pixel to write.
    struct Size {
        int pixels, lines;
    } sizes[] = {{1, 1}, {127, 2}, {128, 3}, {300, 5}, {1921, 4}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.pixels);
        const size_t bytes = sizeof(uint32_t) * s.pixels * s.lines;
        uint32_t* out = nullptr;
        ASSERT_EQ(rt->cudaMalloc(reinterpret_cast<void**>(&out), bytes), cudaSuccess);
        ASSERT_EQ(rt->cudaMemset(out, 0, bytes), cudaSuccess);
        const dim3 block{128, 1, 1};
        // Rounds up to whole blocks: (300 + 127) / 128 = 3, while 128 pixels still need just one.
        const dim3 grid{static_cast<uint32_t>((s.pixels + 127) / 128), static_cast<uint32_t>(s.lines), 1};
        {
            // Gone before the kernel runs: the launch holds its own copy.
            MarkParams params{out, s.pixels, s.lines};
            ASSERT_EQ(rt->cudaLaunchKernel(MarkPixels, grid, block, &params, sizeof params, stream), cudaSuccess);
            params = MarkParams{nullptr, 0, 0};
        }
        std::vector<uint32_t> host(static_cast<size_t>(s.pixels) * s.lines);
        // Queued on the same stream, the copy runs after the kernel without a wait in between. The
        // host may read the result only after the synchronize.
        ASSERT_EQ(rt->cudaMemcpyAsync(host.data(), out, bytes, cudaMemcpyDeviceToHost, stream), cudaSuccess);
        ASSERT_EQ(rt->cudaStreamSynchronize(stream), cudaSuccess);
        // A pixel no thread reached would be 0, and one reached twice would be 2 * (i + 1).
        for (size_t i = 0; i < host.size(); ++i) ASSERT_EQ(host[i], i + 1) << i;
        EXPECT_EQ(rt->cudaFree(out), cudaSuccess);
    }
}

TEST_F(CudaLayer, LaunchConfigurationsOutsideTheLimitsAreRefused) {
    // With 0 pixels and 0 lines the kernel returns before using the null pointer, so a launch
    // accepted by mistake fails the check instead of crashing.
    MarkParams params{nullptr, 0, 0};
    // The limits apply to the product as well as to each side: a block of 32 x 32 x 2 has small
    // sides but 2048 threads, more than the 1025 refused in the row before it.
    struct Case {
        CudaKernel kernel;
        dim3 grid, block;
        const void* params;
        size_t bytes;
        cudaError_t expected;
    } cases[] = {
        {MarkPixels, {1, 1, 1}, {0, 1, 1}, &params, sizeof params, cudaErrorInvalidConfiguration},
        {MarkPixels, {0, 1, 1}, {128, 1, 1}, &params, sizeof params, cudaErrorInvalidConfiguration},
        {MarkPixels, {1, 1, 1}, {1025, 1, 1}, &params, sizeof params, cudaErrorInvalidConfiguration},
        {MarkPixels, {1, 1, 1}, {32, 32, 2}, &params, sizeof params, cudaErrorInvalidConfiguration},
        {MarkPixels, {1, 70000, 1}, {128, 1, 1}, &params, sizeof params, cudaErrorInvalidConfiguration},
        {nullptr, {1, 1, 1}, {128, 1, 1}, &params, sizeof params, cudaErrorInvalidValue},
        {MarkPixels, {1, 1, 1}, {128, 1, 1}, nullptr, sizeof params, cudaErrorInvalidValue},
        {MarkPixels, {1, 1, 1}, {128, 1, 1}, &params, kCudaMaxParamBytes + 1, cudaErrorInvalidValue},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rt->cudaLaunchKernel(c.kernel, c.grid, c.block, c.params, c.bytes, stream), c.expected);
        EXPECT_EQ(rt->cudaGetLastError(), c.expected);
    }
}

struct CallbackLog {
    std::mutex m;
    std::vector<int> order;
    std::vector<cudaError_t> status;
    std::vector<uint32_t> firstWord;  // of the copy, when the callback ran
    uint32_t* watched = nullptr;
};

struct Tagged {
    CallbackLog* log;
    int tag;
};

// The watched word is read while the callback runs, which shows whether the copy queued before it
// had finished by then. The Tagged object and its log must live until the stream has drained.
void Record(cudaStream_t, cudaError_t status, void* user) {
    auto* t = static_cast<Tagged*>(user);
    std::lock_guard<std::mutex> g(t->log->m);
    t->log->order.push_back(t->tag);
    t->log->status.push_back(status);
    t->log->firstWord.push_back(t->log->watched ? *t->log->watched : 0);
}

TEST_F(CudaLayer, WorkRunsInOrderAndCallbacksSeeItDone) {
    Gate gate;
    Gate* g = &gate;
    ASSERT_EQ(rt->cudaLaunchKernel(WaitAtGate, {1, 1, 1}, {1, 1, 1}, &g, sizeof g, stream), cudaSuccess);
    uint32_t* device = nullptr;
    ASSERT_EQ(rt->cudaMalloc(reinterpret_cast<void**>(&device), 4), cudaSuccess);
    const uint32_t value = 0xC0FFEE;
    ASSERT_EQ(rt->cudaMemcpyAsync(device, &value, 4, cudaMemcpyHostToDevice, stream), cudaSuccess);
    // The stream writes here later, so this variable, like value and the log, must stay in scope
    // until the synchronize below.
    uint32_t back = 0;
    ASSERT_EQ(rt->cudaMemcpyAsync(&back, device, 4, cudaMemcpyDeviceToHost, stream), cudaSuccess);
    CallbackLog log;
    log.watched = &back;
    Tagged first{&log, 1}, second{&log, 2};
    ASSERT_EQ(rt->cudaStreamAddCallback(stream, Record, &first, 0), cudaSuccess);
    // The injected error does not wait in the queue. Although it is set after the first callback
    // was added, that callback is still held at the gate and is the next to run, so it receives
    // the error and the second one gets success.
    ASSERT_EQ(rt->cudaStreamInjectError(stream, cudaErrorLaunchFailure), cudaSuccess);
    ASSERT_EQ(rt->cudaStreamAddCallback(stream, Record, &second, 0), cudaSuccess);
    // Held at the gate: nothing after it has run.
    EXPECT_EQ(rt->cudaStreamQuery(stream), cudaErrorNotReady);
    // Reading this without a synchronize is sound only because the closed gate holds back the copy
    // that writes it.
    EXPECT_EQ(back, 0u);
    gate.Open();
    ASSERT_EQ(rt->cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(rt->cudaStreamQuery(stream), cudaSuccess);
    EXPECT_EQ(back, value);
    EXPECT_EQ(log.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(log.firstWord, (std::vector<uint32_t>{value, value}));
    // The error set for a test reaches the next callback only.
    EXPECT_EQ(log.status, (std::vector<cudaError_t>{cudaErrorLaunchFailure, cudaSuccess}));
    EXPECT_EQ(rt->cudaFree(device), cudaSuccess);
}

TEST_F(CudaLayer, FreeAndDestroyWaitForQueuedWork) {
    // A large launch still running when the memory is freed would write
    // freed memory (the sanitiser would say so).
    const int pixels = 1024, lines = 256;
    uint32_t* out = nullptr;
    ASSERT_EQ(rt->cudaMalloc(reinterpret_cast<void**>(&out), sizeof(uint32_t) * pixels * lines), cudaSuccess);
    const MarkParams params{out, pixels, lines};
    // 1024 / 128 = 8 blocks on each of 256 lines. There is deliberately no synchronize before the
    // free, which has to wait for the kernel by itself.
    ASSERT_EQ(rt->cudaLaunchKernel(MarkPixels, {pixels / 128, lines, 1}, {128, 1, 1}, &params, sizeof params, stream),
              cudaSuccess);
    EXPECT_EQ(rt->cudaFree(out), cudaSuccess);

    cudaStream_t other = nullptr;
    ASSERT_EQ(rt->cudaStreamCreate(&other), cudaSuccess);
    // The callbacks may run on another thread, hence the atomic. Nothing synchronizes this stream,
    // so a count of 5 after the destroy shows that the destroy ran the queue to its end.
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(rt->cudaStreamAddCallback(
                      other, [](cudaStream_t, cudaError_t, void* u) { ++*static_cast<std::atomic<int>*>(u); }, &ran, 0),
                  cudaSuccess);
    EXPECT_EQ(rt->cudaStreamDestroy(other), cudaSuccess);
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(rt->cudaStreamDestroy(other), cudaErrorInvalidResourceHandle);
}

TEST_F(CudaLayer, TheDefaultStreamRunsAtOnceAfterTheOthers) {
    Gate gate;
    Gate* g = &gate;
    ASSERT_EQ(rt->cudaLaunchKernel(WaitAtGate, {1, 1, 1}, {1, 1, 1}, &g, sizeof g, stream), cudaSuccess);
    // The copy below blocks this thread until the held stream is done, so the gate has to be
    // opened from another one. It does not matter which of the two gets there first.
    std::thread opener([&] { gate.Open(); });
    uint32_t a = 5, b = 0;
    // Waits for the held stream, then copies before returning.
    ASSERT_EQ(rt->cudaMemcpyAsync(&b, &a, 4, cudaMemcpyHostToHost, nullptr), cudaSuccess);
    EXPECT_EQ(b, 5u);
    EXPECT_EQ(rt->cudaStreamQuery(stream), cudaSuccess);
    // The opener uses the gate by reference, so it must finish before the gate goes out of scope.
    opener.join();
}

}  // namespace
