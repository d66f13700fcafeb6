#pragma once
// The compressed slice frame of generation 3 and its packets. Byte layouts
// are drawn in frame_format.md beside this file.
#include <cstdint>

#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

using qvcodec::kFrameI;
using qvcodec::kFrameP;
using qvcodec::kFrameR;
using qvcodec::kFrameS;

constexpr uint8_t kFrameKind = 0xD7;
constexpr int32_t kFrameHeaderBytes = 7;     // length word, kind, header word
constexpr int32_t kMaxPacketSize = kPacketSlotBytes;
constexpr int32_t kPacketHeaderBytes = 16;
constexpr int32_t kPieceHeaderBytes = 8;
constexpr int32_t kPacketOverhead = 26;  // packet header + piece header + section header

// Section ids.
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
// The section order of a frame type (0..3).
SectionList FrameSectionList(int frameType);

inline int32_t ReadLe32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
inline void WriteLe32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}
inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void WriteLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Dimension table.
extern const int32_t DimensionTable[64];
int DimensionIndexAbove(int size);
int DimensionIndexBelow(int size);
int DimensionValue(int index);
int DimensionAbove(int size);
int DimensionBelow(int size);
int DimensionNear(int size, int above);

// Writes the kind byte and header word at destination: 3, or 0 (logged)
// when a size has no table entry.
int WriteFrameHeader(uint8_t* destination, int frameType, int width, int height);
// 7 or 0; outs may be null.
int ParseFrameHeader(const uint8_t* frame, int* type, int* width, int* height, int* reserved);
bool CheckFrameHeader(const uint8_t* frame);

// Cuts the frame into packets in the packet slots (each kMaxPacketSize
// bytes). Returns the packet count, 0 on a format error, -1 when more than
// 255 packets would be needed. sectionSizes (the encoder's payload lengths
// by section id) may be null.
int PacketizeFrame(int packetSize, const uint8_t* frame, uint8_t* const* packetTable, int32_t* packetSizes,
                   const int32_t* sectionSizes, int tag);
// Rebuilds a frame from its packets into frame (frameCapacity bytes).
// Returns length word + 4, or 0 with the frame's length word set to 0.
int DepacketizeFrame(uint8_t* frame, int32_t frameCapacity, int count, const uint8_t* const* packets,
                     const int32_t* packetSizes);

// Packet accessors offered through the codec descriptor.
inline int PacketMaxCount() { return kMaxPackets; }
inline int PacketOverhead() { return kPacketOverhead; }
inline int PacketIndex(const uint8_t* packet) { return packet[12]; }
inline int PacketCountByte(const uint8_t* packet) { return packet[11]; }
inline bool PacketIsLast(const uint8_t* packet) { return packet[12] + 1 == packet[11]; }
inline bool PacketFrameSizeValid(const uint8_t* packet) { return ReadLe32(packet + 4) < kFrameSizeLimit + 1; }
// Frame size the packets announce: packet 0's length word + 4, or 0.
int PacketFrameSize(int count, const uint8_t* const* packets, const int32_t* packetSizes);

}  // namespace qvel3
