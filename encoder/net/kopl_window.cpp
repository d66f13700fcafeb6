// The in-flight table, RTT samples and the window rules of one KOPL path.
#include "encoder/net/kopl_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/core/log.h"

// The extra entry kHead closes the list into a ring, so linking and unlinking need no special case
// at the ends. Filling with 0xFF makes next -1, the mark for "not in flight"; a head that points
// to itself is an empty list.
KoplInFlight::KoplInFlight() : entries_(new Entry[kHead + 1]) {
    std::memset(entries_.get(), 0xFF, sizeof(Entry) * (kHead + 1));
    entries_[kHead].next = entries_[kHead].prev = kHead;
}

// The entry must be linked: a free one has -1 as its neighbours, which would index outside the
// table.
void KoplInFlight::Unlink(int i) {
    Entry& e = entries_[i];
    entries_[e.prev].next = e.next;
    entries_[e.next].prev = e.prev;
    e = Entry{-1, -1, -1};
    --count_;
}

void KoplInFlight::Add(uint16_t s, int64_t time, int window) {
    // A number sent again is unlinked first and so pushes nothing out. A full window drops one
    // entry per call, so after the window shrinks from 10 to 5 the table stays at 10 until
    // acknowledgements or expiry empty it.
    if (entries_[s].next >= 0) Unlink(s);
    else if (count_ >= window && count_ > 0) DropOldest();
    Entry& e = entries_[s];
    e.time = time;
    Entry& head = entries_[kHead];
    e.prev = head.prev;
    e.next = kHead;
    entries_[static_cast<size_t>(head.prev)].next = s;
    head.prev = s;
    ++count_;
}

bool KoplInFlight::Remove(uint16_t s) {
    if (entries_[s].next < 0) return false;
    Unlink(s);
    return true;
}

bool KoplInFlight::Oldest(uint16_t* s, int64_t* time) const {
    const int first = entries_[kHead].next;
    if (first == kHead) return false;
    if (s) *s = static_cast<uint16_t>(first);
    if (time) *time = entries_[static_cast<size_t>(first)].time;
    return true;
}

void KoplInFlight::DropOldest() {
    const int first = entries_[kHead].next;
    if (first != kHead) Unlink(first);
}

void KoplInFlight::ExpireUpTo(int64_t cutoff) {
    for (int first = entries_[kHead].next; first != kHead; first = entries_[kHead].next) {
        // Stopping at the first newer entry relies on send times that do not fall along the list.
        if (entries_[static_cast<size_t>(first)].time > cutoff) break;
        Unlink(first);
    }
}

// Walks the entries in flight (at most a window) instead of rewriting the
// whole table.
void KoplInFlight::Clear() {
    while (count_ > 0) DropOldest();
}

void KoplRtt::Record(uint32_t sample, uint32_t ackTimeout) {
    current = sample;
    const uint32_t v = sample == kKoplNoRtt ? ackTimeout : sample;
    bool overwritesPeak = false;
    // The ring is searched again just when a smaller value replaces the peak itself; a value at or
    // above the peak becomes the new one without a search.
    if (v < peak) overwritesPeak = ring[index] == peak;
    else peak = v;
    ring[index] = v;
    index = (index + 1) % kKoplRttRing;
    if (overwritesPeak) peak = *std::max_element(ring, ring + kKoplRttRing);
}

void KoplRtt::ClearRing() {
    std::fill(ring, ring + kKoplRttRing, 0u);
    index = 0;
    peak = 0;
}

namespace {
uint32_t RoundedMean(uint64_t& sum, uint32_t& count, uint32_t previous) {
    // Adding half the count rounds to nearest: a sum of 7 over 2 samples gives 4. With no samples
    // the previous mean stands.
    const uint32_t mean = count ? static_cast<uint32_t>((sum + count / 2) / count) : previous;
    sum = 0;
    count = 0;
    return mean;
}
}  // namespace

void KoplRtt::CloseReport() {
    realAverage = RoundedMean(realSum, realCount, realAverage);
    ackAverage = RoundedMean(ackSum, ackCount, ackAverage);
}

int KoplWindow::Ceiling(int targetKbps) const {
    // Targets under 3000 kbps are held to 25 packets, but the minimum outranks that and the
    // maximum outranks both: with bounds of 40 and 75, a target of 2000 gives 40.
    const int a = targetKbps < 3000 ? 25 : maximum;
    return std::min(maximum, std::max(minimum, std::min(a, maximum)));
}

void KoplWindow::SetLossFloor(uint64_t lost, double seconds, uint32_t ackTimeoutMs) {
    if (seconds <= 0) return;
    // 100 packets lost in 5 s with an ack time-out of 500 ms hold 10 places at a time, so the
    // floor is 15. The cap of 1000 is applied before the conversion to int.
    const double held = static_cast<double>(lost) / seconds * ackTimeoutMs / 1000.0;
    lossFloor = static_cast<int>(std::min(1000.0, std::ceil(1.5 * held)));
}

void KoplWindow::Restart() {
    recoverTo = std::max(recoverTo, window);
    window = minimum;
}

// The caller adds the samples to rtt.ruleSum and rtt.ruleCount; here they are just read and
// cleared. The window is adjusted once a period, when twice its size in samples has come in, while
// losses are counted on each call.
void KoplWindow::Update(bool loss, KoplRtt& rtt, uint32_t ackTimeout, int targetKbps, const KoplBudgetView& view) {
    const int w0 = window;
    if (loss) {
        ++losses;
        ++packetsLost;
    }
    const int k = Ceiling(targetKbps);
    const uint32_t periodEnd = 2u * static_cast<uint32_t>(std::max(0, w0));
    auto closePeriod = [&] {
        if (rtt.ruleCount) rtt.average = static_cast<uint32_t>((rtt.ruleSum + rtt.ruleCount / 2) / rtt.ruleCount);
        rtt.ruleSum = 0;
        rtt.ruleCount = 0;
        losses = 0;
    };
    // The ceiling equals the minimum, so the window cannot move; the period is still closed to
    // keep the average fresh.
    if (w0 == k && w0 == minimum) {
        if (rtt.ruleCount >= periodEnd) closePeriod();
        return;
    }
    if (rtt.ruleCount >= periodEnd) {
        const bool rttHigh = ackTimeout < rtt.average;
        if (losses < 3) {
            // What losses took is won back by doubling, beyond it by one.
            if (w0 < k) {
                if (slowStart) window = std::min(2 * w0, k);
                else if (w0 < recoverTo) window = std::min({2 * w0, recoverTo, k});
                else window = std::min(w0 + 1, k);
            }
            if (window >= std::min(recoverTo, k)) recoverTo = 0;
        } else if (losses < w0 / 3) {
            // At a window of 60 with a minimum of 5, 10 to 19 losses cost one packet; 3 to 9 do so
            // just when the average RTT exceeds the ack time-out.
            if (losses >= 2 * minimum || rttHigh) {
                if (w0 > minimum) window = w0 - 1;
                slowStart = false;
            }
        } else {
            // The cut goes to half the ceiling, not half the window: with a ceiling of 75, a
            // window of 60 falls to 37, but one of 30 loses a single packet.
            if (k / 2 < w0) window = k / 2;
            else if (2 * minimum < w0) window = w0 - 1;
            slowStart = false;
        }
        // The window keeps room for the packets that wait out their ack
        // time-out as lost, up to its ceiling: below that a lossy route
        // stalls on its own losses.
        window = std::max(window, std::min(lossFloor, k));
        if (window < w0) recoverTo = std::max(recoverTo, w0);
        const int w1 = window;
        const int total = view.otherWindows + w1;
        // Growth beyond the shared budget is taken back: with 150 held by other paths and a budget
        // of 200, going from 40 to 80 ends at 50. A path that did not grow gives up one packet if
        // its RTT is high or, once past slow start, if another path is still in it.
        if (w0 < w1 && total >= view.budget) {
            window = std::max(w1 - (total - view.budget), minimum);
        } else if (w1 > minimum && total >= view.budget && (rttHigh || (!slowStart && view.otherSlowStart))) {
            window = w1 - 1;
        }
        closePeriod();
    }
    if (window == view.budget) slowStart = false;
    // A cut can land here: with a minimum of 20 and a ceiling of 25, half the ceiling is 12.
    if (window < minimum) {
        LogPrint(5, AppTimeMs(), "KOPL", "ERROR CWND MIN: cwnd=%d cwnd_min=%d cwnd_max=%d", window, minimum, maximum);
        window = minimum;
    }
    if (window > maximum) {
        LogPrint(5, AppTimeMs(), "KOPL", "ERROR CWND MAX: cwnd=%d cwnd_min=%d cwnd_max=%d", window, minimum, maximum);
        window = maximum;
    }
}

bool KoplPacer::Ready(double now, int need, int rateKbps) {
    // This early return leaves time_ alone, so the time passed still counts at the next drain. At
    // 1000 kbps, 128,000 bytes drain per second and a full burst clears in a quarter of a second.
    if (budget_ + need <= kBurstBytes) return true;
    budget_ = std::max(0.0, budget_ - std::max(0.0, now - time_) * rateKbps * 128.0);
    time_ = now;
    return budget_ + need <= kBurstBytes;
}
