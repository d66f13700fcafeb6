/*
 * Writes and reads the header of a coded frame, the headers of its sections, and the packets that
 * carry it. A frame opens with a size word counting the bytes after itself, then a kind byte and a
 * word whose bit 0 picks the standard or extended layout. Readers follow that bit, while
 * packetizing and size rounding follow the process-wide mode. CodecEncPacketize splits the
 * finished frame in the context's frameBuffer into its packet slots; Depacketize joins packets
 * into a frame again, and PrepareDecode then fits the context to its header.
 */
#include "encoder/codec/gen5/frame_format.h"

#include <algorithm>
#include <cstring>

#include "encoder/codec/common/section_io.h"
#include "encoder/codec/common/section_lists.h"
#include "encoder/core/log.h"

namespace qvel5 {

// A standard header carries positions in this table, 6 bits a side, so moving an entry changes the
// size that coded frames describe. The entries stop ascending at position 40 (2880), so a lookup
// has to scan on to the end.
const int32_t DimensionTable[64] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  2880, 640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 1360, 3072, 2048, 2720, 2560, 3840, 4096, 4560,
};

namespace {

// The least size, 3, is a standard header with nothing after it, as the size word leaves out its
// own 4 bytes.
bool SizeValid(int32_t size, int32_t limit = kFrameSizeLimit) { return size >= 3 && size <= limit; }
bool KindValid(uint8_t kind) { return kind == kFrameKindStandard || kind == kFrameKindExtended; }

void LogWrongSize(int32_t size) {
    LogPrint(5, AppTimeMs(), "DSTR", "V5 Wrong Header size %d (0x%0X)", size, static_cast<unsigned>(size));
}
void LogWrongKind(uint8_t kind) {
    LogPrint(5, AppTimeMs(), "DSTR", "V5 Wrong Video type %hhX != %hhX/%hhX", kind, kFrameKindStandard,
             kFrameKindExtended);
}

// The kind byte has to be one of the two values but isn't compared with the layout bit, which
// alone decides how the rest is read. Callers that judge the size themselves pass checkSize false.
bool HeaderValid(const uint8_t* frame, bool checkSize) {
    const int32_t size = ReadLe32(frame);
    if (checkSize && !SizeValid(size)) {
        LogWrongSize(size);
        return false;
    }
    if (!KindValid(frame[4])) {
        LogWrongKind(frame[4]);
        return false;
    }
    return true;
}

bool Extended(uint16_t wordA) { return (wordA & 1) != 0; }
int32_t HeaderBytesOf(const uint8_t* frame) {
    return Extended(ReadLe16(frame + 5)) ? kExtendedHeaderBytes : kStandardHeaderBytes;
}

// Width and height the header describes (after HeaderValid).
void HeaderSize(const uint8_t* frame, int* width, int* height) {
    const uint16_t a = ReadLe16(frame + 5);
    if (Extended(a)) {
        *width = (((a >> 2) & 0xFFF) + 1) * 16;
        *height = ((ReadLe16(frame + 7) & 0xFFF) + 1) * 16;
    } else {
        *width = DimensionTable[(a >> 8) & 63];
        *height = DimensionTable[(a >> 2) & 63];
    }
}

bool SizeFitsCodec(int width, int height) {
    // The area is taken in 64 bits because an extended header can describe sides up to 65536.
    return width <= kMaxSliceWidth && static_cast<int64_t>(width) * height <= kMaxSliceArea;
}

// The smallest (above) or largest (below) table entry that is a multiple
// of 16 on that side of size; an equal entry ends the scan. -1 when none.
int DimensionIndex(int size, bool above) {
    int best = -1;
    for (int i = 0; i < 64; ++i) {
        const int v = DimensionTable[i];
        // Entries such as 24 or 60 can be read from a header but are never picked for one. For
        // 1080, above gives position 48 (1088) and below gives 47 (1024).
        if (v % 16 != 0) continue;
        if (v == size) return i;
        if (above ? v < size : v > size) continue;
        if (best < 0 || (above ? v < DimensionTable[best] : v > DimensionTable[best])) best = i;
    }
    return best;
}

bool ExtendedMode() { return CodecExtendedMode() > 0; }

// What the shared section packetizer and depacketizer need to know of this generation, passed as a
// template argument. The qvel5:: prefixes matter: without its prefix, HeaderValid would find the
// member and not the function it forwards to.
struct Gen5Format {
    static constexpr int32_t kSectionHeaderBytes = qvel5::kSectionHeaderBytes;
    static constexpr int32_t kFragmentHeaderBytes = qvel5::kFragmentHeaderBytes;
    static constexpr int32_t kFragmentIdOffset = 10;
    static constexpr uint8_t kFrameKind = kFrameKindStandard;

    static bool HeaderValid(const uint8_t* frame, bool checkSize) { return qvel5::HeaderValid(frame, checkSize); }
    static int32_t HeaderBytes(const uint8_t* frame) { return HeaderBytesOf(frame); }
    static qvcodec::SectionList Sections(int frameType) { return qvcodec::FrameSectionList(frameType); }
    static void ReadSection(const uint8_t* at, int32_t* length, bool* fixed) {
        int f = 0;
        *length = ParseSectionHeader(ReadLe24(at), &f);
        *fixed = f != 0;
    }
    static void WriteSection(uint8_t* at, int32_t length, bool fixed) { WriteSectionHeader(at, length, fixed); }
    static int32_t SectionBytes(const uint8_t* section, int32_t available) { return GetSectionSize(section, available); }
    // ReadFragment has to mirror this layout, and kFragmentIdOffset has to stay the offset of the
    // id. The piece length has only 16 bits.
    static void WriteFragment(uint8_t* at, const qvcodec::Fragment& f) {
        WriteLe32(at, f.size);
        WriteLe32(at + 4, f.length);
        WriteLe16(at + 8, static_cast<uint32_t>(f.pieceLength));
        at[10] = static_cast<uint8_t>(f.id);
        at[11] = static_cast<uint8_t>(f.flags);
    }
    static qvcodec::Fragment ReadFragment(const uint8_t* at) {
        return {at[10], at[11], ReadLe32(at), ReadLe32(at + 4), ReadLe16(at + 8)};
    }
    // Below 29 bytes a continuation packet has no room for a fragment
    // header and one byte: it would go out empty, or with a negative length.
    static bool PacketSizeRefused(int32_t packetSize, int32_t) {
        return packetSize < kPacketHeaderBytes + kFragmentHeaderBytes + 1;
    }
};

// Clearing first leaves zeros in the fields a standard header has no values for and in bytes 8, 9,
// 11 and 12, which belong to the caller. The kind byte isn't carried; DepacketizeExtended writes
// it back as a constant.
void StartExtendedPacket(uint8_t* packet, const uint8_t* frame, int32_t headerBytes, int streamByte) {
    std::memset(packet, 0, kPacketHeaderBytes);
    WriteLe16(packet, ReadLe16(frame + 5));
    if (headerBytes == kExtendedHeaderBytes) {
        WriteLe16(packet + 2, ReadLe16(frame + 7));
        packet[13] = frame[9];
        packet[14] = frame[10];
    }
    WriteLe32(packet + 4, ReadLe32(frame));
    packet[10] = static_cast<uint8_t>(streamByte);
}

// A size word of 0 is below SizeValid's minimum, so a half-written frame can't pass the header
// checks.
int FailFrame(uint8_t* frame, int32_t capacity) {
    if (frame && capacity >= 4) WriteLe32(frame, 0);
    return 0;
}

}  // namespace

int WriteFrameHeader(uint8_t* destination, int frameType, int width, int height, int headerFlags) {
    const uint32_t type = static_cast<uint32_t>(frameType & 3) << 14;
    // Extended sides are stored in 12 bits as multiples of 16 less one: 16 becomes 0 and 65536
    // becomes 4095. The division drops any remainder, so the sides should be rounded beforehand.
    if (headerFlags & 2) {
        if (width < 16 || height < 16 || width > 65536 || height > 65536) {
            LogPrint(5, AppTimeMs(), "DSTR", "Unsupported picture size!!!");
            return 0;
        }
        destination[0] = kFrameKindExtended;
        WriteLe16(destination + 1, 1u | ((headerFlags & 1u) << 1) | (static_cast<uint32_t>(width / 16 - 1) << 2) | type);
        // Flag bits 2 to 5 go above the height and the higher ones into the last word; bit 1 is
        // implied by the layout bit. With headerFlags 22 the top four bits hold 5, and
        // ParseFrameHeader gets back 2 + 5 * 4 = 22.
        WriteLe16(destination + 3, static_cast<uint32_t>(height / 16 - 1) | ((static_cast<uint32_t>(headerFlags >> 2) & 0xF) << 12));
        WriteLe16(destination + 5, static_cast<uint32_t>(headerFlags) >> 6);
        return kExtendedHeaderBytes - 4;
    }
    // Each side is raised to a table entry, so 1920x1080 is written as positions 55 and 48 and
    // read back as 1920x1088.
    const int w = DimensionIndex(width, true);
    const int h = DimensionIndex(height, true);
    if (w < 0 || h < 0) {
        LogPrint(5, AppTimeMs(), "DSTR", "Unsupported picture size!!!");
        return 0;
    }
    destination[0] = kFrameKindStandard;
    WriteLe16(destination + 1, type | (static_cast<uint32_t>(w) << 8) | (static_cast<uint32_t>(h) << 2) |
                                   ((headerFlags & 1u) << 1));
    return kStandardHeaderBytes - 4;
}

int ParseFrameHeader(const uint8_t* frame, int* frameType, int* width, int* height, int* headerFlags) {
    if (!HeaderValid(frame, true)) return 0;
    const uint16_t a = ReadLe16(frame + 5);
    int w, h;
    HeaderSize(frame, &w, &h);
    if (frameType) *frameType = a >> 14;
    if (width) *width = w;
    if (height) *height = h;
    int flags = (a >> 1) & 1;
    if (Extended(a)) flags += 2 + ((ReadLe16(frame + 7) >> 12) << 2) + (ReadLe16(frame + 9) << 6);
    if (headerFlags) *headerFlags = flags;
    return HeaderBytesOf(frame);
}

int CheckFrameHeader(const uint8_t* frame) {
    const int32_t size = ReadLe32(frame);
    if (!SizeValid(size)) {
        LogPrint(5, AppTimeMs(), "QVEL", "Bad size of frame %u", static_cast<unsigned>(size));
        return 0;
    }
    if (!HeaderValid(frame, false)) {
        LogPrint(5, AppTimeMs(), "QVEL", "Bad QVEL header");
        return 0;
    }
    int w, h;
    HeaderSize(frame, &w, &h);
    if (!SizeFitsCodec(w, h)) {
        LogPrint(4, AppTimeMs(), "QVEL", "Incompatible dimentions %dx%d vs MAX: %dx%d", w, h, kMaxSliceWidth,
                 kMaxSliceArea / w);
        return 0;
    }
    return 1;
}

namespace {

// A non-zero height marks a context that already has a size, which the frame then has to equal.
// The chroma format compared is the caller's, not the one an extended header carries. Otherwise
// only the codec's limits count.
int MatchesContext(const uint8_t* frame, const CSlice* s, int chromaFormat, int32_t sizeLimit) {
    if (!SizeValid(ReadLe32(frame), sizeLimit)) return 0;
    if (!HeaderValid(frame, false)) return 0;
    int w, h;
    HeaderSize(frame, &w, &h);
    if (s && s->height != 0) return w == s->width && h == s->height && chromaFormat == s->chromaFormat;
    return SizeFitsCodec(w, h) ? 1 : 0;
}

}  // namespace

int CheckFrameHeaderFor(const uint8_t* frame, const CSlice* s, int chromaFormat) {
    return MatchesContext(frame, s, chromaFormat, kFrameSizeLimit);
}

int CheckFrameMatches(const uint8_t* frame, const CSlice* s, int chromaFormat) {
    return MatchesContext(frame, s, chromaFormat, kFrameSizeLimit - 1);
}

int InitFromFrameHeader(CSlice* s, const uint8_t* frame, int chromaFormat, int formatFlag, int keepReference) {
    // The frame is judged before the context, so a bad size or kind gives its own code even when s
    // is null.
    if (!SizeValid(ReadLe32(frame), kFrameSizeLimit - 1)) return -10;
    if (!HeaderValid(frame, false)) return -11;
    if (!s) return kErrNullContext;
    int w, h;
    HeaderSize(frame, &w, &h);
    return CodecDecInitSlice(s, w, h, chromaFormat, formatFlag, keepReference);
}

int PrepareDecode(CSlice* s, const uint8_t* frame) {
    int type = 0, w = 0, h = 0, flags = 0;
    const int header = ParseFrameHeader(frame, &type, &w, &h, &flags);
    if (header == 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "Bad header of frame");
        return 0;
    }
    s->frameType = type;
    const bool extended = (flags & 2) != 0;
    // A standard header carries neither format, so the context's own values stand in and only a
    // change of size leads to a new initialisation.
    const int chromaFormat = extended ? (flags >> 2) & 3 : s->chromaFormat;
    const int formatFlag = extended ? (flags >> 4) & 1 : s->rgbMode;
    if (w == s->width && h == s->height && chromaFormat == s->chromaFormat && formatFlag == s->rgbMode) return header;
    const int r = CodecDecInitSlice(s, w, h, chromaFormat, formatFlag, 0);
    if (r != 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "Incompatible parameters, err %i", r);
        return 0;
    }
    return header;
}

int WriteSectionHeader(uint8_t* destination, int32_t payloadLength, int fixedLength) {
    // The length is kept in units of 2 bytes, rounded up, in the 23 bits below the flag. A payload
    // of 101 bytes is written as 51 and read back as 102, so an odd payload needs a padding byte.
    const uint32_t half = static_cast<uint32_t>((payloadLength + 1) / 2) & 0x7FFFFF;
    WriteLe24(destination, half | (fixedLength ? kSectionFixedLength : 0));
    return kSectionHeaderBytes;
}

int32_t ParseSectionHeader(uint32_t value, int* fixedLength) {
    if (fixedLength) *fixedLength = (value & kSectionFixedLength) != 0;
    return static_cast<int32_t>(2 * (value & 0x7FFFFF));
}

int32_t GetSectionSize(const uint8_t* section, int32_t available) {
    return qvcodec::GetSectionSize(section, available, qvcodec::kGen5Sections);
}

int32_t OpenContextSection(const uint8_t* section, int32_t available, qvcodec::ArithCoder* decoder) {
    if (available < kSectionHeaderBytes) return 0;
    int fixed = 0;
    const int32_t L = ParseSectionHeader(ReadLe24(section), &fixed);
    // The decoder is set up only after this check, so a result of 0 leaves it untouched.
    if (!fixed || L > available - kSectionHeaderBytes) return 0;
    qvcodec::ArithDecoderInit(decoder, section + kSectionHeaderBytes, L, true);
    return L + kSectionHeaderBytes;
}

// From the table, 1000 goes up to 1024 and down to 960; in extended mode it goes to 1008 and 992.
// Rounding down finds no entry below 16 and gives 0.
int32_t RoundDimensionUp(int32_t value) {
    if (ExtendedMode() || value > 4096) return (value + 15) & ~15;
    const int i = DimensionIndex(value, true);
    return i < 0 ? 0 : DimensionTable[i];
}

int32_t RoundDimensionDown(int32_t value) {
    if (ExtendedMode() || value > 4096) return value & ~15;
    const int i = DimensionIndex(value, false);
    return i < 0 ? 0 : DimensionTable[i];
}

int32_t RoundDimension(int32_t value, int up) { return up ? RoundDimensionUp(value) : RoundDimensionDown(value); }

int PacketizeStandard(int packetSize, const uint8_t* frame, uint8_t* const* packetTable, int32_t* packetSizes,
                      const int32_t* sectionSizes, int streamByte) {
    return qvcodec::PacketizeSections<Gen5Format>(packetSize, frame, packetTable, packetSizes, sectionSizes,
                                                  streamByte);
}

int PacketizeExtended(int packetSize, const uint8_t* frame, uint8_t* const* packetTable, int32_t* packetSizes,
                      int streamByte) {
    if (!HeaderValid(frame, true)) return 0;
    const int32_t P = std::min(packetSize, kPacketSlotBytes);
    // Below 17 bytes a packet has no room for a byte of the frame.
    if (P < kPacketHeaderBytes + 1) {
        LogPrint(5, AppTimeMs(), "DSTR", "Bad compressed data stream!!!");
        return 0;
    }
    const int32_t headerBytes = HeaderBytesOf(frame);
    // The size word includes the header bytes after itself, so they are taken off. Nothing remains
    // for a frame from CodecEncSkipFrame, which goes out as one packet with count 1 and index 0.
    const int32_t payload = ReadLe32(frame) - (headerBytes - 4);
    if (payload <= 0) {
        StartExtendedPacket(packetTable[0], frame, headerBytes, streamByte);
        packetTable[0][11] = 1;
        packetSizes[0] = kPacketHeaderBytes;
        return 1;
    }
    const int32_t share = P - kPacketHeaderBytes;
    const int32_t n = (payload + share - 1) / share;
    // Checked before a slot is written, so a refused frame leaves the slots and sizes as they
    // were.
    if (n >= kMaxPackets) {
        LogPrint(5, AppTimeMs(), "DSTR", "packetizer overflow npackets=%d(MAX=%d)", n, kMaxPackets);
        return -1;
    }
    // Evens out the packets: with 3001 bytes and P 1200, share is 1184, n is 3 and each is 1001,
    // giving 1001, 1001 and 999. As each never passes share, the last packet always has at least
    // one byte.
    const int32_t each = (payload + n - 1) / n;
    const uint8_t* from = frame + headerBytes;
    int32_t rest = payload;
    for (int i = 0; i < n; ++i) {
        uint8_t* packet = packetTable[i];
        StartExtendedPacket(packet, frame, headerBytes, streamByte);
        // The number of the last group of 255 packets. A count up to 255 gives 0, equal to the
        // group in byte 9, as IsLastPacket requires.
        packet[8] = static_cast<uint8_t>((n + 254) / 255 - 1);
        packet[9] = 0;
        packet[11] = static_cast<uint8_t>(n);
        packet[12] = static_cast<uint8_t>(i);
        const int32_t bytes = std::min(each, rest);
        std::memcpy(packet + kPacketHeaderBytes, from, static_cast<size_t>(bytes));
        packetSizes[i] = bytes + kPacketHeaderBytes;
        from += bytes;
        rest -= bytes;
    }
    return n;
}

int DepacketizeStandard(uint8_t* frame, int32_t frameCapacity, int packetCount, const uint8_t* const* packets,
                        const int32_t* lengths) {
    return qvcodec::DepacketizeSections<Gen5Format>(frame, frameCapacity, packetCount, packets, lengths);
}

// Joins the payloads in the order given without looking at packet indices, so the caller has to
// sort them. The size and header fields come from the first packet alone.
int DepacketizeExtended(uint8_t* frame, int32_t frameCapacity, int packetCount, const uint8_t* const* packets,
                        const int32_t* lengths) {
    if (!frame || frameCapacity < kExtendedHeaderBytes || packetCount < 1 || !packets || !lengths || !packets[0] ||
        lengths[0] < kPacketHeaderBytes)
        return FailFrame(frame, frameCapacity);
    const uint8_t* first = packets[0];
    const int32_t size = ReadLe32(first + 4);
    const int64_t total = static_cast<int64_t>(size) + 4;
    // Every write is checked against the announced length first, which is
    // itself at most the frame limit + 4 and the caller's capacity.
    if (!SizeValid(size) || total > frameCapacity || total < kExtendedHeaderBytes)
        return FailFrame(frame, frameCapacity);
    WriteLe32(frame, size);
    frame[4] = kFrameKindExtended;
    WriteLe16(frame + 5, ReadLe16(first));
    WriteLe16(frame + 7, ReadLe16(first + 2));
    frame[9] = first[13];
    frame[10] = first[14];
    int64_t at = kExtendedHeaderBytes;
    for (int i = 0; i < packetCount && at < total; ++i) {
        // A null or header-only packet is passed over; if data is missing because of it, the total
        // falls short and the frame fails at the end.
        if (!packets[i] || lengths[i] <= kPacketHeaderBytes) continue;
        const int32_t bytes = lengths[i] - kPacketHeaderBytes;
        if (bytes > total - at) {
            LogPrint(4, AppTimeMs(), "DSTR", "Size err");
            return FailFrame(frame, frameCapacity);
        }
        std::memcpy(frame + at, packets[i] + kPacketHeaderBytes, static_cast<size_t>(bytes));
        at += bytes;
    }
    return at == total ? static_cast<int>(total) : FailFrame(frame, frameCapacity);
}

int Depacketize(uint8_t* frame, int32_t frameCapacity, int packetCount, const uint8_t* const* packets,
                const int32_t* lengths) {
    if (packetCount < 1 || !packets || !lengths || !packets[0] || lengths[0] < kPacketHeaderBytes)
        return FailFrame(frame, frameCapacity);
    // The first packet's layout bit decides, not this process's mode, so packets of either kind
    // can be taken.
    if (Extended(ReadLe16(packets[0])))
        return DepacketizeExtended(frame, frameCapacity, packetCount, packets, lengths);
    return DepacketizeStandard(frame, frameCapacity, packetCount, packets, lengths);
}

int PacketIndex(const uint8_t* packet) {
    if (Extended(ReadLe16(packet))) return packet[9] * kMaxPackets + packet[12];
    return packet[12];
}

int IsLastPacket(const uint8_t* packet) {
    // Index 2 with count 3 is the last. The sum is an int, so index 255 gives 256 and can't match
    // a count of 0.
    if (packet[12] + 1 != packet[11]) return 0;
    if (Extended(ReadLe16(packet)) && packet[9] != packet[8]) return 0;
    return 1;
}

int CodecEncPacketize(CSlice* s, int packetSize, int streamByte) {
    const int n = ExtendedMode()
                      ? PacketizeExtended(packetSize, s->frameBuffer, s->packetTable, s->packetSizes, streamByte)
                      : PacketizeStandard(packetSize, s->frameBuffer, s->packetTable, s->packetSizes,
                                          s->sectionSizes, streamByte);
    // Stored even on failure, so packetCount can be 0 or -1.
    s->packetCount = n;
    return n;
}

// Replaces the frame in frameBuffer with an S frame of a header alone. In the standard layout the
// size word becomes 3 and frameSize 7; in the extended one, 7 and 11.
int CodecEncSkipFrame(CSlice* s) {
    s->frameType = qvcodec::kFrameS;
    uint8_t* f = s->frameBuffer;
    WriteLe32(f, 0);
    const int header = WriteFrameHeader(f + 4, qvcodec::kFrameS, s->width, s->height, s->headerFlags);
    s->frameSize = header + 4;
    s->resultSize = s->frameSize;
    WriteLe32(f, header);
    return 1;
}

}  // namespace qvel5
