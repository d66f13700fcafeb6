#pragma once
// One KOPL path's in-flight table, RTT bookkeeping and congestion window,
// as plain objects: the path holds its lock around every call.
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t kKoplNoRtt = 1000000000u;  // a missing sample ("N/A")
constexpr int kKoplRttRing = 2048;

// Sequence numbers in flight on one path, oldest first, looked up in
// constant time by number.
class KoplInFlight {
public:
    KoplInFlight();
    int Count() const { return count_; }
    bool Contains(uint16_t s) const { return entries_[s].next >= 0; }
    int64_t SendTime(uint16_t s) const { return entries_[s].time; }
    // Full window: the oldest goes first. A number already in flight (sent
    // again) gets the new time and moves to the newest end, so that the
    // table stays in order of sending and expiry by age reaches every
    // entry older than it.
    void Add(uint16_t s, int64_t time, int window);
    bool Remove(uint16_t s);
    bool Oldest(uint16_t* s, int64_t* time) const;
    void DropOldest();
    // Drops every entry sent at or before cutoff, oldest first.
    void ExpireUpTo(int64_t cutoff);
    void Clear();

private:
    static constexpr int kHead = 65536;
    struct Entry {
        int64_t time;
        int32_t next, prev;
    };
    void Unlink(int i);
    std::unique_ptr<Entry[]> entries_;  // every byte 0xFF: not in flight
    int count_ = 0;
};

struct KoplRtt {
    uint32_t current = 0;
    uint32_t peak = 0;
    uint32_t ring[kKoplRttRing] = {};
    int index = 0;
    uint64_t ruleSum = 0;
    uint32_t ruleCount = 0;
    uint32_t average = 0;  // of the last closed window period
    uint64_t ackSum = 0, realSum = 0;
    uint32_t ackCount = 0, realCount = 0;
    uint32_t ackAverage = 50, realAverage = 50;

    // The peak is the largest of the last 2048 values, a missing sample
    // counting as the ack time-out.
    void Record(uint32_t sample, uint32_t ackTimeout);
    void ClearRing();
    // Closes the report averages (once a second).
    void CloseReport();
};

// What the window rule reads of the other paths of the machine.
struct KoplBudgetView {
    int budget = 200;          // the machine's "CWND"
    int otherWindows = 0;      // windows of the other READY and BUSY paths
    bool otherSlowStart = false;
};

struct KoplWindow {
    int window = 5, maximum = 75, minimum = 5;
    int losses = 0;  // this period
    bool slowStart = true;
    int64_t packetsLost = 0;
    // The largest window a cut or a probe took away, 0 when none: periods
    // without losses double the window back up to it (not by one a period),
    // so that a path is at its ceiling again a few round trips after the
    // losses end.
    int recoverTo = 0;
    // The fewest packets the path must be allowed in flight to carry what it
    // carries at its present loss (see SetLossFloor): a period that closes
    // leaves the window no lower (nor above the ceiling).
    int lossFloor = 0;
    // From the last stretch of sending: lost packets wait one ack time-out
    // before they are sent again and hold their room that long, so room for
    // half as many again as that keeps the path from stalling on them.
    void SetLossFloor(uint64_t lost, double seconds, uint32_t ackTimeoutMs);

    int Ceiling(int targetKbps) const;
    // The path (re)starts probing at its minimum: what it held is won back
    // as after a cut.
    void Restart();
    // After each acknowledged sample (loss false) and each loss charged to
    // the path. Logs when the window had to be forced into its bounds.
    void Update(bool loss, KoplRtt& rtt, uint32_t ackTimeout, int targetKbps, const KoplBudgetView& view);
};

// The machine's optional pacing budget: bytes handed to the paths drain at
// rate x 128 bytes per second; up to 32,000 bytes may go at once.
class KoplPacer {
public:
    static constexpr int kBurstBytes = 32000;
    void Start(double now) { budget_ = 0, time_ = now; }
    // True when a datagram of need bytes (overhead included) may go at now;
    // drains first.
    bool Ready(double now, int need, int rateKbps);
    void Add(int need) { budget_ += need; }
    double budget() const { return budget_; }

private:
    double budget_ = 0;
    double time_ = 0;
};
