/*
 * Drives the socket layer with real traffic over the loopback interface: streams, datagrams,
 * batches, options, address texts and host look-up. Sockets bind to port 0 and LocalOf reads back
 * the port the system chose, so no fixed port is needed. A Sockets list closes what a test opened,
 * and threads are joined before that happens. A failure shows in the return value, and
 * LastSocketError then tells the reason; it must be read before the next socket call, since a
 * success sets it back to kSocketOk.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.h"

namespace {

using plat::Socket;
using plat::SocketAddress;

constexpr SocketAddress kLoopbackAnyPort{plat::kLoopbackAddress, 0};

// Closes its sockets when the test ends, also after a failed assertion.
struct Sockets {
    // Kept in the order of adding, which SendToAClosedPeerFailsWithReset relies on to find the
    // server's entry.
    std::vector<Socket> list;
    // Hands the same socket back so that creating and registering fit in one expression. A failed,
    // invalid socket is stored as well, which is fine because SocketClose accepts one.
    Socket Add(Socket s) {
        list.push_back(s);
        return s;
    }
    ~Sockets() {
        for (Socket s : list) plat::SocketClose(s);
    }
};

// Uses EXPECT because googletest's ASSERT macros return without a value and so do not compile in a
// function that returns one.
Socket BoundUdp(Sockets& owner, SocketAddress at = kLoopbackAnyPort) {
    Socket s = owner.Add(plat::SocketCreate(plat::kSocketUdp));
    EXPECT_TRUE(s.Valid());
    EXPECT_TRUE(plat::SocketBind(s, at));
    return s;
}

// After a bind to port 0 this is the way to learn the real port, so it must be called on a bound
// or connected socket.
SocketAddress LocalOf(Socket s) {
    SocketAddress a;
    EXPECT_TRUE(plat::SocketLocalAddress(s, a));
    return a;
}

// A connected pair: client and the server side accepted from a listener on
// a port the system chose.
struct TcpPair {
    Sockets owner;
    Socket listener, client, server;
    // The client's address as reported by the accept, to be compared with what the client says of
    // itself.
    SocketAddress clientSeenBy;
    // One thread is enough: the system completes the connection into the listener's backlog, so
    // the connect returns before the accept is called. The sockets are added as listener, client,
    // server.
    TcpPair() {
        listener = owner.Add(plat::SocketCreate(plat::kSocketTcp));
        EXPECT_TRUE(plat::SocketBind(listener, kLoopbackAnyPort));
        EXPECT_TRUE(plat::SocketListen(listener, 4));
        client = owner.Add(plat::SocketCreate(plat::kSocketTcp));
        EXPECT_TRUE(plat::SocketConnect(client, LocalOf(listener), 2000));
        server = owner.Add(plat::SocketAccept(listener, &clientSeenBy, 2000));
        EXPECT_TRUE(server.Valid());
    }
};

TEST(TcpSocket, ConnectAcceptExchangeAndOrderlyClose) {
    TcpPair p;
    const SocketAddress listenAt = LocalOf(p.listener);
    EXPECT_EQ(listenAt.ip, plat::kLoopbackAddress);
    EXPECT_NE(listenAt.port, 0);
    EXPECT_EQ(p.clientSeenBy, LocalOf(p.client));
    SocketAddress peer;
    ASSERT_TRUE(plat::SocketPeerAddress(p.client, peer));
    EXPECT_EQ(peer, listenAt);

    EXPECT_EQ(plat::SocketSendAll(p.client, "hello", 5, 1000), 5);
    // Zeroed, so that the five bytes received are followed by a terminator for the string
    // comparison.
    char buf[16] = {};
    EXPECT_EQ(plat::SocketReceive(p.server, buf, sizeof buf, 1000), 5);
    EXPECT_STREQ(buf, "hello");

    // The peer's end of sending reads as 0, not as an error.
    ASSERT_TRUE(plat::SocketShutdown(p.client, plat::kShutdownSend));
    EXPECT_EQ(plat::SocketReceive(p.server, buf, sizeof buf, 1000), 0);
    // Only the client's sending side was shut, so the other direction must still carry data.
    EXPECT_EQ(plat::SocketSend(p.server, "back", 4, 1000), 4);
    EXPECT_EQ(plat::SocketReceive(p.client, buf, sizeof buf, 1000), 4);
}

TEST(TcpSocket, SendAllDeliversALargeBufferWhileThePeerReads) {
    TcpPair p;
    // Eight megabytes are more than the socket buffers are expected to take at once, so the sender
    // has to wait for the reader several times.
    std::vector<char> out(8 << 20), in;
    // The first term alone repeats after 256 bytes. The second adds one for each 4096 bytes, so
    // out[0] is 0 and out[4096] is 1, and a lost or swapped block shows up in the comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 131 + (i >> 12));
    std::thread reader([&] {
        char piece[65536];
        for (;;) {
            long n = plat::SocketReceive(p.server, piece, sizeof piece, 10000);
            // 0 is the end of the stream after the shutdown below; a negative value is an error or
            // a time-out.
            if (n <= 0) break;
            in.insert(in.end(), piece, piece + n);
        }
    });
    EXPECT_EQ(plat::SocketSendAll(p.client, out.data(), out.size(), 10000), static_cast<long>(out.size()));
    // Ends the stream. Without it the reader would sit in its last receive until the 10-second
    // time-out.
    plat::SocketShutdown(p.client, plat::kShutdownSend);
    // The reader fills the vector without a lock, so it may be looked at only after the join.
    reader.join();
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(in == out);
}

// A framed protocol must learn that its peer holds part of a frame.
TEST(TcpSocket, SendAllReportsThePartSentWhenTheTimeOutEnds) {
    TcpPair p;
    // Small buffers on both ends and a peer that does not read make the stream fill up long before
    // 16 megabytes, so the 50 ms run out with part of the data sent.
    ASSERT_TRUE(plat::SocketSetOption(p.client, plat::kSocketSendBuffer, 4096));
    ASSERT_TRUE(plat::SocketSetOption(p.server, plat::kSocketReceiveBuffer, 4096));
    std::vector<char> big(16 << 20, 'x');
    const long sent = plat::SocketSendAll(p.client, big.data(), big.size(), 50);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<long>(big.size()));
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketTimedOut);
}

TEST(TcpSocket, FailuresCarryTheirReason) {
    Sockets owner;
    Socket s = owner.Add(plat::SocketCreate(plat::kSocketTcp));
    const SocketAddress nobody{plat::kLoopbackAddress, static_cast<uint16_t>(UnusedLoopbackPort())};
    EXPECT_FALSE(plat::SocketConnect(s, nobody, 2000));
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketRefused);
    EXPECT_NE(plat::LastSocketSystemError(), 0);
    EXPECT_STREQ(plat::SocketErrorText(plat::kSocketRefused), "connection refused");

    Socket listener = owner.Add(plat::SocketCreate(plat::kSocketTcp));
    ASSERT_TRUE(plat::SocketBind(listener, kLoopbackAnyPort));
    ASSERT_TRUE(plat::SocketListen(listener, 1));
    // A time-out of 0 only asks and ends as would-block, while a positive one that runs out ends
    // as timed-out. Callers can tell the two apart.
    EXPECT_FALSE(plat::SocketAccept(listener, nullptr, 0).Valid());
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketWouldBlock);
    EXPECT_FALSE(plat::SocketAccept(listener, nullptr, 20).Valid());
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketTimedOut);

    Socket taken = owner.Add(plat::SocketCreate(plat::kSocketTcp));
    // The listener still holds this address and port, so the bind must fail.
    EXPECT_FALSE(plat::SocketBind(taken, LocalOf(listener)));
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketAddressInUse);
    Socket foreign = owner.Add(plat::SocketCreate(plat::kSocketUdp));
    EXPECT_FALSE(plat::SocketBind(foreign, SocketAddress{0xC0000201u, 0}));  // 192.0.2.1 is not ours
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketAddressUnavailable);

    char c;
    EXPECT_EQ(plat::SocketSend(Socket{}, "x", 1, 0), -1);
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketInvalid);
    // Even with an endless time-out an invalid socket returns at once instead of blocking.
    EXPECT_EQ(plat::SocketReceive(Socket{}, &c, 1, plat::kSocketWaitForever), -1);
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketInvalid);
    plat::SocketClose(Socket{});
}

// No SIGPIPE even without the process-wide start-up: the send fails instead.
TEST(TcpSocket, SendToAClosedPeerFailsWithReset) {
    TcpPair p;
    plat::SocketClose(p.server);
    // The server is the third socket added, index 2. Its entry goes because it is already closed;
    // a second close could hit another socket that was given the same number since.
    p.owner.list.erase(p.owner.list.begin() + 2);
    long n = 0;
    // The first sends can succeed, because the reset from the closed peer comes back only after
    // data has reached it. The loop stops at the first failure, which leaves that failure's reason
    // in place for the check below.
    for (int i = 0; i < 10000 && n >= 0; ++i) n = plat::SocketSend(p.client, "x", 1, 1000);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketReset);
}

TEST(TcpSocket, ShutdownWakesABlockedReceiver) {
    TcpPair p;
    // 99 is neither a byte count possible here nor an error value, so a 0 afterwards must come
    // from the receive.
    long got = 99;
    std::thread t([&] {
        char c;
        got = plat::SocketReceive(p.server, &c, 1, plat::kSocketWaitForever);
    });
    // The shutdown may win the race against the receive. The result is 0 in both orders, so the
    // test needs no delay.
    ASSERT_TRUE(plat::SocketShutdown(p.server, plat::kShutdownBoth));
    t.join();
    EXPECT_EQ(got, 0);
}

TEST(UdpSocket, DatagramsCarryTheirSender) {
    Sockets owner;
    Socket a = BoundUdp(owner), b = BoundUdp(owner);
    EXPECT_EQ(plat::SocketSendTo(a, "ping", 4, LocalOf(b), 1000), 4);
    char buf[8] = {};
    SocketAddress from;
    EXPECT_EQ(plat::SocketReceiveFrom(b, buf, sizeof buf, &from, 1000), 4);
    EXPECT_STREQ(buf, "ping");
    EXPECT_EQ(from, LocalOf(a));

    // A connected datagram socket sends to its default peer; a datagram
    // longer than the buffer is cut.
    ASSERT_TRUE(plat::SocketConnect(a, LocalOf(b), 0));
    EXPECT_EQ(plat::SocketSend(a, "longer", 6, 1000), 6);
    EXPECT_EQ(plat::SocketReceive(b, buf, 3, 1000), 3);
    EXPECT_EQ(std::string(buf, 3), "lon");
}

TEST(UdpSocket, TimeOutsAndNonBlockingMode) {
    Sockets owner;
    Socket s = BoundUdp(owner);
    char c;
    struct Case {
        bool nonBlocking;
        int timeoutMs;
        plat::SocketError error;
    } cases[] = {
        {false, 0, plat::kSocketWouldBlock},
        {false, 20, plat::kSocketTimedOut},
        {true, plat::kSocketWaitForever, plat::kSocketWouldBlock},
        {true, 20, plat::kSocketTimedOut},
    };
    // Non-blocking mode changes only the endless wait, which then ends at once as would-block; a
    // time-out of 20 is still waited out. The last case leaves the socket non-blocking for the
    // receive after the loop.
    for (const Case& k : cases) {
        ASSERT_TRUE(plat::SocketSetNonBlocking(s, k.nonBlocking));
        EXPECT_EQ(plat::SocketReceive(s, &c, 1, k.timeoutMs), -1) << k.nonBlocking << " " << k.timeoutMs;
        EXPECT_EQ(plat::LastSocketError(), k.error) << k.nonBlocking << " " << k.timeoutMs;
    }
    // A datagram that is there is taken in every mode.
    EXPECT_EQ(plat::SocketSendTo(s, "z", 1, LocalOf(s), 0), 1);
    // The socket sent this datagram to itself, so it is already queued and the endless time-out
    // does not come into play.
    EXPECT_EQ(plat::SocketReceive(s, &c, 1, plat::kSocketWaitForever), 1);
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketOk);
}

// The pull-stream sockets bind to every interface and must answer from the
// address a request came in on.
TEST(UdpSocket, ReceiveReportsTheDestinationAddress) {
    Sockets owner;
    Socket any = BoundUdp(owner, SocketAddress{plat::kAnyAddress, 0});
    Socket sender = BoundUdp(owner);
    // Only the port is taken, because a socket bound to every interface has no single address of
    // its own to send to.
    const uint16_t port = LocalOf(any).port;
    char buf[4];
    SocketAddress from, local;

    plat::SocketSendTo(sender, "a", 1, SocketAddress{plat::kLoopbackAddress, port}, 1000);
    EXPECT_EQ(plat::SocketReceiveWithLocal(any, buf, sizeof buf, &from, &local, 1000), 1);
    EXPECT_EQ(local.ip, 0u);  // option off
    // The port is known from the socket itself, so it is filled in even while the address is not.
    EXPECT_EQ(local.port, port);

    ASSERT_TRUE(plat::SocketSetOption(any, plat::kSocketReceiveLocalAddress, 1));
    for (uint32_t ip : {0x7F000002u, 0x7F000001u, 0x7F0000FEu}) {
        plat::SocketSendTo(sender, "b", 1, SocketAddress{ip, port}, 1000);
        EXPECT_EQ(plat::SocketReceiveWithLocal(any, buf, sizeof buf, &from, &local, 1000), 1);
        EXPECT_EQ(local, (SocketAddress{ip, port})) << plat::IPv4Text(ip);
        EXPECT_EQ(from, LocalOf(sender));
    }
}

TEST(UdpSocket, WaitReadableNamesTheSocketsWithData) {
    Sockets owner;
    Socket s[3] = {BoundUdp(owner), BoundUdp(owner), BoundUdp(owner)};
    // Starts as true to show that the call also clears the flags of sockets without data.
    bool ready[3] = {true, true, true};
    EXPECT_EQ(plat::SocketWaitReadable(s, 3, ready, 0), 0);
    EXPECT_FALSE(ready[0] || ready[1] || ready[2]);
    EXPECT_EQ(plat::SocketWaitReadable(s, 3, ready, 20), 0);

    plat::SocketSendTo(s[0], "x", 1, LocalOf(s[2]), 1000);
    EXPECT_EQ(plat::SocketWaitReadable(s, 3, ready, plat::kSocketWaitForever), 1);
    EXPECT_FALSE(ready[0]);
    EXPECT_FALSE(ready[1]);
    EXPECT_TRUE(ready[2]);
    plat::SocketSendTo(s[0], "x", 1, LocalOf(s[1]), 1000);
    // The datagram for the third socket was not read, so it still counts beside the new one for
    // the second: 2.
    EXPECT_EQ(plat::SocketWaitReadable(s, 3, ready, 1000), 2);

    Socket withClosed[2] = {s[0], Socket{}};
    // One invalid socket fails the whole call, even though the other one is fine.
    EXPECT_EQ(plat::SocketWaitReadable(withClosed, 2, ready, 0), -1);
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketInvalid);
}

// Beyond the few sockets polled without allocating, the list still names
// the right one.
TEST(UdpSocket, WaitReadableOverManySockets) {
    Sockets owner;
    std::vector<Socket> s;
    for (int i = 0; i < 11; ++i) s.push_back(BoundUdp(owner));
    plat::SocketSendTo(s[0], "x", 1, LocalOf(s[10]), 1000);
    bool ready[11] = {};
    ASSERT_EQ(plat::SocketWaitReadable(s.data(), s.size(), ready, 1000), 1);
    // Ten idle sockets and data on the last show that flags line up with positions over the full
    // list.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(ready[i]) << i;
    EXPECT_TRUE(ready[10]);
}

// Receives everything sent to one socket by batches of up to `room` bytes
// each, in order.
std::vector<plat::SocketDatagram> ReceiveAll(Socket s, std::vector<std::vector<uint8_t>>& store, size_t expected,
                                             size_t room) {
    std::vector<plat::SocketDatagram> got;
    // One block of memory cut into 100 slots, slot i starting at i * room, so no datagram can
    // touch its neighbour's bytes.
    std::vector<uint8_t> area(100 * room);
    plat::SocketDatagram batch[100];
    while (got.size() < expected) {
        // Each round sets the entries up afresh, since a receive fills in length and peer.
        for (size_t i = 0; i < 100; ++i) batch[i] = plat::SocketDatagram{area.data() + i * room, room, 0, {}};
        const int n = plat::SocketReceiveBatch(s, batch, 100, 1000);
        // Ends on an error or time-out too, so lost datagrams show as a short result and not as a
        // hang.
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            // The bytes are copied out because the next round reuses the slots. The data pointers
            // in the returned entries refer to this local area, so callers take the bytes from
            // store and use the entries only for peer and length.
            const auto* p = static_cast<const uint8_t*>(batch[i].data);
            store.emplace_back(p, p + batch[i].length);
            got.push_back(batch[i]);
        }
    }
    return got;
}

// More datagrams than one system call takes, to two peers at once: each
// arrives once, in order, from its sender, and one longer than its room is
// cut as a single receive cuts it.
TEST(UdpSocket, BatchesKeepOrderPeersAndCutLengths) {
    Sockets owner;
    Socket a = BoundUdp(owner), b = BoundUdp(owner), c = BoundUdp(owner);
    constexpr size_t kCount = 150;
    std::vector<std::vector<uint8_t>> payloads(kCount);
    std::vector<plat::SocketDatagram> out(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        // Lengths run from 1 to 40 and the fill byte is the index, which stays below 256, so order
        // and boundaries can both be read from the contents.
        payloads[i].assign(1 + i % 40, static_cast<uint8_t>(i));
        if (i == 7) payloads[i].assign(300, 7);  // longer than the receivers' room
        // Even indexes go to b and odd ones to c, so neighbours in the batch have different peers.
        // The entry points into payloads[i], which must not be changed again before the send.
        out[i] = plat::SocketDatagram{payloads[i].data(), 0, payloads[i].size(), LocalOf(i % 2 ? c : b)};
    }
    ASSERT_EQ(plat::SocketSendBatch(a, out.data(), out.size(), 1000), static_cast<int>(kCount));

    for (Socket r : {b, c}) {
        // 0 for b and 1 for c: the parity of the indexes this receiver was sent.
        const size_t odd = r == c;
        std::vector<std::vector<uint8_t>> bytes;
        const auto got = ReceiveAll(r, bytes, kCount / 2, 64);
        ASSERT_EQ(got.size(), kCount / 2);
        for (size_t k = 0; k < got.size(); ++k) {
            // Turns the position at this receiver back into the index in the batch. At c, the
            // fourth datagram (k = 3) is index 7, the long one.
            const size_t i = 2 * k + odd;
            EXPECT_EQ(got[k].peer, LocalOf(a)) << i;
            // Of the 300 bytes of index 7 the first 64 are expected; the others are shorter than
            // the room and arrive whole.
            const std::vector<uint8_t> want(payloads[i].begin(), payloads[i].begin() + std::min<size_t>(64, payloads[i].size()));
            EXPECT_EQ(bytes[k], want) << i;
        }
    }
}

TEST(UdpSocket, BatchReceiveWaitsAndEndsAsASingleReceive) {
    Sockets owner;
    Socket s = BoundUdp(owner);
    uint8_t area[2][16];
    plat::SocketDatagram batch[2] = {{area[0], 16, 0, {}}, {area[1], 16, 0, {}}};
    EXPECT_EQ(plat::SocketReceiveBatch(s, batch, 2, 0), -1);
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketWouldBlock);
    EXPECT_EQ(plat::SocketReceiveBatch(s, batch, 2, 20), -1);
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketTimedOut);
    // A batch with no entries is a wrong call, not an empty success, and is refused before the
    // time-out matters.
    EXPECT_EQ(plat::SocketReceiveBatch(s, batch, 0, 0), -1);
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketInvalid);

    // A blocked batch receive returns the first datagram without waiting
    // for the batch to fill.
    int got = -2;
    std::thread t([&] { got = plat::SocketReceiveBatch(s, batch, 2, plat::kSocketWaitForever); });
    // The receiver has room for two and gets one, so the join returns only if the call does not
    // hold out for the second.
    plat::SocketSendTo(BoundUdp(owner), "abc", 3, LocalOf(s), 1000);
    t.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(batch[0].length, 3u);

    plat::SocketShutdown(s, plat::kShutdownBoth);
    // After the shutdown the result is 0, as with a single receive, and not the -1 of a time-out.
    EXPECT_EQ(plat::SocketReceiveBatch(s, batch, 2, 50), 0);
}

// The send thread's stop: a receiver blocked on an unconnected datagram
// socket wakes when the socket is shut down.
TEST(UdpSocket, ShutdownWakesABlockedReceiver) {
    Sockets owner;
    Socket s = BoundUdp(owner);
    long got = 99;
    std::thread t([&] {
        char c;
        got = plat::SocketReceive(s, &c, 1, plat::kSocketWaitForever);
    });
    // For an unconnected datagram socket Linux wakes the receiver but has shutdown(2) report
    // ENOTCONN; the layer has to count this as success.
    EXPECT_TRUE(plat::SocketShutdown(s, plat::kShutdownBoth));
    t.join();
    EXPECT_EQ(got, 0);
}

// A receive with a time-out on a datagram socket that was shut down ends as
// the untimed one does; it used to poll the hung-up socket for ever.
TEST(UdpSocket, TimedReceiveOnAShutDownSocketEnds) {
    Sockets owner;
    Socket s = BoundUdp(owner);
    plat::SocketShutdown(s, plat::kShutdownBoth);
    char c;
    // The same 0 is expected for a short and a long limit, so the end must come from the shutdown
    // and not from the clock.
    for (int timeoutMs : {1, 50, 60000}) EXPECT_EQ(plat::SocketReceive(s, &c, 1, timeoutMs), 0) << timeoutMs;
}

TEST(SocketOptions, SetValuesReadBack) {
    Sockets owner;
    Socket udp = owner.Add(plat::SocketCreate(plat::kSocketUdp));
    Socket tcp = owner.Add(plat::SocketCreate(plat::kSocketTcp));
    struct Case {
        Socket s;
        plat::SocketOption option;
        int value;
    } cases[] = {
        {udp, plat::kSocketReuseAddress, 1},       {udp, plat::kSocketBroadcast, 1},
        {udp, plat::kSocketTypeOfService, 0x10},   {udp, plat::kSocketTimeToLive, 64},
        {udp, plat::kSocketMulticastTimeToLive, 5}, {udp, plat::kSocketMulticastLoop, 0},
        {udp, plat::kSocketReceiveLocalAddress, 1}, {tcp, plat::kSocketLinger, 2},
        {tcp, plat::kSocketLinger, 0},             {tcp, plat::kSocketLinger, -1},
        {tcp, plat::kSocketNoDelay, 1},            {tcp, plat::kSocketKeepAlive, 1},
    };
    for (const Case& c : cases) {
        // -99 is not among the values set, so a read that leaves the variable alone cannot pass.
        int v = -99;
        EXPECT_TRUE(plat::SocketSetOption(c.s, c.option, c.value)) << c.option;
        EXPECT_TRUE(plat::SocketGetOption(c.s, c.option, v)) << c.option;
        // Linger 0 and -1 must read back as different values, so a caller can tell the two
        // settings apart.
        EXPECT_EQ(v, c.value) << c.option;
    }
    int size = 0;
    ASSERT_TRUE(plat::SocketSetOption(udp, plat::kSocketSendBuffer, 2000));
    ASSERT_TRUE(plat::SocketGetOption(udp, plat::kSocketSendBuffer, size));
    // The system may grant more than was asked, as Linux does by doubling the size, so only a
    // lower bound is checked.
    EXPECT_GE(size, 2000);
    EXPECT_TRUE(plat::SocketSetMulticastInterface(udp, plat::kLoopbackAddress));

    EXPECT_FALSE(plat::SocketSetOption(udp, static_cast<plat::SocketOption>(999), 1));
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketInvalid);
    EXPECT_FALSE(plat::SocketSetOption(Socket{}, plat::kSocketBroadcast, 1));
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketInvalid);
}

TEST(AddressText, ParsesOnlyDottedIPv4) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t ip;
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001u}, {"0.0.0.0", true, 0},          {"255.255.255.255", true, 0xFFFFFFFFu},
        {"10.1.2.3", true, 0x0A010203u},  {"256.0.0.1", false, 0},       {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},          {" 1.2.3.4", false, 0},        {"1.2.3.4 ", false, 0},
        {"01.2.3.4", false, 0},           {"localhost", false, 0},       {"", false, 0},
        {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        // The filler value shows that a refused text leaves the caller's variable untouched.
        uint32_t ip = 0xDEADBEEFu;
        EXPECT_EQ(plat::ParseIPv4(c.text, ip), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(ip, c.ok ? c.ip : 0xDEADBEEFu) << (c.text ? c.text : "(null)");
        if (c.ok) {
            EXPECT_EQ(plat::IPv4Text(c.ip), c.text);
        }
    }
    // The address is a number with the first part in the highest byte: 0xC0 is 192 and 0xA8 is
    // 168. The port is a plain number as well.
    EXPECT_EQ(plat::SocketAddressText(SocketAddress{0xC0A80001u, 1770}), "192.168.0.1:1770");
}

TEST(HostLookup, NamesAndDottedTextsResolveLocally) {
    std::vector<uint32_t> ips;
    std::string error;
    ASSERT_TRUE(plat::ResolveHostIPv4("localhost", ips, &error)) << error;
    // A host name may give several addresses, so the test looks for loopback among them and does
    // not fix its place.
    EXPECT_NE(std::find(ips.begin(), ips.end(), plat::kLoopbackAddress), ips.end());
    ASSERT_TRUE(plat::ResolveHostIPv4("127.0.0.9", ips, nullptr));
    // Comparing the whole list shows that the addresses of the previous look-up were dropped.
    EXPECT_EQ(ips, std::vector<uint32_t>{0x7F000009u});
    EXPECT_FALSE(plat::ResolveHostIPv4("", ips, &error));
    EXPECT_EQ(plat::LastSocketError(), plat::kSocketHostNotFound);
    // A failed look-up empties the list, so old addresses cannot be taken for an answer.
    EXPECT_TRUE(ips.empty());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(plat::LocalHostName().empty());
}

}  // namespace
