/*
 * Plays a scripted server for one client on a thread of its own. The constructor binds and listens
 * before that thread starts, so the port is known when it returns and an early client waits in the
 * backlog. Request joins the thread before it reads request_, so that string needs no lock.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {
int ListenLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    // sin_port stays zero from the initializer, so the system picks a free port and getsockname
    // reads it back.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}
}  // namespace

LoopbackServer::LoopbackServer(std::vector<std::string> pieces, bool holdOpen)
    : holdOpen_(holdOpen), pieces_(std::move(pieces)) {
    listenFd_ = ListenLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    // The shutdown wakes a Serve that still waits for a client. The descriptor is closed only
    // after the join, so its number cannot be reused while the thread may use it.
    if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
}

std::string LoopbackServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackServer::Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
}

void LoopbackServer::Serve() {
    if (listenFd_ < 0) return;
    // Bounded wait so a test whose client never connects still ends.
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return;
    int c = accept(listenFd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[1024];
    while (request_.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 30000) <= 0) break;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request_.append(buf, static_cast<size_t>(n));
    }
    for (auto& piece : pieces_) {
        size_t off = 0;
        // send may take only part of a piece, and off marks where to go on.
        while (off < piece.size()) {
            ssize_t n = send(c, piece.data() + off, piece.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
    }
    if (holdOpen_) {
        for (;;) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 30000) <= 0) break;
            if (recv(c, buf, sizeof buf, 0) <= 0) break;
        }
    }
    close(c);
}

int UnusedLoopbackPort() {
    int port = 0;
    int fd = ListenLoopback(port);
    if (fd >= 0) close(fd);
    return port;
}
