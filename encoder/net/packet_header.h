#pragma once
// The 8-byte header in front of every send-layer packet (on the wire, in the
// record file and inside FEC parity), and the kinds the send layer itself
// sends. Byte layouts: wire-format.md beside this file.
#include <cstdint>

constexpr int kNetHeaderBytes = 8;

enum NetPacketKind : uint8_t {
    kKindFiller = 0,      // empty packet that closes an FEC group
    kKindFecErasure = 249,
    kKindRestart = 250,
    kKindMeta = 253,      // META packet and stuffing
    kKindFecXor = 254,
};

struct NetPacketHeader {
    uint16_t sequence = 0;
    uint8_t streamId = 0;
    uint8_t kind = 0;
    uint32_t timeStamp = 0;

    void Write(uint8_t* out) const {
        out[0] = static_cast<uint8_t>(sequence);
        out[1] = static_cast<uint8_t>(sequence >> 8);
        out[2] = streamId;
        out[3] = kind;
        for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(timeStamp >> (8 * i));
    }
    static NetPacketHeader Read(const uint8_t* in) {
        NetPacketHeader h;
        h.sequence = static_cast<uint16_t>(in[0] | in[1] << 8);
        h.streamId = in[2];
        h.kind = in[3];
        h.timeStamp = static_cast<uint32_t>(in[4]) | static_cast<uint32_t>(in[5]) << 8 |
                      static_cast<uint32_t>(in[6]) << 16 | static_cast<uint32_t>(in[7]) << 24;
        return h;
    }
};

// Wrap-aware order of 32-bit millisecond stamps: true when a is later than b.
inline bool TimeStampLater(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
// Wrap-aware order of 16-bit sequence numbers.
inline bool SequenceLater(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0; }

inline void PutLe16(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t GetLe16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }
