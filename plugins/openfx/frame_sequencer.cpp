/*
 * Keeps rendered frames in a queue ordered by stamp and hands them out one at a time.
 * QueueRenderFrame inserts an entry and may attach a link buffer; the packer reports that buffer
 * to FrameDone, which marks the entry ready, or to FrameSkip, which strips the buffer off.
 * PopFrame takes the head once it is ready or has no buffer, and judges from the queue's length
 * over successive calls whether playback runs. One lock covers the shared state, and a buffer
 * handed out has to be reported once, or the in-flight count stays too high.
 */
#include "plugins/openfx/frame_sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/clock.h"
#include "plugins/openfx/plug_log.h"

namespace {

class ClientLink final : public SequencerLink {
public:
    LinkFrameBuffer* GetFreeFrame(uint32_t f, uint32_t w, uint32_t h) override { return VarnockGetFreeFrame(f, w, h); }
    LinkFrameBuffer* GetCacheFrame(uint32_t f, uint32_t w, uint32_t h) override {
        return VarnockGetCacheFrame(f, w, h);
    }
    void ReleaseFrame(LinkFrameBuffer* b) override { VarnockReleaseFrame(b); }
    bool IsConnected() override { return VarnockIsConnected(); }
    double Now() override { return static_cast<double>(plat::WallClockTicks()) / 1e7; }
};

// Stamps are compared as signed 32-bit numbers, subtracted in 64 bits so that distant ones can't
// overflow: 4294967295 counts as -1, and its distance to 1 is 2.
uint32_t AbsDiff(uint32_t a, uint32_t b) {
    const int64_t d = static_cast<int64_t>(static_cast<int32_t>(a)) - static_cast<int32_t>(b);
    return static_cast<uint32_t>(d < 0 ? -d : d);
}

}  // namespace

SequencerLink& PluginSequencerLink() {
    static ClientLink link;
    return link;
}

uint32_t SequencerStamp(double t) {
    if (!std::isfinite(t)) return 0;
    const double x = std::trunc(t);
    // Low 32 bits of the integer, as a cast from a wider integer keeps them.
    const double m = std::fmod(x, 4294967296.0);
    // fmod keeps the sign of x, so a negative remainder is shifted up by 2^32: -1.5 truncates to
    // -1 and becomes 4294967295, which the queue's signed comparisons read as -1 again.
    return static_cast<uint32_t>(static_cast<int64_t>(m < 0 ? m + 4294967296.0 : m));
}

class FrameSequencer::Guard {
public:
    explicit Guard(SequencerLock& l) : l_(l) { l_.Lock(); }
    ~Guard() { l_.Unlock(); }

private:
    SequencerLock& l_;
};

FrameSequencer::FrameSequencer(SequencerLock& lock, SequencerLink& link) : lock_(lock), link_(link) {
    queue_.reserve(kReserved);
}

void FrameSequencer::ResetLockGrow() {
    lockGrow_ = 0;
    dropQueueLength_ = 0;
    in_ = out_ = 0;
    dropped_ = 0;
}

void FrameSequencer::ReleaseIfReady(const Entry& e) {
    // A buffer still being packed is released by FrameDone, which then
    // finds no entry.
    if (e.buffer && e.ready) link_.ReleaseFrame(e.buffer);
}

void FrameSequencer::RemoveHead(bool countDropped) {
    ReleaseIfReady(queue_.front());
    queue_.erase(queue_.begin());
    if (countDropped) ++dropped_;
}

LinkFrameBuffer* FrameSequencer::QueueRenderFrame(uint32_t fourcc, uint32_t width, uint32_t height, double renderTime,
                                                  int32_t projectWidth, int32_t projectHeight, double projectRate) {
    LinkFrameBuffer* slot = link_.GetFreeFrame(fourcc, width, height);
    Guard g(lock_);
    if (lockGrow_) ++in_;
    // The reorder window is the highest number of buffers in flight at once so far. While it is 0
    // the entry simply goes to the end.
    const uint32_t w = static_cast<uint32_t>(std::max(maxInFlight_, 0));
    const uint32_t t = SequencerStamp(renderTime);
    size_t at = queue_.size();
    for (size_t i = queue_.size() > w ? queue_.size() - w : 0; i < queue_.size(); ++i) {
        const Entry& e = queue_[i];
        const uint32_t d = AbsDiff(t, e.stamp);
        if (d > w) {
            // The entry at i belongs to a distant run of stamps, so the new one goes in front of
            // it if the previous entry is a near predecessor. With w 3 and stamps 10, 11, 100,
            // frame 12 lands before 100.
            if (i > 0) {
                const Entry& p = queue_[i - 1];
                if (AbsDiff(t, p.stamp) <= w && static_cast<int32_t>(p.stamp) <= static_cast<int32_t>(t)) {
                    PlugLogNow(3, "OFXP", "fw jitter replaces %u after %u", t, p.stamp);
                    at = i;
                    break;
                }
            }
        } else if (static_cast<int32_t>(t) < static_cast<int32_t>(e.stamp)) {
            PlugLogNow(3, "OFXP", "fw jitter replaces %u before %u", t, e.stamp);
            at = i;
            break;
        }
    }
    // The queue's growth is bounded: the oldest entries go first.
    while (queue_.size() >= kMaxEntries) {
        RemoveHead(false);
        if (at > 0) --at;
    }
    Entry entry;
    entry.rate = projectRate;
    entry.width = projectWidth;
    entry.height = projectHeight;
    entry.stamp = t;
    queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(at), entry);

    bool repeated = false, moved = false;
    if (playing_) {
        // Compares the last two entries, or the last popped stamp when the queue holds just this
        // one. With w at 2 or less, going from 10 to 12 is normal and 10 to 13 is a move.
        const uint32_t l = queue_.back().stamp;
        const uint32_t p = queue_.size() >= 2 ? queue_[queue_.size() - 2].stamp : lastStamp_;
        repeated = l == p;
        moved = AbsDiff(l, p) > std::max<uint32_t>(w, 2);
    }
    LinkFrameBuffer* buffer = slot;
    if (!buffer && !link_.IsConnected() && !(playing_ && !moved)) {
        buffer = link_.GetCacheFrame(fourcc, width, height);
        if (buffer) PlugLogNow(3, "OFXP", "Alloc cache %p", static_cast<void*>(buffer));
    }
    if (buffer) {
        ++inFlight_;
        maxInFlight_ = std::max(maxInFlight_, static_cast<int32_t>(std::min<uint32_t>(inFlight_, 0x7FFFFFFF)));
        buffer->renderTime = std::isfinite(renderTime) ? renderTime : 0;
        // Has to come before the drop below, because removing heads shifts the indices and at
        // would point elsewhere.
        queue_[at].buffer = buffer;
    }
    if (repeated && queue_.size() > 2) {
        const uint32_t r = queue_.back().stamp;
        // Without LockGrow the limit is 0 and nothing is dropped. With stamps 7, 8, 9, 5, 5 and a
        // limit of 4, three old heads go and the loop stops at the first 5.
        const int32_t limit = lockGrow_ ? dropQueueLength_ - dropped_ : 0;
        PlugLogNow(4, "OFXP", "Repeated frame %u detected, drop sequence in limit of %i", r, limit);
        int removed = 0;
        while (removed < limit && !queue_.empty() && queue_.front().stamp != r) {
            RemoveHead(lockGrow_ != 0);
            ++removed;
        }
        if (removed) PlugLogNow(4, "OFXP", "Seems start new Playback sequence, drop previous %i frames", removed);
    }
    if (moved) {
        // dropped_ is added because it is subtracted again when the limit is used: 6 entries with
        // 2 already dropped give 7, which leaves 5, the entries ahead of the newest.
        dropQueueLength_ = static_cast<int32_t>(queue_.size()) + dropped_ - 1;
        if (!lockGrow_) {
            lockGrow_ = static_cast<uint32_t>(queue_.size()) + w + 2;
            PlugLogNow(3, "OFXP", "LockGrow ENABLED at %u due move of TS during Playback, DropQueLen = %i", lockGrow_,
                       dropQueueLength_);
            in_ = 1;
        } else {
            PlugLogNow(3, "OFXP", "LockGrow PROLONG due another move of TS, DropQueLen = %i", dropQueueLength_);
        }
        lockGrowEnd_ = link_.Now() + 0.6;
    }
    return buffer;
}

void FrameSequencer::LockGrowTrim() {
    if (!lockGrow_) return;
    const double now = link_.Now();
    while (queue_.size() > lockGrow_ && now < lockGrowEnd_) {
        PlugLogNow(3, "OFXP", "LockGrow still run at %u for %.3fs, remove frame %u", lockGrow_, lockGrowEnd_ - now,
                   queue_.front().stamp);
        RemoveHead(true);
    }
}

void FrameSequencer::DoneLocked() {
    // A report for a buffer never counted (or counted twice) leaves the
    // count at 0 instead of wrapping it.
    if (inFlight_ > 0) --inFlight_;
}

bool FrameSequencer::FrameDone(LinkFrameBuffer* buffer) {
    if (!buffer) return false;
    Guard g(lock_);
    DoneLocked();
    bool found = false;
    for (Entry& e : queue_)
        if (e.buffer == buffer) {
            // From here the buffer goes with the entry: PopFrame hands it out, RemoveHead releases
            // it. LockGrowTrim below may do the latter at once, and the result is still true.
            e.ready = true;
            found = true;
            break;
        }
    if (!found) link_.ReleaseFrame(buffer);
    LockGrowTrim();
    return found;
}

void FrameSequencer::FrameSkip(LinkFrameBuffer* buffer) {
    if (!buffer) return;
    Guard g(lock_);
    PlugLogNow(4, "OFXP", "Frame SKIP call!");
    DoneLocked();
    for (Entry& e : queue_)
        if (e.buffer == buffer) {
            // The entry stays in the queue without a picture, so PopFrame still delivers its rate
            // and size and isn't held up by it.
            e.buffer = nullptr;
            break;
        }
    link_.ReleaseFrame(buffer);
    LockGrowTrim();
}

// A null result has two meanings: with info valid the popped entry had no buffer, otherwise the
// queue was empty or the head is still being packed. The reported length still includes the popped
// entry.
LinkFrameBuffer* FrameSequencer::PopFrame(SequencerFrameInfo* info, size_t* queueLength) {
    Guard g(lock_);
    SequencerFrameInfo local;
    SequencerFrameInfo& fi = info ? *info : local;
    fi.valid = false;
    size_t n = queue_.size();
    run1_ = n >= 1 ? run1_ + 1 : 0;
    run2_ = n >= 2 ? run2_ + 1 : 0;
    run3_ = n >= 3 ? run3_ + 1 : 0;
    drain_ = n < lastSize_ ? drain_ + 1 : 0;
    lastSize_ = n;
    const uint64_t w = static_cast<uint64_t>(std::max(maxInFlight_, 0));
    // An empty queue, or more than 2w + 1 calls in a row that found it shorter, ends playback;
    // with w 2 that is the sixth such call.
    if (n == 0 || drain_ > 2 * w + 1) {
        if (playing_) {
            ResetLockGrow();
            playing_ = false;
            PlugLogNow(3, "OFXP", "Playback STOP qsz %zu drain %zu lim %u", n, static_cast<size_t>(drain_),
                       static_cast<unsigned>(w));
        }
        n = TrimAtStopLocked();
    } else if (!playing_ && (run1_ > 5 || run2_ > 2 || run3_ > 0 || (run1_ > 2 && run2_ > 0))) {
        // Playback starts after six calls in a row with at least one entry, three with two or one
        // with three, and also on a third call with an entry if the queue now holds two.
        playing_ = true;
        ResetLockGrow();
        PlugLogNow(3, "OFXP", "Playback START");
    }
    LinkFrameBuffer* result = nullptr;
    if (!queue_.empty()) {
        const Entry head = queue_.front();
        if (!head.buffer || head.ready) {
            queue_.erase(queue_.begin());
            lastStamp_ = head.stamp;
            fi.rate = head.rate;
            fi.width = head.width;
            fi.height = head.height;
            fi.valid = true;
            result = head.buffer;
        }
        if (lockGrow_) ++out_;
    }
    if (lockGrow_ && link_.Now() >= lockGrowEnd_) {
        PlugLogNow(3, "OFXP", "End of LockGrow");
        // With maxInFlight_ 3 and 10 out, 13 in is no surplus, while 14 or more removes old heads,
        // up to dropQueueLength_ - dropped_ of them.
        if (in_ < static_cast<uint32_t>(maxInFlight_) + 1 + out_) {
            PlugLogNow(3, "OFXP", "check SPURT no SPURT in %u out %u", in_, out_);
        } else {
            const int32_t k = dropQueueLength_ - dropped_;
            const int64_t len = static_cast<int64_t>(n);
            PlugLogNow(3, "OFXP", "check in %u out %u SPURT %u, need to remove %i %i->%i (to VBUFF=%i)", in_, out_,
                       in_ - out_, k, static_cast<int>(len), static_cast<int>(len - k), static_cast<int>(len - k + 1));
            for (int32_t i = 0; i < k && !queue_.empty(); ++i) {
                RemoveHead(false);
                if (n > 0) --n;
            }
        }
        ResetLockGrow();
    }
    if (queueLength) *queueLength = n;
    return result;
}

size_t FrameSequencer::TrimAtStopLocked() {
    if (!queue_.empty()) PlugLogNow(3, "OFXP", "Drop at Stop");
    // Tails without a buffer go first, so that the one survivor has a picture: A and B with
    // buffers followed by C without leave B. If none has one, the queue ends empty.
    while (!queue_.empty() && !queue_.back().buffer) {
        PlugLogNow(3, "OFXP", "Erase no frame TS %u", queue_.back().stamp);
        queue_.pop_back();
    }
    while (queue_.size() >= 2) {
        PlugLogNow(3, "OFXP", "Erase old frame TS %u", queue_.front().stamp);
        RemoveHead(false);
    }
    return queue_.size();
}

size_t FrameSequencer::TrimAtStop() {
    Guard g(lock_);
    return TrimAtStopLocked();
}

void FrameSequencer::DrainQueue() {
    Guard g(lock_);
    while (!queue_.empty()) RemoveHead(false);
}

void FrameSequencer::ResetSequencer() {
    Guard g(lock_);
    // The queue and both in-flight counts are left alone, so buffers still out can be reported
    // afterwards.
    run1_ = run2_ = run3_ = drain_ = lastSize_ = 0;
    playing_ = false;
    lastStamp_ = 0;
    ResetLockGrow();
}

uint32_t FrameSequencer::InFlight() {
    Guard g(lock_);
    return inFlight_;
}
int32_t FrameSequencer::MaxInFlight() {
    Guard g(lock_);
    return maxInFlight_;
}
size_t FrameSequencer::Length() {
    Guard g(lock_);
    return queue_.size();
}
bool FrameSequencer::Playing() {
    Guard g(lock_);
    return playing_;
}
uint32_t FrameSequencer::LockGrow() {
    Guard g(lock_);
    return lockGrow_;
}
