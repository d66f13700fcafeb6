#pragma once
// IPv4 TCP and UDP sockets, address texts and host look-ups, in the shape
// the encoder's transports, pull-stream and HTTP code expect from a socket
// library: a small handle, an address record and error codes, with every
// wait bounded by a time-out in milliseconds.
//
// Conventions of every call here:
// - A failed call returns false, -1 or an invalid Socket and leaves the
//   reason for the calling thread in LastSocketError() (and the system's own
//   number in LastSocketSystemError(), for log lines).
// - timeoutMs: kSocketWaitForever waits as long as it takes (a socket in
//   non-blocking mode then fails at once with kSocketWouldBlock instead of
//   waiting); 0 tries once without waiting (kSocketWouldBlock when nothing
//   can be done); above 0 waits at most that long (kSocketTimedOut), in
//   either mode. Interruptions by signals are retried within the time-out.
// - Sends never raise SIGPIPE: a send on a connection the peer closed
//   fails with kSocketReset.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

constexpr int kSocketWaitForever = -1;

// An open socket, or none (id -1). A plain handle: copying it does not
// duplicate the socket, and one SocketClose ends it for every copy. The id is
// small and stable while the socket is open, so log lines may print it.
struct Socket {
    int id = -1;
    bool Valid() const { return id >= 0; }
    friend bool operator==(Socket, Socket) = default;
};

// An IPv4 address and port, both in host order (127.0.0.1 is 0x7F000001).
struct SocketAddress {
    uint32_t ip = 0;
    uint16_t port = 0;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

constexpr uint32_t kAnyAddress = 0;                // bind to every interface
constexpr uint32_t kLoopbackAddress = 0x7F000001u; // 127.0.0.1
constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;

enum SocketKind : int {
    kSocketTcp = 1,  // stream
    kSocketUdp = 2,  // datagram
};

// Reasons of a failed call. Unscoped with int values so that log lines can
// print them with "%d".
enum SocketError : int {
    kSocketOk = 0,
    kSocketWouldBlock,        // nothing could be done without waiting
    kSocketTimedOut,          // the time-out passed
    kSocketRefused,           // nobody listens at the peer's port
    kSocketReset,             // connection reset, aborted, or the peer closed it before a send
    kSocketNotConnected,      // a stream call on a socket without a connection
    kSocketUnreachable,       // no route to the network or host
    kSocketAddressInUse,      // bind: the address and port are taken
    kSocketAddressUnavailable,// bind: the address is not one of this machine's
    kSocketMessageTooLong,    // a datagram larger than the protocol allows
    kSocketInvalid,           // not a socket, a closed socket, or a wrong argument
    kSocketNoResources,       // out of descriptors, buffers or memory
    kSocketHostNotFound,      // a host look-up found no IPv4 address
    kSocketOther,             // anything else; see LastSocketSystemError()
};

SocketError LastSocketError();
// The system's error number behind the last failure on this thread.
int LastSocketSystemError();
// A short English text for a reason ("timed out", "connection refused", ...).
const char* SocketErrorText(SocketError error);

// Creating and ending. Sockets are not inherited by started programs.
Socket SocketCreate(SocketKind kind);
// Ends the socket; nothing for an invalid handle. A socket with a linger time
// set waits up to that long for unsent stream data.
void SocketClose(Socket socket);

enum SocketShutdownHow : int {
    kShutdownReceive = 0,
    kShutdownSend = 1,
    kShutdownBoth = 2,
};
// Ends one or both directions and wakes every thread blocked on the socket
// (their calls return 0 or fail), which is how a sender thread is stopped.
// Also on an unconnected datagram socket, where it only wakes and ends
// receiving.
bool SocketShutdown(Socket socket, SocketShutdownHow how);

bool SocketBind(Socket socket, const SocketAddress& local);
// The address the socket is bound to (after bind, connect or an automatic
// bind by the first send; port 0 asks the system to choose one).
bool SocketLocalAddress(Socket socket, SocketAddress& out);
// The connected peer.
bool SocketPeerAddress(Socket socket, SocketAddress& out);

// Stream: connects, waiting at most timeoutMs for the peer's answer (the
// socket's own mode is kept). Datagram: sets the default peer and picks the
// route and source address; nothing is sent.
bool SocketConnect(Socket socket, const SocketAddress& peer, int timeoutMs);
bool SocketListen(Socket socket, int backlog);
// A new connection from a listening socket (peer may be null); an invalid
// handle when none arrived within timeoutMs.
Socket SocketAccept(Socket listener, SocketAddress* peer, int timeoutMs);

// Sends once: bytes taken (a stream socket may take fewer than offered), or
// -1. A zero-length datagram is sent as such.
long SocketSend(Socket socket, const void* data, size_t size, int timeoutMs);
// Stream: sends until every byte is taken, a failure, or the time-out (which
// bounds the whole call). Returns the bytes taken: size on success, fewer
// after a failure (LastSocketError() says why), so a framed protocol knows
// that its peer now holds a partial frame.
long SocketSendAll(Socket socket, const void* data, size_t size, int timeoutMs);
// Datagram to the given peer.
long SocketSendTo(Socket socket, const void* data, size_t size, const SocketAddress& to, int timeoutMs);

// Receives what is there, up to size: bytes received, 0 when a stream peer
// closed its side (or an empty datagram arrived), -1 on failure or time-out.
long SocketReceive(Socket socket, void* data, size_t size, int timeoutMs);
// Datagram with its sender (from may be null). A datagram longer than size is
// cut to size and the rest dropped.
long SocketReceiveFrom(Socket socket, void* data, size_t size, SocketAddress* from, int timeoutMs);
// As SocketReceiveFrom, and also the local address the datagram was sent to
// (local->ip: the destination address of the datagram; local->port: the
// socket's port), which tells which of this machine's addresses a request
// came in on when the socket is bound to every interface. Needs the option
// kSocketReceiveLocalAddress set to 1 before the datagram arrives; without
// it local->ip is 0.
long SocketReceiveWithLocal(Socket socket, void* data, size_t size, SocketAddress* from, SocketAddress* local,
                            int timeoutMs);

// One datagram of a batch: the caller's buffer (size bytes), and per
// datagram the bytes received or to send and the sender or destination.
struct SocketDatagram {
    void* data = nullptr;
    size_t size = 0;    // receive: room in data; cut to it as SocketReceiveFrom cuts
    size_t length = 0;  // receive: bytes received; send: bytes to send
    SocketAddress peer; // receive: sender; send: destination
};
// Receives what has arrived, up to count datagrams, in one call: waits for
// the first as SocketReceiveFrom does, then takes only what is already
// there. Returns how many (0 when a shut-down socket wakes the wait), -1 on
// failure or time-out.
int SocketReceiveBatch(Socket socket, SocketDatagram* datagrams, size_t count, int timeoutMs);
// Sends the datagrams in order, each to its peer, in as few calls as the
// system allows; timeoutMs bounds the whole batch. Returns how many were
// sent: count, fewer when a failure stopped it (LastSocketError() says why),
// -1 when none was.
int SocketSendBatch(Socket socket, const SocketDatagram* datagrams, size_t count, int timeoutMs);

// Waits until at least one of the sockets has data to read (or a connection
// to accept, or its peer closed). ready[i] (ready may be null) tells which.
// Returns how many are ready, 0 when the time-out passed, -1 on failure
// (an invalid handle in the list).
int SocketWaitReadable(const Socket* sockets, size_t count, bool* ready, int timeoutMs);

// Non-blocking mode: calls without a time-out fail with kSocketWouldBlock
// instead of waiting (see the conventions above).
bool SocketSetNonBlocking(Socket socket, bool on);

enum SocketOption : int {
    kSocketReuseAddress = 1,        // 0/1: bind to an address still in TIME_WAIT
    kSocketBroadcast,               // 0/1: may send to broadcast addresses
    kSocketLinger,                  // seconds to wait for unsent data on close; -1 off, 0 reset at once
    kSocketSendBuffer,              // bytes (the system may round the size; Linux doubles it)
    kSocketReceiveBuffer,           // bytes (as above)
    kSocketTypeOfService,           // IP type-of-service byte, 0..255
    kSocketTimeToLive,              // unicast time-to-live, 1..255
    kSocketMulticastTimeToLive,     // 0..255
    kSocketMulticastLoop,           // 0/1: own multicast datagrams come back
    kSocketNoDelay,                 // 0/1: stream data goes out without waiting to fill a segment
    kSocketKeepAlive,               // 0/1
    kSocketReceiveLocalAddress,     // 0/1: datagrams carry their destination address (SocketReceiveWithLocal)
};
bool SocketSetOption(Socket socket, SocketOption option, int value);
bool SocketGetOption(Socket socket, SocketOption option, int& value);
// The interface multicast datagrams leave by, named by one of its addresses.
bool SocketSetMulticastInterface(Socket socket, uint32_t interfaceIp);

// Address texts. Parses a dotted IPv4 address ("a.b.c.d", each 0..255, no
// other form); false, ip untouched, for anything else.
bool ParseIPv4(const char* text, uint32_t& ip);
// "a.b.c.d".
std::string IPv4Text(uint32_t ip);
// "a.b.c.d:port".
std::string SocketAddressText(const SocketAddress& address);

// Host look-ups (DNS, the hosts file, or a dotted text as it stands). Every
// IPv4 address of the name, in the resolver's order, without repeats.
// false with kSocketHostNotFound when there is none: the resolver's code
// (as getaddrinfo numbers them) in LastSocketSystemError() and its message in
// errorText (may be null). An empty name fails in the resolver itself,
// without asking a name server.
bool ResolveHostIPv4(const char* name, std::vector<uint32_t>& out, std::string* errorText);
// This machine's host name.
std::string LocalHostName();

}  // namespace plat
