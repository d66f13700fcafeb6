/*
 * Stores an ancillary packet as bytes or 10-bit words in one shared buffer, converts between the
 * two in place and writes the wire form. The flags decide which member of the union is live, so
 * every change of form updates payload and flags together. Pack first tries the shorter byte form
 * and then sizes and writes whichever form is left.
 */
#include "encoder/video/vanc_packet.h"

#include <cstring>

uint16_t AncWord10(uint8_t v) {
    // 0x61 has three bits set and becomes 0x161; 0x60 has two and becomes 0x260.
    return static_cast<uint16_t>(__builtin_popcount(v) & 1 ? (v | 256) : (v | 512));
}

bool VancPacket::Set8(uint8_t d, uint8_t s, const uint8_t* data, int n, int l, int wrap) {
    if (n < 0 || n > 255 || (n > 0 && !data)) return false;
    line = static_cast<uint16_t>(l);
    did = d;
    sdid = s;
    count = static_cast<uint8_t>(n);
    if (n) std::memcpy(payload.bytes, data, static_cast<size_t>(n));
    flags = static_cast<uint8_t>((wrap & kWrapMask) | kBytes);
    // Runs after the store, so a false from here leaves the new packet in place, unlike a false
    // from the checks at the top.
    for (int i = 0; i < n; ++i)
        if (data[i] == 0 || data[i] == 255) return false;
    return true;
}

bool VancPacket::Set10(uint8_t d, uint8_t s, const uint16_t* data, int n, int l, int wrap) {
    if (n < 0 || n > 255 || (n > 0 && !data)) return false;
    line = static_cast<uint16_t>(l);
    did = d;
    sdid = s;
    count = static_cast<uint8_t>(n);
    if (n) std::memcpy(payload.words, data, static_cast<size_t>(n) * 2);
    flags = static_cast<uint8_t>(wrap & kWrapMask);
    for (int i = 0; i < n; ++i) {
        // The two lowest bits are ignored, so words 0x000 to 0x003 and 0x3FC to 0x3FF are the
        // reserved ones.
        const int mid = (data[i] >> 2) & 0xFF;
        if (mid == 0 || mid == 0xFF) return false;
    }
    return true;
}

void VancPacket::Copy(const VancPacket& from) {
    line = from.line;
    did = from.did;
    sdid = from.sdid;
    count = from.count;
    flags = from.flags;
    if (from.IsBytes())
        std::memcpy(payload.bytes, from.payload.bytes, count);
    else
        std::memcpy(payload.words, from.payload.words, static_cast<size_t>(count) * 2);
}

void VancPacket::To10Bit() {
    if (!IsBytes()) return;
    // Backwards: each byte widens into a cell that overlaps later bytes.
    for (int i = count - 1; i >= 0; --i) payload.words[i] = AncWord10(payload.bytes[i]);
    // Both bits must go, because IsBytes is true for any flags value of 64 or more.
    flags = static_cast<uint8_t>(flags & ~(kBytes | kUnpackable));
}

bool VancPacket::To8Bit() {
    if (IsBytes()) return true;
    for (int i = 0; i < count; ++i) {
        const uint16_t w = payload.words[i];
        if ((w & 0x3FF) != AncWord10(static_cast<uint8_t>(w & 0xFF))) return false;
    }
    // Forward order is safe for the overlap: byte i lies at or before word i, so words still to be
    // read are intact. The check had to finish first, since this overwrites the words.
    for (int i = 0; i < count; ++i) payload.bytes[i] = static_cast<uint8_t>(payload.words[i] & 0xFF);
    flags = static_cast<uint8_t>((flags & ~kUnpackable) | kBytes);
    return true;
}

int VancPacket::PackedSize() const {
    const int head = 5 + (line >= 256 ? 1 : 0);
    switch (flags >> 6) {
    case 0: return head + (count * 10 + 7) / 8;
    case 1: return head + count;
    default: return 0;
    }
}

int VancPacket::Pack(uint8_t* out, size_t room) {
    if (flags & kUnpackable) return 0;
    // May change the stored packet even if the room then proves short. It has to precede
    // PackedSize, which depends on the form.
    To8Bit();
    const int size = PackedSize();
    if (!out || size == 0 || room < static_cast<size_t>(size)) return 0;
    int n = 0;
    // Bit 3 tells the reader that the line number takes two bytes.
    out[n++] = static_cast<uint8_t>((flags & 0xC0) | (line >= 256 ? 8 : 0) | (flags & kWrapMask));
    if (line >= 256) out[n++] = static_cast<uint8_t>(line >> 8);
    out[n++] = static_cast<uint8_t>(line & 0xFF);
    out[n++] = did;
    out[n++] = sdid;
    out[n++] = count;
    if (IsBytes()) {
        std::memcpy(out + n, payload.bytes, count);
        return n + count;
    }
    // Four 10-bit words in five bytes, lowest bits first; a short last group
    // takes only the bytes it needs.
    uint64_t bits = 0;
    int have = 0;
    for (int i = 0; i < count; ++i) {
        bits |= static_cast<uint64_t>(payload.words[i] & 0x3FF) << have;
        have += 10;
        // Fewer than 8 bits remain after each word. Three words leave 2, 4 and then 6 bits, so the
        // final byte makes four, as PackedSize counts with (30 + 7) / 8.
        while (have >= 8) {
            out[n++] = static_cast<uint8_t>(bits);
            bits >>= 8;
            have -= 8;
        }
    }
    if (have > 0) out[n++] = static_cast<uint8_t>(bits);
    return n;
}
