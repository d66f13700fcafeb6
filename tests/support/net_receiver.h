#pragma once
// A decoder's side of the send layer for tests: a receiver on 127.0.0.1 with
// a port the system chose (UDP datagrams, or one TCP connection with the
// 2-byte length framing), and the FEC recovery rule over what arrived.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/net/packet_header.h"
#include "platform/socket.h"

class KoplReceiveState;

struct ReceivedPacket {
    NetPacketHeader header;
    std::vector<uint8_t> bytes;  // the whole packet, header included
    int64_t arrivedUs = 0;       // std::chrono::steady_clock, when a receiver took it
};

class NetTestReceiver {
public:
    enum Transport { kUdp, kTcp };
    explicit NetTestReceiver(Transport transport = kUdp, uint32_t address = plat::kLoopbackAddress);
    ~NetTestReceiver();
    NetTestReceiver(const NetTestReceiver&) = delete;
    NetTestReceiver& operator=(const NetTestReceiver&) = delete;

    int Port() const { return port_; }
    // Sends from the receiving socket, as a decoder's requests come from
    // the address and port its stream goes to.
    void SendRaw(const plat::SocketAddress& to, const std::vector<uint8_t>& bytes);
    // UDP: take the datagrams as a KOPL peer does (call before the stream
    // starts): each is acknowledged to its source and only the first copy of
    // a number keeps its send-layer packet.
    void AcknowledgeKopl();
    // Waits until at least count packets arrived (bounded by timeoutMs).
    bool WaitFor(size_t count, int timeoutMs = 20000);
    std::vector<ReceivedPacket> Packets();
    size_t Count();
    // TCP: frames whose length word was 0 or longer than a packet can be.
    int BadFrames();

private:
    void Serve();
    void Add(const uint8_t* data, size_t length);
    Transport transport_;
    plat::Socket socket_;
    int port_ = 0;
    bool stop_ = false;
    int badFrames_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ReceivedPacket> packets_;
    std::unique_ptr<KoplReceiveState> kopl_;  // set once, before traffic
    std::thread thread_;
};

struct FecRecovery {
    int dataReceived = 0;
    // Sequence number to the rebuilt packet (header included).
    std::map<uint16_t, std::vector<uint8_t>> rebuilt;
    int groupsLeft = 0;  // groups with losses that could not be rebuilt
};
// Applies the XOR and erasure recovery rules over the packets received.
FecRecovery RecoverFec(const std::vector<ReceivedPacket>& packets);

// Records of a record file: the packets in queue order.
std::vector<std::vector<uint8_t>> ReadRecordFile(const std::string& path, size_t skipHeader = 0);
