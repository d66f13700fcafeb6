/*
 * Runs the real send layer against receivers on loopback and inspects what arrives. A test writes
 * its settings to the profile, calls Open, queues payloads with SendPack or SendGroup, and waits
 * for the layer's own thread to deliver them; the packets, the log lines and the record file are
 * then compared with what was queued. The settings have to be in the profile before Open. The
 * bitrate, the send switch and the encoder state are globals, so the fixture sets them for each
 * test, and a META packet precedes the payloads in the counts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/net/fec.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/packet_header.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/loss_relay.h"
#include "tests/support/net_adapters.h"
#include "tests/support/net_receiver.h"
#include "tests/support/net_stream_inputs.h"
#include "tests/support/scoped_profile.h"
#include "tests/support/tcp_frame_sink.h"

namespace {

// Atomic because the tests write it while the layer may ask for it through Running().
std::atomic<bool> encoderRunning{false};
bool Running() { return encoderRunning.load(); }

using nettest::WaitUntil;

// The bytes depend on seed and position, so a mixed-up or shifted packet does not compare equal:
// seed 1 starts 31, 38, 45. Seeds 256 apart give the same bytes.
std::vector<uint8_t> Payload(int n, int seed) {
    std::vector<uint8_t> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7);
    return p;
}

// Opens nothing by itself: a test first changes the profile as it needs and then calls Open. The
// receiver is a member, so it already listens when its port is written to the settings.
class SendLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        nettest::UsePipelineInputs(&nettest::StreamStateWithSound, &Running);
        // The send thread drains its buckets only while the encoder runs.
        encoderRunning = true;
        ASSERT_EQ(NET_LayerInit(), 0);
        profile_->SetInt("UseMPUDP", 0);
        profile_->SetInt("anyport", 1);
        // 2 is SINGLE mode, one destination; the tests below use 0 for BROADCAST, 1 for MULTIPLEX
        // and 3 for MONITOR.
        profile_->SetInt("Multiplex", 2);
        profile_->SetString("DecoderIP", "127.0.0.1");
        profile_->SetInt("udp_port", rx_.Port());
        profile_->SetInt("EnableShaping", 0);
        // At 128 bytes per unit this is 25,600,000 bytes a second, so that with shaping off the
        // pacing hardly delays a test.
        SetTargetBitrateInEffect(200000);
        EnableNetworkSend = 1;
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto& l : log_.Lines()) std::printf("%s\n", l.c_str());
        // A failed ASSERT leaves the test body early, so the layer is closed here whatever
        // happened. Some tests have closed it already, so a second close has to do no harm.
        NET_LayerClose();
        NET_SetRecordFile(nullptr);
        EnableNetworkSend = 0;
        SetTargetBitrateInEffect(3000);
    }
    // Setup has to succeed before the layer is opened. The second argument of NET_LayerSetup is
    // the pull-mode flag, 0 for a stream sent to the configured decoder.
    bool Open() { return NET_LayerSetup(0, 0) && NET_LayerOpen(); }
    // Returns how many packets were accepted, not how many arrived. Stamps and contents start
    // again at 1000 and seed 0 with each call.
    int Send(int n, int length = 100, uint8_t kind = 50) {
        int ok = 0;
        for (int i = 0; i < n; ++i) {
            auto p = Payload(length, i);
            ok += SendPack(static_cast<uint32_t>(1000 + i), kind, p.data(), length);
        }
        return ok;
    }

    ScopedTestAdapters adapters_;
    NetTestReceiver rx_;
    ScopedProfile profile_;
    LogCapture log_;
};

TEST_F(SendLayerTest, TheMetaPacketGoesFirstWithThePayloadsTimeStamp) {
    ASSERT_TRUE(Open());
    auto p = Payload(100, 1);
    EXPECT_EQ(SendPack(4321, 50, p.data(), 100), 1);
    ASSERT_TRUE(rx_.WaitFor(2));
    auto got = rx_.Packets();
    const auto& meta = got[0];
    EXPECT_EQ(meta.header.kind, kKindMeta);
    EXPECT_EQ(meta.header.timeStamp, 4321u);
    const uint8_t* m = meta.bytes.data() + kNetHeaderBytes;
    const uint8_t signature[6] = {0x12, 0x34, 0x20, 0x71, 0x01, 0x02};
    // The signature fills bytes 10 to 15, the end of the 16-byte fixed part; tagged records follow
    // it up to a closing zero byte.
    EXPECT_EQ(0, std::memcmp(m + 10, signature, 6));
    EXPECT_EQ(meta.bytes.back(), 0);
    EXPECT_EQ(got[1].header.kind, 50);
    EXPECT_EQ(got[1].header.timeStamp, 4321u);
    // Sequence numbers are 16 bits wide. The cast keeps the difference at 1 when the number wraps
    // from 65535 to 0.
    EXPECT_EQ(static_cast<uint16_t>(got[1].header.sequence - meta.header.sequence), 1);
    EXPECT_EQ(std::vector<uint8_t>(got[1].bytes.begin() + kNetHeaderBytes, got[1].bytes.end()), p);
    char info[64];
    NET_CallInterfaceInfo(info, sizeof info);
    EXPECT_STREQ(info, "UDP Mode:SINGLE");
    // 20 bytes of IP header, 8 of UDP and 8 of the packet's own header. With packets of 1392 bytes
    // this leaves 1356 for the payload.
    EXPECT_EQ(NET_GetPacketOverhead(), 36);
    EXPECT_EQ(NET_GetMaxPayload(), 1392 - 28 - 8);
}

TEST_F(SendLayerTest, SequenceGoesOnOverReopenAndTheStreamIdFlips) {
    ASSERT_TRUE(Open());
    Send(3);
    // Closing empties the queue, so the META and the three payloads must have arrived before the
    // layer is closed.
    ASSERT_TRUE(rx_.WaitFor(4));
    const uint8_t id1 = NET_GetStreamId();
    NET_LayerClose();
    ASSERT_TRUE(Open());
    Send(1);
    ASSERT_TRUE(rx_.WaitFor(6));
    auto got = rx_.Packets();
    EXPECT_EQ(NET_GetStreamId(), id1 ^ 1);
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(static_cast<uint16_t>(got[i].header.sequence - got[i - 1].header.sequence), 1) << i;
    // Packets 0 to 3 belong to the first stream and 4 and 5 to the second. Only the lowest bit of
    // the id changes between them.
    EXPECT_EQ(got[3].header.streamId ^ got[4].header.streamId, 1);
    EXPECT_EQ(got[4].header.kind, kKindMeta);  // a new stream starts with META
}

TEST_F(SendLayerTest, OversizePayloadInAGroupIsSkippedWithOneLine) {
    ASSERT_TRUE(Open());
    const int max = NET_GetMaxPayload();
    auto a = Payload(200, 1), b = Payload(max + 1, 2), c = Payload(max, 3);
    const void* ptrs[3] = {a.data(), b.data(), c.data()};
    const int lengths[3] = {200, max + 1, max};
    // The return value is 3 although the middle payload, one byte over the limit of 1356, is left
    // out. The receiver therefore sees the META, a and c. SendPack, in contrast, returns 0 for the
    // same payload.
    EXPECT_EQ(SendGroup(77, 51, ptrs, lengths, 3), 3);
    ASSERT_TRUE(rx_.WaitFor(3));
    auto got = rx_.Packets();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].bytes.size(), 208u);
    EXPECT_EQ(got[2].bytes.size(), static_cast<size_t>(max + 8));
    int lines = 0;
    for (const auto& l : log_.Lines()) lines += l.find("Oversized packet in SendGroup (1357>1356)!") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(SendPack(1, 50, b.data(), max + 1), 0);
    EXPECT_TRUE(log_.Contains("Oversized packet in SendPack (1357>1356)!"));
}

TEST_F(SendLayerTest, RefusedWhenClosedOrNotStreaming) {
    auto p = Payload(10, 1);
    EXPECT_EQ(SendPack(1, 50, p.data(), 10), 0);  // not open
    ASSERT_TRUE(Open());
    // Both have to be off for a refusal, since either the send switch or a running encoder lets
    // packets in.
    EnableNetworkSend = 0;
    encoderRunning = false;
    EXPECT_EQ(SendPack(1, 50, p.data(), 10), 0);
    encoderRunning = true;  // the encoder running is enough
    EXPECT_EQ(SendPack(1, 50, p.data(), 10), 1);
}

// A transport that never takes a packet (MONITOR with two sockets) lets the
// ring fill: the last slot stays free, two with duplication.
TEST_F(SendLayerTest, FullRingRefusesAndSendPackSaysSo) {
    struct Case {
        int fec;
        // The ring has 32768 slots. With duplication every packet, the META included, takes two,
        // so the count stays even and ends at 32766 instead of 32767.
        int queued;
    } cases[] = {{0, 32767}, {11, 32766}};
    profile_->SetString("DecoderIP", "127.0.0.5");
    profile_->SetString("DecoderIP2", "127.0.0.6");
    profile_->SetInt("Multiplex", 3);
    for (const auto& c : cases) {
        profile_->SetInt("FEC", c.fec);
        ASSERT_TRUE(Open());
        // Only bounds the loop: 40000 is more than the ring holds, so the loop ends even if
        // nothing is ever refused.
        int accepted = 0;
        static const uint8_t x = 1;
        while (SendPack(5, 50, &x, 1) == 1 && accepted < 40000) ++accepted;
        EXPECT_EQ(NET_GetMainQueueCount(), c.queued) << c.fec;
        EXPECT_TRUE(log_.Contains("Buffer overflow!"));
        NET_LayerClose();
        EXPECT_EQ(NET_GetMainQueueCount(), 0);
    }
}

TEST_F(SendLayerTest, DuplicationSendsEveryPacketTwiceWithOneNumber) {
    profile_->SetInt("FEC", 11);
    ASSERT_TRUE(Open());
    Send(5);
    ASSERT_TRUE(rx_.WaitFor(10));
    auto got = rx_.Packets();
    // The META and five payloads make twelve datagrams, of which the first ten are compared as
    // five pairs. Both copies are equal to the byte, header included, so a receiver can drop one
    // by its number.
    for (size_t i = 0; i + 1 < 10; i += 2) {
        EXPECT_EQ(got[i].bytes, got[i + 1].bytes) << i;
        EXPECT_NE(got[i].header.kind, kKindFecXor);
    }
    EXPECT_EQ(static_cast<uint16_t>(got[2].header.sequence - got[0].header.sequence), 1);
}

TEST_F(SendLayerTest, XorParityFollowsEveryNinePackets) {
    profile_->SetInt("FEC", 5);
    ASSERT_TRUE(Open());
    Send(19);  // with the META: two groups, the thread sends while a group is queued
    ASSERT_TRUE(rx_.WaitFor(10));
    auto got = rx_.Packets();
    for (int i = 0; i < 9; ++i) EXPECT_NE(got[static_cast<size_t>(i)].header.kind, kKindFecXor) << i;
    const auto& parity = got[9];
    ASSERT_EQ(parity.header.kind, kKindFecXor);
    // The parity payload starts with the number of the first packet it covers, low byte first, and
    // then their count. The parity packet itself takes the next number of the same series, nine
    // after the first.
    EXPECT_EQ(GetLe16(parity.bytes.data() + kNetHeaderBytes), got[0].header.sequence);
    EXPECT_EQ(parity.bytes[kNetHeaderBytes + 2], 9);
    EXPECT_EQ(static_cast<uint16_t>(parity.header.sequence - got[8].header.sequence), 1);
}

TEST_F(SendLayerTest, InterleavedGroupsLeaveColumnByColumn) {
    profile_->SetInt("FEC", 10);  // 2 data + 1 parity
    profile_->SetInt("ShuffleMaxIndex", 4);
    ASSERT_TRUE(Open());
    Send(15);  // with the META: 16 data packets, two blocks of four groups
    ASSERT_TRUE(rx_.WaitFor(12));
    auto got = rx_.Packets();
    const uint16_t s = got[0].header.sequence;
    // Numbers are given in queue order, with 0, 1 and 2 as the first group's two data packets and
    // its parity. Sending one packet of each group in turn means that four losses in a row cost
    // each group one packet, which its parity can replace.
    const int expected[12] = {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(static_cast<uint16_t>(got[static_cast<size_t>(i)].header.sequence - s), expected[i]) << i;
}

TEST_F(SendLayerTest, TcpFramesEveryPacketWithItsLength) {
    NetTestReceiver tcp(NetTestReceiver::kTcp);
    profile_->SetInt("TCP", 1);
    profile_->SetInt("udp_port", tcp.Port());
    ASSERT_TRUE(Open());
    Send(20, 700);
    ASSERT_TRUE(tcp.WaitFor(21));
    auto got = tcp.Packets();
    EXPECT_EQ(tcp.BadFrames(), 0);
    EXPECT_EQ(got[0].header.kind, kKindMeta);
    // Index 0 is the META, so packet i carries the payload made with seed i - 1. 708 is 700 bytes
    // plus the 8-byte header; the length in front of each frame is not part of it.
    for (int i = 1; i <= 20; ++i) {
        ASSERT_EQ(got[static_cast<size_t>(i)].bytes.size(), 708u);
        EXPECT_EQ(std::vector<uint8_t>(got[static_cast<size_t>(i)].bytes.begin() + 8, got[static_cast<size_t>(i)].bytes.end()),
                  Payload(700, i - 1));
    }
    char info[64];
    NET_CallInterfaceInfo(info, sizeof info);
    EXPECT_STREQ(info, "TCP Mode:SINGLE");
}

// Counts lines, not matches: Find returns a line's index or -1, so a line holding the text twice
// counts once.
int Occurrences(const LogCapture& log, const std::string& text) {
    int n = 0;
    for (int at = log.Find(text); at >= 0; at = log.Find(text, at + 1)) ++n;
    return n;
}

// Payloads stamped 1000 + i carry i in their first bytes.
std::vector<int> IndicesOn(const std::vector<TcpFrameSink::Packet>& packets, int connection) {
    std::vector<int> out;
    for (const auto& p : packets) {
        // Byte 3 is the packet kind, so META packets are passed over. The index is taken from the
        // time stamp; 12 bytes are the header and the 4-byte index behind it.
        if (p.connection != connection || p.bytes.size() < 12 || p.bytes[3] != 50) continue;
        out.push_back(static_cast<int>(NetPacketHeader::Read(p.bytes.data()).timeStamp) - 1000);
    }
    return out;
}

TEST_F(SendLayerTest, ALostTcpConnectionIsLoggedOnceAndMadeAgain) {
    TcpFrameSink sink;
    profile_->SetInt("TCP", 1);
    profile_->SetInt("udp_port", sink.Port());
    ASSERT_TRUE(Open());
    Send(5, 700);
    ASSERT_TRUE(sink.WaitFor(6));
    sink.Cut();
    // Packets go on being queued as a stream's would: the first ones after
    // the reset may be lost with the connection, the later ones arrive on
    // the next.
    int next = 5;
    // Each poll queues one more packet, so the loop both keeps the stream going and ends as soon
    // as one of them arrives on connection 2.
    ASSERT_TRUE(WaitUntil([&] {
        auto p = Payload(700, next);
        std::memcpy(p.data(), &next, sizeof next);
        SendPack(static_cast<uint32_t>(1000 + next), 50, p.data(), 700);
        ++next;
        return !IndicesOn(sink.Packets(), 2).empty();
    }, 10000));
    EXPECT_EQ(sink.BadFrames(), 0) << "the new connection starts on a frame";
    EXPECT_TRUE(log_.Contains("TCP connection to decoder 127.0.0.1 lost ("));
    EXPECT_TRUE(WaitUntil([&] { return log_.Contains("TCP connection to decoder 127.0.0.1 established again after "); }));
    EXPECT_EQ(Occurrences(log_, "TCP connection to decoder 127.0.0.1 lost ("), 1);
    // From the first packet on the new connection, every later one arrives in order.
    const std::vector<int> second = IndicesOn(sink.Packets(), 2);
    // Losses are accepted only before the first packet of the new connection; a gap or a repeat
    // after it fails here.
    for (size_t i = 1; i < second.size(); ++i) EXPECT_EQ(second[i], second[i - 1] + 1);
}

TEST_F(SendLayerTest, WhileTheDecoderIsGoneConnectsComeASecondApartAndStalePacketsGo) {
    // Nothing is dropped by wall-clock time here: age is the distance between a packet's stamp and
    // the newest stamp in the queue, so the test need not wait 5.5 s.
    SetEncoderBufferTimeForTest(0.5);  // packets older than 5.5 s are dropped
    TcpFrameSink sink;
    profile_->SetInt("TCP", 1);
    profile_->SetInt("udp_port", sink.Port());
    ASSERT_TRUE(Open());
    Send(1, 700);
    ASSERT_TRUE(sink.WaitFor(2));
    sink.Close();
    ASSERT_TRUE(WaitUntil([&] { return !sink.Connected(); }));
    // 100 packets stamped 1000 ms to 10,900 ms: those more than 5.5 s older
    // than the newest (stamps below 5400 ms) are dropped while the decoder
    // is gone, the others wait for it.
    for (int i = 0; i < 100; ++i) {
        auto p = Payload(700, i);
        SendPack(static_cast<uint32_t>(1000 + 100 * i), 51, p.data(), 700);
    }
    // 10,900 - 5500 = 5400, and a packet exactly 5.5 s old stays. Stamps 5400 to 10,900 in steps
    // of 100 are (10,900 - 5400) / 100 + 1 = 56 packets.
    ASSERT_TRUE(WaitUntil([] { return NET_GetMainQueueCount() <= 56; }, 20000)) << NET_GetMainQueueCount();
    ASSERT_TRUE(log_.Contains("TCP connection to decoder 127.0.0.1 lost ("));
    const auto lostAt = std::chrono::steady_clock::now();
    // The decoder comes back once a few attempts were refused.
    ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() - lostAt > std::chrono::milliseconds(2500); }));
    const auto back = std::chrono::steady_clock::now();
    sink.Listen();
    ASSERT_TRUE(WaitUntil([&] { return sink.Connections() == 2; }, 10000));
    const auto connected = std::chrono::steady_clock::now();
    EXPECT_LT(connected - back, std::chrono::milliseconds(3000)) << "the next attempt comes within the interval";
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains("established again after "); }));
    int ms = 0, attempts = 0;
    const std::string line = log_.Lines()[static_cast<size_t>(log_.Find("established again after "))];
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("after ") + 6, "%d ms (%d attempts)", &ms, &attempts), 2) << line;
    EXPECT_GE(attempts, 2);
    // For example, 2600 ms allow 2600 / 1000 + 1 = 3 attempts: one at the start and one after each
    // full second.
    EXPECT_LE(attempts, ms / 1000 + 1) << "no faster than one a second: " << line;
    // The sink counts over all its connections: the META and one payload from before the loss,
    // then the 56 that waited.
    ASSERT_TRUE(sink.WaitFor(2 + 56, 10000));
    std::vector<uint32_t> stamps;
    for (const auto& p : sink.Packets())
        if (p.connection == 2) stamps.push_back(NetPacketHeader::Read(p.bytes.data()).timeStamp);
    ASSERT_EQ(stamps.size(), 56u);
    EXPECT_EQ(stamps.front(), 5400u);
    EXPECT_EQ(stamps.back(), 10900u);
    EXPECT_EQ(Occurrences(log_, "TCP connection to decoder 127.0.0.1 lost ("), 1);
}

TEST_F(SendLayerTest, RecordFileKeepsEveryQueuedPacketAndStuffingOnlyWithFec) {
    struct Case {
        int fec;
        bool stuffingRecorded;
    } cases[] = {{0, false}, {5, true}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.Path() + "/rec.bin";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        profile_->SetInt("FEC", c.fec);
        profile_->SetInt("EnableStuffing", 1);
        ASSERT_TRUE(Open());
        NET_SetRecordFile(f);
        Send(3, 100);
        const size_t before = rx_.Count();
        ASSERT_TRUE(rx_.WaitFor(before + 40));  // stuffing fills the idle link
        // The layer may write to the file until it is closed, so this has to come before fclose.
        NET_LayerClose();
        NET_SetRecordFile(nullptr);
        std::fclose(f);
        auto records = ReadRecordFile(path);
        ASSERT_GE(records.size(), 4u);
        int stuffing = 0;
        for (const auto& r : records) {
            NetPacketHeader h = NetPacketHeader::Read(r.data());
            // Stuffing has the META kind and is told from a real META by its full size: 1364 bytes
            // without FEC, and 13 fewer, 1351, with it.
            if (h.kind == kKindMeta && r.size() == static_cast<size_t>(8 + 1392 - 28 - 8 - (c.fec ? 13 : 0))) ++stuffing;
        }
        EXPECT_EQ(stuffing > 0, c.stuffingRecorded) << c.fec;
        // Record 0 is the META, so the first payload is record 1, with 100 + 8 bytes.
        EXPECT_EQ(NetPacketHeader::Read(records[1].data()).kind, 50);
        EXPECT_EQ(records[1].size(), 108u);
    }
    // Idle stuffing: META kind with the maximum payload.
    auto got = rx_.Packets();
    // Looks for 1364 bytes exactly, so only the stuffing of the run without FEC is counted.
    int stuffed = 0;
    for (const auto& p : got)
        stuffed += p.header.kind == kKindMeta && p.bytes.size() == static_cast<size_t>(8 + 1392 - 28 - 8);
    EXPECT_GT(stuffed, 10);
}

TEST_F(SendLayerTest, DestinationsAndModes) {
    profile_->SetString("DecoderIP", "loop");
    profile_->SetInt("Multiplex", 0);
    profile_->SetInt("udp_port", 0);
    ASSERT_TRUE(NET_LayerSetup(0, 0));
    EXPECT_STREQ(NET_GetTargetIP(0).text, "127.0.0.1");
    EXPECT_STREQ(NET_GetModeName(), "SINGLE");
    EXPECT_TRUE(log_.Contains("Network Mode BROADCAST DISABLED due LoopBack selected"));
    // A port of 0 falls back to 1770. The index 2 asked for below is past the two destinations and
    // gives the zero address and port.
    EXPECT_EQ(NET_GetTargetPort(0), 1770);
    EXPECT_STREQ(NET_GetTargetIP(2).text, "0.0.0.0");
    EXPECT_EQ(NET_GetTargetPort(2), 0);

    profile_->SetString("DecoderIP", " 127.0.0.9 ");
    profile_->SetString("DecoderIP2", "0.0.0.0");
    profile_->SetInt("Multiplex", 1);
    profile_->SetInt("udp_port2", 0);
    profile_->SetInt("udp_port", 2000);
    ASSERT_TRUE(NET_LayerSetup(0, 0));
    EXPECT_STREQ(NET_GetModeName(), "MULTIPLEX");
    EXPECT_STREQ(NET_GetTargetIP(1).text, "127.0.0.9");
    EXPECT_EQ(NET_GetTargetPort(1), 2000);
    EXPECT_TRUE(log_.Contains("Found 2 interfaces, MULTIPLEX allowed"));

    // MULTIPLEX needs more than one interface and falls back to SINGLE without it. The test
    // adapters are put back right after the setup because the KOPL part below uses them.
    SetAdapterSource(nullptr);  // this machine: only loopback
    ASSERT_TRUE(NET_LayerSetup(0, 0));
    SetAdapterSource(&ScopedTestAdapters::List);
    EXPECT_STREQ(NET_GetModeName(), "SINGLE");
    EXPECT_STREQ(NetModeName(7), "N/A");

    profile_->SetInt("UseMPUDP", 1);
    EXPECT_TRUE(NET_LayerSetup(0, 0) && NET_LayerOpen());
    EXPECT_TRUE(log_.Contains("Mode KOPL Shaping OFF Stuffing ON"));
    EXPECT_TRUE(log_.Contains("Stuffing is automatically ENABLED for KOPL !"));
}

TEST_F(SendLayerTest, MultiplexAlternatesBetweenTwoReceivers) {
    NetTestReceiver first(NetTestReceiver::kUdp, 0x7F000002u), second(NetTestReceiver::kUdp, 0x7F000003u);
    profile_->SetInt("udp_port", first.Port());
    profile_->SetString("DecoderIP", "127.0.0.2");
    profile_->SetString("DecoderIP2", "127.0.0.3");
    profile_->SetInt("udp_port2", second.Port());
    profile_->SetInt("Multiplex", 1);
    ASSERT_TRUE(Open());
    Send(9);
    ASSERT_TRUE(WaitUntil([&] { return first.Count() + second.Count() >= 10; }));
    // The META and nine payloads make ten packets, which alternate and so split into five and
    // five.
    EXPECT_EQ(first.Count(), 5u);
    EXPECT_EQ(second.Count(), 5u);
}

struct RecoveryCase {
    const char* name;
    int fec, depth;
    // Each pair in the plan's list is the position of the first datagram to drop and how many to
    // drop from there.
    RelayPlan plan;
    // Sequence numbers to check, parity included: 80 is eight XOR groups of nine data packets and
    // one parity.
    int packets;
    // False for random losses, where one group may lose more packets than it has parity. What does
    // get rebuilt must still be right.
    bool allRebuilt;
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the case.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class FecThroughRelay : public SendLayerTest, public ::testing::WithParamInterface<RecoveryCase> {};

// The record file holds what was queued and the relay drops part of it on the way. RecoverFec
// works on the packets that arrived, and each one it rebuilds is looked up in the record by its
// sequence number.
TEST_P(FecThroughRelay, EveryRebuiltPacketEqualsTheOneSent) {
    const RecoveryCase& c = GetParam();
    LossRelay relay(rx_.Port(), c.plan);
    TempDir dir;
    const std::string path = dir.Path() + "/sent.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    profile_->SetInt("udp_port", relay.Port());
    profile_->SetInt("FEC", c.fec);
    profile_->SetInt("ShuffleMaxIndex", c.depth);
    ASSERT_TRUE(Open());
    NET_SetRecordFile(f);
    // One block more than is checked: the thread sends only full blocks.
    const FecConfig fec = FecSettings();
    // A depth of 0 counts as one group. With depth 4 and 64 data packets the block is 256, so 512
    // payloads are sent to check 256.
    const int block = std::max(1, c.depth) * fec.data;
    Send(c.packets + block, 300);
    // Fewer than one whole block, such as (64 + 10) x 4 = 296 packets, may stay queued for good,
    // so waiting for an empty queue could never end.
    ASSERT_TRUE(WaitUntil([&] { return NET_GetMainQueueCount() < (fec.data + fec.parity) * std::max(1, c.depth); }));
    NET_SetRecordFile(nullptr);
    std::fclose(f);
    auto sent = ReadRecordFile(path);
    const int onWire = static_cast<int>(sent.size()) - NET_GetMainQueueCount();
    // The relay must have seen everything first, since its list of dropped packets, which sets the
    // number to expect at the receiver, is complete only then.
    ASSERT_TRUE(WaitUntil([&] { return relay.Seen() >= onWire; }));
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(rx_.Count()) >= onWire - static_cast<int>(relay.Dropped().size()); }));
    std::map<uint16_t, std::vector<uint8_t>> bySequence;
    for (auto& r : sent) bySequence[NetPacketHeader::Read(r.data()).sequence] = r;
    FecRecovery rec = RecoverFec(rx_.Packets());
    for (const auto& [seq, bytes] : rec.rebuilt) EXPECT_EQ(bytes, bySequence[seq]) << c.name << " " << seq;
    // Without this the comparison above would pass when nothing was rebuilt at all.
    EXPECT_GT(rec.rebuilt.size(), 0u) << c.name;
    if (c.allRebuilt) {
        EXPECT_EQ(rec.groupsLeft, 0) << c.name;
        // Every data packet of the checked groups arrived or was rebuilt.
        const uint16_t first = NetPacketHeader::Read(sent[0].data()).sequence;
        std::set<uint16_t> have;
        for (const auto& p : rx_.Packets()) have.insert(p.header.sequence);
        for (const auto& [seq, bytes] : rec.rebuilt) have.insert(seq);
        for (const auto& r : sent) {
            const uint16_t s = NetPacketHeader::Read(r.data()).sequence;
            // Subtracting in 16 bits keeps the distance right when the numbers wrap within the
            // run.
            if (static_cast<uint16_t>(s - first) < c.packets) {
                EXPECT_TRUE(have.count(s)) << c.name << " " << s;
            }
        }
    }
}

// OnePerGroup(8, 10, 4) gives single losses at 4, 14, up to 74: the fifth packet of each XOR
// group, a data packet.
std::vector<std::pair<int, int>> OnePerGroup(int groups, int size, int offset) {
    std::vector<std::pair<int, int>> v;
    for (int g = 0; g < groups; ++g) v.push_back({g * size + offset, 1});
    return v;
}

// The planned losses stay within what a group can repair. A burst of 10 equals the 10 parity
// packets of its group, and a burst of 40 over four interleaved groups also takes 10 from each.
INSTANTIATE_TEST_SUITE_P(
    Plans, FecThroughRelay,
    ::testing::Values(
        RecoveryCase{"xor-one-per-group", 5, 0, RelayPlan{1, 0, OnePerGroup(8, 10, 4), 0, 0}, 80, true},
        RecoveryCase{"erasure-64-2", 12, 0, RelayPlan{2, 0, {{3, 1}, {60, 1}, {70, 2}}, 0, 0}, 128, true},
        RecoveryCase{"erasure-64-10-burst", 24, 0, RelayPlan{3, 0, {{20, 10}, {80, 10}}, 0, 0}, 128, true},
        RecoveryCase{"interleave-4-burst-40", 24, 4, RelayPlan{4, 0, {{30, 40}}, 0, 0}, 256, true},
        RecoveryCase{"random-1", 24, 0, RelayPlan{5, 1, {}, 0, 0}, 256, false},
        RecoveryCase{"random-5-reorder", 24, 0, RelayPlan{6, 5, {}, 10, 0}, 256, false},
        RecoveryCase{"random-10-delay", 24, 0, RelayPlan{7, 10, {}, 0, 2}, 256, false}),
    [](const ::testing::TestParamInfo<RecoveryCase>& i) {
        // GoogleTest allows only letters, digits and underscores in the names of parameterized
        // tests.
        std::string n = i.param.name;
        for (auto& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// Finds a record by tag behind the 16-byte fixed part.
std::vector<uint8_t> Record(const uint8_t* m, int length, uint8_t tag) {
    // A record is a tag byte, a length byte and that many bytes of value; a value of 2 bytes moves
    // pos by 4, and a zero tag ends the list. A missing record and one of length 0 both come back
    // empty.
    for (int pos = 16; pos + 2 <= length && m[pos] != 0;) {
        if (m[pos] == tag) return std::vector<uint8_t>(m + pos + 2, m + pos + 2 + m[pos + 1]);
        pos += 2 + m[pos + 1];
    }
    return {};
}

TEST_F(SendLayerTest, MetaPayloadFields) {
    profile_->SetInt("FEC", 24);  // erasure 64/10
    profile_->SetInt("ShuffleMaxIndex", 4);
    profile_->SetString("Meta_Slug", "");
    profile_->SetString("Meta_Location", std::string(300, 'L').c_str());
    profile_->SetString("Meta_Network1", "$abc");
    SetTargetBitrateInEffect(1000);
    ASSERT_TRUE(Open());
    uint8_t m[4096];
    const int n = NET_BuildMetaPayload(m, 4096);
    ASSERT_GT(n, 16);
    // The division is done in integers before the last factor: 96,200 / 1024 is 93, and 93 x 4 is
    // 372. Multiplying first would give 375.
    EXPECT_EQ(GetLe16(m), 372);  // max(125, 74 x 1300 / 1024 x 4)
    EXPECT_EQ(GetLe16(m + 4), 1000);
    EXPECT_EQ(m[6], kFecErasure);
    EXPECT_EQ(m[7], 64);
    EXPECT_EQ(m[8], 10);
    EXPECT_EQ(m[9], 4);
    EXPECT_EQ(m[n - 1], 0);
    EXPECT_EQ(Record(m, n, 0x26), (std::vector<uint8_t>{0x80, 0x07}));
    // The video source of a fresh profile: the setting's own default, 0.
    EXPECT_EQ(Record(m, n, 0x21), (std::vector<uint8_t>{0}));
    EXPECT_EQ(Record(m, n, 0xB4).size(), 20u);
    EXPECT_TRUE(Record(m, n, 0x91).empty());        // empty slug
    // A record's length is a single byte, so 255 is the longest value it can describe.
    EXPECT_EQ(Record(m, n, 0x92).size(), 255u);    // 300 characters read as 255
    EXPECT_TRUE(Record(m, n, 0xB1).empty());        // no cipher
    // With transmit off the location record is left out, while the text of Meta_Network1 is still
    // sent under tag 0x96. The flag is global and is set back below.
    MetadataSendFlags().transmit = 0;
    const int n2 = NET_BuildMetaPayload(m, 4096);
    EXPECT_EQ(Record(m, n2, 0x96), (std::vector<uint8_t>{'$', 'a', 'b', 'c'}));
    EXPECT_TRUE(Record(m, n2, 0x92).empty());
    MetadataSendFlags().transmit = 1;
    LogCapture log;
    // A buffer that is too small shows in a return value above its size, together with the log
    // line, so a caller has to compare the two.
    EXPECT_GT(NET_BuildMetaPayload(m, 40), 40);
    EXPECT_TRUE(log.Contains("Too big META Buffer"));
    // More than m holds, so the size has to be refused before the bytes are read.
    NET_StoreMetaPacket(m, 5000);
    EXPECT_TRUE(log.Contains("Bad size of META packet 5000B"));
}

// The META packet names the cipher in use, mode 2 to 4 only.
TEST_F(SendLayerTest, MetaNamesTheCipherInUse) {
    profile_->SetString("SwMinor", "0123456789abcdef0123456789abcdef");
    // A loopback port without a listener: a request to this URL is refused on this machine and
    // never reaches the network.
    profile_->SetString("InstanceMetadataURL", ("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort())).c_str());
    ASSERT_TRUE(Open());
    const struct {
        int mode;
        std::vector<uint8_t> record;
    } cases[] = {{0, {}}, {1, {}}, {2, {2}}, {3, {3}}, {4, {4}}};
    for (const auto& c : cases) {
        profile_->SetInt("EncryptionMode", c.mode);
        // Changing the profile alone has no effect on the cipher in use; the settings must be
        // loaded again, here and after the loop, where mode 0 is put back for later tests.
        EncryptionLoadSettings(nullptr);
        uint8_t m[4096];
        const int n = NET_BuildMetaPayload(m, sizeof m);
        EXPECT_EQ(Record(m, n, 0xB1), c.record) << c.mode;
    }
    profile_->SetInt("EncryptionMode", 0);
    EncryptionLoadSettings(nullptr);
}

TEST(NetSmallFunctions, SizesLabelsAndLinkText) {
    ScopedProfile profile;
    struct Case {
        const char* key;
        int value, expected;
        int (*get)();
    } cases[] = {{"IP_PackSize", 5, 16, NET_GetIpPackSize},  {"IP_PackSize", 5000, 2000, NET_GetIpPackSize},
                 {"IP_PackSize", 1300, 1300, NET_GetIpPackSize}, {"TTL", 0, 1, NET_GetTtl},
                 {"TTL", 300, 255, NET_GetTtl}};
    for (const auto& c : cases) {
        // Nothing is set up between this and the getter, so the getter has to read the profile on
        // each call. Values out of range are moved to the nearest limit, such as 5 to 16 and 300
        // to 255.
        profile->SetInt(c.key, c.value);
        EXPECT_EQ(c.get(), c.expected) << c.key << c.value;
    }
    NetLinkStat r;
    r.state = 2;
    std::strcpy(r.name, "eth0");
    std::strcpy(r.address, "127.0.0.2");
    r.bytesSent = 1000;
    r.packetsSent = 3;
    r.rate = 8;
    char text[256];
    NetLinkStat::Format(r, text, sizeof text);
    EXPECT_STREQ(text, "state=ONLINE;name=eth0;addr=127.0.0.2;sent=1000;pack=3;rate=8");
}

}  // namespace
