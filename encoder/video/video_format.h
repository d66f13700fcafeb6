#pragma once
// Description of a video signal: size, sampling, depth, rate, scan, views,
// colour model, space, range and transfer. A plain value, copied by
// assignment; frame buffers carry one as their first member.
#include <cstddef>
#include <cstdint>

struct VideoFormat {
    uint32_t width = 0;     // pixels per line; 0 undefined
    uint32_t height = 0;    // lines of the whole frame (both fields); 0 undefined
    uint32_t sampling = 0;  // 0 4:2:0, 1 4:2:2, 2 4:4:4
    uint32_t bits = 8;      // per component (6 for the 5-6-5 RGB formats)
    int32_t rate = 0;       // frames per 1000 s (25000 = 25 fps); 0 unknown
    uint8_t interlaced = 0;
    int32_t views = 0;      // additional views: 0 single, 1 stereo pair, n: n + 1 views
    uint8_t alpha = 0;      // planar buffers carry a fourth plane
    uint32_t mode = 0;      // 0 YCbCr, 1 RGB
    uint32_t space = 0;     // colour space index 0..9
    int32_t range = 0;      // 0 full, 1 narrow, -1 unknown
    int32_t otf = 0;        // transfer index -1..6

    // All zero but bits, which is 8.
    void Reset() { *this = VideoFormat{}; }

    int PrintName(char* buffer, size_t size) const;
    int PrintFull(char* buffer, size_t size) const;
    int PrintBrief(char* buffer, size_t size) const;

    // The wire records of the stream format and the native input format,
    // 10 bytes each, the stream's first (the META packet carries them).
    // Returns the bytes written: 20.
    static int PackPair(const VideoFormat& stream, const VideoFormat& native, uint8_t* out);
};

constexpr int kVideoFormatWireBytes = 10;
// One format's 10-byte wire record; returns 10.
int PackVideoFormatWire(const VideoFormat& format, uint8_t* out);

// Texts into the caller's buffer (bounded: a short buffer truncates and stays
// terminated); each returns the length written.
int PrintVideoFormatName(char* buffer, size_t size, const VideoFormat& format);
int PrintVideoFormatFull(char* buffer, size_t size, const VideoFormat& format);
int PrintVideoFormatBrief(char* buffer, size_t size, const VideoFormat& format);
int PrintVideoFormatFields(char* buffer, size_t size, const VideoFormat& format, const char* separator);
int PrintVideoSize(char* buffer, size_t size, const VideoFormat& format);

// Texts in per-thread buffers for log lines. The first three share one
// 256-byte buffer: each call overwrites what the last of them returned on
// this thread, so use at most one per log line.
const char* VideoFormatName(const VideoFormat& format);
const char* VideoFormatFullText(const VideoFormat& format);
const char* VideoFormatBriefText(const VideoFormat& format);
const char* VideoSizeText(const VideoFormat& format);   // "%ix%i", own buffer
const char* VideoRatioText(const VideoFormat& format);  // "%i:%i", own buffer

const char* VideoSamplingName(int sampling);
const char* VideoModeName(int mode);
const char* VideoSpaceName(int space);
const char* VideoRangeName(int range);
const char* VideoOtfName(int otf);
const char* NativeColorSpaceName(int mode);
const char* ResolutionName(int index);
// Size class 0 SD .. 7 DCI8K, 8 for any other size.
int ResolutionIndex(uint32_t width, uint32_t height);

// Values from outside (settings, the shared-memory link, sources) pass
// through these before they are stored in a format.
uint32_t ValidVideoSampling(int32_t value);
uint32_t ValidVideoMode(int32_t value);
uint32_t ValidVideoSpace(int32_t value);
uint32_t ValidBasicVideoSpace(int32_t value);
int32_t ValidVideoRange(int32_t value);
int32_t ValidVideoOtf(int32_t value);
uint32_t MapVideoSpaceCode(int32_t code);

// Equal in everything but alpha.
bool VideoFormatEqual(const VideoFormat& a, const VideoFormat& b);
// Equal in everything but size, rate and alpha.
bool VideoFormatSameKind(const VideoFormat& a, const VideoFormat& b);
