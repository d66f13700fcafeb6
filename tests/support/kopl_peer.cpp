/*
 * Answers KOPL datagrams on a UDP socket from a background thread and records what arrives for the
 * test to look at. Serve receives a batch and passes each datagram to Handle, which has
 * KoplReceiveState build the acknowledgement and tell new numbers from repeats; Serve then sends
 * the answers together. The records, settings and stop flag are shared with the test's thread
 * under m_, while the list and processor time figures are atomics.
 */
#include "tests/support/kopl_peer.h"

#include <algorithm>
#include <chrono>

#include "encoder/net/kopl_wire.h"
#include "platform/thread.h"

KoplReceiveState::KoplReceiveState() : seen_(kKoplLastSequence + 1, false) {}

bool KoplReceiveState::Take(const uint8_t* d, size_t n, std::vector<uint8_t>* ack) {
    const uint16_t number = KoplSequenceOf(d);
    ack->assign(9, 0);
    (*ack)[0] = d[0];
    (*ack)[1] = d[1];
    (*ack)[2] = 2;  // any type but 1 and 'R'
    // Counted before this number joins recent_, so the list holds only earlier arrivals, newest
    // first, two bytes each with the low byte first: 0x0102 goes out as 02 01.
    const int listed = std::min<int>(listLength_, static_cast<int>(recent_.size()));
    (*ack)[8] = static_cast<uint8_t>(listed);
    for (int i = 0; i < listed; ++i) {
        const uint16_t earlier = recent_[recent_.size() - 1 - static_cast<size_t>(i)];
        ack->push_back(static_cast<uint8_t>(earlier));
        ack->push_back(static_cast<uint8_t>(earlier >> 8));
    }
    if (n < static_cast<size_t>(kKoplHeaderBytes) || number > kKoplLastSequence) return false;
    recent_.push_back(number);
    // At most 64 entries stay, so the count fits in byte 8 whatever list length was set.
    if (recent_.size() > 64) recent_.erase(recent_.begin());
    if (seen_[number]) return false;
    seen_[number] = true;
    // Forgetting the number half the space away lets numbers be new again after the counter wraps.
    // If the numbers ran 0 to 7, taking 1 would forget 5 and taking 6 would forget 2.
    seen_[(number + (kKoplLastSequence + 1) / 2) % (kKoplLastSequence + 1)] = false;
    return true;
}

KoplTestPeer::KoplTestPeer(uint32_t address, int forwardPort) {
    socket_ = plat::SocketCreate(plat::kSocketUdp);
    plat::SocketBind(socket_, plat::SocketAddress{address, 0});
    plat::SocketSetOption(socket_, plat::kSocketReceiveBuffer, 8 << 20);
    plat::SocketLocalAddress(socket_, address_);
    port_ = address_.port;
    forward_ = plat::SocketAddress{plat::kLoopbackAddress, static_cast<uint16_t>(forwardPort)};
    // Started last, because Serve uses the socket and the addresses set above.
    thread_ = std::thread([this] { Serve(); });
}

KoplTestPeer::~KoplTestPeer() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    // The loop polls the flag between receives of at most 100 ms.
    thread_.join();
    plat::SocketClose(socket_);
}

void KoplTestPeer::SetListLength(int n) {
    std::lock_guard<std::mutex> lk(m_);
    state_.SetListLength(n);
}

// The filter runs on the peer's thread with m_ held, so it must not call methods that lock m_,
// such as Count.
void KoplTestPeer::SetAckFilter(std::function<bool(const uint8_t*, size_t, const plat::SocketAddress&)> filter) {
    std::lock_guard<std::mutex> lk(m_);
    filter_ = std::move(filter);
}

void KoplTestPeer::SetKeepCopies(bool keep) {
    std::lock_guard<std::mutex> lk(m_);
    keepCopies_ = keep;
}

void KoplTestPeer::SetBatchAcks(bool on) {
    std::lock_guard<std::mutex> lk(m_);
    batchAcks_ = on;
}

void KoplTestPeer::SendRaw(const plat::SocketAddress& to, const std::vector<uint8_t>& bytes) {
    plat::SocketSendTo(socket_, bytes.data(), bytes.size(), to, 1000);
}

void KoplTestPeer::SendEchoRequest(const plat::SocketAddress& to) { SendRaw(to, {0, 0, kKoplTypeData, kKoplMarker, 0}); }

bool KoplTestPeer::Handle(const uint8_t* d, size_t n, const plat::SocketAddress& from, std::vector<uint8_t>* ack) {
    if (n < static_cast<size_t>(kKoplHeaderBytes)) return false;
    bool acknowledge = true, fresh = false, keep = true;
    {
        std::lock_guard<std::mutex> lk(m_);
        keep = keepCopies_;
        if (keep) datagrams_.push_back(Datagram{std::vector<uint8_t>(d, d + n), from});
        if (filter_) acknowledge = filter_(d, n, from);
        // Take runs even when the filter refused the acknowledgement, so the number is already
        // seen and a resend of it counts as a duplicate.
        fresh = state_.Take(d, n, ack);
        if (!fresh) ++duplicates_;
        if (fresh && !keep) {
            ++fresh_;
            cv_.notify_all();
        }
    }
    if (!fresh || !keep) return acknowledge;
    const uint8_t* packet = d + kKoplHeaderBytes;
    const size_t length = n - kKoplHeaderBytes;
    ReceivedPacket p;
    if (length >= static_cast<size_t>(kNetHeaderBytes)) p.header = NetPacketHeader::Read(packet);
    p.bytes.assign(packet, packet + length);
    // Sent without holding m_, so a slow send does not block the test's calls. The packet is
    // recorded only afterwards, so WaitFor sees it once the forwarding attempt is over.
    if (forward_.port) plat::SocketSendTo(socket_, packet, length, forward_, 1000);
    std::lock_guard<std::mutex> lk(m_);
    packets_.push_back(std::move(p));
    cv_.notify_all();
    return acknowledge;
}

// As a decoder reads a busy socket: what has arrived in one call, then the
// acknowledgements, to their sources, in one send: one per datagram, or in
// the batch form one per source with the newest number first and the others
// listed.
void KoplTestPeer::Serve() {
    constexpr size_t kBatch = 16;
    std::vector<uint8_t> buffers(kBatch * 65536);
    plat::SocketDatagram in[kBatch], out[kBatch];
    std::vector<uint8_t> acks[kBatch];
    for (size_t i = 0; i < kBatch; ++i) {
        in[i].data = buffers.data() + i * 65536;
        in[i].size = 65536;
    }
    for (;;) {
        bool batchForm = false;
        {
            std::lock_guard<std::mutex> lk(m_);
            if (stop_) return;
            batchForm = batchAcks_;
        }
        const int n = plat::SocketReceiveBatch(socket_, in, kBatch, 100);
        size_t answers = 0;
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t>& ack = acks[answers];
            // A datagram without an answer leaves the answers count alone, so the next one reuses
            // this acks slot.
            if (!Handle(static_cast<const uint8_t*>(in[i].data), in[i].length, in[i].peer, &ack)) continue;
            if (batchForm) {
                size_t to = 0;
                while (to < answers && !(out[to].peer.ip == in[i].peer.ip && out[to].peer.port == in[i].peer.port)) ++to;
                if (to < answers) {
                    // The newest number goes direct, the one it displaces to the list.
                    std::vector<uint8_t>& merged = acks[to];
                    // Numbers 5, 6 and 7 from one source end as 7 in bytes 0-1 with 5 and 6
                    // listed.
                    merged.push_back(merged[0]);
                    merged.push_back(merged[1]);
                    merged[0] = ack[0];
                    merged[1] = ack[1];
                    ++merged[8];
                    // The appends may have moved the vector's storage, so the pointer is taken
                    // again.
                    out[to].data = merged.data();
                    out[to].length = merged.size();
                    continue;
                }
                // This drops the list Take added, so SetListLength has no effect in the batch
                // form.
                ack.resize(9);  // only this batch's numbers are listed
                ack[8] = 0;
            }
            out[answers].data = ack.data();
            out[answers].length = ack.size();
            out[answers].peer = in[i].peer;
            ++answers;
        }
        for (size_t i = 0; i < answers; ++i)
            if (out[i].length > 9) listAcks_.fetch_add(1, std::memory_order_relaxed);
        if (answers) plat::SocketSendBatch(socket_, out, answers, 1000);
        if (measureCpu_.load(std::memory_order_relaxed))
            cpuSeconds_.store(plat::CurrentThreadCpuSeconds(), std::memory_order_relaxed);
    }
}

// Counts from the peer's start, not from this call, and returns at once if the total is already
// reached.
bool KoplTestPeer::WaitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                        [&] { return packets_.size() + fresh_ >= count; });
}

std::vector<ReceivedPacket> KoplTestPeer::Packets() {
    std::lock_guard<std::mutex> lk(m_);
    return packets_;
}

size_t KoplTestPeer::Count() {
    std::lock_guard<std::mutex> lk(m_);
    // Packets kept and packets only counted are added, so the total holds when SetKeepCopies
    // changes midway.
    return packets_.size() + fresh_;
}

std::vector<KoplTestPeer::Datagram> KoplTestPeer::Datagrams() {
    std::lock_guard<std::mutex> lk(m_);
    return datagrams_;
}

size_t KoplTestPeer::ListAcks() { return listAcks_.load(std::memory_order_relaxed); }

size_t KoplTestPeer::Duplicates() {
    std::lock_guard<std::mutex> lk(m_);
    return duplicates_;
}
