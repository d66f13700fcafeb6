#pragma once
// KOPL datagrams as the sender builds and reads them. Layout drawn in
// kopl-format.md beside this file.
#include <cstdint>

constexpr int kKoplHeaderBytes = 5;
constexpr int kKoplBufferBytes = 2048;
// The largest datagram a path reads; longer ones are cut to this.
constexpr int kKoplReceiveBytes = 2047;
constexpr uint16_t kKoplLastSequence = 54999;
constexpr uint8_t kKoplTypeData = 1;
constexpr uint8_t kKoplMarker = 0xF7;
constexpr uint8_t kKoplTypeRequest = 0x52;  // 'R': a pull-stream request

// Numbers run 0..54999 and wrap to 0 (55,000 values, not 65,536).
inline uint16_t KoplNextSequence(uint16_t s) { return s >= kKoplLastSequence ? 0 : static_cast<uint16_t>(s + 1); }

inline uint16_t KoplSequenceOf(const uint8_t* datagram) {
    return static_cast<uint16_t>(datagram[0] | datagram[1] << 8);
}

inline void KoplWriteHeader(uint8_t* out, uint16_t sequence, uint8_t pathId) {
    out[0] = static_cast<uint8_t>(sequence);
    out[1] = static_cast<uint8_t>(sequence >> 8);
    out[2] = kKoplTypeData;
    out[3] = kKoplMarker;
    out[4] = pathId;
}

enum class KoplDatagram { Ignored, EchoRequest, PullRequest, Ack };

// The order of tests matters: a short datagram of type 1 asks for an echo
// before anything else; 'R' is never an acknowledgement.
inline KoplDatagram KoplClassify(const uint8_t* d, int length) {
    // Fewer than 2 bytes hold no number to acknowledge.
    if (!d || length < 2) return KoplDatagram::Ignored;
    const uint8_t type = length > 2 ? d[2] : 0;
    if (length <= 5 && type == kKoplTypeData) return KoplDatagram::EchoRequest;
    if (type == kKoplTypeRequest) return KoplDatagram::PullRequest;
    return KoplDatagram::Ack;
}

// How many listed numbers an acknowledgement carries from offset 9: the
// count in byte 8 (0: as many as fit), never more than the datagram holds.
inline int KoplAckListCount(const uint8_t* d, int length) {
    if (length < 9) return 0;
    const int fit = (length - 9) / 2;
    const int n = d[8] != 0 ? d[8] : fit;
    return n < fit ? n : fit;
}
