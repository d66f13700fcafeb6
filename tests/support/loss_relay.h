#pragma once
// A UDP relay on 127.0.0.1 between the send layer and a test receiver that
// impairs the stream by plan: seeded random loss, bursts of consecutive
// losses, reordering and delay. Decisions depend only on the datagram's
// index and the seed, so a run is repeatable.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/socket.h"

struct RelayPlan {
    uint32_t seed = 1;
    double lossPercent = 0;                  // each datagram, independently
    std::vector<std::pair<int, int>> bursts;  // {first index, count} dropped
    double reorderPercent = 0;               // held back behind the next datagram
    int delayMs = 0;                         // added to every forwarded datagram
    // Two-way relaying (a KOPL peer's acknowledgements): the relay listens
    // on listenAddress, gives each sender its own socket toward the target
    // and sends the target's replies back to that sender from the listening
    // socket. Replies are never lost, except to the senders listed here,
    // from their dropRepliesFrom-th reply on (counting from 0).
    bool twoWay = false;
    uint32_t listenAddress = plat::kLoopbackAddress;
    uint32_t targetAddress = plat::kLoopbackAddress;
    std::vector<uint32_t> dropRepliesTo;
    int dropRepliesFrom = 0;
    // Bursts drawn as they go: a burst of burstMin..burstMax consecutive
    // datagrams starts on average once every burstEvery datagrams (0: none).
    int burstEvery = 0, burstMin = 3, burstMax = 10;
    // Replies lost by their own seeded draw, at random and in bursts as above.
    double replyLossPercent = 0;
    bool replyBursts = false;
};

class LossRelay {
public:
    LossRelay(int targetPort, RelayPlan plan);
    ~LossRelay();
    LossRelay(const LossRelay&) = delete;
    LossRelay& operator=(const LossRelay&) = delete;

    int Port() const { return port_; }
    // Off: nothing is lost, held back or delayed from now on (the draws go
    // on, so a plan's choices do not shift); on again: the plan applies.
    void SetImpairing(bool on) { impairing_.store(on); }
    // Indices (arrival order) of the datagrams dropped so far.
    std::set<int> Dropped();
    int Seen();
    // Returns once every datagram that stood in the relay's socket when it
    // was called has been judged and passed on (a held one too). A wait on
    // the counts alone can end while datagrams are still queued unread.
    void Drain();
    // Replies relayed back to senders, and those dropped by plan.
    int RepliesRelayed();
    int RepliesDropped();
    plat::SocketAddress Address() const { return plat::SocketAddress{plan_.listenAddress, static_cast<uint16_t>(port_)}; }

private:
    struct Route {
        plat::SocketAddress sender;
        plat::Socket socket;
        int replies = 0;
    };
    void Serve();
    void ServeTwoWay();
    // The plan's verdict on datagram index: forwards it (or holds it back
    // for reordering) through out.
    void Pass(int index, std::vector<uint8_t> d, plat::Socket out);
    void Forward(const std::vector<uint8_t>& d, plat::Socket out);
    plat::Socket RouteFor(const plat::SocketAddress& sender);
    plat::Socket in_, out_;
    std::vector<Route> routes_;
    std::vector<uint8_t> held_;
    plat::Socket heldOut_;
    bool holding_ = false;
    int replies_ = 0, repliesDropped_ = 0;
    plat::SocketAddress target_;
    int port_ = 0;
    RelayPlan plan_;
    // True when a drain was asked for: the serving thread then reads without
    // waiting, and reports done when it finds the socket empty.
    bool Draining(uint64_t& asked);
    void DrainDone(uint64_t asked);
    bool stop_ = false;
    std::mutex m_;
    std::condition_variable drained_;
    uint64_t drainAsked_ = 0, drainDone_ = 0;
    std::set<int> dropped_;
    int seen_ = 0;
    std::mt19937 rng_, replyRng_;
    // The drawn bursts in progress: datagrams still to drop.
    int burstLeft_ = 0, replyBurstLeft_ = 0;
    // One draw of the random and burst plans; true drops.
    bool Lose(std::mt19937& rng, double percent, bool bursts, int* left);
    std::atomic<bool> impairing_{true};
    std::thread thread_;
};
