/*
 * Limits how fast bytes leave, measures the rate achieved and gives the order in which ring slots
 * are read. For pacing, Drain lowers two byte buckets by the time passed, Paced tells whether
 * either is too full, and Add puts in new bytes. The three classes share no state and take no
 * locks, and time comes in as an argument.
 */
#include "encoder/net/pacing.h"

#include <algorithm>

void NetPacer::Setup(int target, int limitPercent, int peakPercent, double bufferTime, int ipPackSize, bool shaping) {
    target_ = target;
    accelerated_ = target * std::max(100, limitPercent) / 100;
    peak_ = target * std::max(100, peakPercent) / 100;
    shapingOn_ = shaping;
    const double minimum = 8.0 * ipPackSize;
    // For target 1000 and bufferTime 0.1 this is 0.4 x 128000 = 51200 bytes. The peak limit would
    // be only 640, so with 1500-byte packets the minimum of 12000 applies.
    shapingLimit_ = std::max(std::min(4 * bufferTime, 1.0) * target * 128.0, minimum);
    peakLimit_ = std::max(0.005 * target * 128.0, minimum);
    // Full buckets: the stream starts without a burst.
    shaping_ = shapingLimit_;
    peakBucket_ = peakLimit_;
    accelerateUntil_ = 0;
}

void NetPacer::Drain(double now, bool queueShort) {
    // A clock that stands still or runs back drains nothing and leaves last_ alone.
    if (!(now > last_)) return;
    int rate = target_;
    // A short queue cancels the acceleration for good, not just for this call.
    if (queueShort) accelerateUntil_ = 0;
    else if (accelerateUntil_ >= now) rate = accelerated_;
    const double elapsed = now - last_;
    shaping_ = std::max(0.0, shaping_ - rate * 128.0 * elapsed);
    peakBucket_ = std::max(0.0, peakBucket_ - peak_ * 128.0 * elapsed);
    last_ = now;
}

// The comparison is strict, so buckets filled exactly to their limits by Setup do not hold back
// the first packet.
bool NetPacer::Paced() const { return peakBucket_ > peakLimit_ || (shapingOn_ && shaping_ > shapingLimit_); }

void NetPacer::Add(int bytes) {
    shaping_ += bytes;
    peakBucket_ += bytes;
}

void NetRateMeter::Reset(uint32_t rate, double bufferTime) {
    head_ = count_ = 0;
    history_ = window_ = rate;
    bufferTime_ = bufferTime;
}

bool NetRateMeter::AddSample(double now, int bytes) {
    if (count_ && !(now - At(count_ - 1).time > 0.01)) return false;
    if (count_ == ring_.size()) {
        std::vector<Sample> grown(ring_.size() * 2);
        // Copying through At puts the oldest sample first, which is why head_ can return to 0.
        for (size_t i = 0; i < count_; ++i) grown[i] = At(i);
        ring_.swap(grown);
        head_ = 0;
    }
    At(count_++) = Sample{bytes, now};
    if (count_ > 2) {
        const double first = At(0).time, last = At(count_ - 1).time;
        if (last - first > 0.5) {
            double sum = 0;
            // The first sample only marks the start of the span, so its bytes are left out. 96000
            // bytes over 0.75 s give 1024000 bit/s, which the shift turns into 1000.
            for (size_t i = 1; i < count_; ++i) sum += At(i).bytes;
            history_ = static_cast<uint32_t>(sum * 8 / (last - first)) >> 10;
        }
        if (last - first > 0.1) {
            double boundary = -1, bufferBoundary = -1, sum = 0;
            for (size_t i = 0; i < count_; ++i) {
                const Sample& s = At(i);
                if (s.time < now - 0.1) boundary = s.time;
                if (s.time < now - bufferTime_) bufferBoundary = s.time;
                if (i > 0 && !(s.time < now - 0.1)) sum += s.bytes;
            }
            if (boundary < 0) boundary = bufferBoundary >= 0 ? bufferBoundary : first;
            if (last > boundary) window_ = static_cast<uint32_t>(sum * 8 / (last - boundary)) >> 10;
        }
    }
    // Old samples go only after both rates are computed, so the span can reach slightly past one
    // second.
    while (count_ && At(0).time < now - 1.0) {
        head_ = (head_ + 1) % ring_.size();
        --count_;
    }
    return true;
}

void NetInterleave::Setup(int depth, int groupSize, int slots) {
    depth_ = depth;
    group_ = std::max(1, groupSize);
    slots_ = slots;
    base_ = column_ = row_ = 0;
}

// With depth 2, group 3 and 12 slots the order is 0, 3, 1, 4, 2, 5, and then the next block starts
// at 6.
int NetInterleave::Position() const { return (base_ + row_ * group_ + column_) % slots_; }

void NetInterleave::Next() {
    if (++row_ < depth_) return;
    row_ = 0;
    if (++column_ < group_) return;
    column_ = 0;
    base_ = (base_ + depth_ * group_) % slots_;
}
