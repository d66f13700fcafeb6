#pragma once
// A UDP relay on 127.0.0.1 between the send layer and a test receiver that
// impairs the stream by plan: seeded random loss, bursts of consecutive
// losses, reordering and delay. Decisions depend only on the datagram's
// index and the seed, so a run is repeatable.
#include <cstdint>
#include <mutex>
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
};

class LossRelay {
public:
    LossRelay(int targetPort, RelayPlan plan);
    ~LossRelay();
    LossRelay(const LossRelay&) = delete;
    LossRelay& operator=(const LossRelay&) = delete;

    int Port() const { return port_; }
    // Indices (arrival order) of the datagrams dropped so far.
    std::set<int> Dropped();
    int Seen();

private:
    void Serve();
    void Forward(const std::vector<uint8_t>& d);
    plat::Socket in_, out_;
    plat::SocketAddress target_;
    int port_ = 0;
    RelayPlan plan_;
    bool stop_ = false;
    std::mutex m_;
    std::set<int> dropped_;
    int seen_ = 0;
    std::thread thread_;
};
