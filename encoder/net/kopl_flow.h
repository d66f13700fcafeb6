#pragma once
// One KOPL path: a UDP socket bound to one local interface address, its
// sender loop (data and echo probes) and its receive loop
// (acknowledgements, echo requests, pull-stream requests).
#include <atomic>
#include <cstdint>

#include "encoder/net/kopl_window.h"
#include "encoder/net/kopl_wire.h"
#include "platform/socket.h"
#include "platform/sync.h"

namespace plat {
struct Thread;
}
class MPUDP_MACHINE;

class MPUDP_flow {
public:
    enum State : int { kReady = 0, kDead = 1, kEcho = 2, kBusy = 3 };

    MPUDP_flow(MPUDP_MACHINE* machine, uint8_t id);
    ~MPUDP_flow();
    MPUDP_flow(const MPUDP_flow&) = delete;
    MPUDP_flow& operator=(const MPUDP_flow&) = delete;

    // Addresses in host order.
    void Init(uint32_t localAddress, const char* name, uint32_t destAddress, uint16_t destPort, uint16_t localPort);
    void SetWindows(int minimum, int window, int maximum, uint32_t ackTimeout, uint32_t sendTimeout, int packetSize);
    bool Start();
    void StopFlow();
    // From the machine's send thread with the machine lock held: the length
    // when the path took the packet, 0 when it is not free.
    // wakeLoop false: the caller sends it with TransmitTaken instead of the
    // path's loop.
    // now: the machine's clock reading for this hand-off.
    int Send(const uint8_t* packet, int length, bool wakeLoop, int64_t now);
    // Sends the packet taken without waking the loop, from the caller's
    // thread, without the machine lock.
    void TransmitTaken();
    // The receive step for one datagram (the receive loop's body); takes
    // the machine lock, then the path lock.
    void HandleDatagram(const uint8_t* data, int length, const plat::SocketAddress& from);
    // The receive step for datagrams read together, in their order: runs of
    // acknowledgements are taken under one hold of the two locks.
    void HandleDatagrams(const plat::SocketDatagram* batch, int count);

    int CwndCeiling() const;
    void RecordRtt(uint32_t sample, bool locked);
    void UpdateCwnd(bool loss, bool locked);
    void AddInFlight(uint16_t sequence, int64_t time, bool locked);

    uint8_t Id() const { return id_; }
    int GetState() const { return state_.load(std::memory_order_relaxed); }
    // The window counted toward the budget: only a READY or BUSY path's.
    int WindowInEffect() const;
    bool InSlowStart() const { return slowStart_.load(std::memory_order_relaxed); }
    const char* AddressText() const { return addressText_; }
    const char* Name() const { return name_; }
    uint32_t LocalAddress() const { return local_; }
    int64_t StartTime() const { return startTime_; }
    // Test and fuzz hook: puts the path into a state as if its loop had
    // moved it there, dropping a packet it holds.
    void SetStateForTest(State state);

    // What the statistics pass reads, under the path lock.
    struct Report {
        int state;
        bool slowStart;
        uint64_t bytesSent, packetsSent, packetsLost;
        uint32_t currentRtt, peakRtt, realRtt, ackRtt;
        int window, windowMin, windowMax, inFlight;
        uint32_t sendRecvGap, peakGap, acksProcessed, packetsReceived;
        uint64_t lostAtReport, sentAtReport;
    };
    // Closes the report averages and the per-report counters.
    Report TakeReport();
    // Send rate in 1024 bit/s units, recomputed at most every 500 ms.
    uint32_t Bitrate();
    // Bytes sent since the last rate computation.
    uint64_t BytesSinceRate();

private:
    friend class MPUDP_MACHINE;
    static void* LoopEntry(void* self);
    static void* RecvEntry(void* self);
    void ThreadLoop();
    void ThreadRecvLoop();
    void SendData();
    void Echo();
    bool OpenSocket();
    // Sends one datagram; a stream that is not on takes it as sent.
    bool Transmit(const uint8_t* data, int length, int* error);
    void Acknowledged(uint16_t s, int64_t now, bool direct);
    void TakeLocked(KoplDatagram kind, const uint8_t* data, int length, int64_t now);
    static constexpr int kReceiveBatch = 32;
    KoplBudgetView BudgetView() const;

    MPUDP_MACHINE* machine_;
    plat::CriticalSection lock_;
    plat::ConditionVariable loopVar_, windowVar_;
    int windowWaiter_ = 0;
    uint8_t sendBuffer_[kKoplBufferBytes] = {};
    uint8_t echoBuffer_[kKoplBufferBytes] = {};
    int pending_ = 0;
    int64_t handedAt_ = 0;  // when the machine handed the pending packet over
    bool inlineSend_ = false;  // a taken packet is being sent by the machine's caller
    bool tokenOut_ = false;    // this ready spell's flow-ready token is released
    int echoRequest_ = 0;
    uint32_t sendTimeout_ = 1000;
    uint32_t ackTimeout_ = 100;
    std::atomic<int> state_{kDead};
    std::atomic<int> loopStop_{0}, recvStop_{0};
    plat::Thread* loopThread_ = nullptr;
    plat::Thread* recvThread_ = nullptr;
    KoplInFlight inFlight_;
    uint8_t id_;
    int64_t startTime_ = 0;
    uint32_t local_ = 0;
    uint16_t localPort_ = 0;
    char name_[260] = {};
    char addressText_[24] = {};
    plat::SocketAddress dest_;
    plat::Socket socket_;
    KoplWindow window_;
    std::atomic<int> windowValue_{5};  // window_.window for readers without the lock
    std::atomic<bool> slowStart_{true};
    uint64_t bytesSent_ = 0, packetsSent_ = 0;
    int64_t lastRecv_ = 0, lastSend_ = 0;
    int64_t idleSince_ = 0;  // READY without a packet since: the last data sent or the echo's end
    uint32_t peakGap_ = 0;
    uint32_t packetsReceived_ = 0, acksProcessed_ = 0;
    uint64_t lostAtReport_ = 0, sentAtReport_ = 0;
    int64_t reportTime_ = 0;  // of the last report: the loss floor's stretch
    uint64_t rateBits_ = 0, bytesAtRate_ = 0;
    int64_t rateTime_ = 0;
    KoplRtt rtt_;
};
