#pragma once
// Dolby Vision metadata carried in the least significant bits of captured
// pictures: the tunnelled metadata block ("CaptureDolbyRaw" 2) and the HDMI
// metadata packets (mode 3), their checks, and the state the control port
// reports. Byte layouts: dolby-metadata.md beside this file.
#include <cstddef>
#include <cstdint>

struct FramePlanes;

// The process-wide state: written by the encoder thread, read by the
// control port (through a copy).
struct DolbyInfo {
    int Present = 0;  // 0 none; 1 HDMI metadata; 2, 3 or 4 the version of the last block
    int size = 0;
    int trims = 0;
    int pq_min = 0;
    int pq_max = 0;
    int pq_avg = 0;
    char SourceIP[22] = {};
    char SourcePort[22] = {};
    bool print = false;  // "DolbyPrint"
};
DolbyInfo DolbyInfoSnapshot();

// Mode 2 creates the content-mapping listeners (ports 1205 and 81) when
// they do not exist, any other mode ends them; then clears the state and
// reads "DolbyPrint".
void DolbyInfoReset(int mode);
// A frame without valid metadata.
void DolbyClearPresent();

// One bit per sample, eight samples a byte, most significant bit first:
// R10L lines (bits 22, 12 and 2 of each little-endian word) for 10 bits,
// R12L lines (bits 2 and 14 of each 3 bytes) for 12. Only whole words or
// groups of the line are read. Returns the whole bytes written, at most
// count.
size_t DolbyExtractBits(uint8_t* out, size_t count, const uint8_t* line, size_t lineBytes, int bits);

// The size of the metadata block the frame's first line announces; 0 when
// there is none.
size_t DolbyProbeMetadataHeader(const FramePlanes& frame);
// Extracts size bytes from the lines of plane 0 into the buffer and checks
// them: the bytes held, 0 when the buffer is too small, the picture ends
// first or the block fails its checks (the buffer is then cleared).
size_t DolbyParseMetadataBlock(const FramePlanes& frame, size_t size, uint8_t* buffer, size_t room);
// Takes a checked block into the state; sends the probe to the grading
// host that a block of version 3 or later names.
void DolbyHandleMetadata(const uint8_t* block, size_t size);
void DolbyHandleHdmiMetadata(const uint8_t* record, size_t size);

// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial value 0xFFFFFFFF, not
// reflected, no final XOR) of the HDMI metadata packets.
uint32_t DolbyCrc32Mpeg2(const uint8_t* bytes, size_t count);

// Collects the 128-byte HDMI metadata packets of one frame into a record.
class DolbyPacketAssembler {
public:
    static constexpr size_t kPacketBytes = 128;
    static constexpr size_t kBufferBytes = 384;

    void Reset();
    // true while more packets are wanted; false when finished (complete or
    // failed).
    bool Push(const uint8_t* bytes, size_t count);
    bool Finished() const { return state_ == 2; }
    bool Complete() const { return state_ == 2 && length_ > 0; }
    const uint8_t* Record() const { return record_; }
    size_t Length() const { return length_; }

private:
    void Append(const uint8_t* bytes, size_t count);
    int state_ = 0;
    size_t total_ = 0;
    uint8_t packets_[kBufferBytes] = {};
    size_t held_ = 0;
    uint8_t record_[kBufferBytes] = {};
    size_t length_ = 0;
};

// Console lines of the dumps and the probe ("DolbyPrint"); standard output
// unless a test or fuzz target puts in its own writer (null restores it).
using DolbyConsoleWriter = void (*)(const char* text);
void DolbySetConsoleWriter(DolbyConsoleWriter writer);
void DolbyConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets the "DolbyPrint" mark without the settings (fuzz targets).
void DolbySetPrintForTest(bool on);
// Replaces the probe sender (fuzz targets send nothing); null restores it.
using DolbyProbeSender = long (*)(const char* address, const char* port);
void DolbySetProbeSenderForTest(DolbyProbeSender sender);
