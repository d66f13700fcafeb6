#include "encoder/codec/gen3/frame_format.h"

#include <cstring>

#include "encoder/codec/gen3/section.h"
#include "encoder/core/log.h"

namespace qvel3 {

const int32_t DimensionTable[64] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 1366, 1524, 2048, 2704, 2540, 3840, 4096, 4520,
};

namespace {

#define QV_MOTION_SECTIONS(mvs)                                                                   \
    {kSectMvSign, "MVSIGN   "}, {kSectMvPred, "MVPRED   "}, {kSectMvX, "MVX      "},                 \
        {kSectMvY, "MVY      "}, {kSectMvSize, mvs}
#define QV_RESIDUAL_SECTIONS                                                                      \
    {kSectQuant, "QUANT    "}, {kSectDcVal, "DCVAL    "}, {kSectInterlace, "INTERLACE"},             \
        {kSectAcV, "AC_V     "}, {kSectAcU, "AC_U     "}, {kSectAcY, "AC_Y     "}

const SectionListEntry kListI[] = {
    {kSectHeader, "HEADER   "}, {kSectQMatrix, "QMATRIX  "}, QV_RESIDUAL_SECTIONS};
const SectionListEntry kListP[] = {
    {kSectHeader, "HEADER   "}, QV_MOTION_SECTIONS("MVSIZE   "), {kSectQMatrix, "QMATRIX  "},
    {kSectPresent, "PRESENT  "}, {kSectIntra, "INTRA    "},      QV_RESIDUAL_SECTIONS};
const SectionListEntry kListR[] = {
    {kSectHeader, "HEADER   "}, {kSectRecycle, "RECYCLE  "}, QV_MOTION_SECTIONS("MVS      "),
    {kSectQMatrix, "QMATRIX  "}, {kSectPresent, "PRESENT  "},   {kSectIntra, "INTRA    "},
    QV_RESIDUAL_SECTIONS};
const SectionListEntry kListS[] = {{kSectHeader, "HEADER   "}};

#undef QV_MOTION_SECTIONS
#undef QV_RESIDUAL_SECTIONS

template <size_t N> SectionList ListOf(const SectionListEntry (&e)[N]) { return {e, static_cast<int>(N)}; }

// Shared by the dimension searches: the entries that are multiples of 16,
// an equal entry taken at once, else the first nearest one on the given side.
int DimensionSearch(int size, bool above) {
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
    if (ReadLe16(frame + 5) & 1) {
        LogPrint(5, AppTimeMs(), "DSTR", "Extended header not supported");
        return false;
    }
    return true;
}

void StartPacket(uint8_t* packet, uint16_t headerWord, int32_t length, int32_t offset) {
    WriteLe16(packet, headerWord);
    // Bytes 2-3 and 13-15 carry nothing; they are zeroed so that no stale
    // slot content goes out on the wire.
    packet[2] = packet[3] = 0;
    WriteLe32(packet + 4, length);
    WriteLe16(packet + 8, static_cast<uint32_t>(offset));
    packet[13] = packet[14] = packet[15] = 0;
}

void WritePieceHeader(uint8_t* at, int id, int flags, int32_t size, int32_t halfTwice, int32_t pieceLength) {
    at[0] = static_cast<uint8_t>(id);
    at[1] = static_cast<uint8_t>(flags);
    WriteLe16(at + 2, static_cast<uint32_t>(size));
    WriteLe16(at + 4, static_cast<uint32_t>(halfTwice));
    WriteLe16(at + 6, static_cast<uint32_t>(pieceLength));
}

void LogTooManyPackets(int packets, int32_t length, int32_t rest, int listIndex, const char* name) {
    LogPrint(5, AppTimeMs(), "DSTR", "packetizer overflow npackets=%d(MAX=%d) OrgSize=%d CurSize=%d Sect=%d - %s",
             packets + 1, kMaxPackets, length, rest, listIndex, name);
}

}  // namespace

SectionList FrameSectionList(int frameType) {
    switch (frameType & 3) {
    case kFrameI: return ListOf(kListI);
    case kFrameP: return ListOf(kListP);
    case kFrameR: return ListOf(kListR);
    default: return ListOf(kListS);
    }
}

int DimensionIndexAbove(int size) { return DimensionSearch(size, true); }
int DimensionIndexBelow(int size) { return DimensionSearch(size, false); }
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
    WriteLe16(destination + 1, static_cast<uint32_t>(((frameType & 3) << 14) | (w << 8) | (h << 2)));
    return 3;
}

int ParseFrameHeader(const uint8_t* frame, int* type, int* width, int* height, int* reserved) {
    if (!HeaderValid(frame, true)) return 0;
    const uint16_t word = ReadLe16(frame + 5);
    if (type) *type = word >> 14;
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
    if (!HeaderValid(frame, false)) {
        LogPrint(5, AppTimeMs(), "QVEL", "Bad QVEL header");
        return false;
    }
    const uint16_t word = ReadLe16(frame + 5);
    const int width = DimensionTable[(word >> 8) & 63];
    const int height = DimensionTable[(word >> 2) & 63];
    if (width > 4096 || height > 576 || width * height > 2359296) {
        LogPrint(4, AppTimeMs(), "QVEL", "Incompatible dimentions %dx%d vs MAX: %dx%d", width, height, 4096, 576);
        return false;
    }
    return true;
}

int PacketizeFrame(int packetSize, const uint8_t* frame, uint8_t* const* packetTable, int32_t* packetSizes,
                   const int32_t* sectionSizes, int tag) {
    const int32_t P = packetSize < kMaxPacketSize ? packetSize : kMaxPacketSize;
    const int32_t length = ReadLe32(frame);
    if (!HeaderValid(frame, true)) return 0;
    const uint16_t word = ReadLe16(frame + 5);
    const SectionList list = FrameSectionList(word >> 14);

    int32_t rest = length - 3;
    // A slot too small for a packet header, or for a piece header and one
    // data byte after a continuation, can carry no frame that needs cutting.
    if (P < kPacketHeaderBytes || (rest > P - kPacketHeaderBytes && P < kPacketHeaderBytes + kPieceHeaderBytes + 1)) {
        LogPrint(5, AppTimeMs(), "DSTR", "Bad compressed data stream!!!");
        return 0;
    }

    int packets = 1;
    uint8_t* packet = packetTable[0];
    StartPacket(packet, word, length, kFrameHeaderBytes);
    int32_t room = P - kPacketHeaderBytes;

    if (rest <= room) {
        std::memcpy(packet + kPacketHeaderBytes, frame + kFrameHeaderBytes, static_cast<size_t>(rest));
        packetSizes[0] = kPacketHeaderBytes + rest;
    } else {
        int32_t readBytes[16] = {};
        uint8_t* cursor = packet + kPacketHeaderBytes;
        int32_t pos = kFrameHeaderBytes;
        int index = 1;
        // Starts the next packet; false (logged) when all 255 are used.
        auto nextPacket = [&](int listIndex, const char* name) {
            if (packets == kMaxPackets) {
                LogTooManyPackets(packets, length, rest, listIndex, name);
                return false;
            }
            packet = packetTable[packets++];
            StartPacket(packet, word, length, pos);
            cursor = packet + kPacketHeaderBytes;
            room = P - kPacketHeaderBytes;
            return true;
        };
        for (; index < list.count && rest > 0; ++index) {
            const int id = list.entries[index].id;
            const char* name = list.entries[index].name;
            const uint16_t h = ReadLe16(frame + pos);
            const int32_t n = 2 * (h & 0x7FFF);
            int flags = 0;
            int32_t s;
            if (h & kSectionStored) {
                s = n;
            } else {
                flags = 4;
                if (sectionSizes) {
                    s = sectionSizes[id];
                } else {
                    const int32_t whole = GetSectionSize(frame + pos, rest);
                    s = whole > 0 ? whole - 2 : -1;
                }
            }
            if (s < 0 || rest < s + 2) {
                LogPrint(5, AppTimeMs(), "DSTR",
                         "packetizer overflow npackets=%d FullSize=%d Tail=%d Section #%d %s size=%d (sz=%d)",
                         packets - 1, length, rest, index, name, s, n);
                return 0;
            }
            pos += 2;
            rest -= s + 2;
            readBytes[index] = s;

            int32_t remaining = s;
            bool first = true;
            for (;;) {
                uint8_t* header = cursor;
                cursor += kPieceHeaderBytes;
                room -= kPieceHeaderBytes;
                const int32_t take = remaining < room ? remaining : room;
                const bool last = take == remaining;
                WritePieceHeader(header, id, flags | (first ? 1 : 0) | (last ? 2 : 0), s, n, take);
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
            if (room <= 7) {
                packetSizes[packets - 1] = P - room;
                if (!nextPacket(index, name)) return -1;
            }
            if (id == kSectQMatrix && s > 0 && frame[pos - s] == 0) index = list.count - 1;
        }
        if (rest != 0 || index < list.count) {
            LogPrint(5, AppTimeMs(), "DSTR", " ");
            LogPrint(5, AppTimeMs(), "DSTR", "Packet integrity crash: Size %i Sect %i of %i ", rest, index, list.count);
            LogPrint(5, AppTimeMs(), "DSTR", "Packet Size= %d Type #%d", length, word >> 14);
            for (int i = 0; i < list.count; ++i)
                LogPrint(5, AppTimeMs(), "DSTR", "#%2i %s : Descr %i B : Read %i B", i, list.entries[i].name,
                         sectionSizes ? sectionSizes[list.entries[i].id] : 0, readBytes[i]);
            LogPrint(5, AppTimeMs(), "DSTR", " ");
            return 0;
        }
        *cursor = 0;
        packetSizes[packets - 1] = P - room + 1;
    }
    for (int i = 0; i < packets; ++i) {
        packetTable[i][10] = static_cast<uint8_t>(tag);
        packetTable[i][11] = static_cast<uint8_t>(packets);
        packetTable[i][12] = static_cast<uint8_t>(i);
    }
    return packets;
}

namespace {

// Rebuilds the sections of a frame from the pieces of its packets. Every
// write is bounded by the caller's capacity: lengths come from the network.
class FrameAssembler {
public:
    FrameAssembler(uint8_t* frame, int32_t capacity, SectionList list, int frameType)
        : frame_(frame), capacity_(capacity), list_(list), frameType_(frameType) {}

    bool failed() const { return failed_; }
    bool error() const { return error_; }
    int32_t written() const { return pos_; }

    void Packet(const uint8_t* packet, int32_t size) {
        int32_t at = kPacketHeaderBytes;
        while (!failed_ && size - at >= kPieceHeaderBytes) {
            const int id = packet[at];
            if (id == 0 || id > 63) break;
            const int flags = packet[at + 1];
            const int32_t s = ReadLe16(packet + at + 2);
            const int32_t n = ReadLe16(packet + at + 4);
            const int32_t pieceLength = ReadLe16(packet + at + 6);
            if (pieceLength > size - at - kPieceHeaderBytes) {
                LogPrint(2, AppTimeMs(), "DSTR", "error payload");
                error_ = true;
                break;
            }
            if (!open_[id] && !OpenUpTo(id, static_cast<uint16_t>(((n / 2) & 0x7FFF) | ((flags & 4) ? 0 : kSectionStored)), s))
                return;
            // Pieces come in frame order; one for a section already behind
            // the write position cannot be placed and is dropped.
            if (id == current_ && expect_[id] >= pieceLength) {
                if (!Put(packet + at + kPieceHeaderBytes, pieceLength)) return;
                expect_[id] -= pieceLength;
                written_[id] += pieceLength;
            }
            at += kPieceHeaderBytes + pieceLength;
        }
    }

private:
    bool Put(const uint8_t* bytes, int32_t count) {
        if (count > capacity_ - pos_) return Fail();
        std::memcpy(frame_ + pos_, bytes, static_cast<size_t>(count));
        pos_ += count;
        return true;
    }
    bool PutHeader(uint16_t h) {
        uint8_t b[2];
        WriteLe16(b, h);
        return Put(b, 2);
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
    // and get empty headers; id gets the header the piece describes.
    bool OpenUpTo(int id, uint16_t header, int32_t expect) {
        for (;;) {
            if (next_ >= list_.count) return Fail();
            const int entryId = list_.entries[next_++].id;
            const bool mine = entryId == id;
            if (!Open(entryId, mine ? header : kSectionStored, mine ? expect : 0, mine)) return false;
            if (mine) return true;
        }
    }

    bool Open(int id, uint16_t header, int32_t expect, bool received) {
        if (current_ >= 0 && expect_[current_] > 0 && (written_[current_] & 1)) {
            const uint8_t zero = 0;
            if (!Put(&zero, 1)) return false;
        }
        if (id == kSectQMatrix && (frameType_ == kFrameP || frameType_ == kFrameR) && received_[kSectMvSize] &&
            total_[kSectMvSize] != 0 && MotionIncomplete()) {
            // An incomplete motion part cannot be decoded: keep the frame
            // without it by emptying MVSIZE in place.
            pos_ = header_[kSectMvSize];
            if (!PutHeader(kSectionStored)) return false;
        }
        header_[id] = pos_;
        if (!PutHeader(header)) return false;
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
    SectionList list_;
    int frameType_;
    int32_t pos_ = kFrameHeaderBytes;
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

}  // namespace

int DepacketizeFrame(uint8_t* frame, int32_t frameCapacity, int count, const uint8_t* const* packets,
                     const int32_t* packetSizes) {
    auto fail = [&]() {
        if (frame && frameCapacity >= 4) WriteLe32(frame, 0);
        return 0;
    };
    if (!frame || frameCapacity < kFrameHeaderBytes || count < 1 || !packets || !packetSizes || !packets[0] ||
        packetSizes[0] < kPacketHeaderBytes)
        return fail();
    const uint8_t* first = packets[0];
    const int32_t length = ReadLe32(first + 4);
    const uint16_t word = ReadLe16(first);
    WriteLe32(frame, length);
    frame[4] = kFrameKind;
    WriteLe16(frame + 5, word);
    int frameType = word >> 14;
    if (!HeaderValid(frame, true)) frameType = kFrameS;
    if (count != first[11]) return fail();
    const int64_t total = static_cast<int64_t>(length) + 4;
    if (total > frameCapacity) return fail();

    if (count == 1) {
        const int32_t body = packetSizes[0] - kPacketHeaderBytes;
        if (body > frameCapacity - kFrameHeaderBytes) return fail();
        std::memcpy(frame + kFrameHeaderBytes, first + kPacketHeaderBytes, static_cast<size_t>(body));
        return kFrameHeaderBytes + body == total ? static_cast<int>(total) : fail();
    }

    FrameAssembler assembler(frame, frameCapacity, FrameSectionList(frameType), frameType);
    bool sizeError = false;
    for (int i = 0; i < count && !assembler.failed(); ++i) {
        if (assembler.written() > total) {
            LogPrint(2, AppTimeMs(), "DSTR", "Size err");
            sizeError = true;
            break;
        }
        if (!packets[i] || packetSizes[i] < kPacketHeaderBytes) continue;
        assembler.Packet(packets[i], packetSizes[i]);
    }
    if (assembler.failed() || assembler.error() || sizeError || assembler.written() != total) return fail();
    return static_cast<int>(total);
}

int PacketFrameSize(int count, const uint8_t* const* packets, const int32_t* packetSizes) {
    if (count == 0 || !packets || !packets[0] || packetSizes[0] <= 15) return 0;
    return ReadLe32(packets[0] + 4) + 4;
}

}  // namespace qvel3
