#pragma once
// A control-port peer for the control program's client tests, serving as
// the encoder does: 127.0.0.1 on a port the system chose, one connection
// at a time, one receive of the request after up to 3 s, then the scripted
// reply, then close. Every request is logged with the time it arrived.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

struct FakeReply {
    enum Ending {
        kClose,          // close after the pieces
        kSilence,        // send the pieces, then keep still until the client closes
        kReset,          // send the pieces, then reset the connection (linger 0)
    };
    // Sent in order, each after its pause (pauseMs[i], 0 when missing).
    std::vector<std::string> pieces;
    std::vector<int> pauseMs;
    Ending ending = kClose;

    static FakeReply Answer(std::string text);
    static FakeReply Pieces(std::vector<std::string> pieces, std::vector<int> pauseMs);
    static FakeReply Silence();
    static FakeReply CloseWithoutAnswer();
    static FakeReply ResetAfter(std::string first);
};

class FakeControlPort {
public:
    using Script = std::function<FakeReply(const std::string& request)>;
    struct Request {
        std::string text;
        double seconds;  // since the peer started
    };

    explicit FakeControlPort(Script script);
    // Answers by request text; other requests get fallback.
    static Script ByRequest(std::vector<std::pair<std::string, FakeReply>> replies, FakeReply fallback);
    ~FakeControlPort();
    FakeControlPort(const FakeControlPort&) = delete;
    FakeControlPort& operator=(const FakeControlPort&) = delete;

    int Port() const { return port_; }
    std::vector<Request> Requests() const;
    // Connections accepted so far.
    int Connections() const { return connections_.load(); }
    // The next connection is closed at once after accepting, before its
    // request is read; with reset, the close resets it (the peer is gone).
    void CloseNextBeforeRead(bool reset);

private:
    void Serve();
    void ServeOne(plat::Socket client);

    Script script_;
    plat::Socket listener_;
    int port_ = 0;
    double started_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> closeBeforeRead_{0};  // 0 none, 1 close, 2 reset
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};
