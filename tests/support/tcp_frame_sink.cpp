/*
 * Runs a small TCP server on one thread. Serve accepts a peer, gathers its bytes, splits them into
 * length-prefixed packets and wakes WaitFor. Cut, Close and Listen only set flags under the mutex;
 * Serve acts on them at its next pass, so their effect comes slightly later than the call. Only
 * one peer is served at a time.
 */
#include "tests/support/tcp_frame_sink.h"

#include <chrono>

#include "platform/clock.h"

TcpFrameSink::TcpFrameSink(uint32_t address) : address_{address, 0} {
    // Opened before the thread starts, so Port() is already known when the constructor returns.
    OpenListener();
    thread_ = std::thread([this] { Serve(); });
}

TcpFrameSink::~TcpFrameSink() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    // Serve uses the sockets outside the lock, so they may be closed only once the thread has
    // ended.
    thread_.join();
    plat::SocketClose(peer_);
    plat::SocketClose(listener_);
}

bool TcpFrameSink::OpenListener() {
    plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
    // Lets the same port be bound again while earlier connections on it are still winding down.
    plat::SocketSetOption(s, plat::kSocketReuseAddress, 1);
    if (!plat::SocketBind(s, address_) || !plat::SocketListen(s, 4)) {
        plat::SocketClose(s);
        return false;
    }
    plat::SocketAddress a;
    plat::SocketLocalAddress(s, a);
    // Replaces the 0 of the first bind by the port the system chose, so a later call binds the
    // same one.
    address_.port = a.port;
    port_ = a.port;
    listener_ = s;
    return true;
}

void TcpFrameSink::Listen() {
    std::lock_guard<std::mutex> lk(m_);
    listen_ = true;
}

void TcpFrameSink::Cut() {
    std::lock_guard<std::mutex> lk(m_);
    cut_ = true;
}

void TcpFrameSink::Close() {
    std::lock_guard<std::mutex> lk(m_);
    cut_ = true;
    listen_ = false;
}

int TcpFrameSink::Connections() {
    std::lock_guard<std::mutex> lk(m_);
    return connections_;
}

bool TcpFrameSink::Connected() {
    std::lock_guard<std::mutex> lk(m_);
    return peer_.Valid();
}

std::vector<TcpFrameSink::Packet> TcpFrameSink::Packets() {
    std::lock_guard<std::mutex> lk(m_);
    return packets_;
}

size_t TcpFrameSink::Count() {
    std::lock_guard<std::mutex> lk(m_);
    return packets_.size();
}

int TcpFrameSink::BadFrames() {
    std::lock_guard<std::mutex> lk(m_);
    return badFrames_;
}

bool TcpFrameSink::WaitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    // The count runs over all connections since construction; when it is already reached, this
    // returns true at once.
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= count; });
}

void TcpFrameSink::Serve() {
    std::vector<uint8_t> buffer(65536), stream;
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(m_);
            if (stop_) return;
            if (cut_ && peer_.Valid()) {
                // A reset, as a decoder that goes away leaves it.
                plat::SocketSetOption(peer_, plat::kSocketLinger, 0);
                plat::SocketClose(peer_);
                peer_ = plat::Socket{};
            }
            // Cleared even when no peer was there, so an early Cut does not hit the next
            // connection.
            cut_ = false;
            if (!listen_ && listener_.Valid()) {
                plat::SocketClose(listener_);
                listener_ = plat::Socket{};
            }
            // When opening fails, the listener stays invalid and the next pass tries again.
            if (listen_ && !listener_.Valid()) OpenListener();
        }
        // Read without the lock, which is fine because only this thread changes the sockets while
        // it runs.
        if (!peer_.Valid()) {
            if (!listener_.Valid()) {
                plat::SleepMs(5);
                continue;
            }
            // The wait is bounded so that the loop keeps returning to the flags above.
            plat::Socket p = plat::SocketAccept(listener_, nullptr, 50);
            if (!p.Valid()) continue;
            std::lock_guard<std::mutex> lk(m_);
            peer_ = p;
            ++connections_;
            // A packet left half received by the previous connection must not run into the new
            // one's bytes.
            stream.clear();
            continue;
        }
        const long n = plat::SocketReceive(peer_, buffer.data(), buffer.size(), 50);
        if (n < 0 && plat::LastSocketError() == plat::kSocketTimedOut) continue;
        std::lock_guard<std::mutex> lk(m_);
        if (n <= 0) {  // the sender closed or reset it
            plat::SocketClose(peer_);
            peer_ = plat::Socket{};
            continue;
        }
        // One stamp for all packets that this receive completes.
        const int64_t now =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + n);
        size_t pos = 0;
        while (stream.size() - pos >= 2) {
            // Low byte first: the bytes 0x10 0x01 give 16 + 256 = 272.
            const size_t len = stream[pos] | stream[pos + 1] << 8;
            if (len == 0 || len > 2000) ++badFrames_;
            // The rest has not arrived yet: with a length of 100 and 60 bytes buffered, 58 are
            // there, so the frame waits in stream for the next receive.
            if (stream.size() - pos - 2 < len) break;
            packets_.push_back(Packet{{stream.begin() + static_cast<long>(pos) + 2,
                                       stream.begin() + static_cast<long>(pos + 2 + len)},
                                      now, connections_});
            pos += 2 + len;
        }
        // Drops the complete frames only; an unfinished one moves to the front.
        stream.erase(stream.begin(), stream.begin() + static_cast<long>(pos));
        cv_.notify_all();
    }
}
