#pragma once
// The pipeline's side of the send layer for the network tests: a 1080p25
// stream of 1300-byte packets (with 48 kHz stereo sound when asked), and a
// bounded wait on state the layer exposes.
#include <chrono>
#include <thread>

#include "encoder/net/net_layer.h"

namespace nettest {

inline void StreamState(NetStreamState* s) {
    s->stream.width = 1920;
    s->stream.height = 1080;
    s->stream.rate = 25000;
    s->native = s->stream;
    s->codedHeight = 1080;
    s->packetSize = 1300;
}

inline void StreamStateWithSound(NetStreamState* s) {
    StreamState(s);
    s->audioRate = 48000;
    s->audioChannels = 2;
}

inline bool AlwaysRunning() { return true; }

// Installs the stream state and the running test of the encoder.
inline void UsePipelineInputs(void (*state)(NetStreamState*) = &StreamState, bool (*running)() = &AlwaysRunning) {
    NetPipelineInputs in;
    in.streamState = state;
    in.encoderRunning = running;
    NET_SetPipelineInputs(in);
}

// Polls until done() holds; false after ms.
template <class F>
bool WaitUntil(F done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace nettest
