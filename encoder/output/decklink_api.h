/*
 * Lets the output and a device exchange frames through abstract interfaces with COM-style
 * counting. A device makes mutable frames through CreateVideoFrame, and the output fills in their
 * bytes, timecodes and ancillary packets. In the other direction, a frame's reader asks
 * QueryInterface for optional parts such as HDR metadata or the right-eye picture, and has to cope
 * with a refusal. Formats, timecode kinds and metadata items are named by four-character codes,
 * and calls that can fail return a DlResult.
 */
#pragma once
// The project's own small model of the DeckLink frame interfaces: only what
// the DeckLink output frame implements and asks of a device (query by
// identifier, the frame and its metadata, 3D and ancillary extensions, and
// an output device that makes frames). Written from what the output frame
// needs; no vendor header is used.
#include <cstdint>
#include <cstring>

using DlResult = int32_t;
// Zero is success. The failure codes below have the top bit set, so they are negative as a signed
// DlResult.
constexpr DlResult kDlOk = 0;
// The nine codes from here to kDlAccessDenied are consecutive, and DlResultName uses their
// distance from the first as an index into its name table. Keep the order and the table in step.
constexpr DlResult kDlNotImpl = static_cast<DlResult>(0x80000001u);
constexpr DlResult kDlOutOfMemory = static_cast<DlResult>(0x80000002u);
constexpr DlResult kDlInvalidArg = static_cast<DlResult>(0x80000003u);
constexpr DlResult kDlNoInterface = static_cast<DlResult>(0x80000004u);
constexpr DlResult kDlPointer = static_cast<DlResult>(0x80000005u);
constexpr DlResult kDlHandle = static_cast<DlResult>(0x80000006u);
constexpr DlResult kDlAbort = static_cast<DlResult>(0x80000007u);
constexpr DlResult kDlFail = static_cast<DlResult>(0x80000008u);
constexpr DlResult kDlAccessDenied = static_cast<DlResult>(0x80000009u);
// A second family of failures with separate values: kDlEFail and kDlFail do not compare equal, so
// a test for one misses the other.
constexpr DlResult kDlEFail = static_cast<DlResult>(0x80004005u);
constexpr DlResult kDlEAccessDenied = static_cast<DlResult>(0x80070005u);
constexpr DlResult kDlEOutOfMemory = static_cast<DlResult>(0x8007000Eu);
constexpr DlResult kDlEInvalidArg = static_cast<DlResult>(0x80070057u);
// The name the logs print for a result code.
const char* DlResultName(DlResult r, char* buffer, size_t size);

// Packs four characters with the first in the highest byte: "2vuy" becomes 0x32767579. The array
// reference of size 5 makes a literal of any other length fail to compile, and the casts through
// uint8_t stop a negative char from spreading its sign bits into the other bytes.
constexpr uint32_t DlCode(const char (&t)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

struct DlGuid {
    uint32_t a;
    uint16_t b, c;
    uint8_t d[8];
    // Comparing raw bytes works because the fields add up to 16 bytes (4 + 2 + 2 + 8) with no
    // padding. A new field that brought padding in would make equal identifiers compare unequal.
    bool operator==(const DlGuid& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
inline constexpr DlGuid kDlIidUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr DlGuid kDlIidVideoFrame{0x3F716FE0, 0xF023, 0x4111, {0xBE, 0x5D, 0xEF, 0x44, 0x14, 0xC0, 0x5B, 0x17}};
inline constexpr DlGuid kDlIidMetadataExtensions{
    0xD5973DC9, 0x6432, 0x46D0, {0x8F, 0x0B, 0x24, 0x96, 0xF8, 0xA1, 0x23, 0x8F}};
inline constexpr DlGuid kDlIid3DExtensions{0xDA0F7E4A, 0xEDC7, 0x48A8, {0x9C, 0xDD, 0x2D, 0xB5, 0x1C, 0x72, 0x9C, 0xD7}};
inline constexpr DlGuid kDlIidAncillaryPackets{
    0x6C186C0F, 0x459E, 0x41D8, {0xAE, 0xE2, 0x48, 0x12, 0xD8, 0x1A, 0xEE, 0x68}};

// Pixel formats, frame flags, timecode kinds, metadata ids.
constexpr uint32_t kDlFormat8BitYUV = DlCode("2vuy");
constexpr uint32_t kDlFormat10BitYUV = DlCode("v210");
constexpr uint32_t kDlFormat8BitARGB = DlCode("ARGB");
constexpr uint32_t kDlFormat8BitBGRA = DlCode("BGRA");
constexpr uint32_t kDlFormat10BitRGB = DlCode("r210");
constexpr uint32_t kDlFormat12BitRGB = DlCode("R12B");
constexpr uint32_t kDlFormat12BitRGBLE = DlCode("R12L");
// The codes are case-sensitive: this one ends in a small l, while the encoder's own fourcc for the
// same picture is written "R10L". The two sets of codes are not interchangeable.
constexpr uint32_t kDlFormat10BitRGBXLE = DlCode("R10l");
constexpr uint32_t kDlFormat10BitRGBX = DlCode("R10b");
constexpr uint32_t kDlFrameFlagHdrMetadata = 1u << 1;
enum DlTimecodeFormat : uint32_t {
    kDlTimecodeRP188VITC1 = DlCode("rpv1"),
    kDlTimecodeRP188VITC2 = DlCode("rp12"),
    kDlTimecodeRP188LTC = DlCode("rplt"),
    kDlTimecodeRP188Any = DlCode("rp18"),
    kDlTimecodeVITC = DlCode("vitc"),
    kDlTimecodeVITCField2 = DlCode("vit2"),
    kDlTimecodeSerial = DlCode("seri"),
};
// These are bits to be combined: a drop-frame timecode of the second field carries 3.
constexpr uint32_t kDlTimecodeFlagDrop = 1u << 0;
constexpr uint32_t kDlTimecodeFlagField = 1u << 1;
// The output frame answers this id and the next through GetInt, and the HDR ids after them through
// GetFloat.
constexpr uint32_t kDlMetaColorspace = DlCode("cspc");
constexpr uint32_t kDlMetaEotf = DlCode("eotf");
constexpr uint32_t kDlMetaRedX = DlCode("hdrx");
constexpr uint32_t kDlMetaRedY = DlCode("hdry");
constexpr uint32_t kDlMetaGreenX = DlCode("hdgx");
constexpr uint32_t kDlMetaGreenY = DlCode("hdgy");
constexpr uint32_t kDlMetaBlueX = DlCode("hdbx");
constexpr uint32_t kDlMetaBlueY = DlCode("hdby");
constexpr uint32_t kDlMetaWhiteX = DlCode("hdwx");
constexpr uint32_t kDlMetaWhiteY = DlCode("hdwy");
constexpr uint32_t kDlMetaMaxMastering = DlCode("hdml");
constexpr uint32_t kDlMetaMinMastering = DlCode("hmil");
constexpr uint32_t kDlMetaMaxCll = DlCode("mcll");
constexpr uint32_t kDlMetaMaxFall = DlCode("fall");
constexpr uint32_t kDlColorspaceRec709 = DlCode("r709");
constexpr uint32_t kDlPacking3DLeft = DlCode("left");
constexpr uint32_t kDlAncFormat8 = DlCode("ui08");
// Ten-bit words travel in 16 bits each, so the byte size is twice the word count.
constexpr uint32_t kDlAncFormat10 = DlCode("ui16");
const char* DlMetadataName(uint32_t id);
const char* DlTimecodeName(uint32_t kind);

class DlUnknown {
public:
    virtual DlResult QueryInterface(const DlGuid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    // Protected and not virtual, here and in the interfaces below: an object cannot be deleted
    // through an interface pointer, so its own Release has to free it.
    ~DlUnknown() = default;
};

class DlAncillaryPacket : public DlUnknown {
public:
    // The size is in bytes, not words, and the format must be the one the packet is stored in if
    // the output's own packets are asked.
    virtual DlResult GetBytes(uint32_t format, const void** data, uint32_t* size) = 0;
    virtual uint8_t GetDID() = 0;
    virtual uint8_t GetSDID() = 0;
    virtual uint32_t GetLineNumber() = 0;
    virtual uint8_t GetDataStreamIndex() = 0;

protected:
    ~DlAncillaryPacket() = default;
};

class DlAncillaryPackets : public DlUnknown {
public:
    virtual DlResult AttachPacket(DlAncillaryPacket* packet) = 0;
    virtual DlResult DetachAllPackets() = 0;

protected:
    ~DlAncillaryPackets() = default;
};

class DlVideoFrame : public DlUnknown {
public:
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    // The distance from one row to the next, which can exceed the visible pixels because some
    // formats pad their rows. Step through the picture with this, not with the width.
    virtual long GetRowBytes() = 0;
    virtual uint32_t GetPixelFormat() = 0;
    virtual uint32_t GetFlags() = 0;
    virtual DlResult GetBytes(void** buffer) = 0;

protected:
    ~DlVideoFrame() = default;
};

// A frame the device made, which the output fills.
class DlMutableVideoFrame : public DlVideoFrame {
public:
    virtual DlResult SetTimecodeFromComponents(uint32_t kind, uint8_t h, uint8_t m, uint8_t s, uint8_t f,
                                               uint32_t flags) = 0;
    // User bits are set apart from the time itself, so one can succeed where the other fails.
    virtual DlResult SetTimecodeUserBits(uint32_t kind, uint32_t bits) = 0;
    // The output uses this pointer without releasing it: the packet list is borrowed and lasts no
    // longer than its frame.
    virtual DlAncillaryPackets* Ancillary() = 0;

protected:
    ~DlMutableVideoFrame() = default;
};

class DlMetadataExtensions : public DlUnknown {
public:
    virtual DlResult GetInt(uint32_t id, int64_t* value) = 0;
    virtual DlResult GetFloat(uint32_t id, double* value) = 0;
    virtual DlResult GetFlag(uint32_t id, bool* value) = 0;
    virtual DlResult GetString(uint32_t id, const char** value) = 0;

protected:
    ~DlMetadataExtensions() = default;
};

class Dl3DExtensions : public DlUnknown {
public:
    virtual uint32_t Get3DPackingFormat() = 0;
    // The output's implementation adds a reference to the frame it returns, which the caller has
    // to release.
    virtual DlResult GetFrameForRightEye(DlVideoFrame** frame) = 0;

protected:
    ~Dl3DExtensions() = default;
};

// Not reference counted, unlike the frames it makes, so whoever holds the device must keep it
// alive by other means.
class DlOutputDevice {
public:
    // The output checks both the result and the pointer, then owns one reference to the frame,
    // which it drops with Release.
    virtual DlResult CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes, uint32_t pixelFormat,
                                      uint32_t flags, DlMutableVideoFrame** frame) = 0;

protected:
    ~DlOutputDevice() = default;
};
