#pragma once
// One ancillary-data packet: DID, SDID, the line it came on and a payload of
// 10-bit words (in 16-bit cells) or bytes, with its 8-bit and 10-bit forms
// and its wire form.
#include <cstddef>
#include <cstdint>

struct VancPacket {
    // flags: bits 0-2 the wrap value; values of 64 and up (bit 6) mean 8-bit
    // bytes, below 64 10-bit words; bit 7 marks a packet that cannot be packed.
    static constexpr uint8_t kWrapMask = 0x07;
    static constexpr uint8_t kBytes = 0x40;
    static constexpr uint8_t kUnpackable = 0x80;
    // Room for the largest payload any source delivers: 256 words or 512
    // bytes (the count field itself stops at 255 entries).
    static constexpr int kMaxWords = 256;
    static constexpr int kMaxBytes = 512;

    uint16_t line = 0;
    uint8_t did = 0;
    uint8_t sdid = 0;
    union {
        uint16_t words[kMaxWords];
        uint8_t bytes[kMaxBytes];
    } payload{};
    uint8_t count = 0;
    uint8_t flags = 0;

    bool IsBytes() const { return flags >= kBytes; }

    // Store the packet; valid unless a byte is 0 or 255 (a word's bits 2-9
    // all 0 or all 1, the reserved values). A count beyond 255 entries is
    // refused and stores nothing.
    bool Set8(uint8_t did, uint8_t sdid, const uint8_t* data, int count, int line, int wrap);
    bool Set10(uint8_t did, uint8_t sdid, const uint16_t* data, int count, int line, int wrap);
    // Line, DID, SDID, count, flags and count cells (words) or bytes.
    void Copy(const VancPacket& from);
    void To10Bit();
    // Fails and changes nothing unless every word carries correct parity.
    bool To8Bit();
    // Wire form; 0 for an unpackable packet or when room is short. Tries
    // To8Bit first (payloads without valid parity stay 10-bit).
    int Pack(uint8_t* out, size_t room);
    int PackedSize() const;
};

// The 10-bit ancillary word of a byte: bit 8 even parity, bit 9 its inverse.
uint16_t AncWord10(uint8_t value);
