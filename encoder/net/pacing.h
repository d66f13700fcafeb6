#pragma once
// The send thread's two byte buckets and its rate meter, as plain objects
// driven by the caller's clock (seconds), so they run the same under a test
// clock as on the send thread.
#include <cstddef>
#include <cstdint>
#include <vector>

// Rates in kbit/s of 1024 bits: a rate r moves r x 128 bytes per second.
class NetPacer {
public:
    // ipPackSize: the full IP packet size; bufferTime in seconds.
    void Setup(int targetKbps, int limitPercent, int peakPercent, double bufferTime, int ipPackSize, bool shaping);
    // Drains both buckets for the time since the last call (step 5 of a pass).
    void Drain(double now, bool queueShort);
    // A bucket over its limit: the pass waits.
    bool Paced() const;
    bool ShapingOver() const { return shaping_ > shapingLimit_; }
    void Add(int bytes);
    void AccelerateFor(double now, int ms) { accelerateUntil_ = now + ms / 1000.0; }
    void Restart(double now) { last_ = now; }

    int target() const { return target_; }
    int accelerated() const { return accelerated_; }
    int peak() const { return peak_; }
    double shapingLimit() const { return shapingLimit_; }
    double peakLimit() const { return peakLimit_; }

private:
    int target_ = 0, accelerated_ = 0, peak_ = 0;
    bool shapingOn_ = true;
    double shaping_ = 0, shapingLimit_ = 0, peakBucket_ = 0, peakLimit_ = 0;
    double accelerateUntil_ = 0, last_ = 0;
};

class NetRateMeter {
public:
    void Reset(uint32_t rate, double bufferTime);
    // false when the newest sample is not more than 10 ms older than now.
    bool AddSample(double now, int bytes);
    uint32_t HistoryRate() const { return history_; }
    uint32_t WindowRate() const { return window_; }

private:
    struct Sample {
        int bytes;
        double time;
    };
    Sample& At(size_t i) { return ring_[(head_ + i) % ring_.size()]; }
    std::vector<Sample> ring_ = std::vector<Sample>(64);
    size_t head_ = 0, count_ = 0;
    uint32_t history_ = 0, window_ = 0;
    double bufferTime_ = 0;
};

// Read order of the ring with FEC groups interleaved: blocks of depth groups
// of size packets, the first packet of every group of the block, then the
// second, and so on.
class NetInterleave {
public:
    void Setup(int depth, int groupSize, int slots);
    int Position() const;
    void Next();

private:
    int depth_ = 0, group_ = 1, slots_ = 1;
    int base_ = 0, column_ = 0, row_ = 0;
};
