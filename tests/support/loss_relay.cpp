/*
 * Receives datagrams on in_, decides each one's fate from the plan and seeded draws, and passes
 * the survivors to target_, all on one serving thread. One way, they leave through out_; two way,
 * each sender has a Route whose socket also brings the target's replies back. Routes, the held
 * datagram and the generators need no lock because that thread alone uses them until it is joined;
 * m_ guards the counts, the stop flag and the drain numbers.
 */
#include "tests/support/loss_relay.h"

#include <algorithm>
#include <memory>

#include "platform/clock.h"

// plan_ is declared before both generators, so its seed is in place when they are built. Replies
// draw from their own generator, since their timing against the datagrams varies and would
// otherwise shift the forward choices between runs.
LossRelay::LossRelay(int targetPort, RelayPlan plan)
    : plan_(std::move(plan)), rng_(plan_.seed), replyRng_(plan_.seed ^ 0x9E3779B9u) {
    in_ = plat::SocketCreate(plat::kSocketUdp);
    out_ = plat::SocketCreate(plat::kSocketUdp);
    plat::SocketBind(in_, plat::SocketAddress{plan_.listenAddress, 0});
    plat::SocketBind(out_, plat::SocketAddress{plat::kLoopbackAddress, 0});
    plat::SocketSetOption(in_, plat::kSocketReceiveBuffer, 8 << 20);
    plat::SocketAddress a;
    plat::SocketLocalAddress(in_, a);
    port_ = a.port;
    target_ = plat::SocketAddress{plan_.targetAddress, static_cast<uint16_t>(targetPort)};
    thread_ = std::thread([this] {
        if (plan_.twoWay) ServeTwoWay();
        else Serve();
    });
}

LossRelay::~LossRelay() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    // The loop polls the flag between waits of at most 100 ms.
    thread_.join();
    plat::SocketClose(in_);
    plat::SocketClose(out_);
    for (const Route& r : routes_) plat::SocketClose(r.socket);
}

std::set<int> LossRelay::Dropped() {
    std::lock_guard<std::mutex> lk(m_);
    return dropped_;
}

int LossRelay::Seen() {
    std::lock_guard<std::mutex> lk(m_);
    return seen_;
}

// Each call takes a number. The serving thread copies the latest number before it reads the socket
// and reports that copy once nothing is left: a report of 2 releases calls 1 and 2, while a report
// of 1 leaves the second waiting.
void LossRelay::Drain() {
    std::unique_lock<std::mutex> lk(m_);
    const uint64_t asked = ++drainAsked_;
    drained_.wait(lk, [&] { return drainDone_ >= asked || stop_; });
}

bool LossRelay::Draining(uint64_t& asked) {
    std::lock_guard<std::mutex> lk(m_);
    asked = drainAsked_;
    return drainDone_ != asked;
}

void LossRelay::DrainDone(uint64_t asked) {
    {
        std::lock_guard<std::mutex> lk(m_);
        drainDone_ = asked;
    }
    drained_.notify_all();
}

int LossRelay::RepliesRelayed() {
    std::lock_guard<std::mutex> lk(m_);
    return replies_;
}

int LossRelay::RepliesDropped() {
    std::lock_guard<std::mutex> lk(m_);
    return repliesDropped_;
}

void LossRelay::Forward(const std::vector<uint8_t>& d, plat::Socket out) {
    // The sleep holds up the serving thread, so delays add up over a queue: ten waiting datagrams
    // at delayMs 5 take about 50 ms.
    if (plan_.delayMs > 0 && impairing_.load()) plat::SleepMs(static_cast<uint32_t>(plan_.delayMs));
    plat::SocketSendTo(out, d.data(), d.size(), target_, 1000);
}

bool LossRelay::Lose(std::mt19937& rng, double lossPercent, bool bursts, int* left) {
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    std::uniform_int_distribution<int> length(plan_.burstMin, std::max(plan_.burstMin, plan_.burstMax));
    const bool random = percent(rng) < lossPercent;
    // Plans without drawn bursts take one draw, as they always did.
    if (!bursts || plan_.burstEvery <= 0) return random;
    // The start and the length are drawn even inside a burst, so the draws used do not depend on
    // the verdict. With burstEvery 50 the chance of a start is 2 percent.
    const bool starts = percent(rng) < 100.0 / plan_.burstEvery;
    const int drawn = length(rng);
    if (*left > 0) {
        --*left;
        return true;
    }
    // This datagram is the first of its burst: with drawn 4 it is lost here and *left becomes 3
    // for those that follow.
    if (starts) {
        *left = drawn - 1;
        return true;
    }
    return random;
}

void LossRelay::Pass(int index, std::vector<uint8_t> d, plat::Socket out) {
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    // Every draw happens for every datagram, so one plan's choices do not
    // shift the other's.
    const bool drawnLoss = Lose(rng_, plan_.lossPercent, true, &burstLeft_);
    const bool reorder = percent(rng_) < plan_.reorderPercent && impairing_.load();
    const bool lose = drawnLoss && impairing_.load();
    bool inBurst = false;
    // The range is half open: {5, 3} covers indices 5, 6 and 7.
    for (const auto& b : plan_.bursts) inBurst |= index >= b.first && index < b.first + b.second;
    {
        std::lock_guard<std::mutex> lk(m_);
        ++seen_;
        if (lose || inBurst) dropped_.insert(index);
    }
    if (lose || inBurst) return;
    // With datagram 7 held, 8 goes out first and 7 right after it. A reorder drawn for 8 is
    // ignored here, so at most one datagram is held at a time.
    if (holding_) {
        Forward(d, out);
        Forward(held_, heldOut_);
        holding_ = false;
    } else if (reorder) {
        held_ = std::move(d);
        heldOut_ = out;
        holding_ = true;
    } else {
        Forward(d, out);
    }
}

void LossRelay::Serve() {
    std::vector<uint8_t> buffer(65536);
    for (int index = 0;; ++index) {
        long n = -1;
        while (n < 0) {
            {
                std::lock_guard<std::mutex> lk(m_);
                if (stop_) return;
            }
            // The request is read before the socket, so an empty socket
            // found here was empty after the request.
            uint64_t asked = 0;
            const bool draining = Draining(asked);
            n = plat::SocketReceiveFrom(in_, buffer.data(), buffer.size(), nullptr, draining ? 0 : 100);
            if (n < 0 && holding_) {  // nothing follows: the held datagram goes now
                Forward(held_, heldOut_);
                holding_ = false;
            }
            if (n < 0 && draining) DrainDone(asked);
        }
        Pass(index, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), out_);
    }
}

plat::Socket LossRelay::RouteFor(const plat::SocketAddress& sender) {
    for (const Route& r : routes_)
        if (r.sender == sender) return r.socket;
    plat::Socket s = plat::SocketCreate(plat::kSocketUdp);
    plat::SocketBind(s, plat::SocketAddress{plat::kLoopbackAddress, 0});
    plat::SocketSetOption(s, plat::kSocketReceiveBuffer, 4 << 20);
    routes_.push_back(Route{sender, s});
    return s;
}

void LossRelay::ServeTwoWay() {
    std::vector<uint8_t> buffer(65536);
    int index = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(m_);
            if (stop_) return;
        }
        // in_ comes first and the routes follow in order, so flag i belongs to routes_[i - 1]. A
        // route that RouteFor adds during this round lies past the end of sockets and is polled
        // from the next round on.
        std::vector<plat::Socket> sockets{in_};
        for (const Route& r : routes_) sockets.push_back(r.socket);
        std::unique_ptr<bool[]> ready(new bool[sockets.size()]());
        bool* flags = ready.get();
        uint64_t asked = 0;
        const bool draining = Draining(asked);
        if (plat::SocketWaitReadable(sockets.data(), sockets.size(), flags, draining ? 0 : 100) <= 0) {
            if (holding_) {
                Forward(held_, heldOut_);
                holding_ = false;
            }
            if (draining) DrainDone(asked);
            continue;
        }
        if (flags[0]) {
            plat::SocketAddress from;
            const long n = plat::SocketReceiveFrom(in_, buffer.data(), buffer.size(), &from, 0);
            if (n >= 0) Pass(index++, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), RouteFor(from));
        }
        for (size_t i = 1; i < sockets.size(); ++i) {
            if (!flags[i]) continue;
            const long n = plat::SocketReceiveFrom(sockets[i], buffer.data(), buffer.size(), nullptr, 0);
            if (n < 0) continue;
            Route& route = routes_[i - 1];
            const plat::SocketAddress sender = route.sender;
            // The draw comes before the sender check, so replies to listed senders use up draws
            // like the others. With dropRepliesFrom 2, a listed sender's replies 0 and 1 are left
            // to the draw and later ones are dropped.
            const bool drawn = Lose(replyRng_, plan_.replyLossPercent, plan_.replyBursts, &replyBurstLeft_);
            const bool drop = (std::find(plan_.dropRepliesTo.begin(), plan_.dropRepliesTo.end(), sender.ip) !=
                                   plan_.dropRepliesTo.end() &&
                               route.replies++ >= plan_.dropRepliesFrom) ||
                              (drawn && impairing_.load());
            {
                std::lock_guard<std::mutex> lk(m_);
                ++(drop ? repliesDropped_ : replies_);
            }
            if (!drop) plat::SocketSendTo(in_, buffer.data(), static_cast<size_t>(n), sender, 1000);
        }
    }
}
