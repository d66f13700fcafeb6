#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "encoder/core/sysutil.h"
#include "encoder/net/kopl_machine.h"
#include "encoder/net/net_layer.h"
#include "tests/support/log_capture.h"

namespace {

constexpr uint32_t kPeer = 0x7F00000Au;  // 127.0.0.10

std::vector<uint8_t> Packet(int n, uint8_t kind = 50) {
    std::vector<uint8_t> p(static_cast<size_t>(n), 0x5A);
    p[3] = kind;
    return p;
}

std::atomic<int> requests{0};
void CountRequest(const uint8_t*, int, uint32_t, uint16_t) { ++requests; }

// A machine whose threads do not run, with one path placed by hand: the
// test plays the sender (HandOff) and the receiver's datagrams.
class KoplMachineTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(false); }
    void TearDown() override { Drop(); }
    void Fresh(bool warmUp) {
        Drop();
        m_.Configure(1, kPeer, 1770, 0, warmUp, false);
        m_.SetWindows(200, 200, 5);
        m_.StartWithoutThreadsForTest();
        flow_ = new MPUDP_flow(&m_, 0);
        flow_->Init(0x7F000002u, "eth0", kPeer, 1770, 0);
        flow_->SetWindows(5, 600, 1000, 1000, 2000, 0);
        m_.PlaceFlowForTest(0, flow_);
        m_.SetRequestHandler(&CountRequest);
        requests = 0;
    }
    void Drop() {
        m_.PlaceFlowForTest(0, nullptr);
        delete flow_;
        flow_ = nullptr;
    }
    // Queues and hands off n packets; their numbers are 0..n-1.
    void InFlight(int n) {
        for (int i = 0; i < n; ++i) {
            const auto p = Packet(100);
            ASSERT_EQ(m_.SendPacket(p.data(), 100, 0), 100);
            flow_->SetStateForTest(MPUDP_flow::kReady);
            ASSERT_TRUE(m_.HandOffForTest());
        }
        flow_->SetStateForTest(MPUDP_flow::kReady);
    }
    void Receive(std::vector<uint8_t> d, uint32_t from = kPeer) {
        flow_->HandleDatagram(d.data(), static_cast<int>(d.size()), plat::SocketAddress{from, 7000});
    }
    static std::vector<uint8_t> Ack(uint16_t s, size_t length, uint8_t type = 2) {
        std::vector<uint8_t> d(length, 0);
        d[0] = static_cast<uint8_t>(s);
        d[1] = static_cast<uint8_t>(s >> 8);
        if (length > 2) d[2] = type;
        return d;
    }

    LogCapture log_;
    MPUDP_MACHINE m_;
    MPUDP_flow* flow_ = nullptr;
};

TEST_F(KoplMachineTest, TheGateAdmitsOnePacketAndWaitsOnlyWhenAsked) {
    const auto p = Packet(100);
    EXPECT_EQ(m_.SendPacket(p.data(), 100, 0), 100);
    EXPECT_EQ(m_.SendPacket(p.data(), 100, 0), -3) << "one packet waits for a path";
    EXPECT_EQ(m_.SendPacket(p.data(), 100, 16), 0) << "no path took it within the wait";
    m_.WakeUp();
    EXPECT_EQ(m_.SendPacket(p.data(), 100, 60000), -3) << "after the wake-up nothing waits";
    EXPECT_EQ(m_.SendPacket(p.data(), 3000, 0), -3);
}

TEST_F(KoplMachineTest, At499AwaitingTheSenderWaitsUntilAnAcknowledgement) {
    InFlight(MPUDP_MACHINE::kGate);
    EXPECT_EQ(m_.SendQueueCount(), 0);
    EXPECT_TRUE(m_.IsFull());
    const auto p = Packet(100);
    EXPECT_EQ(m_.SendPacket(p.data(), 100, 0), -3);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = m_.SendPacket(p.data(), 100, 10000); });
    Receive(Ack(7, 9));
    waiter.join();
    EXPECT_EQ(result.load(), 100);
    EXPECT_EQ(m_.AwaitingCount(), MPUDP_MACHINE::kGate - 1);
    EXPECT_EQ(m_.FreeBuffers(), MPUDP_MACHINE::kBuffers - MPUDP_MACHINE::kGate);
}

// Under loss the window must not fill with packets the machine has already
// counted lost and queued again: they leave it when the loss is counted,
// one ack time-out after sending, not when they age out at three.
TEST_F(KoplMachineTest, APacketCountedLostLeavesThePathsWindow) {
    flow_->SetWindows(5, 5, 1000, 1000, 2000, 0);
    InFlight(5);
    const auto p = Packet(100);
    ASSERT_EQ(m_.SendPacket(p.data(), 100, 0), 100);
    EXPECT_FALSE(m_.HandOffForTest()) << "the window is full";
    const int64_t later = MonotonicMs() + 1001;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(m_.RetransmitStepForTest(later)) << i;
    EXPECT_FALSE(m_.RetransmitStepForTest(later)) << "each is counted once";
    EXPECT_EQ(m_.RetransmitCount(), 5);
    for (int i = 0; i < 5; ++i) {
        flow_->SetStateForTest(MPUDP_flow::kReady);
        EXPECT_TRUE(m_.HandOffForTest()) << "sent again at once: " << i;
    }
    EXPECT_EQ(m_.RetransmitCount(), 0);
    EXPECT_EQ(m_.SendQueueCount(), 1) << "the lost ones went before the new one";
    flow_->SetStateForTest(MPUDP_flow::kReady);
    EXPECT_FALSE(m_.HandOffForTest()) << "full again with the five sent anew";
    EXPECT_EQ(m_.AwaitingCount(), 5);
}

TEST_F(KoplMachineTest, NumbersRunTo54999AndWrap) {
    for (int i = 0; i <= kKoplLastSequence; ++i) ASSERT_EQ(m_.TakeSequence(), i);
    EXPECT_EQ(m_.TakeSequence(), 0);
}

TEST_F(KoplMachineTest, WhatEachDatagramReleases) {
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        uint32_t from;
        int released;
        int requests;
        bool hint;
    };
    auto listed = [](uint16_t direct, std::vector<uint16_t> more, uint8_t count, size_t extra = 0) {
        std::vector<uint8_t> d = Ack(direct, 9);
        d[8] = count;
        for (uint16_t s : more) d.push_back(static_cast<uint8_t>(s)), d.push_back(static_cast<uint8_t>(s >> 8));
        d.resize(d.size() + extra, 0);
        return d;
    };
    std::vector<uint8_t> request = Ack(1, 30, 'R');
    const Case cases[] = {
        {"eight-bytes", Ack(1, 8), kPeer, 1, 0, true},
        {"fifteen-bytes-count-0", listed(1, {2, 3, 4}, 0), kPeer, 4, 0, true},
        {"count-beyond-the-end", listed(1, {2, 3}, 200), kPeer, 3, 0, true},
        {"echo-request", Ack(1, 5, 1), kPeer, 0, 0, false},
        {"six-byte-type-1", Ack(1, 6, 1), kPeer, 1, 0, false},
        {"pull-request", request, kPeer, 0, 1, false},
        {"pull-request-from-anyone", request, 0x7F000063u, 0, 1, false},
        {"forged-sender", listed(1, {2, 3, 4}, 0), 0x7F000063u, 0, 0, false},
        {"one-byte", {1}, kPeer, 0, 0, false},
        {"not-in-flight", Ack(40, 9), kPeer, 0, 0, false},
    };
    for (const Case& c : cases) {
        Fresh(false);
        InFlight(6);
        const int before = m_.AwaitingCount();
        Receive(c.datagram, c.from);
        EXPECT_EQ(before - m_.AwaitingCount(), c.released) << c.name;
        EXPECT_EQ(requests.load(), c.requests) << c.name;
        EXPECT_EQ(m_.LatencyHint() < 0, c.hint) << c.name;
    }
}

// Datagrams read together act as they would one by one, whatever kinds
// they mix: a forged list and a pull request between acknowledgements
// release nothing, and the run goes on past them.
TEST_F(KoplMachineTest, ABatchActsAsItsDatagramsOneByOne) {
    InFlight(6);
    std::vector<uint8_t> forged = Ack(1, 13);
    forged[9] = 2;
    std::vector<uint8_t> list = Ack(4, 11);
    list[9] = 5;
    std::vector<std::vector<uint8_t>> datagrams = {Ack(0, 9), forged, Ack(1, 30, 'R'), Ack(3, 5, 1), list, {1}};
    const uint32_t senders[] = {kPeer, 0x7F000063u, kPeer, kPeer, kPeer, kPeer};
    std::vector<plat::SocketDatagram> batch;
    for (size_t i = 0; i < datagrams.size(); ++i)
        batch.push_back(plat::SocketDatagram{datagrams[i].data(), 0, datagrams[i].size(), {senders[i], 7000}});
    flow_->HandleDatagrams(batch.data(), static_cast<int>(batch.size()));
    EXPECT_EQ(m_.AwaitingCount(), 3) << "0, 4 and 5 released";
    EXPECT_EQ(requests.load(), 1);
    EXPECT_TRUE(log_.Contains("Flow #0 Echo Request received"));
    // 1, 2 and 3 still wait: each is released by its own acknowledgement.
    for (uint16_t s : {1, 2, 3}) Receive(Ack(s, 9));
    EXPECT_EQ(m_.AwaitingCount(), 0);
}

// Releases from the front, the back and the middle, over rounds that pass
// the list's capacity many times: every packet still awaited keeps its own
// length and number, and one acknowledgement releases exactly it.
TEST_F(KoplMachineTest, ReleasesInAnyOrderLeaveTheOthersAwaited) {
    std::vector<uint16_t> awaited;
    std::vector<int> lengths(kKoplLastSequence + 1, 0);
    int64_t bytes = 0;
    uint16_t next = 0;
    auto handOff = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const int length = 40 + (next * 7) % 900;
            const auto p = Packet(length);
            ASSERT_EQ(m_.SendPacket(p.data(), length, 0), length);
            flow_->SetStateForTest(MPUDP_flow::kReady);
            ASSERT_TRUE(m_.HandOffForTest());
            lengths[next] = length + kKoplHeaderBytes;
            bytes += lengths[next];
            awaited.push_back(next);
            next = KoplNextSequence(next);
        }
    };
    auto release = [&](size_t at) {
        const uint16_t s = awaited[at];
        awaited.erase(awaited.begin() + static_cast<std::ptrdiff_t>(at));
        bytes -= lengths[s];
        const int before = m_.AwaitingCount();
        Receive(Ack(s, 9));
        ASSERT_EQ(before - m_.AwaitingCount(), 1) << s;
        Receive(Ack(s, 9));
        ASSERT_EQ(before - m_.AwaitingCount(), 1) << "released twice: " << s;
    };
    for (int round = 0; round < 6; ++round) {
        // The acknowledgements moved the window: each round hands on all.
        flow_->SetWindows(5, 600, 1000, 1000, 2000, 0);
        handOff(300);
        ASSERT_FALSE(HasFatalFailure());
        // Mostly the oldest, as acknowledgements come, with the newest and
        // ones from the middle between them.
        for (int i = 0; i < 280; ++i) {
            const size_t at = i % 5 == 3 ? awaited.size() - 1 : i % 5 == 4 ? awaited.size() / 2 : i % 7;
            release(at);
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_EQ(m_.AwaitingCount(), static_cast<int>(awaited.size()));
        ASSERT_EQ(m_.QueuedBytes(), bytes);
    }
    while (!awaited.empty() && !HasFatalFailure()) release(awaited.size() / 3);
    EXPECT_EQ(m_.QueuedBytes(), 0);
    EXPECT_EQ(m_.FreeBuffers(), MPUDP_MACHINE::kBuffers);
}

// A receiver may answer a run of packets with one datagram: the newest
// number direct, the others listed. The sender learns from it what one
// acknowledgement each would tell: every packet released, every RTT sample
// taken, the same window. Only "RealRTT" sees the direct number alone.
TEST_F(KoplMachineTest, OneListAcknowledgementTellsWhatOneEachWould) {
    auto run = [&](bool listed, uint32_t* acknowledged) {
        Fresh(false);
        flow_->SetWindows(5, 5, 75, 1000, 2000, 0);
        uint16_t first = 0;
        *acknowledged = 0;
        // Each round fills the window; the slow start doubles it every
        // two windows' worth of samples.
        for (int round = 0; round < 4; ++round) {
            flow_->SetStateForTest(MPUDP_flow::kReady);
            const int n = flow_->WindowInEffect();
            for (int i = 0; i < n; ++i) {
                const auto p = Packet(100);
                EXPECT_EQ(m_.SendPacket(p.data(), 100, 0), 100);
                flow_->SetStateForTest(MPUDP_flow::kReady);
                EXPECT_TRUE(m_.HandOffForTest());
            }
            if (listed) {
                std::vector<uint8_t> d = Ack(static_cast<uint16_t>(first + n - 1), 9);
                d[8] = static_cast<uint8_t>(n - 1);
                for (int i = 0; i < n - 1; ++i) d.push_back(static_cast<uint8_t>(first + i)), d.push_back(0);
                Receive(d);
            } else {
                for (int i = 0; i < n; ++i) Receive(Ack(static_cast<uint16_t>(first + i), 9));
            }
            EXPECT_EQ(m_.AwaitingCount(), 0);
            first = static_cast<uint16_t>(first + n);
            *acknowledged += static_cast<uint32_t>(n);
        }
        return flow_->TakeReport();
    };
    uint32_t byEach = 0, byOne = 0;
    const MPUDP_flow::Report each = run(false, &byEach);
    const MPUDP_flow::Report one = run(true, &byOne);
    EXPECT_EQ(byOne, byEach);
    EXPECT_EQ(one.acksProcessed, byOne);
    EXPECT_EQ(one.acksProcessed, each.acksProcessed);
    EXPECT_EQ(one.window, each.window);
    EXPECT_GT(one.window, 10) << "the samples grew the window twice";
    EXPECT_EQ(one.slowStart, each.slowStart);
    // The samples are real time, at least 5 ms each: two runs on a loaded
    // machine average differently. That every listed number gave its
    // sample shows in the acknowledgement counts.
    EXPECT_GE(one.ackRtt, 5u);
    EXPECT_EQ(one.inFlight, 0);
    EXPECT_EQ(one.packetsReceived, 4u);
}

TEST_F(KoplMachineTest, AnEchoRequestTurnsTheLoopToProbing) {
    InFlight(3);
    Receive(Ack(0, 3, 1));
    EXPECT_TRUE(log_.Contains("Flow #0 Echo Request received"));
    EXPECT_EQ(m_.AwaitingCount(), 3) << "an echo request acknowledges nothing";
    // An acknowledgement right behind it is still taken.
    Receive(Ack(0, 9));
    EXPECT_EQ(m_.AwaitingCount(), 2);
}

TEST_F(KoplMachineTest, WarmUpFreesAtOnceUntilThe21stAcknowledgement) {
    Fresh(true);
    InFlight(10);
    EXPECT_EQ(m_.AwaitingCount(), 0) << "warm-up packets are never sent again";
    EXPECT_EQ(m_.FreeBuffers(), MPUDP_MACHINE::kBuffers);
    for (int i = 0; i < 20; ++i) Receive(Ack(static_cast<uint16_t>(i), 9));
    EXPECT_TRUE(m_.WarmingUp());
    Receive(Ack(20, 9));
    EXPECT_FALSE(m_.WarmingUp());
    InFlight(1);
    EXPECT_EQ(m_.AwaitingCount(), 1);
}

TEST_F(KoplMachineTest, WindowsAreSettledWithinTheirBounds) {
    m_.SetWindows(10, 5000, 0);
    EXPECT_EQ(m_.WindowBudget(), 1000);
    m_.SetWindows(10, 50, 80);
    EXPECT_EQ(m_.WindowBudget(), 80);
}

}  // namespace
