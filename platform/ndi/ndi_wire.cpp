/*
 * Converts pictures, sound and metadata to and from the byte records that travel over the loopback
 * connections. A record is a 16-byte header followed by a payload of the size the header names,
 * with numbers stored lowest byte first. A reader calls ParseHeader, fetches that many bytes, then
 * ParseVideo or ParseAudio; the results point into the caller's buffer. The picture and sound
 * writers produce only the front of a record, and the sender adds the data itself. Nothing is kept
 * between calls, but each writer must match its parser offset by offset.
 */
#include "platform/ndi/ndi_wire.h"

#include <cstring>

#include "platform/ndi/ndi_api.h"

namespace ndiwire {
namespace {

// Built from single bytes, so neither the machine's byte order nor the alignment of p matters: 10
// 02 00 00 in hex reads as 528.
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int64_t Get64(const uint8_t* p) {
    // Joined as unsigned halves, so that the low half is not sign-extended into the high one.
    return static_cast<int64_t>(static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32);
}
void Put32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
void Put64(std::vector<uint8_t>& o, int64_t v) {
    Put32(o, static_cast<uint32_t>(static_cast<uint64_t>(v)));
    Put32(o, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
// Offsets: magic 0, kind 4, version 6, payload size 8, zero 12. The size is cut to 32 bits, so
// callers keep it within kMaxPayload.
void PutHeader(std::vector<uint8_t>& o, Kind kind, uint64_t payload) {
    Put32(o, kMagic);
    Put16(o, kind);
    Put16(o, kVersion);
    Put32(o, static_cast<uint32_t>(payload));
    Put32(o, 0);
}
Status Bad(const char** why, const char* text) {
    if (why) *why = text;
    return kBad;
}

}  // namespace

// out is filled before the last checks, so it is meaningful only with kOk.
Status ParseHeader(const uint8_t* p, size_t n, Header& out, const char** why) {
    if (!p || n < kHeaderBytes) return Bad(why, "short header");
    if (Get32(p) != kMagic) return Bad(why, "not a record");
    if (Get16(p + 6) != kVersion) return Bad(why, "unknown version");
    out.kind = Get16(p + 4);
    out.payload = Get32(p + 8);
    // A range test, so kVideo must stay the lowest kind and kMetadata the highest.
    if (out.kind < kVideo || out.kind > kMetadata) return Bad(why, "unknown kind");
    if (out.payload > kMaxPayload) return Bad(why, "payload too large");
    if (out.kind == kMetadata && out.payload > kMaxMetadata) return Bad(why, "metadata too large");
    return kOk;
}

// Gives 0 both for an unknown format and for sizes that cannot fit it, such as a stride shorter
// than a row. The 64-bit products cannot overflow: even three times two 31-bit values fits.
uint64_t PictureBytes(uint32_t fourcc, int32_t xres, int32_t yres, int32_t stride) {
    if (xres <= 0 || yres <= 0 || stride <= 0) return 0;
    const uint64_t s = static_cast<uint64_t>(stride), h = static_cast<uint64_t>(yres);
    const uint64_t w = static_cast<uint64_t>(xres);
    switch (fourcc) {
        case NdiFourcc("UYVY"): return s < w * 2 ? 0 : s * h;
        // The alpha plane follows with one byte per pixel and no padding: 1920 x 1080 at stride
        // 3840 is 4147200 + 2073600 bytes.
        case NdiFourcc("UYVA"): return s < w * 2 ? 0 : s * h + w * h;
        case NdiFourcc("BGRA"): case NdiFourcc("BGRX"): case NdiFourcc("RGBA"): case NdiFourcc("RGBX"):
            return s < w * 4 ? 0 : s * h;
        case NdiFourcc("P216"): return s < w * 2 ? 0 : s * h * 2;
        case NdiFourcc("PA16"): return s < w * 2 ? 0 : s * h * 3;
        // The colour plane has half the rows at full stride, so the height must be even: 1920 x
        // 1080 at stride 1920 is 2073600 + 1036800 bytes.
        case NdiFourcc("NV12"): return s < w || (h & 1) ? 0 : s * h + s * (h / 2);
        case NdiFourcc("I420"): case NdiFourcc("YV12"):
            // Two colour planes with half the stride and half the rows, so both must be even.
            return s < w || (h & 1) || (s & 1) ? 0 : s * h + 2 * (s / 2) * (h / 2);
        default: return 0;
    }
}

Status ParseVideo(const uint8_t* p, size_t n, Video& v, const char** why) {
    if (!p || n < kVideoFixedBytes) return Bad(why, "short video record");
    v.xres = static_cast<int32_t>(Get32(p));
    v.yres = static_cast<int32_t>(Get32(p + 4));
    v.fourcc = Get32(p + 8);
    v.rateN = static_cast<int32_t>(Get32(p + 12));
    v.rateD = static_cast<int32_t>(Get32(p + 16));
    const uint32_t a = Get32(p + 20);
    // Copies the bit pattern; a cast would convert the number instead.
    std::memcpy(&v.aspect, &a, 4);
    v.frameType = static_cast<int32_t>(Get32(p + 24));
    v.stride = static_cast<int32_t>(Get32(p + 28));
    v.timecode = Get64(p + 32);
    v.timestamp = Get64(p + 40);
    v.metadataBytes = Get32(p + 48);
    v.dataBytes = Get32(p + 52);
    if (v.xres <= 0 || v.yres <= 0 || v.xres > kMaxSide || v.yres > kMaxSide) return Bad(why, "picture size");
    if (v.rateN <= 0 || v.rateD <= 0) return Bad(why, "frame rate");
    // The receiver uses this value as an index into four slots.
    if (v.frameType < 0 || v.frameType > 3) return Bad(why, "frame type");
    if (v.stride <= 0) return Bad(why, "line stride");
    if (v.metadataBytes > kMaxMetadata) return Bad(why, "metadata size");
    // Summed in 64 bits, since two 32-bit sizes could wrap around and seem to match.
    const uint64_t total = kVideoFixedBytes + static_cast<uint64_t>(v.metadataBytes) + v.dataBytes;
    if (total != n) return Bad(why, "sizes disagree with the record");
    const uint64_t expected = PictureBytes(v.fourcc, v.xres, v.yres, v.stride);
    // An unknown format gives 0 and passes, with only its total length checked.
    if (expected && expected != v.dataBytes) return Bad(why, "picture bytes disagree with its size");
    v.metadata = v.metadataBytes ? p + kVideoFixedBytes : nullptr;
    v.data = p + kVideoFixedBytes + v.metadataBytes;
    return kOk;
}

Status ParseAudio(const uint8_t* p, size_t n, Audio& a, const char** why) {
    if (!p || n < kAudioFixedBytes) return Bad(why, "short sound record");
    a.rate = static_cast<int32_t>(Get32(p));
    a.channels = static_cast<int32_t>(Get32(p + 4));
    a.samples = static_cast<int32_t>(Get32(p + 8));
    // Offset 12 is skipped: WriteAudioHead puts a zero there.
    a.timecode = Get64(p + 16);
    if (a.rate <= 0 || a.rate > 384000) return Bad(why, "sound rate");
    if (a.channels <= 0 || a.channels > kMaxChannels) return Bad(why, "sound channels");
    if (a.samples < 0 || a.samples > kMaxSamples) return Bad(why, "sound samples");
    const uint64_t bytes = static_cast<uint64_t>(a.channels) * static_cast<uint64_t>(a.samples) * 4;
    // Stereo with 1024 samples must bring exactly 8192 bytes after the fixed part. Zero samples
    // are allowed.
    if (kAudioFixedBytes + bytes != n) return Bad(why, "sizes disagree with the record");
    a.data = p + kAudioFixedBytes;
    return kOk;
}

void WriteVideoHead(std::vector<uint8_t>& o, const Video& v) {
    o.clear();
    // Counts the picture bytes although they are not appended; the caller must send exactly
    // v.dataBytes after this head.
    PutHeader(o, kVideo, kVideoFixedBytes + static_cast<uint64_t>(v.metadataBytes) + v.dataBytes);
    Put32(o, static_cast<uint32_t>(v.xres));
    Put32(o, static_cast<uint32_t>(v.yres));
    Put32(o, v.fourcc);
    Put32(o, static_cast<uint32_t>(v.rateN));
    Put32(o, static_cast<uint32_t>(v.rateD));
    uint32_t a;
    std::memcpy(&a, &v.aspect, 4);
    Put32(o, a);
    Put32(o, static_cast<uint32_t>(v.frameType));
    Put32(o, static_cast<uint32_t>(v.stride));
    Put64(o, v.timecode);
    Put64(o, v.timestamp);
    Put32(o, v.metadataBytes);
    Put32(o, v.dataBytes);
    // Metadata comes before the picture, where ParseVideo looks for it.
    if (v.metadataBytes) o.insert(o.end(), v.metadata, v.metadata + v.metadataBytes);
}

void WriteAudioHead(std::vector<uint8_t>& o, const Audio& a, uint32_t dataBytes) {
    o.clear();
    PutHeader(o, kAudio, kAudioFixedBytes + static_cast<uint64_t>(dataBytes));
    Put32(o, static_cast<uint32_t>(a.rate));
    Put32(o, static_cast<uint32_t>(a.channels));
    Put32(o, static_cast<uint32_t>(a.samples));
    Put32(o, 0);
    Put64(o, a.timecode);
}

void WriteMetadata(std::vector<uint8_t>& o, const char* text, uint32_t length) {
    o.clear();
    // Unlike the other writers, this one produces the complete record.
    PutHeader(o, kMetadata, length);
    if (length) o.insert(o.end(), text, text + length);
}

}  // namespace ndiwire
