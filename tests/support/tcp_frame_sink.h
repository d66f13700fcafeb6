#pragma once
// A decoder's end of the TCP transport that can be cut: accepts one
// connection after another on a port the system chose, takes the 2-byte
// length framing of each, stamps every packet with its arrival time and the
// connection it came on. Cut() resets the connection; Close() also stops
// listening (connects are refused) until Listen() opens the same port again.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/socket.h"

class TcpFrameSink {
public:
    struct Packet {
        std::vector<uint8_t> bytes;  // the send-layer packet, header included
        int64_t arrivedUs = 0;       // std::chrono::steady_clock
        int connection = 0;          // 1 for the first connection accepted
    };
    explicit TcpFrameSink(uint32_t address = plat::kLoopbackAddress);
    ~TcpFrameSink();
    TcpFrameSink(const TcpFrameSink&) = delete;
    TcpFrameSink& operator=(const TcpFrameSink&) = delete;

    int Port() const { return port_; }
    void Cut();
    void Close();
    void Listen();
    int Connections();
    bool Connected();
    std::vector<Packet> Packets();
    size_t Count();
    bool WaitFor(size_t count, int timeoutMs = 20000);
    // Frames whose length word was 0 or longer than a packet can be.
    int BadFrames();

private:
    void Serve();
    bool OpenListener();
    plat::SocketAddress address_;
    int port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    plat::Socket listener_, peer_;
    bool stop_ = false, cut_ = false, listen_ = true;
    int connections_ = 0, badFrames_ = 0;
    std::vector<Packet> packets_;
    std::thread thread_;
};
