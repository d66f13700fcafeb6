#pragma once
// The receiving side of the CDI layer's records (cdi-wire.md), for the
// project's test receiver: a passive endpoint of libfabric's "tcp" provider
// on a loopback port that accepts one transmitter at a time and hands each
// complete payload to a callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct fi_info;

namespace cdilayer {

// The one provider the layer uses, named through libfabric's own provider
// selection (its FI_PROVIDER variable), so that no other provider (psm,
// verbs, ...) is ever opened. At start-up, while one thread runs, before
// any libfabric call.
void SelectTcpProvider();

// The hints every endpoint of the layer asks libfabric with: a connected
// message endpoint of the "tcp" provider, named so that no hardware
// provider is tried. The caller frees them (fi_freeinfo).
fi_info* TcpEndpointHints();

struct ReceivedPayload {
    uint16_t stream = 0;
    uint32_t ptpSeconds = 0, ptpNanoseconds = 0;
    uint64_t userData = 0;
    std::string config;  // the configuration text of the payload
    std::vector<uint8_t> bytes;
};

class Receiver {
public:
    using OnPayload = std::function<void(const ReceivedPayload&)>;
    using OnConnection = std::function<void(bool connected)>;
    Receiver();
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // Listens on 127.0.0.1 at the port (0: the system chooses); false when
    // it cannot.
    bool Start(uint16_t port, OnPayload onPayload, OnConnection onConnection);
    void Stop();
    uint16_t Port() const { return port_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    uint16_t port_ = 0;
};

}  // namespace cdilayer
