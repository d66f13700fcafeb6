/*
 * Puts IPv4 TCP and UDP sockets behind calls that share one time-out rule and one error record per
 * thread. Sends, receives and accepts run through Transfer, which tries the system call first and
 * polls only when a timed call would block. A Deadline fixes the end of the whole operation, so
 * interruptions and partial transfers do not extend it. Results pass through Fail or Succeed, so
 * callers should read the last error before their next socket call on that thread. Addresses are
 * kept in host byte order and converted at the system boundary.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace plat {
namespace {

// One pair per thread, so a failure in one thread does not replace the error another is about to
// read.
thread_local SocketError lastError = kSocketOk;
thread_local int lastSystemError = 0;

// Folds errno values into the portable groups. EWOULDBLOCK gets its own label only where it
// differs from EAGAIN, because two equal case labels do not compile.
SocketError FromErrno(int e) {
    switch (e) {
        case 0: return kSocketOk;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINPROGRESS:
        case EALREADY: return kSocketWouldBlock;
        case ETIMEDOUT: return kSocketTimedOut;
        case ECONNREFUSED: return kSocketRefused;
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE: return kSocketReset;
        case ENOTCONN:
        case EDESTADDRREQ: return kSocketNotConnected;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN: return kSocketUnreachable;
        case EADDRINUSE: return kSocketAddressInUse;
        case EADDRNOTAVAIL: return kSocketAddressUnavailable;
        case EMSGSIZE: return kSocketMessageTooLong;
        case EBADF:
        case ENOTSOCK:
        case EINVAL:
        case EFAULT:
        case EOPNOTSUPP:
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
        case EISCONN: return kSocketInvalid;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return kSocketNoResources;
        default: return kSocketOther;
    }
}

// Returns false so that a caller can record and leave in one statement. Pass errno directly,
// before another call can change it.
bool Fail(int e) {
    lastSystemError = e;
    lastError = FromErrno(e);
    return false;
}
long FailLong(int e) {
    Fail(e);
    return -1;
}
void Succeed() {
    lastError = kSocketOk;
    lastSystemError = 0;
}

sockaddr_in ToNative(const SocketAddress& a) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(a.ip);
    sin.sin_port = htons(a.port);
    return sin;
}
SocketAddress FromNative(const sockaddr_in& sin) {
    return SocketAddress{ntohl(sin.sin_addr.s_addr), ntohs(sin.sin_port)};
}

using Clock = std::chrono::steady_clock;

// A time-out as a point in time, so loops that retry after an interruption or
// a partial transfer keep one bound for the whole call.
class Deadline {
public:
    // A negative time-out means no limit, and end_ then stays unused.
    explicit Deadline(int timeoutMs) : forever_(timeoutMs < 0) {
        if (!forever_) end_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    bool Forever() const { return forever_; }
    // Milliseconds left for poll(2), rounded up so a wait never ends early.
    int LeftMs() const {
        // poll takes -1 as "wait without limit".
        if (forever_) return -1;
        // With 0.4 ms left this gives 1, where truncation would give 0 and make the caller spin or
        // give up early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return left > 0 ? static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)) : 0;
    }

private:
    bool forever_;
    Clock::time_point end_{};
};

// Waits for the events; 1 ready, 0 time-out, -1 failure (errno set).
// hungUp tells a socket shut down on this side apart from one with data.
int WaitFor(int fd, short events, const Deadline& d, bool* hungUp = nullptr) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, d.LeftMs());
        // The next round asks the deadline again, so repeated signals cannot stretch the wait.
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        // poll reports a closed descriptor as a ready event rather than as a failure; it is turned
        // into one here.
        if (rc > 0 && (p.revents & POLLNVAL)) {
            errno = EBADF;
            return -1;
        }
        if (hungUp) *hungUp = rc > 0 && (p.revents & POLLHUP) != 0;
        return rc;
    }
}

// Runs one transfer call under the conventions of socket.h. The call gets
// the extra flags to add (MSG_DONTWAIT where it must not block).
template <typename Call>
long Transfer(int fd, short waitEvents, int timeoutMs, Call call) {
    if (fd < 0) return FailLong(EBADF);
    const Deadline d(timeoutMs);
    // An untimed call gets no extra flag and blocks in the kernel. If the socket itself is in
    // non-blocking mode, EAGAIN then goes back to the caller instead of leading to a poll.
    const bool timed = !d.Forever();
    bool hungUp = false;
    for (;;) {
        const ssize_t n = call(timed ? MSG_DONTWAIT : 0);
        // Zero is a success too: for a stream receive it means that the peer has finished sending,
        // for a datagram that it was empty.
        if (n >= 0) {
            Succeed();
            return static_cast<long>(n);
        }
        const int e = errno;
        if (e == EINTR) continue;
        if (!timed || (e != EAGAIN && e != EWOULDBLOCK)) return FailLong(e);
        // A datagram socket shut down here polls as hung up while a
        // non-blocking receive still finds nothing: end as the untimed
        // receive does, instead of polling it again until the deadline
        // that a ready poll never reaches.
        if (hungUp) {
            Succeed();
            return 0;
        }
        // Ready is only a hint, as another thread may take the data first. The loop then tries the
        // call again and waits for what remains of the same deadline.
        const int w = WaitFor(fd, waitEvents, d, &hungUp);
        if (w < 0) return FailLong(errno);
        // A time-out of 0 is a plain attempt and reports "would block"; a positive one that ran
        // out reports "timed out".
        if (w == 0) return FailLong(timeoutMs == 0 ? EWOULDBLOCK : ETIMEDOUT);
    }
}

// getsockname or getpeername into an address record.
bool NamedAddress(Socket socket, int (*query)(int, sockaddr*, socklen_t*), SocketAddress& out) {
    // The output is written only on success, so a caller's earlier value survives a failure.
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (query(socket.id, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return Fail(errno);
    if (sin.sin_family != AF_INET) return Fail(EAFNOSUPPORT);
    out = FromNative(sin);
    Succeed();
    return true;
}

// Native option level and name of an option with an integer value.
bool NativeOption(SocketOption option, int& level, int& name) {
    switch (option) {
        case kSocketReuseAddress: level = SOL_SOCKET; name = SO_REUSEADDR; return true;
        case kSocketBroadcast: level = SOL_SOCKET; name = SO_BROADCAST; return true;
        case kSocketSendBuffer: level = SOL_SOCKET; name = SO_SNDBUF; return true;
        case kSocketReceiveBuffer: level = SOL_SOCKET; name = SO_RCVBUF; return true;
        case kSocketKeepAlive: level = SOL_SOCKET; name = SO_KEEPALIVE; return true;
        case kSocketTypeOfService: level = IPPROTO_IP; name = IP_TOS; return true;
        case kSocketTimeToLive: level = IPPROTO_IP; name = IP_TTL; return true;
        case kSocketMulticastTimeToLive: level = IPPROTO_IP; name = IP_MULTICAST_TTL; return true;
        case kSocketMulticastLoop: level = IPPROTO_IP; name = IP_MULTICAST_LOOP; return true;
        case kSocketNoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; return true;
        case kSocketReceiveLocalAddress: level = IPPROTO_IP; name = IP_PKTINFO; return true;
        // kSocketLinger ends here as well: its native value is a struct, so both option functions
        // handle it before asking for a level and name.
        default: return false;
    }
}

}  // namespace

SocketError LastSocketError() { return lastError; }
int LastSocketSystemError() { return lastSystemError; }

const char* SocketErrorText(SocketError error) {
    switch (error) {
        case kSocketOk: return "no error";
        case kSocketWouldBlock: return "operation would block";
        case kSocketTimedOut: return "timed out";
        case kSocketRefused: return "connection refused";
        case kSocketReset: return "connection reset";
        case kSocketNotConnected: return "not connected";
        case kSocketUnreachable: return "network unreachable";
        case kSocketAddressInUse: return "address in use";
        case kSocketAddressUnavailable: return "address not available";
        case kSocketMessageTooLong: return "message too long";
        case kSocketInvalid: return "invalid socket or argument";
        case kSocketNoResources: return "out of resources";
        case kSocketHostNotFound: return "host not found";
        case kSocketOther: break;
    }
    return "socket error";
}

Socket SocketCreate(SocketKind kind) {
    int type;
    if (kind == kSocketTcp) type = SOCK_STREAM;
    else if (kind == kSocketUdp) type = SOCK_DGRAM;
    else {
        Fail(EINVAL);
        return Socket{};
    }
    // Close-on-exec is set in the same call, so a program started by another thread at this moment
    // cannot inherit the descriptor.
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(errno);
        return Socket{};
    }
    Succeed();
    return Socket{fd};
}

// Leaves the last error untouched, so cleaning up after a failure does not hide its cause.
void SocketClose(Socket socket) {
    if (socket.Valid()) close(socket.id);
}

bool SocketShutdown(Socket socket, SocketShutdownHow how) {
    // The enum value is the index, so this table must keep the order of SocketShutdownHow.
    static const int native[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    if (how < kShutdownReceive || how > kShutdownBoth) return Fail(EINVAL);
    if (shutdown(socket.id, native[how]) != 0) {
        const int e = errno;
        // An unconnected datagram socket reports "not connected" although the
        // shutdown took effect and woke its waiters, which is all a caller
        // stopping a receiver needs.
        int type = 0;
        socklen_t len = sizeof type;
        if (!(e == ENOTCONN && getsockopt(socket.id, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM))
            return Fail(e);
    }
    Succeed();
    return true;
}

bool SocketBind(Socket socket, const SocketAddress& local) {
    const sockaddr_in sin = ToNative(local);
    if (bind(socket.id, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) return Fail(errno);
    Succeed();
    return true;
}

bool SocketLocalAddress(Socket socket, SocketAddress& out) { return NamedAddress(socket, getsockname, out); }
bool SocketPeerAddress(Socket socket, SocketAddress& out) { return NamedAddress(socket, getpeername, out); }

bool SocketConnect(Socket socket, const SocketAddress& peer, int timeoutMs) {
    const sockaddr_in sin = ToNative(peer);
    const auto* addr = reinterpret_cast<const sockaddr*>(&sin);
    if (timeoutMs < 0) {
        // An interrupted blocking connect goes on in the background: wait for
        // it as a timed one would.
        if (connect(socket.id, addr, sizeof sin) == 0) {
            Succeed();
            return true;
        }
        if (errno != EINTR) return Fail(errno);
    } else {
        // For a timed connect the socket becomes non-blocking just long enough to start the
        // attempt. A socket that already was non-blocking keeps its mode.
        const int flags = fcntl(socket.id, F_GETFL);
        if (flags < 0) return Fail(errno);
        if (!(flags & O_NONBLOCK) && fcntl(socket.id, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(errno);
        int rc = connect(socket.id, addr, sizeof sin);
        // Saved at once, since restoring the flags below may change errno.
        const int e = errno;
        if (!(flags & O_NONBLOCK)) fcntl(socket.id, F_SETFL, flags);
        if (rc == 0) {
            Succeed();
            return true;
        }
        // Both of these mean that the attempt goes on in the kernel; anything else is final.
        if (e != EINPROGRESS && e != EINTR) return Fail(e);
    }
    const int w = WaitFor(socket.id, POLLOUT, Deadline(timeoutMs));
    if (w < 0) return Fail(errno);
    // Running out of time does not cancel the attempt, which may still complete later on this
    // socket.
    if (w == 0) return Fail(timeoutMs == 0 ? EWOULDBLOCK : ETIMEDOUT);
    // Writable says only that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // otherwise the error, such as ECONNREFUSED.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(socket.id, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return Fail(errno);
    if (soError != 0) return Fail(soError);
    Succeed();
    return true;
}

bool SocketListen(Socket socket, int backlog) {
    if (listen(socket.id, backlog) != 0) return Fail(errno);
    Succeed();
    return true;
}

Socket SocketAccept(Socket listener, SocketAddress* peer, int timeoutMs) {
    sockaddr_in sin{};
    // The new descriptor travels through Transfer as if it were a byte count. Both are
    // non-negative on success, so the retry and time-out rules apply unchanged.
    const long fd = Transfer(listener.id, POLLIN, timeoutMs, [&](int flags) -> ssize_t {
        socklen_t len = sizeof sin;
        // accept4 has no per-call non-blocking flag: a timed accept waits in
        // poll first, and a listener in non-blocking mode fails by itself.
        if (flags & MSG_DONTWAIT) {
            pollfd p{listener.id, POLLIN, 0};
            // Posing as EAGAIN sends Transfer into its wait, after which this call runs again.
            if (poll(&p, 1, 0) == 0) {
                errno = EAGAIN;
                return -1;
            }
        }
        return accept4(listener.id, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_CLOEXEC);
    });
    // Transfer has already recorded the error.
    if (fd < 0) return Socket{};
    if (peer) *peer = FromNative(sin);
    return Socket{static_cast<int>(fd)};
}

long SocketSend(Socket socket, const void* data, size_t size, int timeoutMs) {
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE, reported as a reset,
    // instead of raising SIGPIPE, which by default ends the process.
    return Transfer(socket.id, POLLOUT, timeoutMs,
                    [&](int flags) { return send(socket.id, data, size, flags | MSG_NOSIGNAL); });
}

// Returns the bytes handed over even after a failure, so a result below size is the sign of one:
// 600 of 1000 sent before a reset returns 600, with the reason in the last error.
long SocketSendAll(Socket socket, const void* data, size_t size, int timeoutMs) {
    const auto* p = static_cast<const char*>(data);
    const Deadline d(timeoutMs);
    size_t done = 0;
    while (done < size) {
        // Each part gets only the time that is left: of 100 ms with 30 used, the next send may
        // wait 70. Once nothing is left it gets 0 and reports "would block", which is corrected
        // below.
        const long n = SocketSend(socket, p + done, size - done, d.Forever() ? kSocketWaitForever : d.LeftMs());
        if (n < 0) {
            // A time-out that ran out between two parts is still a time-out.
            if (LastSocketError() == kSocketWouldBlock && timeoutMs > 0) Fail(ETIMEDOUT);
            return static_cast<long>(done);
        }
        done += static_cast<size_t>(n);
    }
    Succeed();
    return static_cast<long>(done);
}

long SocketSendTo(Socket socket, const void* data, size_t size, const SocketAddress& to, int timeoutMs) {
    const sockaddr_in sin = ToNative(to);
    return Transfer(socket.id, POLLOUT, timeoutMs, [&](int flags) {
        return sendto(socket.id, data, size, flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sin),
                      sizeof sin);
    });
}

long SocketReceive(Socket socket, void* data, size_t size, int timeoutMs) {
    return Transfer(socket.id, POLLIN, timeoutMs, [&](int flags) { return recv(socket.id, data, size, flags); });
}

long SocketReceiveFrom(Socket socket, void* data, size_t size, SocketAddress* from, int timeoutMs) {
    return SocketReceiveWithLocal(socket, data, size, from, nullptr, timeoutMs);
}

// Receives one message and, if local is given, finds out which address it was sent to. That
// address comes as control data, which the kernel adds only when kSocketReceiveLocalAddress was
// switched on beforehand; otherwise the ip keeps its default.
long SocketReceiveWithLocal(Socket socket, void* data, size_t size, SocketAddress* from, SocketAddress* local,
                            int timeoutMs) {
    sockaddr_in sender{};
    // The control macros read headers in place, so the bytes need the alignment of cmsghdr. The
    // size allows for one packet-info record.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    const long n = Transfer(socket.id, POLLIN, timeoutMs, [&](int flags) {
        iovec iov{data, size};
        // recvmsg overwrites the length fields with what it delivered, so each attempt starts from
        // a fresh record.
        msg = msghdr{};
        msg.msg_name = &sender;
        msg.msg_namelen = sizeof sender;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (local) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
        }
        return recvmsg(socket.id, &msg, flags);
    });
    if (n < 0) return n;
    // A connected stream reports no sender and leaves the name length short; the caller then gets
    // an empty address.
    if (from) *from = msg.msg_namelen >= sizeof sender ? FromNative(sender) : SocketAddress{};
    if (local) {
        *local = SocketAddress{};
        SocketAddress bound;
        // Packet info carries no port, so the port comes from the socket's own binding.
        if (SocketLocalAddress(socket, bound)) local->port = bound.port;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // Copied out because the data after the header need not be aligned for the struct.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                local->ip = ntohl(info.ipi_addr.s_addr);
            }
        }
        // The message has arrived, so a failed address lookup above must not remain as the last
        // error.
        Succeed();
    }
    return n;
}

namespace {
// mmsghdr records on the stack: a larger batch goes in several calls.
constexpr size_t kBatchChunk = 64;
}  // namespace

// Takes at most kBatchChunk datagrams per call, even if count is larger. The result says how many
// records were filled; those after them are unchanged.
int SocketReceiveBatch(Socket socket, SocketDatagram* datagrams, size_t count, int timeoutMs) {
    if (!datagrams || count == 0) return static_cast<int>(FailLong(EINVAL));
    const size_t n = std::min(count, kBatchChunk);
    mmsghdr msgs[kBatchChunk];
    iovec iovs[kBatchChunk];
    sockaddr_in senders[kBatchChunk];
    const long got = Transfer(socket.id, POLLIN, timeoutMs, [&](int flags) {
        // Rebuilt on every attempt, because the kernel writes name lengths and message lengths
        // into these records.
        for (size_t i = 0; i < n; ++i) {
            iovs[i] = iovec{datagrams[i].data, datagrams[i].size};
            senders[i] = sockaddr_in{};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &senders[i];
            msgs[i].msg_hdr.msg_namelen = sizeof senders[i];
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        // Waiting for the first only: the rest are what is there already.
        return static_cast<ssize_t>(recvmmsg(socket.id, msgs, static_cast<unsigned>(n), flags | MSG_WAITFORONE, nullptr));
    });
    if (got < 0) return -1;
    for (long i = 0; i < got; ++i) {
        SocketDatagram& d = datagrams[i];
        // size is the room offered by the caller, length what arrived.
        d.length = msgs[i].msg_len;
        d.peer = msgs[i].msg_hdr.msg_namelen >= sizeof senders[i] ? FromNative(senders[i]) : SocketAddress{};
    }
    return static_cast<int>(got);
}

// Sends length bytes of each datagram to its own peer, in order, with one deadline for all chunks.
int SocketSendBatch(Socket socket, const SocketDatagram* datagrams, size_t count, int timeoutMs) {
    if (!datagrams || count == 0) return static_cast<int>(FailLong(EINVAL));
    const Deadline d(timeoutMs);
    mmsghdr msgs[kBatchChunk];
    iovec iovs[kBatchChunk];
    sockaddr_in peers[kBatchChunk];
    size_t done = 0;
    while (done < count) {
        // 150 datagrams go out as 64, 64 and 22 if each call takes all it is offered.
        const size_t n = std::min(count - done, kBatchChunk);
        for (size_t i = 0; i < n; ++i) {
            const SocketDatagram& g = datagrams[done + i];
            iovs[i] = iovec{g.data, g.length};
            peers[i] = ToNative(g.peer);
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &peers[i];
            msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        // sendmmsg may accept only the first few. done advances by that number, and the next round
        // starts at the first unsent datagram.
        const long sent = Transfer(socket.id, POLLOUT, d.Forever() ? kSocketWaitForever : d.LeftMs(), [&](int flags) {
            return static_cast<ssize_t>(sendmmsg(socket.id, msgs, static_cast<unsigned>(n), flags | MSG_NOSIGNAL));
        });
        // Datagrams already sent are reported rather than lost: a result below count means a
        // failure, whose reason is still in the last error. -1 means that none went out.
        if (sent < 0) return done > 0 ? static_cast<int>(done) : -1;
        done += static_cast<size_t>(sent);
    }
    Succeed();
    return static_cast<int>(done);
}

// Returns how many sockets are ready. Unlike the transfers, running out of time is a success here
// with result 0. ready may be null if the number is enough.
int SocketWaitReadable(const Socket* sockets, size_t count, bool* ready, int timeoutMs) {
    // A receive loop waits here between every few datagrams: few sockets
    // are polled without allocating.
    pollfd few[8];
    std::vector<pollfd> many;
    pollfd* fds = few;
    if (count > std::size(few)) {
        many.resize(count);
        fds = many.data();
    }
    for (size_t i = 0; i < count; ++i) {
        // poll silently ignores negative descriptors, so an invalid socket would otherwise just
        // never become ready.
        if (!sockets[i].Valid()) return static_cast<int>(FailLong(EBADF));
        fds[i] = pollfd{sockets[i].id, POLLIN, 0};
    }
    const Deadline d(timeoutMs);
    int rc;
    do {
        rc = poll(fds, static_cast<nfds_t>(count), d.LeftMs());
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return static_cast<int>(FailLong(errno));
    int n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (fds[i].revents & POLLNVAL) return static_cast<int>(FailLong(EBADF));
        // Hang-ups and errors count as readable, since a receive then returns at once and shows
        // the caller the end or the error.
        const bool r = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (ready) ready[i] = r;
        n += r;
    }
    Succeed();
    return n;
}

bool SocketSetNonBlocking(Socket socket, bool on) {
    const int flags = fcntl(socket.id, F_GETFL);
    if (flags < 0) return Fail(errno);
    // Only this one bit changes; the other status flags are carried over, and the second system
    // call is skipped if the mode is already right.
    const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (wanted != flags && fcntl(socket.id, F_SETFL, wanted) != 0) return Fail(errno);
    Succeed();
    return true;
}

bool SocketSetOption(Socket socket, SocketOption option, int value) {
    int rc;
    // A negative value switches lingering off. 0 makes closing a TCP connection drop unsent data
    // and reset it, and 5 lets close wait up to five seconds for that data.
    if (option == kSocketLinger) {
        linger l{};
        l.l_onoff = value >= 0;
        l.l_linger = value >= 0 ? value : 0;
        rc = setsockopt(socket.id, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
        int level, name;
        if (!NativeOption(option, level, name)) return Fail(EINVAL);
        rc = setsockopt(socket.id, level, name, &value, sizeof value);
    }
    if (rc != 0) return Fail(errno);
    Succeed();
    return true;
}

bool SocketGetOption(Socket socket, SocketOption option, int& value) {
    int rc;
    if (option == kSocketLinger) {
        linger l{};
        socklen_t len = sizeof l;
        rc = getsockopt(socket.id, SOL_SOCKET, SO_LINGER, &l, &len);
        // Mirrors the setter: -1 stands for off, which keeps it apart from a linger time of 0.
        if (rc == 0) value = l.l_onoff ? l.l_linger : -1;
    } else {
        int level, name, v = 0;
        if (!NativeOption(option, level, name)) return Fail(EINVAL);
        socklen_t len = sizeof v;
        rc = getsockopt(socket.id, level, name, &v, &len);
        // This is the kernel's own figure, which can differ from the one set: Linux doubles buffer
        // sizes to cover its bookkeeping.
        if (rc == 0) value = v;
    }
    if (rc != 0) return Fail(errno);
    Succeed();
    return true;
}

// The interface is chosen by its address in host byte order; 0 leaves the choice to the system.
bool SocketSetMulticastInterface(Socket socket, uint32_t interfaceIp) {
    in_addr a{};
    a.s_addr = htonl(interfaceIp);
    if (setsockopt(socket.id, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0) return Fail(errno);
    Succeed();
    return true;
}

bool ParseIPv4(const char* text, uint32_t& ip) {
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
    ip = ntohl(a.s_addr);
    return true;
}

std::string IPv4Text(uint32_t ip) {
    in_addr a{};
    a.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string SocketAddressText(const SocketAddress& address) {
    return IPv4Text(address.ip) + ":" + std::to_string(address.port);
}

// Blocks for as long as the system resolver takes. On failure out is empty and the last system
// error holds a resolver code (EAI_...), not an errno value.
bool ResolveHostIPv4(const char* name, std::vector<uint32_t>& out, std::string* errorText) {
    out.clear();
    auto notFound = [&](int code, const char* text) {
        lastSystemError = code;
        lastError = kSocketHostNotFound;
        if (errorText) *errorText = text;
        return false;
    };
    if (!name) return notFound(EAI_NONAME, gai_strerror(EAI_NONAME));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type. The
    // addresses found serve TCP as well.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        char system[256] = "";
        // EAI_SYSTEM means that the real reason is in errno. This strerror_r returns the text,
        // which may or may not lie in the buffer, so the returned pointer is the one to use.
        const char* text = rc == EAI_SYSTEM ? strerror_r(errno, system, sizeof system) : gai_strerror(rc);
        if (res) freeaddrinfo(res);
        return notFound(rc, text);
    }
    for (const addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family != AF_INET || !p->ai_addr) continue;
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
        // Drops repeats but keeps the resolver's order, which puts preferred addresses first.
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    freeaddrinfo(res);
    if (out.empty()) return notFound(EAI_NODATA, gai_strerror(EAI_NODATA));
    Succeed();
    return true;
}

std::string LocalHostName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    // A name that was cut short may come back without a closing zero.
    name[sizeof name - 1] = 0;
    return name;
}

}  // namespace plat
