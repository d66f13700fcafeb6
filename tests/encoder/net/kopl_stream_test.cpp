// KOPL through the send layer: paths on the injected adapters 127.0.0.2 and
// 127.0.0.3 toward a test peer on 127.0.0.10, directly or through the relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/net/fec.h"
#include "encoder/net/kopl_machine.h"
#include "encoder/net/kopl_wire.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/packet_header.h"
#include "platform/net.h"
#include "tests/support/kopl_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/loss_relay.h"
#include "tests/support/net_adapters.h"
#include "tests/support/net_stream_inputs.h"
#include "tests/support/scoped_profile.h"

namespace {

constexpr uint32_t kPeerAddress = 0x7F00000Au;
// Send gives its packets this kind, and Delivered counts no other, so the META packets the paths
// probe with never pass for payloads.
constexpr uint8_t kKindData = 50;

using nettest::WaitUntil;

// The adapters of a test; changed while a stream runs.
std::atomic<int> adapterSet{0};
// Each call starts again from the full test list, so setting adapterSet takes effect at the next
// scan and setting it back to 0 would undo it. Value 2 writes to the second entry and relies on
// the list having two.
int Adapters(std::vector<plat::NetAdapter>& out) {
    ScopedTestAdapters::List(out);
    if (adapterSet == 1) out.resize(1);  // eth1 went away
    if (adapterSet == 2) out[1].addresses = {"198.51.100.7"};  // not this machine's: the bind fails
    return 0;
}

// Runs the whole send layer against a peer in the same process. SetUp only prepares the profile
// and the globals; a test changes the settings it needs and then calls Open. TearDown closes the
// layer while peer_, profile_ and log_ still exist, since members are destroyed only after it.
class KoplStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        adapterSet = 0;
        SetAdapterSource(&Adapters);
        nettest::UsePipelineInputs();
        ASSERT_EQ(NET_LayerInit(), 0);
        profile_->SetInt("anyport", 1);
        profile_->SetString("DecoderIP", "127.0.0.10");
        profile_->SetInt("udp_port", peer_.Port());
        profile_->SetInt("KoplWarmUp", 0);
        profile_->SetInt("ManualKOPL", 1);
        profile_->SetInt("MPUDP_ACK_TO", 150);
        profile_->SetInt("MPUDP_SND_TO", 400);
        profile_->SetInt("MPUDP_CWND", 200);
        profile_->SetInt("MPUDP_CWND_MIN", 5);
        profile_->SetInt("MPUDP_CWND_MAX", 75);
        SetTargetBitrateInEffect(4000);
        SetEncoderBufferTimeForTest(0.5);
        EnableNetworkSend = 1;
    }
    void TearDown() override {
        // The log is printed before the layer closes, so it ends with what the test itself caused.
        // Setting QV_TEST_LOG prints it for passing tests too.
        if (HasFailure() || std::getenv("QV_TEST_LOG"))
            for (const auto& l : log_.Lines()) std::printf("%s\n", l.c_str());
        NET_LayerClose();
        EnableNetworkSend = 0;
        SetAdapterSource(nullptr);
        SetTargetBitrateInEffect(3000);
    }
    // The profile must be complete before this call. If the set-up fails, the layer is not opened
    // at all.
    bool Open() { return NET_LayerSetup(0, 0) && NET_LayerOpen(); }
    // Payloads carry their index, so every one can be found at the peer.
    void Send(int first, int n, int length = 600) {
        // The index fills the first sizeof(int) bytes, so length must not be smaller than that. A
        // failed ASSERT in here ends only Send; the calling test goes on and then usually fails
        // while waiting for delivery.
        for (int i = first; i < first + n; ++i) {
            std::vector<uint8_t> p(static_cast<size_t>(length), static_cast<uint8_t>(i));
            std::memcpy(p.data(), &i, sizeof i);
            ASSERT_EQ(SendPack(static_cast<uint32_t>(1000 + i), kKindData, p.data(), length), 1);
        }
    }
    // Index of every data payload the peer handed on, with its count.
    std::map<int, int> Delivered(const KoplTestPeer& peer) {
        std::map<int, int> seen;
        for (const auto& p : const_cast<KoplTestPeer&>(peer).Packets()) {
            if (p.header.kind != kKindData) continue;
            int i = 0;
            // The peer hands packets on without the KOPL header, so the payload starts right
            // behind the net header.
            std::memcpy(&i, p.bytes.data() + kNetHeaderBytes, sizeof i);
            ++seen[i];
        }
        return seen;
    }
    bool AllDelivered(KoplTestPeer& peer, int n, int ms = 20000) {
        // The map's size counts different indexes, so a packet delivered twice cannot stand in for
        // one that is missing.
        return WaitUntil([&] { return static_cast<int>(Delivered(peer).size()) >= n; }, ms);
    }

    KoplTestPeer peer_{kPeerAddress};
    ScopedProfile profile_;
    LogCapture log_;
};

TEST_F(KoplStreamTest, DatagramsCarryTheHeaderAndPathsProbeWithTheMeta) {
    ASSERT_TRUE(Open());
    Send(0, 20);
    // The second adapter's path comes up after the first, which on a loaded
    // machine may carry the first packets alone: more follow, one every few
    // milliseconds, until both paths have carried.
    int sent = 20, polls = 0;
    ASSERT_TRUE(WaitUntil([&] {
        std::set<uint32_t> paths;
        for (const auto& d : peer_.Datagrams()) paths.insert(d.from.ip);
        if (paths.size() >= 2) return true;
        // Every fourth poll adds one packet, and sent grows with it, because the delivery check
        // below must wait for these extra packets as well as the first 20.
        if (++polls % 4 == 0) Send(sent++, 1);
        return false;
    }));
    ASSERT_TRUE(AllDelivered(peer_, sent));
    const auto datagrams = peer_.Datagrams();
    std::map<uint32_t, int> firstFrom;
    std::set<uint16_t> numbers;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const auto& d = datagrams[i].bytes;
        ASSERT_GE(d.size(), 5u + kNetHeaderBytes);
        EXPECT_EQ(d[2], kKoplTypeData);
        EXPECT_EQ(d[3], kKoplMarker);
        numbers.insert(KoplSequenceOf(d.data()));
        const uint32_t from = datagrams[i].from.ip;
        if (!firstFrom.count(from)) firstFrom[from] = static_cast<int>(i);
    }
    // A number used twice makes the set smaller than the list, so this also fails if a datagram
    // was sent again.
    EXPECT_EQ(numbers.size(), datagrams.size()) << "data and echo share one counter";
    ASSERT_EQ(firstFrom.size(), 2u) << "a path per adapter";
    EXPECT_TRUE(firstFrom.count(0x7F000002u) && firstFrom.count(0x7F000003u));
    for (const auto& [from, index] : firstFrom) {
        const auto& echo = datagrams[static_cast<size_t>(index)].bytes;
        // The net header is read 5 bytes in, behind the KOPL header. The check takes the earliest
        // datagram of each source address, since only a path's first one is certain to be a probe.
        EXPECT_EQ(NetPacketHeader::Read(echo.data() + 5).kind, kKindMeta) << "a path probes with the META first";
    }
    const auto packets = peer_.Packets();
    const auto data = std::find_if(packets.begin(), packets.end(), [](const ReceivedPacket& p) {
        return p.header.kind == kKindData;
    });
    ASSERT_NE(data, packets.end());
    EXPECT_EQ(data->bytes.size(), 600u + kNetHeaderBytes) << "the send-layer packet unchanged behind 5 bytes";
    EXPECT_TRUE(log_.Contains("USE 0] ip=127.0.0.2; name=eth0;"));
    EXPECT_TRUE(log_.Contains("USE 1] ip=127.0.0.3; name=eth1;"));
    EXPECT_TRUE(log_.Contains("Initialize new Flow[0] - eth0:127.0.0.2:0"));
    EXPECT_TRUE(log_.Contains("Initialize new Flow[1] - eth1:127.0.0.3:0"));
    EXPECT_TRUE(log_.Contains("Flow #0 bound to 127.0.0.2:0"));
    EXPECT_TRUE(WaitUntil([] { return NET_LinkStat(0).state.load() == 2 && NET_LinkStat(1).state.load() == 2; }));
    char row[512];
    NetLinkStat::Format(NET_LinkStat(0), row, sizeof row);
    EXPECT_NE(std::strstr(row, ";lost=0;rtt_curr="), nullptr) << row;
    EXPECT_TRUE(log_.Contains("--------- KOPL Stats -----------"));
}

TEST_F(KoplStreamTest, AutomaticSetUpSettlesAndWritesBack) {
    // With manual mode off, the values SetUp wrote must not survive: the ack time-out goes from
    // 150 to 750, the send time-out from 400 to 1500 and the largest window from 75 to 200. They
    // are checked in the log, in the profile they are written back to, in the info text and in the
    // META on the wire.
    profile_->SetInt("ManualKOPL", 0);
    profile_->SetInt("EnableStuffing", 0);
    profile_->SetInt("FEC", 12);
    profile_->SetInt("ShuffleMaxIndex", 4);
    ASSERT_TRUE(Open());
    EXPECT_TRUE(log_.Contains("---------- AUTO/DYNAMIC KOPL IS ENABLED"));
    EXPECT_TRUE(log_.Contains("MULTI0PATH UDP MPUDP_ACK_TO  =750"));
    EXPECT_TRUE(log_.Contains("MULTI0PATH UDP MPUDP_CWND    =200"));
    EXPECT_TRUE(log_.Contains("MULTI0PATH UDP MPUDP_CWND_MIN=5"));
    EXPECT_TRUE(log_.Contains("MULTI0PATH UDP MPUDP_CWND_MAX=200"));
    EXPECT_TRUE(log_.Contains("MULTI0PATH UDP MPUDP_SND_TO  =1500"));
    EXPECT_EQ(profile_->GetInt("MPUDP_ACK_TO", 0), 750);
    EXPECT_EQ(profile_->GetInt("MPUDP_SND_TO", 0), 1500);
    EXPECT_EQ(profile_->GetInt("MPUDP_CWND", 0), 200);
    EXPECT_TRUE(log_.Contains("Mode KOPL Shaping ON Stuffing ON"));
    EXPECT_EQ(NET_GetPacketOverhead(), 41);
    EXPECT_EQ(NET_GetMaxPayload(), 1392 - 33 - kNetHeaderBytes - 16);
    EXPECT_EQ(FecSettingsInUse().depth, 0) << "no interleaving under KOPL";
    char info[256];
    NET_CallInterfaceInfo(info, sizeof info);
    EXPECT_NE(std::strstr(info, "AUTO.KOPL: CWND~(~200[5..200])RTT~(ACT~750 SND~1500 X~3 J2~200) LE~"), nullptr) << info;

    Send(0, 5);
    ASSERT_TRUE(AllDelivered(peer_, 5));
    const auto packets = peer_.Packets();
    ASSERT_FALSE(packets.empty());
    const auto& meta = packets.front();
    ASSERT_EQ(meta.header.kind, kKindMeta);
    // The records after the 16-byte fixed part: find 0xA4.
    const uint8_t* m = meta.bytes.data() + kNetHeaderBytes;
    const size_t n = meta.bytes.size() - kNetHeaderBytes;
    // Each record is a type byte, a length byte and then that many bytes of data, so a record of
    // length 5 moves the position on by 7. The walk stops at type 0, at 0xA4 or when fewer than
    // two bytes are left.
    size_t at = 16;
    while (at + 2 <= n && m[at] != 0 && m[at] != 0xA4) at += 2 + m[at + 1];
    // The checks below read up to offset 6 of the record, so the bound has to hold before them.
    ASSERT_LT(at + 7, n);
    ASSERT_EQ(m[at], 0xA4);
    EXPECT_GE(GetLe16(m + at + 2), 200) << "floor 1 is at least MPUDP_CWND";
    EXPECT_EQ(GetLe16(m + at + 4), 750);
    EXPECT_EQ(m[at + 6], 3);
    EXPECT_TRUE(WaitUntil([] { return KoplLatencyEstimateMs() > 0; }));
}

TEST_F(KoplStreamTest, AnUnacknowledgedPacketComesAgainWithItsNumber) {
    // Owned by the filter: the peer's thread may call it for a datagram
    // still on its way after this body has returned.
    auto dropped = std::make_shared<std::atomic<int>>(-1);
    peer_.SetAckFilter([dropped](const uint8_t* d, size_t n, const plat::SocketAddress&) {
        // The first datagram carrying a data packet loses its
        // acknowledgement once. Told by its content, not its number: the
        // second path's probes carry numbers too but are never sent again.
        const size_t header = kKoplHeaderBytes;
        if (n < header + kNetHeaderBytes || NetPacketHeader::Read(d + header).kind != kKindData) return true;
        int none = -1;
        // Only the first data packet finds -1 here: the exchange stores its number and the filter
        // returns false, which withholds the acknowledgement. Every later call finds a number
        // already stored and returns true, so the second copy is acknowledged and the repeats end.
        // A failed exchange overwrites none, which is why it is set afresh on each call.
        return !dropped->compare_exchange_strong(none, KoplSequenceOf(d));
    });
    ASSERT_TRUE(Open());
    Send(0, 5);
    ASSERT_TRUE(WaitUntil([&] { return dropped->load() >= 0; }));
    ASSERT_TRUE(AllDelivered(peer_, 5));
    ASSERT_TRUE(WaitUntil([&] { return peer_.Duplicates() >= 1; }));
    int copies = 0;
    for (const auto& d : peer_.Datagrams()) copies += KoplSequenceOf(d.bytes.data()) == dropped->load();
    EXPECT_EQ(copies, 2);
    // The packet reached the peer twice but may be handed on only once: the repeat is recognised
    // by its number, which is why it must keep it.
    for (const auto& [index, count] : Delivered(peer_)) EXPECT_EQ(count, 1) << index;
}

TEST_F(KoplStreamTest, ScanFollowsTheAdapters) {
    profile_->SetString("IpSkip", "127.0.0.3");
    ASSERT_TRUE(Open());
    EXPECT_TRUE(WaitUntil([&] { return log_.Contains("SKIP ip=127.0.0.3; name=eth1;"); }));
    EXPECT_TRUE(WaitUntil([&] { return log_.Contains("Initialize new Flow[0] - eth0:127.0.0.2:0"); }));
    NET_LayerClose();

    profile_->SetString("IpSkip", "");
    // Without clearing the log, the waits below could be met by lines from the first run.
    log_.Clear();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains("Initialize new Flow[1] - eth1:127.0.0.3:0"); }));
    adapterSet = 1;
    EXPECT_TRUE(WaitUntil([&] { return log_.Contains("Finalize DISABLED Flow[1] - 127.0.0.3:eth1"); }));
    adapterSet = 2;
    // The returning adapter gets a new flow number instead of the finished Flow[1], and the
    // restart after the failed bind takes 3. The numbers in these lines therefore depend on the
    // order of the steps above.
    EXPECT_TRUE(WaitUntil([&] { return log_.Contains("Initialize new Flow[2] - eth1:198.51.100.7:0"); }));
    EXPECT_TRUE(WaitUntil([&] { return log_.Contains("Finalize DEAD Flow[2] - 198.51.100.7:eth1"); }));
    EXPECT_TRUE(WaitUntil([&] { return log_.Contains("Initialize new Flow[3] - eth1:198.51.100.7:0"); }))
        << "a dead path is started again in the same pass";
    EXPECT_TRUE(log_.Contains("cannot bind"));
}

TEST_F(KoplStreamTest, AntiJammingSplitsEachAdapterIntoEightPaths) {
    profile_->SetInt("AntiJamming", 1);
    ASSERT_TRUE(Open());
    // Two adapters with eight paths each give flows 0 to 15, numbered adapter by adapter: the
    // eighth path of the second adapter, suffix H, is 8 + 7 = 15. Waiting for the last one lets
    // the earlier lines be checked without a wait.
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains("Initialize new Flow[15] - eth1_H:127.0.0.3:0"); }));
    EXPECT_TRUE(log_.Contains("Initialize new Flow[0] - eth0_A:127.0.0.2:0"));
    EXPECT_TRUE(log_.Contains("USE 15] ip=127.0.0.3; name=eth1_H;"));
    EXPECT_TRUE(log_.Contains("---------- ANTI-JAMMING IS ENABLED -----------------"));
    Send(0, 10);
    EXPECT_TRUE(AllDelivered(peer_, 10));
}

TEST_F(KoplStreamTest, WithoutAStreamNoStatisticsAndNoRows) {
    EnableNetworkSend = 2;  // open, but the stream is not on
    ASSERT_TRUE(Open());
    // Waits for the path table to be logged a second time, so that the checks for absence below
    // look at a layer that has been running for a while and not at one that has yet to start.
    ASSERT_TRUE(WaitUntil([&] { return log_.Find("USE 0]", log_.Find("USE 0]") + 1) >= 0; }));
    EXPECT_FALSE(log_.Contains("--------- KOPL Stats -----------"));
    for (int i = 0; i < kNetLinkStats; ++i) EXPECT_EQ(NET_LinkStat(i).state.load(), 0) << i;
    EXPECT_TRUE(peer_.Datagrams().empty()) << "nothing goes on the wire";
}

// A receiver may answer each receive batch with one list acknowledgement (the
// benchmark's peer can): at full speed, with an ack time-out far beyond the
// run, every packet is released by those answers alone.
TEST(KoplListAcks, OnePerBatchReleasesEveryPacket) {
    ScopedTestAdapters adapters;
    ScopedProfile profile;
    profile->SetInt("anyport", 1);
    SetTargetBitrateInEffect(100000);
    EnableNetworkSend = 1;
    KoplTestPeer peer(kPeerAddress);
    peer.SetKeepCopies(false);
    peer.SetBatchAcks(true);
    {
        // The machine is driven directly, without the send layer, so the adapters, bitrate and
        // send switch that the fixture would provide are set by hand. The inner block destroys it
        // before the peer and before the globals are put back.
        MPUDP_MACHINE m;
        m.Configure(1, kPeerAddress, static_cast<uint16_t>(peer.Port()), 0, false, false);
        // Both time-outs are longer than the 20 s wait for idle at the end. A packet that no
        // answer releases keeps the machine busy and fails the test, where a short time-out would
        // hide it behind a retransmission.
        m.SetAckTimeout(30000);
        m.SetSendTimeout(30000);
        m.SetWindows(200, 200, 5);
        m.Start();
        std::vector<uint8_t> packet(600, 0x44);
        packet[3] = 253;  // the META the paths probe with
        int sent = 0;
        while (sent < 3000) {
            // Only accepted packets count. A result of 0 or below means the gate stayed shut, and
            // the loop offers the packet again, waiting up to 16 ms each time.
            if (m.SendPacket(packet.data(), static_cast<int>(packet.size()), 16) > 0) ++sent;
            packet[3] = kKindData;
        }
        EXPECT_TRUE(WaitUntil([&] { return m.IsIdle(); }, 20000));
        EXPECT_GT(peer.ListAcks(), 0u) << "some answers listed numbers";
        EXPECT_EQ(peer.Duplicates(), 0u);
        m.Stop();
    }
    EnableNetworkSend = 0;
    SetTargetBitrateInEffect(3000);
}

struct RelayCase {
    const char* name;
    RelayPlan plan;
};
// GoogleTest finds this function by its argument type and prints the plan's name in messages;
// without it the parameter would appear as raw bytes.
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class KoplThroughRelay : public KoplStreamTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(KoplThroughRelay, EveryPacketLeavesThePeerExactlyOnce) {
    RelayPlan plan = GetParam().plan;
    plan.twoWay = true;
    plan.listenAddress = kPeerAddress;
    plan.targetAddress = kPeerAddress;
    LossRelay relay(peer_.Port(), plan);
    // SetUp stored the peer's own port. It has to be replaced before Open, or the paths would go
    // straight to the peer and the relay would see nothing.
    profile_->SetInt("udp_port", relay.Port());
    peer_.SetListLength(4);
    ASSERT_TRUE(Open());
    const int n = 300;
    Send(0, n);
    ASSERT_TRUE(AllDelivered(peer_, n));
    for (const auto& [index, count] : Delivered(peer_)) ASSERT_EQ(count, 1) << index;
    // A plan may happen to drop nothing, so losses are expected only if the relay reports some.
    // The two rows are added up because either path may have carried the dropped packets.
    if (!relay.Dropped().empty()) {
        EXPECT_TRUE(WaitUntil([] { return NET_LinkStat(0).lost.load() + NET_LinkStat(1).lost.load() > 0; }))
            << "the rows count the losses";
    }
}

// The second field of a plan is the number in the random names. The reorder and delay plans also
// set it to 2, so they combine their effect with drops, while the bursts plan leaves it at 0 and
// lists its drops as pairs.
INSTANTIATE_TEST_SUITE_P(
    Plans, KoplThroughRelay,
    ::testing::Values(RelayCase{"random-1", RelayPlan{11, 1, {}, 0, 0}},
                      RelayCase{"random-5", RelayPlan{12, 5, {}, 0, 0}},
                      RelayCase{"random-10", RelayPlan{13, 10, {}, 0, 0}},
                      RelayCase{"bursts", RelayPlan{14, 0, {{30, 10}, {120, 12}}, 0, 0}},
                      RelayCase{"reorder", RelayPlan{15, 2, {}, 20, 0}},
                      RelayCase{"delay", RelayPlan{16, 2, {}, 0, 1}}),
    [](const ::testing::TestParamInfo<RelayCase>& info) {
        std::string s = info.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so "random-1" has
        // to become "random_1".
        std::replace(s.begin(), s.end(), '-', '_');
        return s;
    });

TEST_F(KoplStreamTest, APathWithoutAcknowledgementsEndsProbingWhileTheOtherCarries) {
    RelayPlan plan;
    plan.twoWay = true;
    plan.listenAddress = kPeerAddress;
    plan.targetAddress = kPeerAddress;
    plan.dropRepliesTo = {0x7F000003u};
    plan.dropRepliesFrom = 1;  // its first echo comes back: it turns READY, then goes dark
    LossRelay relay(peer_.Port(), plan);
    profile_->SetInt("udp_port", relay.Port());
    ASSERT_TRUE(Open());
    const int n = 200;
    Send(0, n);
    // Packets that went out on the dark path reach the peer but are never acknowledged there, so
    // they may be sent again. Each index must still be handed on exactly once.
    ASSERT_TRUE(AllDelivered(peer_, n));
    for (const auto& [index, count] : Delivered(peer_)) ASSERT_EQ(count, 1) << index;
    EXPECT_TRUE(WaitUntil([&] { return relay.RepliesDropped() > 0; }));
    // Row 1 is the path on 127.0.0.3: probing (1), no window in effect.
    EXPECT_TRUE(WaitUntil([] { return NET_LinkStat(1).state.load() == 1 && NET_LinkStat(0).state.load() == 2; }));
    // A probing path must show a window of 0 in its row, although its configured minimum is 5; the
    // log line below shows the same.
    EXPECT_EQ(NET_LinkStat(1).cwndActual.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return log_.Contains("Cwnd=  0"); }));
}

}  // namespace
