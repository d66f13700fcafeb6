/*
 * Feeds hand-made acknowledgements, losses, datagrams and clock values to KOPL's window,
 * round-trip, in-flight, wire and pacing code and checks the exact numbers that come out. The
 * window tests, apart from the loss floor's, share a fixture that records a sample and then
 * updates the window, so the window moves with the samples counted and not with time. Growth is
 * checked in periods of twice the current window in acknowledgements. The other tests call their
 * type or function directly, and no socket or real clock is involved.
 */
#include <gtest/gtest.h>

#include "encoder/net/kopl_window.h"
#include "encoder/net/kopl_wire.h"

namespace {

struct Path {
    KoplWindow w;
    KoplRtt rtt;
    uint32_t ackTimeout = 1000;
    int target = 5000;
    KoplBudgetView view{1000, 0, false};
    // One acknowledged sample of rtt ms, as the receive step feeds it.
    void Ack(uint32_t ms = 20) {
        // The sample goes into the record and the rule's sum and count before Update, which reads
        // them from rtt. Loss() leaves the sum and count alone, so a lost packet adds no
        // round-trip time to their mean.
        rtt.Record(ms, ackTimeout);
        rtt.ruleSum += ms;
        ++rtt.ruleCount;
        w.Update(false, rtt, ackTimeout, target, view);
    }
    void Loss() {
        rtt.Record(kKoplNoRtt, ackTimeout);
        w.Update(true, rtt, ackTimeout, target, view);
    }
};

TEST(KoplWindow, SlowStartDoublesUpToTheCeiling) {
    struct Case {
        int target;
        std::vector<int> steps;
    };
    for (const Case& c : {Case{5000, {10, 20, 40, 75}}, Case{2000, {10, 20, 25}}}) {
        Path p;
        p.target = c.target;
        for (int expected : c.steps) {
            const int w0 = p.w.window;
            // A period is 2 * w0 acknowledgements: from a window of 5 the first nine change
            // nothing and the tenth doubles it to 10. The last step of each case is cut short by
            // the ceiling, 75 instead of 80 or 25 instead of 40.
            for (int i = 0; i < 2 * w0 - 1; ++i) p.Ack();
            EXPECT_EQ(p.w.window, w0) << "before the period ends";
            p.Ack();
            EXPECT_EQ(p.w.window, expected) << "target " << c.target;
        }
        for (int i = 0; i < 400; ++i) p.Ack();
        EXPECT_EQ(p.w.window, c.target < 3000 ? 25 : 75) << "maximum";
    }
}

TEST(KoplWindow, LossesShrinkOnlyByTheRules) {
    struct Case {
        const char* name;
        int losses, minimum;
        uint32_t averageRtt;
        int expected;
    };
    // One period each, from a window of 60. Three losses stay below twice a minimum of 5 but not
    // below twice a minimum of 1, which costs one packet, as a slow average does. Twenty losses
    // are a third of 60 and cut deeply.
    const Case cases[] = {
        {"three-losses-small-minimum", 3, 5, 20, 60},
        {"three-losses-at-twice-the-minimum", 3, 1, 20, 59},
        {"three-losses-slow-rtt", 3, 5, 1500, 59},
        {"twenty-losses", 20, 5, 20, 37},
    };
    for (const Case& c : cases) {
        Path p;
        p.w.window = 60;
        p.w.minimum = c.minimum;
        p.w.slowStart = false;
        p.rtt.average = c.averageRtt;
        for (int i = 0; i < c.losses; ++i) p.Loss();
        // The samples repeat the average set above, so the rule's own mean agrees with it.
        for (int i = 0; i < 120; ++i) p.Ack(static_cast<uint32_t>(c.averageRtt));
        EXPECT_EQ(p.w.window, c.expected) << c.name;
        EXPECT_EQ(p.w.packetsLost, c.losses) << c.name;
    }
}

// A lossy period (losses at or above a third of the window) cuts, the
// loss floor holds the window at the room its losses take (up to the
// ceiling), and loss-free periods double the window back up to what was
// taken before growing by one again.
TEST(KoplWindow, AfterLossesEndTheWindowIsBackAtItsCeilingInAFewPeriods) {
    struct Case {
        const char* name;
        int start;                 // window before the losses (ceiling 200)
        int lossyPeriods;          // periods of a loss per two acknowledgements
        int floor;                 // the loss floor in effect
        int afterLoss;             // the window the losses left
        std::vector<int> regrowth;  // after each loss-free period
    };
    // The minimum stays at its default of 5, hence the low point of 10. In the floor-raised case
    // 180 is already above the 120 held before, so growth is by one at once. In the last case
    // doubling 59 would give 118, but it stops at the 60 held before.
    const Case cases[] = {
        {"one-cut-to-half", 200, 1, 0, 100, {200}},
        {"cut-on-down-to-twice-the-minimum", 200, 120, 0, 10, {20, 40, 80, 160, 200}},
        {"floor-holds-the-cut", 200, 120, 150, 150, {200}},
        {"floor-above-the-window-raises-it", 120, 5, 180, 180, {181}},
        {"floor-above-the-ceiling-stops-there", 120, 5, 400, 200, {200}},
        {"below-what-was-taken-then-by-one", 60, 1, 0, 59, {60, 61, 62}},
    };
    for (const Case& c : cases) {
        Path p;
        p.w.maximum = 200;
        p.w.window = c.start;
        p.w.slowStart = false;
        p.w.lossFloor = c.floor;
        for (int period = 0; period < c.lossyPeriods; ++period) {
            // Read afresh each period, because the number of samples that makes up a period
            // follows the window.
            const int w0 = p.w.window;
            for (int i = 0; i < w0; ++i) p.Loss();
            for (int i = 0; i < 2 * w0; ++i) p.Ack();
        }
        EXPECT_EQ(p.w.window, c.afterLoss) << c.name;
        for (size_t step = 0; step < c.regrowth.size(); ++step) {
            const int w0 = p.w.window;
            for (int i = 0; i < 2 * w0; ++i) p.Ack();
            EXPECT_EQ(p.w.window, c.regrowth[step]) << c.name << " period " << step + 1;
        }
        // Doubling back after losses is separate from slow start, whose flag must stay off.
        EXPECT_FALSE(p.w.slowStart) << c.name;
    }
}

TEST(KoplWindow, TheLossFloorKeepsRoomForLostPacketsForAnAckTimeOut) {
    KoplWindow w;
    // 200 losses a second held for 0.75 s take 150 places, and the floor is half as much again:
    // 225.
    w.SetLossFloor(200, 1.0, 750);  // 200 lost a second, each held 0.75 s
    EXPECT_EQ(w.lossFloor, 225);
    w.SetLossFloor(0, 1.0, 750);
    EXPECT_EQ(w.lossFloor, 0);
    w.SetLossFloor(10, 0.0, 750);
    EXPECT_EQ(w.lossFloor, 0) << "no stretch: the floor stays";
    // The same sum would give 150000 here, so this checks the upper limit of 1000.
    w.SetLossFloor(100000, 1.0, 1000);
    EXPECT_EQ(w.lossFloor, 1000);
}

TEST(KoplWindow, AProbeRestartsAtTheMinimumAndDoublesBack) {
    Path p;
    p.w.maximum = 200;
    p.w.window = 160;
    p.w.slowStart = false;
    p.w.Restart();
    EXPECT_EQ(p.w.window, 5);
    // The window held before the restart is where doubling ends: 160 is reached by doubling, then
    // the next period adds only one.
    for (int expected : {10, 20, 40, 80, 160, 161}) {
        const int w0 = p.w.window;
        for (int i = 0; i < 2 * w0; ++i) p.Ack();
        EXPECT_EQ(p.w.window, expected);
    }
}

TEST(KoplWindow, BudgetCutsGrowthAndPinnedWindowsStay) {
    Path p;
    p.w.window = 100;
    p.w.maximum = 200;
    p.w.slowStart = false;
    p.view = KoplBudgetView{200, 100, false};
    // Exactly one period for a window of 100, so growth is tried once.
    for (int i = 0; i < 200; ++i) p.Ack();
    EXPECT_EQ(p.w.window, 100) << "101 is cut back by the budget";

    Path pinned;
    // With minimum and maximum equal, neither heavy loss nor several periods of 16
    // acknowledgements may move the window or end slow start.
    pinned.w.window = pinned.w.minimum = pinned.w.maximum = 8;
    for (int i = 0; i < 50; ++i) pinned.Loss();
    for (int i = 0; i < 100; ++i) pinned.Ack();
    EXPECT_EQ(pinned.w.window, 8);
    EXPECT_TRUE(pinned.w.slowStart);
}

TEST(KoplRtt, PeakFallsOnlyAfterTheRingForgetsIt) {
    KoplRtt r;
    r.Record(300, 1000);
    // One sample short of a full ring, so the 300 is still in it; the next Record overwrites it.
    for (int i = 0; i < kKoplRttRing - 1; ++i) r.Record(10, 1000);
    EXPECT_EQ(r.peak, 300u);
    r.Record(10, 1000);
    EXPECT_EQ(r.peak, 10u);
    r.Record(kKoplNoRtt, 700);
    EXPECT_EQ(r.peak, 700u) << "a missing sample counts as the ack time-out";
    EXPECT_EQ(r.current, kKoplNoRtt);
}

TEST(KoplInFlight, OldestFirstDropAndExpiry) {
    KoplInFlight t;
    for (uint16_t s = 0; s < 5; ++s) t.Add(s, 100 + s, 5);
    // The order is now 0, 1, 3, 4, 2, which decides what the full table drops and where expiry
    // stops.
    t.Add(2, 200, 5);  // sent again: the new time, at the newest end, nothing dropped
    EXPECT_EQ(t.Count(), 5);
    EXPECT_TRUE(t.Contains(0));
    t.Add(9, 300, 5);  // full: the oldest goes first
    EXPECT_FALSE(t.Contains(0));
    EXPECT_TRUE(t.Contains(9));
    uint16_t oldest = 0;
    EXPECT_TRUE(t.Oldest(&oldest, nullptr));
    EXPECT_EQ(oldest, 1);
    // The limit is inclusive: 3 was sent at 103 and goes, 4 at 104 stays.
    t.ExpireUpTo(103);  // 1 and 3 are that old; 2, sent again later, no longer stops the walk
    EXPECT_FALSE(t.Contains(1));
    EXPECT_FALSE(t.Contains(3));
    EXPECT_TRUE(t.Contains(4));
    EXPECT_TRUE(t.Contains(2));
    EXPECT_TRUE(t.Remove(2));
    EXPECT_FALSE(t.Remove(2));
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_FALSE(t.Oldest(nullptr, nullptr));
}

TEST(KoplWire, NumbersWrapAndDatagramsClassify) {
    EXPECT_EQ(KoplNextSequence(54998), 54999);
    EXPECT_EQ(KoplNextSequence(54999), 0);
    struct Case {
        std::vector<uint8_t> d;
        KoplDatagram kind;
        int listed;
    };
    std::vector<uint8_t> fifteen(15, 0);
    std::vector<uint8_t> overpromise(13, 0);
    overpromise[8] = 200;
    std::vector<uint8_t> request(40, 0);
    request[2] = 'R';
    // The listed count follows from the length, (size - 9) / 2 rounded down: 15 bytes give 3, 13
    // give 2 and 40 give 15. Byte 8 does not change it, whether 0 or 200, and neither does the
    // datagram's kind.
    const Case cases[] = {
        {{7}, KoplDatagram::Ignored, 0},
        {{7, 0}, KoplDatagram::Ack, 0},
        {{0, 0, 1, 0, 0}, KoplDatagram::EchoRequest, 0},
        {{0, 0, 1, 0, 0, 0}, KoplDatagram::Ack, 0},
        {{1, 0, 2, 0, 0, 0, 0, 0}, KoplDatagram::Ack, 0},
        {fifteen, KoplDatagram::Ack, 3},
        {overpromise, KoplDatagram::Ack, 2},
        {request, KoplDatagram::PullRequest, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KoplClassify(c.d.data(), static_cast<int>(c.d.size())), c.kind) << c.d.size() << " bytes";
        EXPECT_EQ(KoplAckListCount(c.d.data(), static_cast<int>(c.d.size())), c.listed) << c.d.size() << " bytes";
    }
}

TEST(KoplPacer, RateAndBurstUnderATestClock) {
    KoplPacer pacer;
    pacer.Start(0);
    const int need = 1317 + 28;
    double now = 0;
    int64_t bytes = 0, burst = 0;
    // Hands off whenever allowed; the clock moves 0.1 ms per refusal.
    while (now < 10.0) {
        // A rate of 1000 means 1000 * 1024 / 8 = 128000 bytes a second, so each 0.1 ms step earns
        // 12.8 bytes.
        if (!pacer.Ready(now, need, 1000)) {
            now += 0.0001;
            continue;
        }
        pacer.Add(need);
        bytes += need;
        // The exact comparison holds because now changes only on a refusal. With 1345 bytes each,
        // 23 hand-offs (30935 bytes) fit into the 32000 burst and a 24th does not.
        if (now == 0) burst += need;
    }
    EXPECT_LE(burst, 32000);
    EXPECT_GE(burst, 32000 - need);
    EXPECT_LE(bytes, 10 * 128000 + 32000);
    EXPECT_GE(bytes, 10 * 128000 - 2 * need);
}

}  // namespace
