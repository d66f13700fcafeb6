#pragma once
// The compressed slice frame of generation 3 and its packets. Byte layouts
// are drawn in frame_format.md beside this file.
#include <cstdint>

#include "encoder/codec/common/packet_walk.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

using qvcodec::kFrameI;
using qvcodec::kFrameP;
using qvcodec::kFrameR;
using qvcodec::kFrameS;

constexpr uint8_t kFrameKind = 0xD7;
constexpr int32_t kFrameHeaderBytes = 7;     // length word, kind, header word
constexpr int32_t kMaxPacketSize = kPacketSlotBytes;
using qvcodec::kPacketHeaderBytes;
constexpr int32_t kPieceHeaderBytes = 8;
constexpr int32_t kPacketOverhead = 26;  // packet header + piece header + section header

using qvcodec::kSectAcU;
using qvcodec::kSectAcV;
using qvcodec::kSectAcY;
using qvcodec::kSectDcVal;
using qvcodec::kSectHeader;
using qvcodec::kSectInterlace;
using qvcodec::kSectIntra;
using qvcodec::kSectMvPred;
using qvcodec::kSectMvSign;
using qvcodec::kSectMvSize;
using qvcodec::kSectMvX;
using qvcodec::kSectMvY;
using qvcodec::kSectPresent;
using qvcodec::kSectQMatrix;
using qvcodec::kSectQuant;
using qvcodec::kSectRecycle;
using qvcodec::SectionId;
using qvcodec::SectionList;
using qvcodec::SectionListEntry;

// The section order of a frame type (0..3).
SectionList FrameSectionList(int frameType);

using qvcodec::ReadLe16;
using qvcodec::ReadLe32;
using qvcodec::WriteLe16;
using qvcodec::WriteLe32;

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
using qvcodec::PacketFrameSize;
using qvcodec::PacketFrameSizeValid;

}  // namespace qvel3
