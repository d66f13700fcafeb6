#pragma once
// Records of the loopback runtime's TCP connections (ndi-wire.md draws them):
// a 16-byte header, then a video, sound or metadata payload. Readers take
// (pointer, remaining length) and refuse a record whose sizes disagree.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ndiwire {

constexpr uint32_t kMagic = 0x52444E51u;  // "QNDR"
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderBytes = 16;
constexpr size_t kVideoFixedBytes = 56;
constexpr size_t kAudioFixedBytes = 24;
constexpr uint32_t kMaxPayload = 160u << 20;  // an 8K 16-bit 4:4:4:4 picture fits
constexpr int32_t kMaxSide = 16384;
constexpr int32_t kMaxChannels = 64;
constexpr int32_t kMaxSamples = 1 << 20;
constexpr uint32_t kMaxMetadata = 1 << 16;

enum Kind : uint16_t { kVideo = 1, kAudio = 2, kMetadata = 3 };

struct Header {
    uint16_t kind = 0;
    uint32_t payload = 0;
};

struct Video {
    int32_t xres = 0, yres = 0;
    uint32_t fourcc = 0;
    int32_t rateN = 0, rateD = 0;
    float aspect = 0;
    int32_t frameType = 0;
    int32_t stride = 0;
    int64_t timecode = 0, timestamp = 0;
    const uint8_t* metadata = nullptr;
    uint32_t metadataBytes = 0;
    const uint8_t* data = nullptr;
    uint32_t dataBytes = 0;
};

struct Audio {
    int32_t rate = 0, channels = 0, samples = 0;
    int64_t timecode = 0;
    const uint8_t* data = nullptr;  // planar float, channel after channel (little-endian)
};

enum Status { kOk, kBad };

// The header; kBad with a reason for a wrong magic, version, kind or size.
Status ParseHeader(const uint8_t* p, size_t n, Header& out, const char** why);
// A payload of the header's kind and size.
Status ParseVideo(const uint8_t* p, size_t n, Video& out, const char** why);
Status ParseAudio(const uint8_t* p, size_t n, Audio& out, const char** why);

// Bytes a picture of a known FOURCC takes with that stride; 0 for an unknown
// FOURCC (whose payload is carried as it is) or a size that cannot be.
uint64_t PictureBytes(uint32_t fourcc, int32_t xres, int32_t yres, int32_t stride);

// Writers: header and fixed part (and metadata) into out; the data follows
// separately.
void WriteVideoHead(std::vector<uint8_t>& out, const Video& v);
void WriteAudioHead(std::vector<uint8_t>& out, const Audio& a, uint32_t dataBytes);
void WriteMetadata(std::vector<uint8_t>& out, const char* text, uint32_t length);

}  // namespace ndiwire
