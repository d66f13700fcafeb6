/*
 * Plays a scripted TCP peer on its own thread. The constructor binds and listens before it starts
 * the thread, so a client can connect as soon as the object exists. Serve accepts one connection
 * at a time and hands it to ServeOne, which logs the request, asks the script for a reply and
 * sends it piece by piece. Tests read the log under the mutex; the stop flag, connection count and
 * close-first order are atomics.
 */
#include "tests/support/fake_control_port.h"

#include "platform/clock.h"

namespace {
// The encoder reads a request with one receive of at most 2048 bytes after
// waiting up to 3 s; 2047 bytes or more get no answer.
constexpr size_t kRequestRoom = 2048;
constexpr int kRequestWaitMs = 3000;

double NowSeconds() {
    return static_cast<double>(plat::PerformanceCounter()) / static_cast<double>(plat::PerformanceFrequency());
}
}  // namespace

FakeReply FakeReply::Answer(std::string text) {
    FakeReply r;
    r.pieces.push_back(std::move(text));
    return r;
}

FakeReply FakeReply::Pieces(std::vector<std::string> pieces, std::vector<int> pauseMs) {
    FakeReply r;
    r.pieces = std::move(pieces);
    r.pauseMs = std::move(pauseMs);
    return r;
}

FakeReply FakeReply::Silence() {
    FakeReply r;
    r.ending = kSilence;
    return r;
}

FakeReply FakeReply::CloseWithoutAnswer() { return FakeReply{}; }

FakeReply FakeReply::ResetAfter(std::string first) {
    FakeReply r = Answer(std::move(first));
    r.ending = kReset;
    return r;
}

// ServeOne swaps the value back to 0, so one call affects a single connection.
void FakeControlPort::CloseNextBeforeRead(bool reset) { closeBeforeRead_ = reset ? 2 : 1; }

FakeControlPort::Script FakeControlPort::ByRequest(std::vector<std::pair<std::string, FakeReply>> replies,
                                                   FakeReply fallback) {
    return [replies = std::move(replies), fallback = std::move(fallback)](const std::string& request) {
        // The whole text must match, and the first equal pair wins when a request is listed twice.
        for (const auto& [text, reply] : replies)
            if (text == request) return reply;
        return fallback;
    };
}

FakeControlPort::FakeControlPort(Script script) : script_(std::move(script)), started_(NowSeconds()) {
    listener_ = plat::SocketCreate(plat::kSocketTcp);
    plat::SocketAddress local{plat::kLoopbackAddress, 0};
    // Binding to port 0 lets the system choose; the address is read back for the real number. If a
    // step fails, port_ stays 0 and Serve returns at once.
    if (listener_.Valid() && plat::SocketBind(listener_, local) && plat::SocketListen(listener_, 8) &&
        plat::SocketLocalAddress(listener_, local))
        port_ = local.port;
    thread_ = std::thread([this] { Serve(); });
}

FakeControlPort::~FakeControlPort() {
    // The flag goes up before the shutdown, so an accept that ends without a client finds it set.
    // The listener is closed only after the join, when the thread no longer uses it.
    stopping_ = true;
    plat::SocketShutdown(listener_, plat::kShutdownBoth);
    if (thread_.joinable()) thread_.join();
    plat::SocketClose(listener_);
}

std::vector<FakeControlPort::Request> FakeControlPort::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeControlPort::Serve() {
    if (port_ == 0) return;
    while (!stopping_) {
        plat::Socket client = plat::SocketAccept(listener_, nullptr, plat::kSocketWaitForever);
        if (!client.Valid()) {
            if (stopping_) return;
            continue;
        }
        ++connections_;
        ServeOne(client);
    }
}

void FakeControlPort::ServeOne(plat::Socket client) {
    const int closeFirst = closeBeforeRead_.exchange(0);
    if (closeFirst != 0) {
        if (closeFirst == 2) plat::SocketSetOption(client, plat::kSocketLinger, 0);
        plat::SocketClose(client);
        return;
    }
    std::string request;
    {
        char buf[kRequestRoom];
        const long n = plat::SocketReceive(client, buf, sizeof buf, kRequestWaitMs);
        if (n > 0) request.assign(buf, static_cast<size_t>(n));
        // One closing NUL is dropped, so "x" sent with its terminator is logged and matched as
        // "x".
        if (!request.empty() && request.back() == '\0') request.pop_back();
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({request, NowSeconds() - started_});
        if (n <= 0 || static_cast<size_t>(n) >= kRequestRoom - 1) {
            plat::SocketClose(client);
            return;
        }
    }
    // The log lock is released by now, so a script may call Requests() itself.
    const FakeReply reply = script_(request);
    for (size_t i = 0; i < reply.pieces.size(); ++i) {
        if (i < reply.pauseMs.size() && reply.pauseMs[i] > 0) plat::SleepMs(static_cast<uint32_t>(reply.pauseMs[i]));
        const std::string& piece = reply.pieces[i];
        if (plat::SocketSendAll(client, piece.data(), piece.size(), 10000) != static_cast<long>(piece.size())) break;
    }
    if (reply.ending == FakeReply::kReset) {
        plat::SocketSetOption(client, plat::kSocketLinger, 0);
    } else if (reply.ending == FakeReply::kSilence) {
        // Still until the client gives up and closes (or the peer stops).
        char buf[256];
        // The 200 ms wait bounds how long a stop request goes unseen; bytes that arrive meanwhile
        // are read and dropped.
        while (!stopping_) {
            bool ready = false;
            const int r = plat::SocketWaitReadable(&client, 1, &ready, 200);
            if (r < 0) break;
            if (r == 0) continue;
            if (plat::SocketReceive(client, buf, sizeof buf, 0) <= 0) break;
        }
    }
    plat::SocketClose(client);
}
