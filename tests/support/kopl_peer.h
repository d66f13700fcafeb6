#pragma once
// A KOPL receiver for tests: acknowledges every data and echo datagram to
// its source (bytes 0-1 its number, optionally a list of earlier numbers),
// hands each send-layer packet on once (duplicates dropped by number), and
// can ask a path for an echo. Listens on a port the system chose.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/support/net_receiver.h"

// What a KOPL receiver keeps: the numbers seen (duplicates are dropped by
// number, half the number space ahead forgotten as it goes) and the recent
// numbers repeated in acknowledgements.
class KoplReceiveState {
public:
    KoplReceiveState();
    // Each acknowledgement also lists up to n numbers received before.
    void SetListLength(int n) { listLength_ = n; }
    // For one datagram of at least 5 bytes: its acknowledgement in ack, and
    // true when the send-layer packet behind the 5 bytes is new.
    bool Take(const uint8_t* d, size_t n, std::vector<uint8_t>* ack);

private:
    std::vector<bool> seen_;
    std::vector<uint16_t> recent_;
    int listLength_ = 0;
};

class KoplTestPeer {
public:
    struct Datagram {
        std::vector<uint8_t> bytes;
        plat::SocketAddress from;
    };
    // forwardPort: also hand each send-layer packet on to 127.0.0.1 there.
    explicit KoplTestPeer(uint32_t address = 0x7F00000Au, int forwardPort = 0);
    ~KoplTestPeer();
    KoplTestPeer(const KoplTestPeer&) = delete;
    KoplTestPeer& operator=(const KoplTestPeer&) = delete;

    int Port() const { return port_; }
    plat::SocketAddress Address() const { return address_; }
    // Each acknowledgement also lists up to n numbers received before.
    void SetListLength(int n);
    // Shown every datagram as received (with its KOPL header); false leaves
    // it unacknowledged (it is handed on all the same).
    void SetAckFilter(std::function<bool(const uint8_t* datagram, size_t length, const plat::SocketAddress& from)> filter);
    // false: only counts what arrives (a benchmark's peer, whose copies
    // would cost more than the acknowledging).
    void SetKeepCopies(bool keep);
    // true: what one receive call took from a path is acknowledged with one
    // datagram, the newest number in bytes 0-1 and the others in its list,
    // as a decoder under load may answer. false (the default): every
    // datagram gets its own acknowledgement.
    void SetBatchAcks(bool on);
    void SendEchoRequest(const plat::SocketAddress& to);
    void SendRaw(const plat::SocketAddress& to, const std::vector<uint8_t>& bytes);

    // Send-layer packets handed on (each KOPL number once).
    bool WaitFor(size_t count, int timeoutMs = 20000);
    std::vector<ReceivedPacket> Packets();
    size_t Count();
    // Every datagram as it arrived, duplicates included.
    std::vector<Datagram> Datagrams();
    size_t Duplicates();
    // Acknowledgements sent with numbers in their list.
    size_t ListAcks();
    // Processor time of the peer's thread so far, in seconds (kept after each
    // receive call once asked for: a benchmark tells its own side's cost
    // from the peer's).
    void MeasureCpu() { measureCpu_ = true; }
    double CpuSeconds() const { return cpuSeconds_.load(std::memory_order_relaxed); }

private:
    void Serve();
    // true with the acknowledgement in ack when it is to be sent.
    bool Handle(const uint8_t* d, size_t n, const plat::SocketAddress& from, std::vector<uint8_t>* ack);
    plat::Socket socket_;
    plat::SocketAddress address_;
    plat::SocketAddress forward_;
    int port_ = 0;
    bool stop_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    KoplReceiveState state_;
    std::function<bool(const uint8_t*, size_t, const plat::SocketAddress&)> filter_;
    std::vector<ReceivedPacket> packets_;
    std::vector<Datagram> datagrams_;
    size_t duplicates_ = 0;
    size_t fresh_ = 0;
    std::atomic<size_t> listAcks_{0};
    std::atomic<bool> measureCpu_{false};
    std::atomic<double> cpuSeconds_{0};
    bool keepCopies_ = true;
    bool batchAcks_ = false;
    std::thread thread_;
};
