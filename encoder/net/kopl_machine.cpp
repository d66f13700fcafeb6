// The KOPL machine: pool, queues, the gate, the sender with its optional
// pacing, retransmission and warm-up.
#include "encoder/net/kopl_machine.h"

#include <algorithm>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/net/net_layer.h"
#include "platform/clock.h"
#include "platform/thread.h"

// Spreads a stream of packets over several paths and keeps sent packets until the receiver
// acknowledges them. SendPacket puts a payload into a pool buffer and queues it; HandOff gives it
// to the ready path with the lowest round-trip time, on the sender thread, the calling thread or a
// path's receive thread. Outside warm-up the buffer then waits in the awaiting list for AckPacket,
// while RetransmitOne and RejectPacket queue lost or refused packets again. Ready paths put tokens
// into flowReady_, and a hand-off step spends one. lock_ guards the lists and comes before a
// path's lock.
#define KOPL_LOG(level, ...) LogPrint(level, AppTimeMs(), "KOPL", __VA_ARGS__)

namespace {

std::atomic<unsigned> pacingSpin{0};

// The list counts change only under the machine lock; readers without it
// (the gate's quick look) take a stale value, and SignalWindow's fence
// orders them before its look at the waiters. A plain store does, where a
// read-modify-write would lock the bus on every packet.
void Publish(std::atomic<int>& count, int value) { count.store(value, std::memory_order_release); }

plat::Thread* StartTimeCritical(plat::ThreadRoutine routine, void* self) {
    // The thread runs even if the priority is refused; that is logged once per process.
    plat::Thread* t = plat::ThreadStart(routine, self);
    if (t && !plat::SetThreadPriority(t, plat::ThreadPriority::TimeCritical)) {
        static std::atomic<int> once{0};
        if (!once.exchange(1)) KOPL_LOG(3, "KOPL threads: time-critical priority refused, they run at normal priority");
    }
    return t;
}

void Join(plat::Thread*& t) {
    if (t) plat::ThreadJoin(t);
    t = nullptr;
}

}  // namespace

MPUDP_MACHINE::MPUDP_MACHINE() : pool_(static_cast<size_t>(kBuffers) * kKoplBufferBytes), requestHandler_(&PullStreamHandleRequest) {
    ResetPool();
    rateTime_ = MonotonicMs();
}

int MPUDP_MACHINE::OnThreadStart(int) { return 0; }

MPUDP_MACHINE::~MPUDP_MACHINE() {
    KOPL_LOG(3, "Stopping MPUDP_MACHINE...");
    Stop();
    KOPL_LOG(3, "STOPPED! MPUDP_MACHINE..");
}

// Puts the whole pool on the free stack, so no buffer may be in use. The order is reversed because
// QueueLocked takes from the top: the first packet gets the first buffer of the block.
void MPUDP_MACHINE::ResetPool() {
    for (int i = 0; i < kBuffers; ++i)
        freeRing_[i] = pool_.data() + static_cast<size_t>(kBuffers - 1 - i) * kKoplBufferBytes;
    freeCount_ = kBuffers;
    sendCount_ = 0;
    awaitingCount_ = 0;
    awaitingHead_ = 0;
    retransmitCount_ = 0;
}

// A buffer must come back once: returned twice, it would lie on the stack twice and two packets
// would share it.
void MPUDP_MACHINE::FreeBuffer(uint8_t* buffer) {
    if (!buffer || freeCount_ >= kBuffers) return;
    freeRing_[freeCount_++] = buffer;
}

void MPUDP_MACHINE::AppendAwaiting(const Awaiting& e) {
    const int n = awaitingCount_;
    if (n >= kBuffers) return;
    // The live part slides through the array as old entries leave. With 5 entries and the head at
    // kBuffers - 5 there is no place behind them, so they move to the front.
    if (awaitingHead_ + n >= kBuffers) {
        std::memmove(awaiting_, awaiting_ + awaitingHead_, static_cast<size_t>(n) * sizeof(Awaiting));
        awaitingHead_ = 0;
    }
    awaiting_[awaitingHead_ + n] = e;
    Publish(awaitingCount_, n + 1);
}

void MPUDP_MACHINE::RemoveAwaiting(int i) {
    const int n = awaitingCount_;
    if (i < 0 || i >= n) return;
    Awaiting* first = awaiting_ + awaitingHead_;
    // The shorter side moves; the order of the others stays.
    if (i < n - 1 - i) {
        std::memmove(first + 1, first, static_cast<size_t>(i) * sizeof(Awaiting));
        ++awaitingHead_;
    } else {
        std::memmove(first + i, first + i + 1, static_cast<size_t>(n - i - 1) * sizeof(Awaiting));
    }
    Publish(awaitingCount_, n - 1);
    if (n == 1) awaitingHead_ = 0;
}

void MPUDP_MACHINE::Configure(uint32_t mode, uint32_t destAddress, uint16_t destPort, uint16_t localPort, bool warmUp,
                              bool antiJamming) {
    // Ends the threads and deletes the paths first, as they work with the settings replaced below.
    Stop();
    plat::LockGuard lk(lock_);
    mode_ = mode;
    destAddress_ = destAddress;
    destPort_ = destPort;
    localPort_ = localPort;
    warmUp_ = warmUp ? 1 : 0;
    antiJamming_ = antiJamming;
    pacingRate_ = 0;
    metaLength_ = 0;
    warmUpCounter_ = 0;
}

// 0 stands for no pacing and also lets threads other than the sender hand packets on; negative
// rates become 0.
void MPUDP_MACHINE::SetMaxBitrate(int rateKbps) { pacingRate_ = std::max(0, rateKbps); }

// Machine and paths hold their own copies: RetransmitOne finds lost packets by the machine's, the
// paths use theirs for round-trip samples and probes. Both must change together.
void MPUDP_MACHINE::SetAckTimeout(uint32_t ms) {
    plat::LockGuard lk(lock_);
    ackTimeout_ = ms;
    for (MPUDP_flow* f : slots_) {
        if (!f) continue;
        plat::LockGuard pl(f->lock_);
        f->ackTimeout_ = ms;
    }
}

void MPUDP_MACHINE::SetSendTimeout(uint32_t ms) {
    plat::LockGuard lk(lock_);
    sendTimeout_ = ms;
    for (MPUDP_flow* f : slots_) {
        if (!f) continue;
        plat::LockGuard pl(f->lock_);
        f->sendTimeout_ = ms;
    }
}

void MPUDP_MACHINE::SetPacketSizes(int, int overhead) {
    plat::LockGuard lk(lock_);
    overhead_ = overhead;
}

void MPUDP_MACHINE::SetWindows(int budget, int maximum, int minimum) {
    // Clamped in this order so that 1 <= minimum <= maximum <= budget <= 1000: a budget of 50 with
    // maximum 200 and minimum 0 becomes 200, 200 and 1.
    minimum = std::max(1, std::min(minimum, 1000));
    maximum = std::max(minimum, std::min(maximum, 1000));
    budget = std::max(maximum, std::min(budget, 1000));
    plat::LockGuard lk(lock_);
    budget_ = budget;
    windowMax_ = maximum;
    windowMin_ = minimum;
    for (MPUDP_flow* f : slots_) {
        if (!f) continue;
        plat::LockGuard pl(f->lock_);
        f->window_.window = budget;
        f->window_.maximum = maximum;
        f->window_.minimum = minimum;
        f->windowValue_ = budget;
    }
}

void MPUDP_MACHINE::AddUseAddress(const char* text) {
    if (!text || !*text) return;
    plat::LockGuard lk(lock_);
    // Entries beyond the list's size are dropped without notice, and longer text is cut to
    // kListText characters.
    if (useList_.size() < kListEntries) useList_.emplace_back(std::string(text).substr(0, kListText));
}

void MPUDP_MACHINE::AddSkipAddress(const char* text) {
    if (!text || !*text) return;
    plat::LockGuard lk(lock_);
    if (skipList_.size() < kListEntries) skipList_.emplace_back(std::string(text).substr(0, kListText));
}

void MPUDP_MACHINE::StartWithoutThreadsForTest() {
    if (scanThread_ || sendThread_ || rejectThread_) Stop();
    // Takes out tokens left by a former run, among them those Stop releases; each would let the
    // sender run a step with no ready path behind it.
    while (flowReady_.Wait(0) == plat::kWaitObject0) {
    }
    plat::LockGuard lk(lock_);
    wake_ = 0;
    nextPathId_ = 0;
    latencyHint_ = 0;
    ResetPool();
    sequence_ = 0;
    scanStop_ = sendStop_ = rejectStop_ = 0;
}

void MPUDP_MACHINE::Start() {
    StartWithoutThreadsForTest();
    scanThread_ = StartTimeCritical(&ScanEntry, this);
    sendThread_ = StartTimeCritical(&SendEntry, this);
    rejectThread_ = StartTimeCritical(&RejectEntry, this);
    senderRunning_.store(sendThread_ != nullptr);
}

void MPUDP_MACHINE::Stop() {
    // The order matters: first other threads stop handing off, then scanStop_ closes the intake,
    // then the sender and the retransmission end, and the paths go last. The flags of the threads
    // are raised under the lock, so one about to sleep cannot miss its wake-up.
    senderRunning_.store(false);
    lock_.Enter();
    scanStop_ = 1;
    scanVar_.WakeAll();
    lock_.Leave();
    Join(scanThread_);
    lock_.Enter();
    sendStop_ = 1;
    sendVar_.WakeAll();
    lock_.Leave();
    // The tokens only unblock a sender waiting for a path.
    if (sendThread_) flowReady_.Release(1000);
    Join(sendThread_);
    lock_.Enter();
    rejectStop_ = 1;
    retransmitVar_.WakeAll();
    lock_.Leave();
    Join(rejectThread_);
    // Paths are stopped without the machine lock: their receive threads take it.
    MPUDP_flow* flows[kSlots];
    {
        plat::LockGuard lk(lock_);
        // Taken out of the slots first, so that ChooseFlow and the others cannot find a path that
        // is being deleted.
        std::copy(slots_, slots_ + kSlots, flows);
        std::fill(slots_, slots_ + kSlots, nullptr);
    }
    for (MPUDP_flow* f : flows) delete f;
    {
        plat::LockGuard lk(lock_);
        // Comes after the paths have gone, because a path giving back a held packet still looks it
        // up in the awaiting list. Retransmit entries share their buffers with awaiting entries,
        // so they are merely dropped; freeing both would return a buffer twice.
        for (int i = 0; i < sendCount_; ++i) FreeBuffer(sendQueue_[i].buffer);
        for (int i = 0; i < awaitingCount_; ++i) FreeBuffer(AwaitingAt(i).buffer);
        sendCount_ = 0;
        awaitingCount_ = 0;
        awaitingHead_ = 0;
        retransmitCount_ = 0;
    }
    KOPL_LOG(3, "MPUDP_MACHINE::Stopped!");
}

// One packet in either queue shuts the gate, so new data waits until that packet has reached a
// path; kGate bounds the unacknowledged ones. Without the lock the answer may be stale, which is
// why QueueLocked asks again under it.
bool MPUDP_MACHINE::IsFullLocked() const {
    return sendCount_.load(std::memory_order_relaxed) + retransmitCount_.load(std::memory_order_relaxed) >= 1 ||
           awaitingCount_.load(std::memory_order_relaxed) >= kGate;
}

bool MPUDP_MACHINE::IsFull() const { return IsFullLocked(); }

// Returns the payload length when queued, 0 when the gate stayed shut during the wait, or a
// negative code from QueueLocked. A call with waitMs 0 or after WakeUp does not wait and gets -3
// from a shut gate.
int MPUDP_MACHINE::SendPacket(const uint8_t* data, int length, int waitMs) {
    if (IsFull() && !wake_.load() && waitMs != 0) {
        const int64_t deadline = MonotonicMs() + waitMs;
        // Counted, so that the releasing side signals only when someone waits.
        windowWaiters_.fetch_add(1);
        for (;;) {
            // Pairs with the fence in SignalWindow: either this look sees the new counts, or the
            // releasing side sees the raised windowWaiters_ and sets the event. Without both, each
            // could miss the other and the wait would run to its deadline.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (!IsFull() || wake_.load()) break;
            const int64_t left = deadline - MonotonicMs();
            if (left <= 0) break;
            windowEvent_.Wait(static_cast<uint32_t>(left));
        }
        windowWaiters_.fetch_sub(1);
        if (IsFull()) return 0;
    }
    // The sender's step is taken by the caller when a path is free at once:
    // a packet then reaches its path without waking the sender and waiting
    // for it, and is queued and handed on under one hold of the lock.
    // Pacing keeps every packet on the sender thread, which alone spaces them.
    const bool inlineStep = senderRunning_.load() && pacingRate_.load() == 0 && flowReady_.Wait(0) == plat::kWaitObject0;
    MPUDP_flow* taken = nullptr;
    int r;
    {
        plat::LockGuard lk(lock_);
        bool first = false;
        r = QueueLocked(data, length, &first);
        // The first packet that qualifies is kept as the payload of the paths' probes. r > 0
        // proves that data is not null and fits a buffer. The length is stored after the bytes, so
        // a reader who sees it finds them complete.
        if (r > 0 && mode_ != 0 && length > 3 && data[3] == 0xFD && metaLength_.load() == 0) {
            std::memcpy(meta_, data, static_cast<size_t>(length));
            metaLength_.store(length, std::memory_order_release);
        }
        // The token taken above must be spent or given back, or a ready path would go unused.
        if (inlineStep) {
            if (first && !sendStop_.load()) HandOff(&taken);
            else flowReady_.Release(1);
        }
        // If the packet is still queued, no path took it here and the sender has to try.
        if (first && (sendCount_ > 0 || retransmitCount_ > 0)) sendVar_.Wake();
    }
    // Outside the machine lock, as the path's own loop sends; the path
    // is not finalized before this send is over.
    if (taken) taken->TransmitTaken();
    return r;
}

// Called from a path's receive thread after acknowledgements, with no lock held: a waiting packet
// can use the room just made without a switch to the sender thread. A token is taken only after
// the cheaper tests show something to send.
void MPUDP_MACHINE::HandOnWaiting() {
    // As for a caller's own step: pacing keeps every hand-off on the sender.
    if (!senderRunning_.load() || pacingRate_.load() != 0) return;
    if (sendCount_.load() + retransmitCount_.load() == 0) return;
    if (flowReady_.Wait(0) != plat::kWaitObject0) return;
    MPUDP_flow* taken = nullptr;
    {
        plat::LockGuard lk(lock_);
        if (sendStop_.load()) flowReady_.Release(1);
        else HandOff(&taken);  // gives the token back when nothing waits or no window is open
    }
    if (taken) taken->TransmitTaken();
}

int MPUDP_MACHINE::QueuePacket(const uint8_t* data, int length) {
    plat::LockGuard lk(lock_);
    bool wakeSender = false;
    const int r = QueueLocked(data, length, &wakeSender);
    if (wakeSender) sendVar_.Wake();
    return r;
}

int MPUDP_MACHINE::QueueLocked(const uint8_t* data, int length, bool* firstQueued) {
    // -3 stands for a shut gate or a machine being stopped, -2 for unusable data or no free
    // buffer. The sequence number is drawn after these tests, so a refused packet leaves no gap.
    if (IsFullLocked() || scanStop_.load()) return -3;
    // A packet that no buffer can hold is refused as if none were free.
    if (!data || length <= 0 || length > kKoplBufferBytes - kKoplHeaderBytes) return -2;
    if (freeCount_ == 0) return -2;
    uint8_t* buffer = freeRing_[freeCount_ - 1];
    if (!buffer) return -2;
    --freeCount_;
    KoplWriteHeader(buffer, sequence_, 0);
    sequence_ = KoplNextSequence(sequence_);
    std::memcpy(buffer + kKoplHeaderBytes, data, static_cast<size_t>(length));
    const bool wasEmpty = sendCount_ == 0 && retransmitCount_ == 0;
    const int queued = sendCount_.load(std::memory_order_relaxed);
    sendQueue_[queued] = Queued{length + kKoplHeaderBytes, buffer};
    Publish(sendCount_, queued + 1);
    *firstQueued = wasEmpty;
    return length;
}

// The flag goes up before the event, so a woken caller sees it. It stays up until the next start,
// and SendPacket does not wait until then.
void MPUDP_MACHINE::WakeUp() {
    wake_ = 1;
    windowEvent_.Set();
}

void MPUDP_MACHINE::SignalWindow() {
    if (IsFullLocked()) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (windowWaiters_.load() > 0) windowEvent_.Set();
}

bool MPUDP_MACHINE::IsIdle() {
    plat::LockGuard lk(lock_);
    return sendCount_ == 0 && retransmitCount_ == 0 && awaitingCount_ == 0;
}

int64_t MPUDP_MACHINE::QueuedBytes() {
    plat::LockGuard lk(lock_);
    int64_t n = 0;
    for (int i = 0; i < sendCount_; ++i) n += sendQueue_[i].length;
    // Packets in the retransmit list are in this one too and would be counted twice. The lengths
    // include the header.
    for (int i = 0; i < awaitingCount_; ++i) n += AwaitingAt(i).length;
    return n;
}

int MPUDP_MACHINE::GetMeta(uint8_t* out) {
    plat::LockGuard lk(lock_);
    const int n = metaLength_.load();
    if (out && n > 0) std::memcpy(out, meta_, static_cast<size_t>(n));
    return n;
}

uint16_t MPUDP_MACHINE::TakeSequence() {
    plat::LockGuard lk(lock_);
    const uint16_t s = sequence_;
    sequence_ = KoplNextSequence(sequence_);
    return s;
}

int MPUDP_MACHINE::AwaitingCount() { return awaitingCount_.load(); }
int MPUDP_MACHINE::RetransmitCount() { return retransmitCount_.load(); }
int MPUDP_MACHINE::SendQueueCount() { return sendCount_.load(); }
int MPUDP_MACHINE::FreeBuffers() {
    plat::LockGuard lk(lock_);
    return freeCount_;
}

MPUDP_flow* MPUDP_MACHINE::FlowAt(int slot) { return slot >= 0 && slot < kSlots ? slots_[slot] : nullptr; }

// Stop deletes what it finds in the slots, so the path must come from new and belongs to the
// machine from here on.
void MPUDP_MACHINE::PlaceFlowForTest(int slot, MPUDP_flow* flow) {
    plat::LockGuard lk(lock_);
    if (slot >= 0 && slot < kSlots) slots_[slot] = flow;
}

bool MPUDP_MACHINE::HandOffForTest() {
    plat::LockGuard lk(lock_);
    return HandOff();
}

// -1 is a normal answer: the number may be acknowledged already, belong to a probe, or have been
// sent during warm-up.
int MPUDP_MACHINE::FindAwaiting(uint16_t sequence) const {
    const Awaiting* first = awaiting_ + awaitingHead_;
    const int n = awaitingCount_;
    for (int i = 0; i < n; ++i)
        if (first[i].sequence == sequence) return i;
    return -1;
}

void MPUDP_MACHINE::InsertRetransmit(uint8_t* buffer, int length, int64_t firstSend) {
    const int n = retransmitCount_;
    if (n >= kBuffers) return;
    // Sorted by first send, so the packet that has waited longest goes first; equal times keep
    // their order. Into 100, 200, 200 a new 200 goes last and a 150 second.
    int at = 0;
    while (at < n && retransmit_[at].firstSend <= firstSend) ++at;
    std::memmove(retransmit_ + at + 1, retransmit_ + at, static_cast<size_t>(n - at) * sizeof(Retransmit));
    retransmit_[at] = Retransmit{firstSend, buffer, length};
    Publish(retransmitCount_, n + 1);
}

void MPUDP_MACHINE::RemoveRetransmit(const uint8_t* buffer) {
    const int n = retransmitCount_;
    for (int i = 0; i < n; ++i) {
        if (retransmit_[i].buffer != buffer) continue;
        std::memmove(retransmit_ + i, retransmit_ + i + 1, static_cast<size_t>(n - i - 1) * sizeof(Retransmit));
        Publish(retransmitCount_, n - 1);
        return;
    }
}

MPUDP_flow* MPUDP_MACHINE::ChooseFlow(int64_t now) {
    MPUDP_flow* best = nullptr;
    uint32_t bestRtt = 0;
    bool anyReady = false;
    for (MPUDP_flow* f : slots_) {
        if (!f || f->GetState() != MPUDP_flow::kReady) continue;
        anyReady = true;
        plat::LockGuard pl(f->lock_);
        // Entries past three ack time-outs stop filling the window: with 100 ms and now at 5000,
        // the limit is 4700.
        f->inFlight_.ExpireUpTo(now - 3 * static_cast<int64_t>(f->ackTimeout_));
        if (f->inFlight_.Count() >= f->window_.window) continue;
        // Among ready paths with room the lowest current round-trip time wins, and on a tie the
        // lower slot.
        if (!best || f->rtt_.current < bestRtt) {
            best = f;
            bestRtt = f->rtt_.current;
        }
    }
    if (!best && anyReady) {
        // Paths are ready but have no room: the caller's token goes back, and windowsFull_ asks
        // AckPacket to wake the sender. With no path ready the token is dropped, as a path
        // releases a new one when it turns READY again.
        flowReady_.Release(1);
        windowsFull_ = true;
    }
    return best;
}

// Steps 3 to 6 of the sender, with the machine lock held: true when a path
// took a packet.
bool MPUDP_MACHINE::HandOff(MPUDP_flow** taken) {
    const bool again = retransmitCount_ > 0;
    uint8_t* buffer = again ? retransmit_[0].buffer : sendCount_ > 0 ? sendQueue_[0].buffer : nullptr;
    const int length = again ? retransmit_[0].length : sendCount_ > 0 ? sendQueue_[0].length : 0;
    if (!buffer) {
        // Another thread may have handed the packet on before the caller got the lock; the token
        // is then unspent and goes back.
        flowReady_.Release(1);
        return false;
    }
    const int64_t now = MonotonicMs();
    MPUDP_flow* flow = ChooseFlow(now);
    // With taken set the path's loop is not woken, and the caller must run TransmitTaken after
    // leaving the lock. If the path refuses, the packet stays at the head of its queue for the
    // next step.
    if (!flow || flow->Send(buffer, length, taken == nullptr, now) != length) return false;
    if (taken) *taken = flow;
    if (!again) {
        if (!warmUp_.load()) {
            // The buffer passes from the send queue to the awaiting list before the machine lock
            // is released, so a path whose send fails finds the packet there through RejectPacket.
            AppendAwaiting(Awaiting{buffer, KoplSequenceOf(buffer), length, flow->Id(), now, now});
        } else {
            // Warm-up packets are not retransmitted, and the path has its own copy, so the buffer
            // is free at once.
            FreeBuffer(buffer);
        }
        std::memmove(sendQueue_, sendQueue_ + 1, static_cast<size_t>(sendCount_ - 1) * sizeof(Queued));
        Publish(sendCount_, sendCount_.load(std::memory_order_relaxed) - 1);
    } else {
        const int i = FindAwaiting(KoplSequenceOf(buffer));
        // Restarts the ack time-out for this packet; firstSend stays, so it keeps its rank if it
        // is lost again.
        if (i >= 0) AwaitingAt(i).latestSend = now;
        std::memmove(retransmit_, retransmit_ + 1, static_cast<size_t>(retransmitCount_ - 1) * sizeof(Retransmit));
        Publish(retransmitCount_, retransmitCount_.load(std::memory_order_relaxed) - 1);
    }
    SignalWindow();
    return true;
}

void* MPUDP_MACHINE::SendEntry(void* self) {
    static_cast<MPUDP_MACHINE*>(self)->ThreadNetSendProc();
    return nullptr;
}

void MPUDP_MACHINE::ThreadNetSendProc() {
    KOPL_LOG(3, "MPUDP_MACHINE::threadNetSendProc PID=%i", static_cast<int>(plat::CurrentThreadId()));
    OnThreadStart(2);
    KoplPacer pacer;
    pacer.Start(TimeSeconds());
    while (!sendStop_.load()) {
        lock_.Enter();
        while (sendCount_ == 0 && retransmitCount_ == 0 && !sendStop_.load()) sendVar_.Sleep(lock_, 100);
        lock_.Leave();
        // Waits without the lock, which the paths and the acknowledgements need to make progress.
        flowReady_.Wait();
        lock_.Enter();
        if (sendStop_.load()) {
            lock_.Leave();
            break;
        }
        // Read before HandOff, which takes the packet off its queue; the pacer needs the length
        // afterwards.
        const int length = retransmitCount_ > 0 ? retransmit_[0].length : sendCount_ > 0 ? sendQueue_[0].length : 0;
        const bool handed = HandOff();
        lock_.Leave();
        if (!handed) {
            // Every ready path's window is full (its token came back at
            // once): the next acknowledgement wakes the sender, the bound
            // covers a path that turns READY without one.
            lock_.Enter();
            if (windowsFull_ && !sendStop_.load()) sendVar_.Sleep(lock_, 1);
            windowsFull_ = false;
            lock_.Leave();
            continue;
        }
        const int rate = pacingRate_.load();
        if (rate == 0) continue;
        const int need = overhead_ + length;
        // The wait follows the packet and so spaces the next one. Every second look sleeps for up
        // to 1 ms, the others test the clock again at once.
        while (!sendStop_.load() && !pacer.Ready(TimeSeconds(), need, rate)) {
            if (pacingSpin.fetch_add(1) & 1) {
                lock_.Enter();
                scanVar_.Sleep(lock_, 1);
                lock_.Leave();
            }
        }
        pacer.Add(need);
    }
}

void* MPUDP_MACHINE::RejectEntry(void* self) {
    static_cast<MPUDP_MACHINE*>(self)->ThreadUpdateRejects();
    return nullptr;
}

void MPUDP_MACHINE::ThreadUpdateRejects() {
    KOPL_LOG(3, "MPUDP_MACHINE::threadUpdateRejects PID=%i", static_cast<int>(plat::CurrentThreadId()));
    OnThreadStart(3);
    plat::LockGuard lk(lock_);
    // Several lost packets are handled without sleeping.
    while (!rejectStop_.load())
        if (!RetransmitOne(MonotonicMs())) retransmitVar_.Sleep(lock_, 1);
}

bool MPUDP_MACHINE::RetransmitStepForTest(int64_t now) {
    plat::LockGuard lk(lock_);
    return RetransmitOne(now);
}

// Handles one overdue packet and tells whether there was one. At 5000 with a time-out of 100 ms, a
// packet last sent at 4899 is overdue and one sent at 4900 is not.
bool MPUDP_MACHINE::RetransmitOne(int64_t now) {
    if (awaitingCount_ == 0) return false;
    const int64_t cutoff = now - static_cast<int64_t>(ackTimeout_.load());
    int i = 0;
    while (i < awaitingCount_ && AwaitingAt(i).latestSend >= cutoff) ++i;
    if (i == awaitingCount_) return false;
    Awaiting& e = AwaitingAt(i);
    // Without this the next call would pick the same packet again, and ThreadUpdateRejects would
    // not get to its sleep.
    e.latestSend = now;
    bool listed = false;
    for (int r = 0; r < retransmitCount_ && !listed; ++r) listed = retransmit_[r].buffer == e.buffer;
    // Still waiting for a path since it was last listed, so no second loss is charged to the path.
    if (listed) {
        RemoveRetransmit(e.buffer);
        InsertRetransmit(e.buffer, e.length, e.firstSend);
        return true;
    }
    for (MPUDP_flow* f : slots_) {
        if (!f || f->Id() != static_cast<uint8_t>(e.pathId)) continue;
        plat::LockGuard pl(f->lock_);
        f->RecordRtt(kKoplNoRtt, true);
        f->UpdateCwnd(true, true);
        // The packet counted as lost leaves the path's window now, not when
        // its entry ages out at three ack time-outs: until then a lossy
        // route fills its window with packets already queued again here,
        // and stalls.
        f->inFlight_.Remove(e.sequence);
        break;
    }
    InsertRetransmit(e.buffer, e.length, e.firstSend);
    sendVar_.Wake();
    return true;
}

// Takes back a packet that a path could not send, without charging a loss to the path's window.
// The time-out starts afresh, so RetransmitOne does not count the packet as lost right away. The
// caller must not hold the path lock.
void MPUDP_MACHINE::RejectPacket(const uint8_t* packet) {
    plat::LockGuard lk(lock_);
    const int i = FindAwaiting(KoplSequenceOf(packet));
    if (i < 0) return;
    Awaiting& e = AwaitingAt(i);
    e.latestSend = MonotonicMs();
    RemoveRetransmit(e.buffer);
    InsertRetransmit(e.buffer, e.length, e.firstSend);
    sendVar_.Wake();
}

void MPUDP_MACHINE::AckPacket(uint16_t sequence) {
    plat::LockGuard lk(lock_);
    const int i = FindAwaiting(sequence);
    if (i < 0) return;
    Awaiting& e = AwaitingAt(i);
    // Has to precede the freeing: an entry left behind would send whatever packet uses the buffer
    // next.
    if (retransmitCount_ > 0) RemoveRetransmit(e.buffer);
    // During a stop the entry stays in the list, and Stop returns its buffer.
    if (scanStop_.load()) return;
    ackedBytes_ += static_cast<uint64_t>(e.length);
    FreeBuffer(e.buffer);
    RemoveAwaiting(i);
    if (windowsFull_) {
        windowsFull_ = false;
        sendVar_.Wake();
    }
    SignalWindow();
}

// Sums the windows of the paths other than flow. It takes no path lock, as UpdateCwnd may come
// here with one held; Acknowledged and RetransmitOne also hold the machine lock, which keeps
// slots_ unchanged.
KoplBudgetView MPUDP_MACHINE::BudgetFor(const MPUDP_flow* flow) const {
    KoplBudgetView v;
    v.budget = budget_.load();
    for (const MPUDP_flow* f : slots_) {
        if (!f || f == flow) continue;
        v.otherWindows += f->WindowInEffect();
        v.otherSlowStart |= f->InSlowStart();
    }
    return v;
}
