// One KOPL path: socket, sender loop with echo probing, receive loop.
#include "encoder/net/kopl_flow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/net/kopl_machine.h"
#include "encoder/net/net_layer.h"
#include "platform/clock.h"
#include "platform/thread.h"

// Carries datagrams over one network path: a sender loop probes the route before it takes data,
// and a receive loop turns acknowledgements into round-trip samples and window changes. Send
// copies a packet into sendBuffer_, and SendData transmits it on the path's loop or, through
// TransmitTaken, on the thread that handed it over. The state goes from ECHO to READY, to BUSY
// while a packet is held, and back; idle time or a request from the receiver leads to ECHO again,
// a failed send to DEAD. Where both locks are needed, the machine lock is taken before lock_.
#define KOPL_LOG(level, ...) LogPrint(level, AppTimeMs(), "KOPL", __VA_ARGS__)

namespace {

// Anti-jamming source ports, shared by every path of the process.
std::atomic<int> jamPort{8888};

// Returns the port found and moves the counter on, so paths opened at the same moment get
// different numbers: the first call gives 8888 and stores 8889, and after 32000 comes 8888 again.
// A failed exchange reloads p.
int NextJamPort() {
    int p = jamPort.load();
    while (!jamPort.compare_exchange_weak(p, p >= 32000 ? 8888 : p + 1)) {
    }
    return p;
}

bool StreamRunning() { return EnableNetworkSend.load() == 1; }

void TimeCritical() { plat::SetCurrentThreadPriority(plat::ThreadPriority::TimeCritical); }

}  // namespace

MPUDP_flow::MPUDP_flow(MPUDP_MACHINE* machine, uint8_t id) : machine_(machine), id_(id) {}

MPUDP_flow::~MPUDP_flow() {
    if (socket_.Valid() || loopThread_ || recvThread_) StopFlow();
}

void MPUDP_flow::Init(uint32_t localAddress, const char* name, uint32_t destAddress, uint16_t destPort,
                      uint16_t localPort) {
    if (socket_.Valid()) StopFlow();
    plat::LockGuard lk(lock_);
    local_ = localAddress;
    strlcpy(name_, name ? name : "", sizeof name_);
    strlcpy(addressText_, plat::IPv4Text(localAddress).c_str(), sizeof addressText_);
    dest_ = plat::SocketAddress{destAddress, destPort};
    localPort_ = localPort;
    bytesSent_ = packetsSent_ = 0;
    window_.packetsLost = 0;
    peakGap_ = packetsReceived_ = acksProcessed_ = 0;
    // Cleared along with the totals they are compared with: TakeReport subtracts unsigned values,
    // and an old mark above a new total would wrap.
    lostAtReport_ = sentAtReport_ = 0;
    reportTime_ = 0;
    rtt_ = KoplRtt{};
    rtt_.Record(0, ackTimeout_);
    inFlight_.Clear();
}

void MPUDP_flow::SetWindows(int minimum, int window, int maximum, uint32_t ackTimeout, uint32_t sendTimeout, int) {
    plat::LockGuard lk(lock_);
    window_.minimum = minimum;
    window_.window = window;
    window_.maximum = maximum;
    windowValue_ = window;
    ackTimeout_ = ackTimeout;
    sendTimeout_ = sendTimeout;
}

// A path in ECHO or DEAD counts as 0 and leaves its share of the budget to the others. Only
// atomics are read, because BudgetFor asks the other paths while one path's lock is held.
int MPUDP_flow::WindowInEffect() const {
    const int s = GetState();
    return s == kReady || s == kBusy ? windowValue_.load(std::memory_order_relaxed) : 0;
}

int MPUDP_flow::CwndCeiling() const { return window_.Ceiling(GetTargetBitrate()); }

void MPUDP_flow::RecordRtt(uint32_t sample, bool locked) {
    plat::LockGuard lk(locked ? nullptr : &lock_);
    rtt_.Record(sample, ackTimeout_);
}

KoplBudgetView MPUDP_flow::BudgetView() const { return machine_ ? machine_->BudgetFor(this) : KoplBudgetView{}; }

void MPUDP_flow::UpdateCwnd(bool loss, bool locked) {
    plat::LockGuard lk(locked ? nullptr : &lock_);
    // The other paths' windows count only where a period closes; between,
    // the rule reads the budget alone, and every acknowledgement comes here.
    KoplBudgetView view;
    // Acknowledged raises ruleCount by one per number, so with a window of 10 the full view is
    // fetched from 20 samples on. The max keeps a negative window from becoming a huge unsigned
    // limit.
    if (rtt_.ruleCount >= 2u * static_cast<uint32_t>(std::max(0, window_.window))) view = BudgetView();
    else if (machine_) view.budget = machine_->WindowBudget();
    window_.Update(loss, rtt_, ackTimeout_, GetTargetBitrate(), view);
    windowValue_ = window_.window;
    slowStart_ = window_.slowStart;
}

void MPUDP_flow::AddInFlight(uint16_t sequence, int64_t time, bool locked) {
    plat::LockGuard lk(locked ? nullptr : &lock_);
    inFlight_.Add(sequence, time, window_.window);
}

void MPUDP_flow::SetStateForTest(State state) {
    plat::LockGuard lk(lock_);
    pending_ = 0;
    tokenOut_ = false;
    state_ = state;
}

bool MPUDP_flow::OpenSocket() {
    plat::Socket s = plat::SocketCreate(plat::kSocketUdp);
    if (!s.Valid()) {
        KOPL_LOG(5, "cannot bind");
        return false;
    }
    plat::SocketSetNonBlocking(s, true);
    plat::SocketSetOption(s, plat::kSocketLinger, 0);
    plat::SocketSetOption(s, plat::kSocketReuseAddress, 1);
    // The order decides the port: 7771 is the default, the anti-jamming counter replaces it, and a
    // configured localPort_ overrides both. Without a configured port, a non-zero anyport in the
    // profile gives 0, and the system chooses.
    int port = 7771;
    if (machine_ && machine_->AntiJamming()) port = NextJamPort();
    if (localPort_) port = localPort_;
    else if (ProfileSection* p = ProfileGlobal(); p && p->GetInt("anyport", 0)) port = 0;
    const plat::SocketAddress bind{dest_.ip == plat::kLoopbackAddress ? plat::kAnyAddress : local_,
                                   static_cast<uint16_t>(port)};
    if (!plat::SocketBind(s, bind)) {
        KOPL_LOG(5, "cannot bind");
        plat::SocketClose(s);
        return false;
    }
    KOPL_LOG(3, "Flow #%i bound to %s:%i", id_, addressText_, port);
    plat::SocketSetOption(s, plat::kSocketSendBuffer, 4096);
    socket_ = s;
    return true;
}

bool MPUDP_flow::Start() {
    const int64_t now = MonotonicMs();
    {
        plat::LockGuard lk(lock_);
        loopStop_ = 0;
        recvStop_ = 0;
        bytesSent_ = 0;
        rateBits_ = 0;
        // Reset along with bytesSent_, because Bitrate and BytesSinceRate subtract the two as
        // unsigned numbers.
        bytesAtRate_ = 0;
        startTime_ = lastSend_ = lastRecv_ = rateTime_ = now;
        peakGap_ = 0;
    }
    if (!OpenSocket()) {
        state_ = kDead;
        return false;
    }
    {
        plat::LockGuard lk(lock_);
        window_.window = window_.minimum;
        windowValue_ = window_.window;
        pending_ = 0;
        echoRequest_ = 0;
        inlineSend_ = false;
        tokenOut_ = false;
        // Set before the threads start: ThreadLoop ends as soon as it finds DEAD, the state of a
        // new or stopped path. ECHO makes the first step a probe, so no data is taken until the
        // receiver has answered.
        state_ = kEcho;
        inFlight_.Clear();
    }
    loopThread_ = plat::ThreadStart(&LoopEntry, this);
    recvThread_ = plat::ThreadStart(&RecvEntry, this);
    return true;
}

void MPUDP_flow::StopFlow() {
    // Raised before the lock is taken: a loop that tested the flag just earlier holds lock_ until
    // it sleeps, so the WakeAll below reaches it.
    loopStop_ = 1;
    recvStop_ = 1;
    KOPL_LOG(3, "StopFlow() start ID[%d] IP[%s]", id_, addressText_);
    {
        plat::LockGuard lk(lock_);
        // Closing a socket does not end a wait on it on Linux; shutting it
        // down does, and the descriptor stays valid until both threads left.
        if (socket_.Valid()) plat::SocketShutdown(socket_, plat::kShutdownBoth);
        loopVar_.WakeAll();
        windowVar_.WakeAll();
    }
    // Joined without lock_, which the loops need to finish. They may also take the machine lock on
    // the way out, so the caller must hold neither.
    if (loopThread_) plat::ThreadJoin(loopThread_);
    loopThread_ = nullptr;
    if (recvThread_) plat::ThreadJoin(recvThread_);
    recvThread_ = nullptr;
    {
        plat::LockGuard lk(lock_);
        // A packet the machine's caller is sending ends soon: the stop
        // breaks its retries.
        while (inlineSend_) loopVar_.Sleep(lock_, 1);
        // By now neither loop nor TransmitTaken uses the descriptor. Closed earlier, its number
        // could go to another socket while a send or receive is still under way.
        plat::SocketClose(socket_);
        socket_ = plat::Socket{};
        state_ = kDead;
    }
    KOPL_LOG(3, "StopFlow STOPPED ID[%d]", id_);
}

// Takes a copy, so the machine keeps its own buffer for a retransmission. 0 means that the path is
// not READY, still holds a packet, or cannot fit the length; nothing has changed then. ChooseFlow
// has let go of the path lock in between, hence the fresh test of the state.
int MPUDP_flow::Send(const uint8_t* packet, int length, bool wakeLoop, int64_t now) {
    plat::LockGuard lk(lock_);
    if (state_ != kReady || pending_ != 0 || inlineSend_ || length <= 0 || length > kKoplBufferBytes) return 0;
    std::memcpy(sendBuffer_, packet, static_cast<size_t>(length));
    pending_ = length;
    handedAt_ = now;
    // Entered before the datagram leaves, so that even a very quick acknowledgement finds its
    // number in the table.
    inFlight_.Add(KoplSequenceOf(sendBuffer_), now, window_.window);
    state_ = kBusy;
    tokenOut_ = false;
    // While this is set ThreadLoop sleeps and leaves the packet to TransmitTaken; otherwise both
    // would send it.
    inlineSend_ = !wakeLoop;
    if (wakeLoop) loopVar_.Wake();
    return length;
}

void MPUDP_flow::TransmitTaken() {
    MPUDP_MACHINE* machine = machine_;
    lock_.Enter();
    if (!inlineSend_) {
        lock_.Leave();
        return;
    }
    // A stop may have ended ThreadLoop in the meantime. It has then emptied pending_, set DEAD and
    // given the packet back to the machine, so nothing is left to send.
    if (state_ == kBusy && pending_ != 0) SendData();
    inlineSend_ = false;
    // The loop sleeps through a taken packet: the token it would give on
    // turning READY again comes from here, and anything else it must see
    // (a failure, an echo request, a stop) wakes it.
    const bool release = state_ == kReady && !echoRequest_ && !tokenOut_ && !loopStop_.load();
    // Marked under the lock, so the loop does not release a second token if it wakes before the
    // call below.
    if (release) tokenOut_ = true;
    else loopVar_.WakeAll();
    lock_.Leave();
    if (release && machine) machine->ReleaseFlowToken();
}

// A would-block is tried again at once until the datagram goes out or loopStop_ is raised; another
// error ends with false and the system's error number. While the stream is off the datagram is
// dropped but reported as sent, so the queues keep draining.
bool MPUDP_flow::Transmit(const uint8_t* data, int length, int* error) {
    *error = 0;
    if (!StreamRunning()) return true;
    for (;;) {
        if (plat::SocketSendTo(socket_, data, static_cast<size_t>(length), dest_, 0) == length) return true;
        if (plat::LastSocketError() != plat::kSocketWouldBlock || loopStop_.load()) break;
    }
    *error = plat::LastSocketSystemError();
    return false;
}

void* MPUDP_flow::LoopEntry(void* self) {
    static_cast<MPUDP_flow*>(self)->ThreadLoop();
    return nullptr;
}

void MPUDP_flow::ThreadLoop() {
    KOPL_LOG(3, "MPUDP_flow::threadLoop PID=%i", static_cast<int>(plat::CurrentThreadId()));
    if (machine_) machine_->OnThreadStart(0);
    TimeCritical();
    lock_.Enter();
    while (state_ != kDead && !loopStop_.load()) {
        if (inlineSend_) {
            loopVar_.Sleep(lock_, sendTimeout_);
        } else if (state_ == kEcho || echoRequest_) {
            Echo();
        } else if (state_ == kBusy) {
            SendData();
        } else if (state_ == kReady) {
            // One token per READY spell: a token pays for one hand-off step, and releasing it on
            // each turn would promise more free paths than there are.
            if (!tokenOut_ && machine_) {
                tokenOut_ = true;
                machine_->ReleaseFlowToken();
            }
            // Packets sent by the machine's caller keep the path READY
            // without waking this loop: the idle time counts from the last.
            const int64_t idle = MonotonicMs() - idleSince_;
            // With a sendTimeout_ of 1000 and the last packet 400 ms ago, the sleep is bounded to
            // 600 ms; from 1000 on it is skipped.
            const uint32_t left = idle >= sendTimeout_ ? 0 : sendTimeout_ - static_cast<uint32_t>(idle);
            const bool woken = left > 0 && loopVar_.Sleep(lock_, left);
            // The lock was free during the sleep, so everything is tested again: TransmitTaken may
            // have sent a packet and moved idleSince_ without waking this loop.
            if (!woken && pending_ == 0 && state_ == kReady && !echoRequest_ && !inlineSend_ &&
                MonotonicMs() - idleSince_ >= sendTimeout_)
                state_ = kEcho;
        }
    }
    // Also raised when a failed send ended the loop, so that TransmitTaken releases no token for a
    // dead path.
    loopStop_ = 1;
    state_ = kDead;
    uint8_t held[kKoplBufferBytes];
    const int n = pending_;
    if (n) std::memcpy(held, sendBuffer_, static_cast<size_t>(n));
    pending_ = 0;
    lock_.Leave();
    // Outside the path lock: the machine lock comes first.
    if (n && machine_) machine_->RejectPacket(held);
}

// Entered and left with lock_ held, but gives it up during the send so that acknowledgements can
// be handled. pending_ stays set meanwhile, which makes Send refuse and keeps sendBuffer_
// unchanged.
void MPUDP_flow::SendData() {
    const int length = pending_;
    // The time of the hand-off stands for the start of the attempt: the
    // clock is read again only after the send.
    const int64_t t0 = handedAt_;
    lock_.Leave();
    sendBuffer_[2] = kKoplTypeData;
    int error = 0;
    const bool ok = Transmit(sendBuffer_, length, &error);
    if (ok) {
        lock_.Enter();
        ++packetsSent_;
        bytesSent_ += static_cast<uint64_t>(length);
        pending_ = 0;
        lastSend_ = idleSince_ = MonotonicMs();
        // ThreadLoop may have ended on a stop during an inline send and set DEAD; that must not
        // turn back into READY.
        if (state_ == kBusy) state_ = kReady;
        return;
    }
    if (machine_) machine_->RejectPacket(sendBuffer_);
    lock_.Enter();
    pending_ = 0;
    // A send broken off by a stop says nothing about the route, so it is not logged as a failure;
    // StopFlow sets DEAD itself.
    if (!loopStop_.load()) {
        state_ = kDead;
        KOPL_LOG(4, "%s is dead on data", addressText_);
        KOPL_LOG(4, "(data)errno = %d after %dms", error, static_cast<int>(MonotonicMs() - t0));
    }
}

// Entered and left with lock_ held on each way out. Sends one probe at a time until the current
// round-trip time is below ackTimeout_, then turns the path READY. A packet still held goes back
// to the machine first, since probing may take long.
void MPUDP_flow::Echo() {
    const int held = pending_;
    uint8_t heldPacket[kKoplBufferBytes];
    if (held) std::memcpy(heldPacket, sendBuffer_, static_cast<size_t>(held));
    pending_ = 0;
    echoRequest_ = 0;
    state_ = kEcho;
    tokenOut_ = false;
    inFlight_.Clear();
    window_.Restart();
    windowValue_ = window_.window;
    rtt_.Record(kKoplNoRtt, ackTimeout_);
    lock_.Leave();
    if (held && machine_) machine_->RejectPacket(heldPacket);
    const int64_t t0 = MonotonicMs();
    // A probe carries the metadata as its payload, so none is sent before SendPacket has stored
    // it. The wait polls without the lock and also ends on a stop.
    while (machine_ && !machine_->HasMeta()) {
        if (loopStop_.load()) {
            lock_.Enter();
            return;
        }
        plat::SleepMs(1);
    }
    for (;;) {
        lock_.Enter();
        if (loopStop_.load()) return;
        windowWaiter_ = 1;
        while (inFlight_.Count() >= 1 && !loopStop_.load()) {
            int64_t sent = 0;
            inFlight_.Oldest(nullptr, &sent);
            // A probe has three ack time-outs to be answered: with 100 ms and a probe sent at
            // 5000, 180 ms are left at 5120, and at 5300 it is dropped and recorded as unanswered.
            const int64_t left = sent + 3 * static_cast<int64_t>(ackTimeout_) - MonotonicMs();
            if (left <= 0) {
                inFlight_.DropOldest();
                rtt_.Record(kKoplNoRtt, ackTimeout_);
                continue;
            }
            // A wake-up (an acknowledgement took the entry) or the time-out:
            // either way the loop looks again.
            windowVar_.Sleep(lock_, static_cast<uint32_t>(left));
        }
        windowWaiter_ = 0;
        if (rtt_.current < ackTimeout_) {
            const int k = CwndCeiling();
            // Cuts the window to half the ceiling, but not below the minimum unless the ceiling
            // itself is lower: a ceiling of 20 turns 40 into 10, and a ceiling of 8 with a minimum
            // of 5 gives 5.
            if (k / 2 < window_.window) window_.window = std::min(std::max(k / 2, window_.minimum), k);
            windowValue_ = window_.window;
            const uint32_t current = rtt_.current;
            rtt_.ClearRing();
            rtt_.Record(current, ackTimeout_);
            inFlight_.Clear();
            idleSince_ = MonotonicMs();
            state_ = kReady;
            return;
        }
        if (loopStop_.load()) return;
        lock_.Leave();
        // Taken without lock_, as the machine lock comes first. Probes draw from the same
        // numbering as data, so an acknowledgement is matched by its number alone.
        const uint16_t s = machine_ ? machine_->TakeSequence() : 0;
        KoplWriteHeader(echoBuffer_, s, id_);
        AddInFlight(s, MonotonicMs(), false);
        const int metaLength = machine_ ? machine_->GetMeta(echoBuffer_ + kKoplHeaderBytes) : 0;
        int error = 0;
        if (!Transmit(echoBuffer_, metaLength + kKoplHeaderBytes, &error)) {
            KOPL_LOG(4, "%s is dead on echo", addressText_);
            KOPL_LOG(4, "(echo)errno = err=%d after %dms", error, static_cast<int>(MonotonicMs() - t0));
            lock_.Enter();
            state_ = kDead;
            return;
        }
        lock_.Enter();
        ++packetsSent_;
        lock_.Leave();
    }
}

void* MPUDP_flow::RecvEntry(void* self) {
    static_cast<MPUDP_flow*>(self)->ThreadRecvLoop();
    return nullptr;
}

void MPUDP_flow::ThreadRecvLoop() {
    KOPL_LOG(3, "MPUDP_flow::threadRecvLoop PID=%i", static_cast<int>(plat::CurrentThreadId()));
    if (machine_) machine_->OnThreadStart(1);
    TimeCritical();
    // Acknowledgements come in runs; one call takes what has arrived and one
    // hold of the locks releases it all.
    uint8_t buffers[kReceiveBatch][kKoplReceiveBytes];
    plat::SocketDatagram batch[kReceiveBatch];
    for (int i = 0; i < kReceiveBatch; ++i) {
        batch[i].data = buffers[i];
        batch[i].size = sizeof buffers[i];
    }
    while (!recvStop_.load()) {
        if (!socket_.Valid()) {
            plat::SleepMs(5);
            continue;
        }
        // What has arrived is taken at once; the wait is bounded, so that a
        // stop is seen even if a shutdown did not wake us.
        const int n = plat::SocketReceiveBatch(socket_, batch, kReceiveBatch, 0);
        if (n > 0) HandleDatagrams(batch, n);
        // A full batch may have left more behind; a short one emptied the
        // socket, and trying it again before waiting would only fail.
        if (n == kReceiveBatch) continue;
        plat::SocketWaitReadable(&socket_, 1, nullptr, 200);
    }
    KOPL_LOG(3, "threadRecvLoop completed id=%d", id_);
}

// One acknowledged number found in this path's table. Direct numbers also
// feed the "RealRTT" average.
void MPUDP_flow::Acknowledged(uint16_t s, int64_t now, bool direct) {
    // Needs lock_ and an entry for s, whose send time gives the sample, so the entry is removed
    // afterwards. Less than 5 ms counts as 5: sent at 1000 and acknowledged at 1002 gives 5.
    const uint32_t rtt = std::max<uint32_t>(5, static_cast<uint32_t>(now - inFlight_.SendTime(s)));
    rtt_.Record(rtt, ackTimeout_);
    rtt_.ruleSum += rtt;
    ++rtt_.ruleCount;
    rtt_.ackSum += rtt;
    ++rtt_.ackCount;
    if (direct) {
        rtt_.realSum += rtt;
        ++rtt_.realCount;
    }
    ++acksProcessed_;
    UpdateCwnd(false, true);
    inFlight_.Remove(s);
    if (windowWaiter_) windowVar_.Wake();
}

void MPUDP_flow::HandleDatagram(const uint8_t* data, int length, const plat::SocketAddress& from) {
    plat::SocketDatagram one;
    // Only read: the record's buffer is writable for receiving into it.
    one.data = const_cast<uint8_t*>(data);
    one.length = length > 0 ? static_cast<size_t>(length) : 0;
    one.peer = from;
    HandleDatagrams(&one, 1);
}

void MPUDP_flow::HandleDatagrams(const plat::SocketDatagram* batch, int count) {
    plat::CriticalSection* machineLock = machine_ ? &machine_->lock_ : nullptr;
    bool locked = false, acknowledged = false;
    // Read together, they arrived together: one receive time serves them.
    int64_t now = 0;
    auto unlock = [&] {
        if (!locked) return;
        lock_.Leave();
        if (machineLock) machineLock->Leave();
        locked = false;
    };
    for (int i = 0; i < count; ++i) {
        const uint8_t* data = static_cast<const uint8_t*>(batch[i].data);
        const int length = static_cast<int>(std::min<size_t>(batch[i].length, kKoplReceiveBytes));
        const plat::SocketAddress& from = batch[i].peer;
        const KoplDatagram kind = KoplClassify(data, length);
        if (kind == KoplDatagram::Ignored) continue;
        if (kind == KoplDatagram::PullRequest) {
            // The handler runs without the locks, as it would alone.
            unlock();
            {
                plat::LockGuard lk(lock_);
                ++packetsReceived_;
            }
            // The pull-stream module checks the request's own login.
            MPUDP_MACHINE::RequestHandler handler = machine_ ? machine_->GetRequestHandler() : nullptr;
            if (handler) handler(data, length, from.ip, from.port);
            continue;
        }
        // Only the receiver acknowledges or asks for echoes: anyone else could
        // free packets that never arrived.
        if (machine_ && !machine_->AcceptsSender(from.ip)) continue;
        if (!locked) {
            // One hold covers a run of datagrams. The machine lock has to be re-entrant, since
            // AckPacket enters it again inside TakeLocked.
            if (machineLock) machineLock->Enter();
            lock_.Enter();
            locked = true;
        }
        if (now == 0) now = MonotonicMs();
        TakeLocked(kind, data, length, now);
        acknowledged |= kind == KoplDatagram::Ack;
    }
    unlock();
    // Without the path lock: the step takes the machine lock first.
    if (acknowledged && machine_) machine_->HandOnWaiting();
}

// An acknowledgement or echo request from the receiver, with the machine
// lock and the path lock held.
void MPUDP_flow::TakeLocked(KoplDatagram kind, const uint8_t* data, int length, int64_t now) {
    ++packetsReceived_;
    if (kind == KoplDatagram::EchoRequest) {
        KOPL_LOG(3, "Flow #%i Echo Request received", id_);
        if (state_ != kEcho) echoRequest_ = 1;
        if (echoRequest_) loopVar_.Wake();
        return;
    }
    const uint16_t s = KoplSequenceOf(data);
    if (inFlight_.Contains(s)) Acknowledged(s, now, true);
    if (machine_) {
        // During warm-up HandOff keeps no packets awaiting, so acknowledgements are counted
        // instead. With a budget of 100 the eleventh one ends the warm-up.
        if (machine_->warmUp_.load()) {
            if (++machine_->warmUpCounter_ > machine_->budget_.load() / 10) machine_->warmUp_ = 0;
        } else {
            // Passed on even when this path no longer lists the number: RetransmitOne may have
            // removed the entry as lost while the machine still keeps the packet.
            machine_->AckPacket(s);
        }
    }
    peakGap_ = std::max(peakGap_, static_cast<uint32_t>(std::llabs(lastSend_ - lastRecv_)));
    lastRecv_ = now;
    if (length >= 8) {
        // Half the round-trip time, capped by the time-out, becomes a negative hint: 60 ms with a
        // time-out of 100 gives -30. A zero leaves the former hint in place.
        const uint32_t m = std::min(rtt_.current, ackTimeout_) / 2;
        if (m != 0 && machine_) machine_->latencyHint_ = -static_cast<int>(m);
    }
    const int n = KoplAckListCount(data, length);
    for (int i = 0; i < n; ++i) {
        // Listed numbers take two bytes each from offset 9, so the third is read at 13. One that
        // is missing from the table is skipped, which keeps a repeated number from being counted
        // twice.
        const uint16_t listed = KoplSequenceOf(data + 9 + 2 * i);
        if (!inFlight_.Contains(listed)) continue;
        Acknowledged(listed, now, false);
        if (machine_) machine_->AckPacket(listed);
    }
}

MPUDP_flow::Report MPUDP_flow::TakeReport() {
    plat::LockGuard lk(lock_);
    rtt_.CloseReport();
    Report r{};
    r.state = state_;
    r.slowStart = window_.slowStart;
    r.bytesSent = bytesSent_;
    r.packetsSent = packetsSent_;
    r.packetsLost = static_cast<uint64_t>(window_.packetsLost);
    r.currentRtt = rtt_.current;
    r.peakRtt = rtt_.peak;
    r.realRtt = rtt_.realAverage;
    r.ackRtt = rtt_.ackAverage;
    r.window = WindowInEffect();
    r.windowMin = window_.minimum;
    r.windowMax = window_.maximum;
    r.inFlight = inFlight_.Count();
    r.sendRecvGap = static_cast<uint32_t>(std::llabs(lastSend_ - lastRecv_));
    r.peakGap = peakGap_;
    r.acksProcessed = acksProcessed_;
    r.packetsReceived = packetsReceived_;
    // Still the marks of the previous report, so that the reader can form this period's
    // differences from the totals above.
    r.lostAtReport = lostAtReport_;
    r.sentAtReport = sentAtReport_;
    const int64_t now = MonotonicMs();
    // The first report has no earlier time to measure from. Later, 30 losses over 2000 ms are
    // passed on as 30 and 2.0 seconds.
    if (reportTime_ != 0)
        window_.SetLossFloor(r.packetsLost - lostAtReport_, (now - reportTime_) / 1000.0, ackTimeout_);
    reportTime_ = now;
    lostAtReport_ = r.packetsLost;
    sentAtReport_ = r.packetsSent;
    acksProcessed_ = 0;
    packetsReceived_ = 0;
    peakGap_ = 0;
    return r;
}

uint64_t MPUDP_flow::BytesSinceRate() {
    plat::LockGuard lk(lock_);
    return bytesSent_ - bytesAtRate_;
}

uint32_t MPUDP_flow::Bitrate() {
    plat::LockGuard lk(lock_);
    const int64_t now = MonotonicMs();
    const int64_t elapsed = now - rateTime_;
    // The factor 8000 turns bytes per millisecond into bits per second: 125000 bytes in 1000 ms
    // make 1000000, returned as 976 after the shift. Asked again within 500 ms, it returns the
    // former value.
    if (elapsed > 500) {
        rateBits_ = (bytesSent_ - bytesAtRate_) * 8000 / static_cast<uint64_t>(elapsed);
        bytesAtRate_ = bytesSent_;
        rateTime_ = now;
    }
    return static_cast<uint32_t>(rateBits_ >> 10);
}
