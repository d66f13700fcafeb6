#pragma once
// Reads a picture file into one of the encoder's planar pictures: 24-bit BMP,
// PNG (through LodePNG) and raw YUV files with a 16-byte header; numbered
// sequences are stepped through by a frame index. Results are the codes
// below (0 loaded).
#include <cstdint>
#include <string>

struct FrameBuffer;

enum OverlayLoadCode : int {
    kOverlayLoaded = 0,
    kOverlayNoPath = -1,         // also: a YUV seek, plane read or allocation failed
    kOverlayNotReadable = -2,    // path length outside 4..259, or the file is not readable
    kOverlayNoDot = -3,
    kOverlayNoDigits = -4,       // numbered name: no digit run, or one longer than 20
    kOverlayUnknownType = -5,
    kOverlayUnsupported = -10,   // TIFF, a file that cannot be opened, PNG refused or undecodable
    kOverlayBadPicture = -11,    // BMP header or pixels unusable; PNG picture memory
};

// Limits of BMP and PNG pictures; larger ones come from a broken or hostile file.
inline constexpr uint32_t kOverlayMaxSide = 8192;

int LoadImageFile(const char* path, FrameBuffer& picture, int frameIndex);
// LoadImageFile into the frame; on success the frame is marked planar and
// its second field is freed.
int LoadImageFrame(const char* path, FrameBuffer& frame, int frameIndex);

// The numbered name of a sequence: the first digit run of the path (folders
// included) plus index, wrapping at the run's width. false when the path has
// no digit or a run longer than 20 digits.
bool NumberedImageName(const std::string& path, int index, std::string& out);

// The readers on their own, for bytes in memory (the fuzz target) and files.
int DecodeBmpBytes(const uint8_t* data, uint64_t size, FrameBuffer& picture, const char* name);
int DecodePngBytes(const uint8_t* data, uint64_t size, FrameBuffer& picture, const char* name);
int DecodeYuvBytes(const uint8_t* data, uint64_t size, int frameIndex, FrameBuffer& picture);
