// The sender's time line with a fake factory and an empty sequencer: one
// post a period on PT + L / rate, and a rate change that keeps the current
// due time. Waits on the posts the thread reports, never on the clock.
#include "plugins/openfx/sender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/plugins/openfx/fake_sequencer_link.h"

namespace {

class FakeFactory final : public SenderContext {
public:
    explicit FakeFactory(double rate) : seq_(lock_, link_) { project_ = ProjectFormat{64, 32, rate}; }
    FrameSequencer& Sequencer() override { return seq_; }
    void LockInstances() override { m_.lock(); }
    void UnlockInstances() override { m_.unlock(); }
    ProjectFormat& Project() override { return project_; }
    bool SoundWanted() override { return false; }
    CSoundCap* CreateSoundCap() override { return nullptr; }
    void SetRate(double r) {
        std::lock_guard<std::recursive_mutex> g(m_);
        project_.rate = r;
    }

private:
    qvtest::PlainLock lock_;
    qvtest::FakeSequencerLink link_;
    FrameSequencer seq_;
    std::recursive_mutex m_;
    ProjectFormat project_;
};

struct Posts {
    std::mutex m;
    std::condition_variable cv;
    std::vector<double> due;
    static void Observe(void* user, double due, double) {
        auto* p = static_cast<Posts*>(user);
        std::lock_guard<std::mutex> g(p->m);
        p->due.push_back(due);
        p->cv.notify_all();
    }
    // The first n due times (waits for them).
    std::vector<double> First(size_t n) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return due.size() >= n; });
        return std::vector<double>(due.begin(), due.begin() + long(n));
    }
};

// Each step is a whole number of periods: 1, or more when a loaded machine
// made the thread skip the periods it missed.
void ExpectPeriods(const std::vector<double>& due, size_t from, size_t to, double rate) {
    for (size_t i = from + 1; i < to; ++i) {
        const double steps = (due[i] - due[i - 1]) * rate;
        // Wall-clock seconds since 1970 keep about 0.2 us in a double.
        EXPECT_NEAR(steps, std::round(steps), 1e-3) << i;
        EXPECT_GE(std::round(steps), 1.0) << i;
    }
}

TEST(Sender, PostsOncePerPeriodOnTheTimeLine) {
    for (double rate : {25.0, 50.0, 30000.0 / 1001.0}) {
        FakeFactory factory(rate);
        PlugSender sender(factory);
        Posts posts;
        sender.SetPostObserver(&Posts::Observe, &posts);
        ASSERT_TRUE(sender.Start());
        const std::vector<double> due = posts.First(8);
        sender.Stop();
        ExpectPeriods(due, 0, due.size(), rate);
        // T0 is whole milliseconds.
        EXPECT_NEAR(due[0] * 1000, std::round(due[0] * 1000), 1e-2);
        EXPECT_EQ(sender.Step(), 30);
    }
}

TEST(Sender, ARateChangeKeepsTheCurrentDueTime) {
    FakeFactory factory(25);
    PlugSender sender(factory);
    Posts posts;
    sender.SetPostObserver(&Posts::Observe, &posts);
    ASSERT_TRUE(sender.Start());
    posts.First(3);
    factory.SetRate(50);
    const std::vector<double> due = posts.First(12);
    sender.Stop();
    // Find where the period became 20 ms: every due time before it is on the
    // 25 fps line, every one after on the 50 fps line from the last old one.
    size_t change = 0;
    for (size_t i = 1; i < due.size(); ++i)
        if (std::fabs((due[i] - due[i - 1]) - 0.02) < 1e-5) {
            change = i;
            break;
        }
    ASSERT_GT(change, 0u) << "no 20 ms step seen";
    ExpectPeriods(due, 0, change, 25);
    ExpectPeriods(due, change - 1, due.size(), 50);
}

}  // namespace
