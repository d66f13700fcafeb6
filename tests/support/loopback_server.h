#pragma once
// A one-connection TCP peer on 127.0.0.1 with a port the system chose: it
// accepts one client, reads its request up to the blank line, sends the
// scripted pieces in order, then closes (or, with holdOpen, waits until the
// client closes first).
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    LoopbackServer(std::vector<std::string> pieces, bool holdOpen = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const;
    // The request as received; valid after the client finished.
    std::string Request();

private:
    void Serve();
    int listenFd_ = -1;
    int port_ = 0;
    bool holdOpen_;
    std::vector<std::string> pieces_;
    std::string request_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int UnusedLoopbackPort();
