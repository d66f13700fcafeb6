/*
 * Converts between picture sizes and the 6-bit table indices of the frame header, writes and
 * checks that header, and adapts the shared packet walk to this frame layout. A whole frame starts
 * with a 4-byte length word, followed by the kind byte at offset 4 and the header word at offset
 * 5; WriteFrameHeader produces only those last two. Both header readers go through HeaderValid,
 * and CheckFrameHeader adds limits on the picture size. Packetizing and depacketizing run in
 * common templates that take the byte layouts from Gen3Format.
 */
#include "encoder/codec/gen3/frame_format.h"

#include "encoder/codec/common/section_lists.h"

#include <cstring>

#include "encoder/codec/gen3/section.h"
#include "encoder/core/log.h"

namespace qvel3 {

// The position in this table is what a frame header stores, so entries can't be moved or inserted
// without changing the meaning of existing frames. The values aren't sorted towards the end (1920
// is followed by 1366), which is why the searches scan the whole table.
const int32_t DimensionTable[64] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 1366, 1524, 2048, 2704, 2540, 3840, 4096, 4520,
};

namespace {

// Shared by the dimension searches: the entries that are multiples of 16,
// an equal entry taken at once, else the first nearest one on the given side.
int DimensionSearch(int size, bool above) {
    // Stays -1 when no entry qualifies, as for a size over 4096 searched upwards or under 16
    // searched downwards. For size 100 the entries 104 and 120 are skipped as they aren't
    // multiples of 16, so the search gives 128 (index 11) above and 96 (index 8) below.
    int best = -1;
    int bestDiff = 0;
    for (int i = 0; i < 64; ++i) {
        const int v = DimensionTable[i];
        if (v % 16 != 0) continue;
        if (v == size) return i;
        const int diff = above ? v - size : size - v;
        if (diff < 0) continue;
        if (best < 0 || diff < bestDiff) {
            best = i;
            bestDiff = diff;
        }
    }
    return best;
}

// The length word doesn't count its own 4 bytes, so 3 is a frame holding just the kind byte and
// header word.
bool LengthValid(int32_t length) { return length >= 3 && length <= kFrameSizeLimit; }

// The three checks every reader of a frame header makes, logged as the
// header parser logs them. Returns false on the first that fails.
bool HeaderValid(const uint8_t* frame, bool checkLength) {
    const int32_t length = ReadLe32(frame);
    if (checkLength && !LengthValid(length)) {
        LogPrint(5, AppTimeMs(), "DSTR", "V3 Wrong Header size %d (0x%0X)", length, static_cast<unsigned>(length));
        return false;
    }
    if (frame[4] != kFrameKind) {
        LogPrint(5, AppTimeMs(), "DSTR", "V3 Wrong Video type %hhX != %hhX", frame[4], kFrameKind);
        return false;
    }
    // Bit 0 of the header word marks an extended header; WriteFrameHeader leaves it clear.
    if (ReadLe16(frame + 5) & 1) {
        LogPrint(5, AppTimeMs(), "DSTR", "Extended header not supported");
        return false;
    }
    return true;
}

}  // namespace

SectionList FrameSectionList(int frameType) {
    return qvcodec::FrameSectionList(frameType, qvcodec::SectionNames::RefreshShortName);
}

int DimensionIndexAbove(int size) { return DimensionSearch(size, true); }
int DimensionIndexBelow(int size) { return DimensionSearch(size, false); }
// A failed search passes -1 in here and comes out as size 0.
int DimensionValue(int index) { return index >= 0 && index < 64 ? DimensionTable[index] : 0; }
int DimensionAbove(int size) { return DimensionValue(DimensionIndexAbove(size)); }
int DimensionBelow(int size) { return DimensionValue(DimensionIndexBelow(size)); }
int DimensionNear(int size, int above) { return above ? DimensionAbove(size) : DimensionBelow(size); }

int WriteFrameHeader(uint8_t* destination, int frameType, int width, int height) {
    const int w = DimensionIndexAbove(width);
    const int h = DimensionIndexAbove(height);
    if (w < 0 || h < 0) {
        LogPrint(5, AppTimeMs(), "DSTR", "Unsupported picture size!!!");
        return 0;
    }
    destination[0] = kFrameKind;
    // Type goes in bits 14-15, the width index in bits 8-13 and the height index in bits 2-7. Type
    // 1 at 640x480 has indices 41 and 33, giving 0x4000 | 0x2900 | 0x84 = 0x6984. A size without
    // an entry is rounded up, so a height of 1080 is stored as 1088.
    WriteLe16(destination + 1, static_cast<uint32_t>(((frameType & 3) << 14) | (w << 8) | (h << 2)));
    return 3;
}

int ParseFrameHeader(const uint8_t* frame, int* type, int* width, int* height, int* reserved) {
    if (!HeaderValid(frame, true)) return 0;
    const uint16_t word = ReadLe16(frame + 5);
    if (type) *type = word >> 14;
    // The mask keeps the index within 0..63, so no header value can read outside the table.
    if (width) *width = DimensionTable[(word >> 8) & 63];
    if (height) *height = DimensionTable[(word >> 2) & 63];
    if (reserved) *reserved = (word >> 1) & 1;
    return kFrameHeaderBytes;
}

bool CheckFrameHeader(const uint8_t* frame) {
    const int32_t length = ReadLe32(frame);
    if (!LengthValid(length)) {
        LogPrint(5, AppTimeMs(), "QVEL", "Bad size of frame %u", static_cast<unsigned>(length));
        return false;
    }
    // The length was tested and logged just above, so HeaderValid is told to skip it.
    if (!HeaderValid(frame, false)) {
        LogPrint(5, AppTimeMs(), "QVEL", "Bad QVEL header");
        return false;
    }
    const uint16_t word = ReadLe16(frame + 5);
    const int width = DimensionTable[(word >> 8) & 63];
    const int height = DimensionTable[(word >> 2) & 63];
    // 2359296 is 4096 * 576. A 1280x720 header passes ParseFrameHeader but is refused here for its
    // height.
    if (width > 4096 || height > 576 || width * height > 2359296) {
        LogPrint(4, AppTimeMs(), "QVEL", "Incompatible dimentions %dx%d vs MAX: %dx%d", width, height, 4096, 576);
        return false;
    }
    return true;
}

namespace {

// What the shared packet walk needs of the generation-3 frame.
struct Gen3Format {
    static constexpr int32_t kSectionHeaderBytes = 2;
    static constexpr int32_t kFragmentHeaderBytes = kPieceHeaderBytes;
    static constexpr int32_t kFragmentIdOffset = 0;
    static constexpr uint8_t kFrameKind = qvel3::kFrameKind;

    static bool HeaderValid(const uint8_t* frame, bool checkLength) { return qvel3::HeaderValid(frame, checkLength); }
    static int32_t HeaderBytes(const uint8_t*) { return kFrameHeaderBytes; }
    static SectionList Sections(int frameType) { return FrameSectionList(frameType); }
    static void ReadSection(const uint8_t* at, int32_t* length, bool* fixed) {
        // The length is stored in 2-byte units beside the flag: a count of 16 means 32 bytes.
        const uint16_t h = ReadLe16(at);
        *length = 2 * (h & 0x7FFF);
        *fixed = (h & kSectionStored) != 0;
    }
    static void WriteSection(uint8_t* at, int32_t length, bool fixed) {
        // Halving drops the lowest bit and the mask keeps 15 bits, so only even lengths up to
        // 65534 survive a write and read.
        WriteLe16(at, static_cast<uint16_t>(((length / 2) & 0x7FFF) | (fixed ? kSectionStored : 0)));
    }
    static int32_t SectionBytes(const uint8_t* section, int32_t available) {
        return GetSectionSize(section, available);
    }
    static void WriteFragment(uint8_t* at, const qvcodec::Fragment& f) {
        at[0] = static_cast<uint8_t>(f.id);
        at[1] = static_cast<uint8_t>(f.flags);
        WriteLe16(at + 2, static_cast<uint32_t>(f.size));
        WriteLe16(at + 4, static_cast<uint32_t>(f.length));
        WriteLe16(at + 6, static_cast<uint32_t>(f.pieceLength));
    }
    static qvcodec::Fragment ReadFragment(const uint8_t* at) {
        // The values are given by position, so their order has to follow the members of Fragment.
        return {at[0], at[1], ReadLe16(at + 2), ReadLe16(at + 4), ReadLe16(at + 6)};
    }
    // A slot too small for a packet header, or for a piece header and one
    // data byte after a continuation, can carry no frame that needs cutting.
    static bool PacketSizeRefused(int32_t P, int32_t rest) {
        return P < kPacketHeaderBytes ||
               (rest > P - kPacketHeaderBytes && P < kPacketHeaderBytes + kPieceHeaderBytes + 1);
    }
};

}  // namespace

int PacketizeFrame(int packetSize, const uint8_t* frame, uint8_t* const* packetTable, int32_t* packetSizes,
                   const int32_t* sectionSizes, int tag) {
    return qvcodec::PacketizeSections<Gen3Format>(packetSize, frame, packetTable, packetSizes, sectionSizes, tag);
}

int DepacketizeFrame(uint8_t* frame, int32_t frameCapacity, int count, const uint8_t* const* packets,
                     const int32_t* packetSizes) {
    return qvcodec::DepacketizeSections<Gen3Format>(frame, frameCapacity, count, packets, packetSizes);
}

}  // namespace qvel3
