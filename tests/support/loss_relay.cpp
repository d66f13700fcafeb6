#include "tests/support/loss_relay.h"

#include <random>

#include "platform/clock.h"

LossRelay::LossRelay(int targetPort, RelayPlan plan) : plan_(std::move(plan)) {
    in_ = plat::SocketCreate(plat::kSocketUdp);
    out_ = plat::SocketCreate(plat::kSocketUdp);
    plat::SocketBind(in_, plat::SocketAddress{plat::kLoopbackAddress, 0});
    plat::SocketBind(out_, plat::SocketAddress{plat::kLoopbackAddress, 0});
    plat::SocketSetOption(in_, plat::kSocketReceiveBuffer, 8 << 20);
    plat::SocketAddress a;
    plat::SocketLocalAddress(in_, a);
    port_ = a.port;
    target_ = plat::SocketAddress{plat::kLoopbackAddress, static_cast<uint16_t>(targetPort)};
    thread_ = std::thread([this] { Serve(); });
}

LossRelay::~LossRelay() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    // The loop polls the flag between receives of at most 100 ms.
    thread_.join();
    plat::SocketClose(in_);
    plat::SocketClose(out_);
}

std::set<int> LossRelay::Dropped() {
    std::lock_guard<std::mutex> lk(m_);
    return dropped_;
}

int LossRelay::Seen() {
    std::lock_guard<std::mutex> lk(m_);
    return seen_;
}

void LossRelay::Forward(const std::vector<uint8_t>& d) {
    if (plan_.delayMs > 0) plat::SleepMs(static_cast<uint32_t>(plan_.delayMs));
    plat::SocketSendTo(out_, d.data(), d.size(), target_, 1000);
}

void LossRelay::Serve() {
    std::mt19937 rng(plan_.seed);
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    std::vector<uint8_t> buffer(65536), held;
    bool holding = false;
    for (int index = 0;; ++index) {
        long n = -1;
        while (n < 0) {
            {
                std::lock_guard<std::mutex> lk(m_);
                if (stop_) return;
            }
            n = plat::SocketReceiveFrom(in_, buffer.data(), buffer.size(), nullptr, 100);
            if (n < 0 && holding) {  // nothing follows: the held datagram goes now
                Forward(held);
                holding = false;
            }
        }
        // Both draws happen for every datagram, so one plan's choices do not
        // shift the other's.
        const bool lose = percent(rng) < plan_.lossPercent;
        const bool reorder = percent(rng) < plan_.reorderPercent;
        bool inBurst = false;
        for (const auto& b : plan_.bursts) inBurst |= index >= b.first && index < b.first + b.second;
        {
            std::lock_guard<std::mutex> lk(m_);
            ++seen_;
            if (lose || inBurst) dropped_.insert(index);
        }
        if (lose || inBurst) continue;
        std::vector<uint8_t> d(buffer.begin(), buffer.begin() + n);
        if (holding) {
            Forward(d);
            Forward(held);
            holding = false;
        } else if (reorder) {
            held = std::move(d);
            holding = true;
        } else {
            Forward(d);
        }
    }
}
