#pragma once
// The generation-5 coded slice frame, its sections and its packets. Byte
// layouts are drawn in frame_format.md beside this file. Two modes, chosen
// process-wide by the argument of CodecInitOnce: standard (7-byte header,
// sizes from the dimension table, section-aware packets) and extended
// (11-byte header, any multiple of 16, equal-share packets).
#include <cstdint>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/common/packet_walk.h"
#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

using qvcodec::ReadLe16;
using qvcodec::ReadLe24;
using qvcodec::ReadLe32;
using qvcodec::WriteLe16;
using qvcodec::WriteLe24;
using qvcodec::WriteLe32;

constexpr uint8_t kFrameKindStandard = 0xD7;
constexpr uint8_t kFrameKindExtended = 0xD8;
constexpr int32_t kStandardHeaderBytes = 7;  // length word included
constexpr int32_t kExtendedHeaderBytes = 11;
constexpr int32_t kSectionHeaderBytes = 3;
constexpr int32_t kFragmentHeaderBytes = 12;
constexpr uint32_t kSectionFixedLength = 0x800000;
constexpr int32_t kSectionPayloadLimit = 131070;
using qvcodec::kPacketHeaderBytes;

extern const int32_t DimensionTable[64];

// Header bytes written after the size word (3 standard, 7 extended), or 0
// ("Unsupported picture size!!!") when a standard size has no table entry.
// Extended when headerFlags has bit 1.
int WriteFrameHeader(uint8_t* destination, int frameType, int width, int height, int headerFlags);
// 7, 11 or 0 (logged); outs may be null.
int ParseFrameHeader(const uint8_t* frame, int* frameType, int* width, int* height, int* headerFlags);
// 1 when the header is valid and its size fits the codec.
int CheckFrameHeader(const uint8_t* frame);
// 1 when it also matches the context (once the context has a size).
int CheckFrameHeaderFor(const uint8_t* frame, const CSlice* s, int chromaFormat);
// As CheckFrameHeaderFor, sizes 3..509,999 only.
int CheckFrameMatches(const uint8_t* frame, const CSlice* s, int chromaFormat);
// Initialises the context from the header's size with bit depth 12: 0, -10
// (size), -11 (type), -3 (no context) or the initialisation's code.
int InitFromFrameHeader(CSlice* s, const uint8_t* frame, int chromaFormat, int formatFlag, int keepReference);
// The decoder's check of a frame before its sections: header bytes with the
// size word (7 or 11), or 0 after "Bad header of frame". Sets the frame
// type, and initialises the context again (bit depth 12) when the size, or
// the chroma format or format flag an extended header carries, differ from
// the context's.
int PrepareDecode(CSlice* s, const uint8_t* frame);

int WriteSectionHeader(uint8_t* destination, int32_t payloadLength, int fixedLength);
int32_t ParseSectionHeader(uint32_t value, int* fixedLength);
inline uint32_t ReadSectionValue(const uint8_t* bytes) { return ReadLe24(bytes); }
// Bytes the section occupies with its header; 0 when it runs past the
// available bytes or its coded payload cannot be decoded from them.
int32_t GetSectionSize(const uint8_t* section, int32_t available);
// Sets the bit decoder up over a context-coded section's payload: L + 3, or
// 0 when the fixed-length flag is clear or the payload passes available.
int32_t OpenContextSection(const uint8_t* section, int32_t available, qvcodec::ArithCoder* decoder);

// A size the header can carry: rounded up (up = 1) or down, in the current
// mode; 0 when the table has none.
int32_t RoundDimension(int32_t value, int up);
int32_t RoundDimensionUp(int32_t value);
int32_t RoundDimensionDown(int32_t value);

// Packets into the 255 slots (each 2000 bytes). Count, 0 on a format error
// (logged), -1 when more than 255 packets would be needed.
int PacketizeStandard(int packetSize, const uint8_t* frame, uint8_t* const* packetTable, int32_t* packetSizes,
                      const int32_t* sectionSizes, int streamByte);
int PacketizeExtended(int packetSize, const uint8_t* frame, uint8_t* const* packetTable, int32_t* packetSizes,
                      int streamByte);
// A frame from its packets into frame (frameCapacity bytes, at most
// 510,004 are ever written): size + 4, or 0 with the frame's size word 0.
int Depacketize(uint8_t* frame, int32_t frameCapacity, int packetCount, const uint8_t* const* packets,
                const int32_t* lengths);
int DepacketizeStandard(uint8_t* frame, int32_t frameCapacity, int packetCount, const uint8_t* const* packets,
                        const int32_t* lengths);
int DepacketizeExtended(uint8_t* frame, int32_t frameCapacity, int packetCount, const uint8_t* const* packets,
                        const int32_t* lengths);

int PacketIndex(const uint8_t* packet);
int IsLastPacket(const uint8_t* packet);
inline int PacketOverhead() { return 32; }
using qvcodec::PacketFrameSize;
using qvcodec::PacketFrameSizeValid;

}  // namespace qvel5
