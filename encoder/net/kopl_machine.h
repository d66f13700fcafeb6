#pragma once
// The KOPL engine of one outgoing stream: a pool of 1000 packet buffers,
// the send queue, the awaiting-acknowledgement and retransmit lists, the
// path slots, and three threads (interface scan, sender, retransmitter).
// Lock order: the machine lock before any path's lock.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/net/kopl_flow.h"
#include "encoder/net/kopl_window.h"
#include "encoder/net/kopl_wire.h"
#include "platform/sync.h"

namespace plat {
struct Thread;
}

class MPUDP_MACHINE {
public:
    static constexpr int kBuffers = 1000;
    static constexpr int kGate = 499;  // awaiting acknowledgement: full from here on
    static constexpr int kSlots = 32;
    static constexpr int kListEntries = 20;
    static constexpr int kListText = 263;

    MPUDP_MACHINE();
    virtual int OnThreadStart(int which);  // 0 path loop, 1 path receive, 2 sender, 3 retransmitter
    virtual ~MPUDP_MACHINE();
    MPUDP_MACHINE(const MPUDP_MACHINE&) = delete;
    MPUDP_MACHINE& operator=(const MPUDP_MACHINE&) = delete;

    // Destination in host order.
    void Configure(uint32_t mode, uint32_t destAddress, uint16_t destPort, uint16_t localPort, bool warmUp,
                   bool antiJamming);
    void SetMaxBitrate(int rateKbps);
    void SetAckTimeout(uint32_t ms);
    void SetSendTimeout(uint32_t ms);
    void SetPacketSizes(int packetSize, int overhead);
    void SetWindows(int budget, int maximum, int minimum);
    void AddUseAddress(const char* text);
    void AddSkipAddress(const char* text);
    void Start();
    void Stop();

    // The length when queued; 0 still full after the wait; -2 no buffer;
    // -3 full or stopping at the moment of queueing.
    int SendPacket(const uint8_t* data, int length, int waitMs);
    int QueuePacket(const uint8_t* data, int length);
    void WakeUp();
    bool IsIdle();
    int64_t QueuedBytes();
    bool IsFull() const;
    int GetMeta(uint8_t* out);
    bool HasMeta() const { return metaLength_.load(std::memory_order_acquire) > 0; }

    // Used by the paths.
    void AckPacket(uint16_t sequence);
    void RejectPacket(const uint8_t* packet);
    uint16_t TakeSequence();
    void ReleaseFlowToken() { flowReady_.Release(1); }
    // The sender's step, taken by a receive loop whose acknowledgements may
    // have opened a window: a packet that waits goes to its path at once
    // instead of through the sender thread and the path's loop.
    void HandOnWaiting();
    bool AcceptsSender(uint32_t ip) const { return ip == destAddress_; }

    uint32_t DataTxSpeed() const { return dataTxSpeed_.load(std::memory_order_relaxed); }
    uint32_t PathRateSum() const { return pathRateSum_.load(std::memory_order_relaxed); }
    int LatencyHint() const { return latencyHint_.load(std::memory_order_relaxed); }
    uint32_t AckTimeout() const { return ackTimeout_.load(std::memory_order_relaxed); }
    uint32_t SendTimeout() const { return sendTimeout_.load(std::memory_order_relaxed); }
    int WindowBudget() const { return budget_.load(std::memory_order_relaxed); }
    bool AntiJamming() const { return antiJamming_; }
    uint16_t LocalPort() const { return localPort_; }
    bool WarmingUp() const { return warmUp_ != 0; }
    int AwaitingCount();
    int RetransmitCount();
    int SendQueueCount();
    int FreeBuffers();
    // The path in a slot (null when free); under the machine lock.
    MPUDP_flow* FlowAt(int slot);

    // Where 'R' datagrams go (the pull-stream module unless a test says
    // otherwise).
    using RequestHandler = void (*)(const uint8_t* data, int length, uint32_t fromIp, uint16_t fromPort);
    void SetRequestHandler(RequestHandler handler) { requestHandler_ = handler; }
    RequestHandler GetRequestHandler() const { return requestHandler_; }
    // Test hooks: the scan period (1000 ms) and placing a path by hand into
    // a machine whose threads do not run; HandOff is one step of the sender.
    void SetScanPeriodForTest(uint32_t ms) { scanPeriod_ = ms; }
    void PlaceFlowForTest(int slot, MPUDP_flow* flow);
    // Start without the three threads: the caller plays them.
    void StartWithoutThreadsForTest();
    bool HandOffForTest();
    // One step of the retransmitter at the time given: true when it found
    // a packet unacknowledged for an ack time-out.
    bool RetransmitStepForTest(int64_t now);

private:
    friend class MPUDP_flow;
    struct Queued {
        int length;
        uint8_t* buffer;
    };
    struct Awaiting {
        uint8_t* buffer;
        uint16_t sequence;  // the buffer's own, kept here so that a search reads no packet
        int length;
        int pathId;
        int64_t latestSend;
        int64_t firstSend;
    };
    struct Retransmit {
        int64_t firstSend;
        uint8_t* buffer;
        int length;
    };
    struct Candidate {
        char name[264];
        uint32_t address;
        char addressText[24];
    };

    static void* ScanEntry(void* self);
    static void* SendEntry(void* self);
    static void* RejectEntry(void* self);
    void ThreadScanUpdateFlows();
    void ThreadNetSendProc();
    void ThreadUpdateRejects();
    bool RetransmitOne(int64_t now);
    // taken: the caller sends the packet on the returned path itself.
    bool HandOff(MPUDP_flow** taken = nullptr);
    // With the lock held; firstQueued: the queues were empty before.
    int QueueLocked(const uint8_t* data, int length, bool* firstQueued);
    // Signals a waiting SendPacket once the gate is open.
    void SignalWindow();
    MPUDP_flow* ChooseFlow(int64_t now);
    void InsertRetransmit(uint8_t* buffer, int length, int64_t firstSend);
    void RemoveRetransmit(const uint8_t* buffer);
    int FindAwaiting(uint16_t sequence) const;
    // The awaiting-ack list in order of first sending, held from awaitingHead_
    // on, so that acknowledgements, which mostly release the oldest, move few
    // entries.
    Awaiting& AwaitingAt(int i) { return awaiting_[awaitingHead_ + i]; }
    void AppendAwaiting(const Awaiting& e);
    void RemoveAwaiting(int i);
    void FreeBuffer(uint8_t* buffer);
    bool IsFullLocked() const;
    void ResetPool();
    KoplBudgetView BudgetFor(const MPUDP_flow* flow) const;
    // The scan pass and its parts (kopl_scan.cpp).
    int ListCandidates(Candidate* out);
    void ReportAndReap(bool streaming, int* windowSum);
    void RetireByAge(int64_t* lastRetire);
    void RemoveFlow(int slot, const char* why);
    void CreateFlows(const Candidate* candidates, int count);
    bool Matches(const std::vector<std::string>& list, const Candidate& c, const char* description) const;

    // Lists and pool.
    Queued sendQueue_[kBuffers] = {};
    std::atomic<int> sendCount_{0};
    Awaiting awaiting_[kBuffers] = {};
    std::atomic<int> awaitingCount_{0};
    int awaitingHead_ = 0;
    Retransmit retransmit_[kBuffers] = {};
    std::atomic<int> retransmitCount_{0};
    // Free buffers, the last freed on top: it is taken next while still in
    // the cache.
    uint8_t* freeRing_[kBuffers] = {};
    int freeCount_ = 0;
    std::vector<uint8_t> pool_;

    std::vector<std::string> useList_, skipList_;
    uint32_t destAddress_ = 0;
    uint16_t destPort_ = 0;
    uint16_t localPort_ = 0;
    uint64_t ackedBytes_ = 0;
    int64_t rateTime_ = 0;
    std::atomic<uint32_t> dataTxSpeed_{0};
    std::atomic<uint32_t> pathRateSum_{0};
    uint8_t meta_[kKoplBufferBytes] = {};
    std::atomic<int> metaLength_{0};

    plat::Semaphore flowReady_{0, 2147483647};
    plat::ConditionVariable scanVar_, sendVar_, retransmitVar_;
    mutable plat::CriticalSection lock_;
    plat::Event windowEvent_{false, false};
    std::atomic<int> windowWaiters_{0};
    bool windowsFull_ = false;  // under the lock: the sender found every ready window full
    std::atomic<int> wake_{0};
    int overhead_ = 28;
    uint16_t sequence_ = 0;
    std::atomic<uint32_t> sendTimeout_{2000};
    std::atomic<uint32_t> ackTimeout_{1000};
    std::atomic<int> budget_{200};
    int windowMax_ = 75, windowMin_ = 5;
    uint32_t mode_ = 1;
    bool antiJamming_ = false;
    std::atomic<int> pacingRate_{0};
    plat::Thread* scanThread_ = nullptr;
    plat::Thread* sendThread_ = nullptr;
    // Read by callers of SendPacket, which must not touch sendThread_ while
    // Start or Stop writes it on another thread.
    std::atomic<bool> senderRunning_{false};
    plat::Thread* rejectThread_ = nullptr;
    std::atomic<int> scanStop_{0}, sendStop_{0}, rejectStop_{0};
    MPUDP_flow* slots_[kSlots] = {};
    unsigned nextPathId_ = 0;
    std::atomic<int> latencyHint_{0};
    std::atomic<int> warmUp_{0};
    int warmUpCounter_ = 0;
    uint32_t scanPeriod_ = 1000;
    RequestHandler requestHandler_;
};
