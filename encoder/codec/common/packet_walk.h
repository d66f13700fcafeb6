#pragma once
// The section-aware packetizer and depacketizer both generations share. A
// frame is a length word, a frame header and sections in the order its
// frame type lists; a frame that does not fit one packet travels as
// fragments, each a fragment header and a piece of one section's payload
// (the section header itself is not carried and is rebuilt on the far side).
//
// The walk is written once, over a format record that says what differs
// between the generations:
//
//     struct Format {
//         static constexpr int32_t kSectionHeaderBytes;   // 2 or 3
//         static constexpr int32_t kFragmentHeaderBytes;  // 8 or 12
//         static constexpr int32_t kFragmentIdOffset;     // of the id in a fragment header
//         static constexpr uint8_t kFrameKind;            // type byte the depacketizer writes
//         // Header bytes after the length word are valid (logged when not);
//         // checkLength also tests the length word.
//         static bool HeaderValid(const uint8_t* frame, bool checkLength);
//         static int32_t HeaderBytes(const uint8_t* frame);        // length word included
//         static SectionList Sections(int frameType);
//         static void ReadSection(const uint8_t* at, int32_t* length, bool* fixed);
//         static void WriteSection(uint8_t* at, int32_t length, bool fixed);
//         // Bytes a section occupies with its header, 0 when it does not fit
//         // the available bytes or cannot be decoded.
//         static int32_t SectionBytes(const uint8_t* section, int32_t available);
//         static void WriteFragment(uint8_t* at, const Fragment& f);
//         static Fragment ReadFragment(const uint8_t* at);
//         // A packet size that cannot carry the frame (logged by the caller).
//         static bool PacketSizeRefused(int32_t packetSize, int32_t rest);
//     };
#include <cstdint>
#include <cstring>

#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/common/codec_limits.h"
#include "encoder/core/log.h"

namespace qvcodec {

constexpr int32_t kPacketHeaderBytes = 16;

enum SectionId {
    kSectHeader = 0,
    kSectQMatrix = 1,
    kSectPresent = 2,
    kSectIntra = 3,
    kSectQuant = 4,
    kSectDcVal = 5,
    kSectAcV = 7,
    kSectAcU = 8,
    kSectAcY = 9,
    kSectMvSign = 16,
    kSectMvPred = 17,
    kSectMvX = 18,
    kSectMvY = 19,
    kSectMvSize = 20,
    kSectInterlace = 58,
    kSectRecycle = 62,
};

struct SectionListEntry {
    int id;
    const char* name;  // 9 characters, padded with spaces
};
struct SectionList {
    const SectionListEntry* entries;  // entry 0 stands for the frame header
    int count;
};

// Fragment flags: first and last fragment of a section, byte-coded section.
constexpr int kFragmentFirst = 1;
constexpr int kFragmentLast = 2;
constexpr int kFragmentCoded = 4;

struct Fragment {
    int id;
    int flags;
    int32_t size;         // section payload bytes (for a coded section its coded length)
    int32_t length;       // the section header's length value
    int32_t pieceLength;  // bytes of payload in this fragment
};

// Frame size announced by a packet header: below the frame limit + 1.
inline bool PacketFrameSizeValid(const uint8_t* packet) { return ReadLe32(packet + 4) < kFrameSizeLimit + 1; }
// Frame length packet 0 announces (length word + 4), or 0 without a packet
// of more than 15 bytes.
inline int PacketFrameSize(int count, const uint8_t* const* packets, const int32_t* packetSizes) {
    if (count == 0 || !packets || !packets[0] || packetSizes[0] <= 15) return 0;
    return ReadLe32(packets[0] + 4) + 4;
}

namespace walk {

inline void StartPacket(uint8_t* packet, uint16_t headerWord, int32_t length, int32_t offset) {
    WriteLe16(packet, headerWord);
    // Bytes 2-3 and 13-15 carry nothing; they are zeroed so that no stale
    // slot content goes out on the wire.
    packet[2] = packet[3] = 0;
    WriteLe32(packet + 4, length);
    WriteLe16(packet + 8, static_cast<uint32_t>(offset));
    packet[13] = packet[14] = packet[15] = 0;
}

inline void StampPackets(uint8_t* const* packetTable, int packets, int tag) {
    for (int i = 0; i < packets; ++i) {
        packetTable[i][10] = static_cast<uint8_t>(tag);
        packetTable[i][11] = static_cast<uint8_t>(packets);
        packetTable[i][12] = static_cast<uint8_t>(i);
    }
}

inline void LogIntegrityCrash(int32_t rest, int index, SectionList list, int32_t length, int frameType,
                              const int32_t* sectionSizes, const int32_t* readBytes) {
    LogPrint(5, AppTimeMs(), "DSTR", " ");
    LogPrint(5, AppTimeMs(), "DSTR", "Packet integrity crash: Size %i Sect %i of %i ", rest, index, list.count);
    LogPrint(5, AppTimeMs(), "DSTR", "Packet Size= %d Type #%d", length, frameType);
    for (int i = 0; i < list.count; ++i)
        LogPrint(5, AppTimeMs(), "DSTR", "#%2i %s : Descr %i B : Read %i B", i, list.entries[i].name,
                 sectionSizes ? sectionSizes[list.entries[i].id] : 0, readBytes[i]);
    LogPrint(5, AppTimeMs(), "DSTR", " ");
}

}  // namespace walk

// Cuts the frame into packets in the packet slots (each kPacketSlotBytes
// bytes). Returns the packet count, 0 on a format error, -1 when more than
// 255 packets would be needed. sectionSizes (the encoder's payload lengths
// by section id) may be null.
template <class Format>
int PacketizeSections(int packetSize, const uint8_t* frame, uint8_t* const* packetTable, int32_t* packetSizes,
                      const int32_t* sectionSizes, int tag) {
    constexpr int32_t SH = Format::kSectionHeaderBytes;
    constexpr int32_t FH = Format::kFragmentHeaderBytes;
    const int32_t P = packetSize < kPacketSlotBytes ? packetSize : kPacketSlotBytes;
    const int32_t length = ReadLe32(frame);
    if (!Format::HeaderValid(frame, true)) return 0;
    const uint16_t word = ReadLe16(frame + 5);
    const int frameType = word >> 14;
    const SectionList list = Format::Sections(frameType);
    const int32_t headerBytes = Format::HeaderBytes(frame);

    int32_t rest = length - (headerBytes - 4);
    if (Format::PacketSizeRefused(P, rest)) {
        LogPrint(5, AppTimeMs(), "DSTR", "Bad compressed data stream!!!");
        return 0;
    }

    int packets = 1;
    uint8_t* packet = packetTable[0];
    walk::StartPacket(packet, word, length, headerBytes);
    int32_t room = P - kPacketHeaderBytes;

    if (rest <= room) {
        if (rest > 0) std::memcpy(packet + kPacketHeaderBytes, frame + headerBytes, static_cast<size_t>(rest));
        packetSizes[0] = kPacketHeaderBytes + (rest > 0 ? rest : 0);
        walk::StampPackets(packetTable, packets, tag);
        return packets;
    }

    int32_t readBytes[16] = {};
    uint8_t* cursor = packet + kPacketHeaderBytes;
    int32_t pos = headerBytes;
    int index = 1;
    // Starts the next packet; false (logged) when all 255 are used.
    auto nextPacket = [&](int listIndex, const char* name) {
        if (packets == kMaxPackets) {
            LogPrint(5, AppTimeMs(), "DSTR",
                     "packetizer overflow npackets=%d(MAX=%d) OrgSize=%d CurSize=%d Sect=%d - %s", packets + 1,
                     kMaxPackets, length, rest, listIndex, name);
            return false;
        }
        packet = packetTable[packets++];
        walk::StartPacket(packet, word, length, pos);
        cursor = packet + kPacketHeaderBytes;
        room = P - kPacketHeaderBytes;
        return true;
    };
    for (; index < list.count && index < 16 && rest > 0; ++index) {
        const int id = list.entries[index].id;
        const char* name = list.entries[index].name;
        int32_t n = 0;
        bool fixed = false;
        Format::ReadSection(frame + pos, &n, &fixed);
        int flags = 0;
        int32_t s;
        if (fixed) {
            s = n;
        } else {
            flags = kFragmentCoded;
            if (sectionSizes) {
                s = sectionSizes[id];
            } else {
                const int32_t whole = Format::SectionBytes(frame + pos, rest);
                s = whole > 0 ? whole - SH : -1;
            }
        }
        if (s < 0 || rest < s + SH) {
            LogPrint(5, AppTimeMs(), "DSTR",
                     "packetizer overflow npackets=%d FullSize=%d Tail=%d Section #%d %s size=%d (sz=%d)", packets - 1,
                     length, rest, index, name, s, n);
            return 0;
        }
        pos += SH;
        rest -= s + SH;
        readBytes[index] = s;

        int32_t remaining = s;
        bool first = true;
        for (;;) {
            uint8_t* header = cursor;
            cursor += FH;
            room -= FH;
            const int32_t take = remaining < room ? remaining : room;
            const bool last = take == remaining;
            Format::WriteFragment(header, Fragment{id, flags | (first ? kFragmentFirst : 0) | (last ? kFragmentLast : 0),
                                                   s, n, take});
            std::memcpy(cursor, frame + pos, static_cast<size_t>(take));
            cursor += take;
            pos += take;
            room -= take;
            remaining -= take;
            if (last) break;
            packetSizes[packets - 1] = P;
            if (!nextPacket(index, name)) return -1;
            first = false;
        }
        // A fragment header is never split across packets.
        if (room < FH) {
            packetSizes[packets - 1] = P - room;
            if (!nextPacket(index, name)) return -1;
        }
        if (id == kSectQMatrix && s > 0 && frame[pos - s] == 0) index = list.count - 1;
    }
    if (rest != 0 || index < list.count) {
        walk::LogIntegrityCrash(rest, index, list, length, frameType, sectionSizes, readBytes);
        return 0;
    }
    // Section id 0 where a further fragment header would start ends the
    // packet's fragments; a section never leaves less room than a header.
    // The last packet carries one byte past its last fragment, which no
    // receiver reads; where the id lies further on (generation 5) that byte
    // is cleared too, else it would send what the slot held before (memory
    // the codec never wrote, at a context's first picture).
    cursor[0] = 0;
    cursor[Format::kFragmentIdOffset] = 0;
    packetSizes[packets - 1] = P - room + 1;
    walk::StampPackets(packetTable, packets, tag);
    return packets;
}

namespace walk {

// Rebuilds the sections of a frame from the fragments of its packets.
// Every write is checked against the frame's capacity first: lengths come
// from the network.
template <class Format>
class FrameAssembler {
public:
    FrameAssembler(uint8_t* frame, int32_t capacity, int32_t headerBytes, SectionList list, int frameType)
        : frame_(frame), capacity_(capacity), pos_(headerBytes), list_(list), frameType_(frameType) {}

    bool failed() const { return failed_; }
    bool error() const { return error_; }
    int32_t written() const { return pos_; }

    void Packet(const uint8_t* packet, int32_t size) {
        constexpr int32_t FH = Format::kFragmentHeaderBytes;
        int32_t at = kPacketHeaderBytes;
        while (!failed_ && size - at >= FH) {
            const Fragment f = Format::ReadFragment(packet + at);
            if (f.id == 0 || f.id > 63) break;
            if (f.pieceLength < 0 || f.pieceLength > size - at - FH) {
                LogPrint(4, AppTimeMs(), "DSTR", "error payload");
                error_ = true;
                break;
            }
            if (!open_[f.id] && !OpenUpTo(f.id, f.length, (f.flags & kFragmentCoded) == 0, f.size)) return;
            // Fragments come in frame order; one for a section already behind
            // the write position cannot be placed and is dropped.
            if (f.id == current_ && expect_[f.id] >= f.pieceLength) {
                if (!Put(packet + at + FH, f.pieceLength)) return;
                expect_[f.id] -= f.pieceLength;
                written_[f.id] += f.pieceLength;
            }
            at += FH + f.pieceLength;
        }
    }

private:
    bool Put(const uint8_t* bytes, int32_t count) {
        if (count > capacity_ - pos_) {
            LogPrint(4, AppTimeMs(), "DSTR", "Size err");
            return Fail();
        }
        std::memcpy(frame_ + pos_, bytes, static_cast<size_t>(count));
        pos_ += count;
        return true;
    }
    bool PutHeader(int32_t length, bool fixed) {
        uint8_t b[4];
        Format::WriteSection(b, length, fixed);
        return Put(b, Format::kSectionHeaderBytes);
    }
    bool Fail() {
        failed_ = true;
        return false;
    }

    bool MotionIncomplete() const {
        for (int id = kSectMvSign; id <= kSectMvSize; ++id)
            if (!received_[id] || expect_[id] != 0) return true;
        return false;
    }

    // Opens list entries in order until id: the ones passed over are missing
    // and get empty headers; id gets the header the fragment describes.
    bool OpenUpTo(int id, int32_t length, bool fixed, int32_t expect) {
        for (;;) {
            if (next_ >= list_.count) return Fail();
            const int entryId = list_.entries[next_++].id;
            const bool mine = entryId == id;
            if (!Open(entryId, mine ? length : 0, mine ? fixed : true, mine ? expect : 0, mine)) return false;
            if (mine) return true;
        }
    }

    bool Open(int id, int32_t length, bool fixed, int32_t expect, bool received) {
        if (current_ >= 0 && expect_[current_] > 0 && (written_[current_] & 1)) {
            const uint8_t zero = 0;
            if (!Put(&zero, 1)) return false;
        }
        if (id == kSectQMatrix && (frameType_ == 1 || frameType_ == 2) && received_[kSectMvSize] &&
            total_[kSectMvSize] != 0 && MotionIncomplete()) {
            // An incomplete motion part cannot be decoded: keep the frame
            // without it by emptying MVSIZE in place.
            pos_ = header_[kSectMvSize];
            if (!PutHeader(0, true)) return false;
        }
        header_[id] = pos_;
        if (!PutHeader(length, fixed)) return false;
        open_[id] = true;
        received_[id] = received;
        expect_[id] = expect;
        total_[id] = expect;
        written_[id] = 0;
        current_ = id;
        return true;
    }

    uint8_t* frame_;
    int32_t capacity_;
    int32_t pos_;
    SectionList list_;
    int frameType_;
    int next_ = 1;
    int current_ = -1;
    bool failed_ = false;
    bool error_ = false;
    bool open_[64] = {};
    bool received_[64] = {};
    int32_t header_[64] = {};
    int32_t expect_[64] = {};
    int32_t total_[64] = {};
    int32_t written_[64] = {};
};

}  // namespace walk

// Rebuilds a frame from its packets into frame (frameCapacity bytes); a
// packet of at most 16 bytes stands for a lost one. Returns length word +
// 4, or 0 with the frame's length word set to 0. Nothing is written past
// the length the first packet announces, nor past the capacity.
template <class Format>
int DepacketizeSections(uint8_t* frame, int32_t frameCapacity, int count, const uint8_t* const* packets,
                        const int32_t* packetSizes) {
    constexpr int32_t kRebuiltHeader = 7;  // length word, kind byte, header word A
    auto fail = [&]() {
        if (frame && frameCapacity >= 4) WriteLe32(frame, 0);
        return 0;
    };
    if (!frame || frameCapacity < kRebuiltHeader || count < 1 || !packets || !packetSizes || !packets[0] ||
        packetSizes[0] < kPacketHeaderBytes)
        return fail();
    const uint8_t* first = packets[0];
    const int32_t length = ReadLe32(first + 4);
    const uint16_t word = ReadLe16(first);
    WriteLe32(frame, length);
    frame[4] = Format::kFrameKind;
    WriteLe16(frame + 5, word);
    int frameType = word >> 14;
    if (!Format::HeaderValid(frame, true)) frameType = 3;
    if (count != first[11]) return fail();
    const int64_t total = static_cast<int64_t>(length) + 4;
    if (total > frameCapacity || total < kRebuiltHeader) return fail();
    const int32_t capacity = static_cast<int32_t>(total);

    if (count == 1) {
        const int32_t body = packetSizes[0] - kPacketHeaderBytes;
        if (body > capacity - kRebuiltHeader) {
            LogPrint(4, AppTimeMs(), "DSTR", "Size err");
            return fail();
        }
        std::memcpy(frame + kRebuiltHeader, first + kPacketHeaderBytes, static_cast<size_t>(body));
        return kRebuiltHeader + body == total ? static_cast<int>(total) : fail();
    }

    walk::FrameAssembler<Format> assembler(frame, capacity, kRebuiltHeader, Format::Sections(frameType), frameType);
    for (int i = 0; i < count && !assembler.failed() && !assembler.error(); ++i) {
        if (!packets[i] || packetSizes[i] <= kPacketHeaderBytes) continue;
        assembler.Packet(packets[i], packetSizes[i]);
    }
    if (assembler.failed() || assembler.error() || assembler.written() != total) return fail();
    return static_cast<int>(total);
}

}  // namespace qvcodec
