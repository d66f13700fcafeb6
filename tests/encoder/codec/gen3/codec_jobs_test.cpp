// The split of coding stages into task-pool jobs: every job runs once, the
// calling slice thread runs what the pool has not taken, and a slice codes
// the same bytes with its stages on the pool as on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "encoder/codec/gen3/codec_jobs.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/core/smp.h"
#include "platform/sync.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/scoped_task_pool.h"

using namespace qvel3;
using qvtest::EncodedFrame;
using qvtest::EncoderHarness;
using qvtest::RawPicture;

namespace {

struct Probe {
    int index;
    std::atomic<int> runs{0};
    std::thread::id thread;
};

int ProbeJob(void* p) {
    auto* probe = static_cast<Probe*>(p);
    probe->runs.fetch_add(1);
    probe->thread = std::this_thread::get_id();
    return probe->index + 1;
}

// The classes of the residual pass's seven jobs, repeated.
int ClassOf(int i) {
    constexpr int kClasses[7] = {3, 2, 2, 2, 1, 1, 1};
    return kClasses[i % 7];
}

void ExpectEachRanOnce(int count, int poolThreads) {
    std::vector<Probe> probes(static_cast<size_t>(count));
    std::vector<CodecJob> jobs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        probes[static_cast<size_t>(i)].index = i;
        // The last job has nothing to run: it still counts as done, with 0.
        const bool empty = i == count - 1 && count > 1;
        jobs[static_cast<size_t>(i)] = CodecJob{ClassOf(i), empty ? nullptr : ProbeJob, &probes[static_cast<size_t>(i)], -1};
    }
    RunCodecJobs(jobs.data(), count);
    for (int i = 0; i < count; ++i) {
        const bool empty = i == count - 1 && count > 1;
        EXPECT_EQ(probes[static_cast<size_t>(i)].runs.load(), empty ? 0 : 1) << count << " jobs, " << poolThreads << " threads, job " << i;
        EXPECT_EQ(jobs[static_cast<size_t>(i)].result, empty ? 0 : i + 1) << count << " jobs, job " << i;
    }
}

}  // namespace

TEST(CodecJobs, EveryJobRunsOnceAndKeepsItsResult) {
    for (int count : {1, 2, 7, kMaxCodecJobs}) ExpectEachRanOnce(count, 0);
    for (unsigned threads : {1u, 3u}) {
        qvtest::ScopedTaskPool pool(threads);
        ASSERT_TRUE(SmpIsOn());
        // Repeated, so that pool threads and the caller race for the jobs.
        for (int round = 0; round < 50; ++round)
            for (int count : {1, 2, 7, kMaxCodecJobs}) ExpectEachRanOnce(count, static_cast<int>(threads));
    }
}

namespace {

struct Blocker {
    plat::Semaphore* started;
    plat::Semaphore* release;
};

int BlockThread(intptr_t arg, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    auto* b = reinterpret_cast<Blocker*>(arg);
    b->started->Release(1);
    b->release->Wait();
    return 0;
}

}  // namespace

// Every pool thread is held by other work: the slice's jobs all run on the
// calling thread, which returns without waiting for the pool to come back.
TEST(CodecJobs, ABusyPoolLeavesEveryJobToTheCaller) {
    qvtest::ScopedTaskPool pool(1);
    ASSERT_TRUE(SmpIsOn());
    plat::Semaphore started(0, 8), release(0, 8);
    Blocker blocker{&started, &release};
    SmpTask hold[2];
    hold[0].cls = kSmpCritical;
    hold[1].cls = kSmpNormal;
    for (SmpTask& t : hold) {
        t.function = BlockThread;
        t.args[0] = reinterpret_cast<intptr_t>(&blocker);
    }
    SmpPutTasksByClass(hold, 2);
    started.Wait();
    started.Wait();

    std::vector<Probe> probes(7);
    CodecJob jobs[7];
    for (int i = 0; i < 7; ++i) {
        probes[static_cast<size_t>(i)].index = i;
        jobs[i] = CodecJob{ClassOf(i), ProbeJob, &probes[static_cast<size_t>(i)], -1};
    }
    plat::Semaphore returned(0, 1);
    std::thread::id caller;
    std::thread slice([&] {
        caller = std::this_thread::get_id();
        RunCodecJobs(jobs, 7);
        returned.Release(1);
    });
    // Only a failure waits this long; the pool is let go either way so the
    // test ends.
    const bool done = returned.Wait(30000) != plat::kWaitTimeout;
    release.Release(2);
    slice.join();
    ASSERT_TRUE(done) << "the caller waited for the busy pool";
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(probes[static_cast<size_t>(i)].runs.load(), 1) << i;
        EXPECT_EQ(probes[static_cast<size_t>(i)].thread, caller) << i;
        EXPECT_EQ(jobs[i].result, i + 1) << i;
    }
}

namespace {

struct SameBytesCase {
    const char* what;
    int width, height, chromaFormat;
    int bitrate;          // units of 1,024 bit/s
    int types[5];         // forced frame types, -1 the rate control's choice
    bool noise = false;   // full-swing noise with a large buffer room and no rate buffer: recodes
};

struct Coded {
    std::vector<EncodedFrame> frames;
    int rounds = 0;
};

Coded CodeSequence(const SameBytesCase& c, int threadMode) {
    Coded out;
    EncoderHarness e(c.width, c.height, c.chromaFormat);
    EXPECT_TRUE(e.ok());
    if (!e.ok()) return out;
    CSlice* s = e.slice();
    s->bitrate = c.bitrate;
    s->fps = 25;
    s->motionModeLevel = 9;
    s->sceneCheck = 0;
    s->workerCount = 1;
    s->threadMode = static_cast<uint8_t>(threadMode);
    for (int i = 0; i < 5; ++i) {
        RawPicture pic = qvtest::SyntheticPicture(c.width, c.height, c.chromaFormat, i, 6, 3, 8);
        if (c.noise) {
            std::mt19937 rng(static_cast<uint32_t>(i));
            for (auto& plane : pic.planes)
                for (auto& b : plane) b = static_cast<uint8_t>(rng());
            s->bufferSeconds = 0;
            s->bufferRoom = 2000000;
        }
        EncodedFrame f;
        EXPECT_TRUE(e.Encode(pic, c.types[i], &f)) << c.what << " frame " << i;
        out.rounds += s->rounds;
        out.frames.push_back(std::move(f));
    }
    return out;
}

}  // namespace

// The residual pass's coders and the reconstruction as pool jobs give the
// bytes and the local decoding of the sequential pass, also in frames that
// overflow and are coded again.
TEST(CodecJobs, ASliceCodesTheSameBytesWithItsJobsOnThePool) {
    const SameBytesCase cases[] = {
        {"I and P, 4:2:2", 320, 64, 1, 2000, {0, 1, 1, -1, 1}},
        {"all I, 4:2:0", 192, 96, 0, 600, {0, 0, 0, 0, 0}},
        {"P at a high rate, 4:4:4", 192, 64, 2, 20000, {0, 1, 1, 1, 1}},
        {"noise that overflows", 256, 64, 1, 3000, {0, 1, 1, 1, 1}, true},
    };
    for (const SameBytesCase& c : cases) {
        const Coded alone = CodeSequence(c, 0);
        Coded pooled;
        {
            qvtest::ScopedTaskPool pool(3);
            ASSERT_TRUE(SmpIsOn());
            pooled = CodeSequence(c, 1);
        }
        ASSERT_EQ(alone.frames.size(), pooled.frames.size()) << c.what;
        EXPECT_EQ(alone.rounds, pooled.rounds) << c.what;
        if (c.noise) {
            EXPECT_GT(alone.rounds, static_cast<int>(alone.frames.size())) << c.what << ": no recode";
        }
        for (size_t i = 0; i < alone.frames.size(); ++i) {
            const EncodedFrame& a = alone.frames[i];
            const EncodedFrame& b = pooled.frames[i];
            EXPECT_EQ(a.frameType, b.frameType) << c.what << " frame " << i;
            EXPECT_EQ(a.frame, b.frame) << c.what << " frame " << i;
            EXPECT_EQ(a.packets, b.packets) << c.what << " frame " << i;
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(a.reconstruction.planes[p], b.reconstruction.planes[p]) << c.what << " frame " << i << " plane " << p;
        }
    }
}
