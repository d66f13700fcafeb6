/*
 * Feeds the pacer, the rate meter and the interleaver with made-up times and sizes, so no test
 * sleeps or opens a socket. Simulate plays the send thread: in each millisecond it drains the
 * buckets first, then adds packets until one bucket is over its limit. The pacer tests compare the
 * bytes and send times it collected with rate times duration. The meter and the interleaver are
 * stepped by hand.
 */
#include "encoder/net/pacing.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// The send thread's pass on a test clock in 1 ms steps: drain, and while no
// bucket is over its limit send one packet of the given size.
struct PacedRun {
    std::vector<double> sendTimes;
    double bytes = 0;
};
// A negative accelerateFrom means no acceleration. From the given time on it is asked for again at
// every step, so it lasts to the end of the run.
PacedRun Simulate(NetPacer& p, double seconds, int packetBytes, bool queueShort = false, double accelerateFrom = -1) {
    PacedRun r;
    p.Restart(0);
    for (int ms = 1; ms <= static_cast<int>(seconds * 1000); ++ms) {
        const double now = ms / 1000.0;
        if (accelerateFrom >= 0 && now >= accelerateFrom) p.AccelerateFor(now, 10);
        p.Drain(now, queueShort);
        while (!p.Paced()) {
            p.Add(packetBytes);
            r.bytes += packetBytes;
            r.sendTimes.push_back(now);
        }
    }
    return r;
}

TEST(Pacer, ShapingHoldsTheAverageAtTheTarget) {
    NetPacer p;
    p.Setup(8000, 150, 300, 0.5, 1392, true);
    PacedRun r = Simulate(p, 10, 1420);
    // Rates count 1024 bits a second, which is 128 bytes: 8000 x 128 x 10 s is 10,240,000 bytes.
    // The tolerance is one full bucket plus the packet that overfills it.
    const double expected = 8000 * 128.0 * 10;
    EXPECT_NEAR(r.bytes, expected, p.shapingLimit() + 1420);
}

TEST(Pacer, PeakBucketBoundsBurstsWithShapingOff) {
    NetPacer p;
    p.Setup(8000, 150, 300, 0.5, 1392, false);
    PacedRun r = Simulate(p, 2, 1420);
    // Averaged: the peak rate; over any 10 ms window: its share plus the bucket.
    EXPECT_NEAR(r.bytes, p.peak() * 128.0 * 2, p.peakLimit() + 1420);
    std::deque<double> window;
    // The window keeps the send times later than t - 10 ms, so its size times 1420 is what left in
    // the last 10 ms.
    for (double t : r.sendTimes) {
        window.push_back(t);
        while (window.front() <= t - 0.010) window.pop_front();
        ASSERT_LE(window.size() * 1420.0, p.peakLimit() + p.peak() * 128.0 * 0.010 + 1420) << t;
    }
}

// Percentages of the 2000 target: 150 gives 3000 and 300 gives 6000, while 50 and 80 are raised to
// 100 and give 2000.
TEST(Pacer, RatesFromThePercentSettings) {
    struct Case {
        int limit, peakBand, accelerated, peak;
    } cases[] = {{150, 300, 3000, 6000}, {50, 80, 2000, 2000}, {100, 100, 2000, 2000}};
    for (const auto& c : cases) {
        NetPacer p;
        p.Setup(2000, c.limit, c.peakBand, 1, 1392, true);
        EXPECT_EQ(p.accelerated(), c.accelerated);
        EXPECT_EQ(p.peak(), c.peak);
    }
}

TEST(Pacer, AccelerationDrainsAtTheAcceleratedRateUnlessTheQueueIsShort) {
    NetPacer a, b, c;
    a.Setup(8000, 150, 1000, 0.5, 1392, true);
    b.Setup(8000, 150, 1000, 0.5, 1392, true);
    c.Setup(8000, 50, 1000, 0.5, 1392, true);  // accelerates to the target only
    const double accelerated = Simulate(a, 10, 1420, false, 0).bytes;
    const double shortQueue = Simulate(b, 10, 1420, true, 0).bytes;
    const double limited = Simulate(c, 10, 1420, false, 0).bytes;
    EXPECT_NEAR(accelerated, 12000 * 128.0 * 10, a.shapingLimit() + 1420);
    EXPECT_NEAR(shortQueue, 8000 * 128.0 * 10, b.shapingLimit() + 1420);
    EXPECT_NEAR(limited, 8000 * 128.0 * 10, c.shapingLimit() + 1420);
}

TEST(RateMeter, HistoryStaysAtTheTargetForHalfASecondAndMergesCloseSamples) {
    NetRateMeter m;
    m.Reset(3000, 1.0);
    EXPECT_TRUE(m.AddSample(10.000, 0));
    EXPECT_FALSE(m.AddSample(10.005, 100));  // within 10 ms of the newest
    // 1280 bytes every 10 ms: 1000 kbit/s.
    double t = 10.0;
    for (int i = 0; i < 49; ++i) {
        // 10.1 ms is just past the 10 ms merge limit, so every sample counts; 1280 / 0.0101 / 128
        // gives the 990 expected below.
        t += 0.0101;
        m.AddSample(t, 1280);
    }
    EXPECT_EQ(m.HistoryRate(), 3000u);  // 0.495 s: not yet more than half a second
    for (int i = 0; i < 100; ++i) {
        t += 0.0101;
        m.AddSample(t, 1280);
    }
    EXPECT_NEAR(m.HistoryRate(), 990, 15);
    EXPECT_NEAR(m.WindowRate(), 990, 40);
}

TEST(Interleave, FourGroupsOfThree) {
    NetInterleave il;
    il.Setup(4, 3, 32768);
    std::vector<int> order;
    for (int i = 0; i < 24; ++i) {
        order.push_back(il.Position());
        il.Next();
    }
    const std::vector<int> expected{0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, 12, 15, 18, 21, 13, 16, 19, 22, 14, 17, 20, 23};
    EXPECT_EQ(order, expected);
    // The second block begins at 12 and its next position would be 15, which wraps to 15 - 14 = 1.
    il.Setup(4, 3, 14);  // blocks wrap with the ring
    for (int i = 0; i < 12; ++i) il.Next();
    EXPECT_EQ(il.Position(), 12);
    il.Next();
    EXPECT_EQ(il.Position(), 1);
}

}  // namespace
