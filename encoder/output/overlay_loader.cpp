/*
 * Turns BMP, PNG and raw YUV data into planar 8-bit pictures. LoadImageFile checks the path and
 * picks a reader by extension: a YUV clip is read in place by seeking to the wanted frame, while
 * BMP and PNG files are read whole and passed to the in-memory decoders. The file and memory
 * routes for YUV share one header parser and one plane filler, which differ only in the read
 * callback. Sizes are checked before a picture is allocated. Failures are negative codes, except
 * that a refused YUV header returns a positive count of errors.
 */
#include "encoder/output/overlay_loader.h"

#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/core/log.h"
#include "encoder/core/regular_file.h"
#include "encoder/core/sysutil.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/frame_buffer.h"
#include "platform/fs.h"

#define FLLD_LOG(level, ...) LogPrint(level, AppTimeMs(), "FLLD", __VA_ARGS__)

namespace {

constexpr uint64_t kYuvHeaderBytes = 16;
// A PNG file is compressed; more than this is not an overlay.
constexpr uint64_t kMaxPngFileBytes = 256ull << 20;

// Assembled byte by byte, so the data needs no alignment and the host's byte order does not
// matter.
uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Fields not set here keep their VideoFormat defaults; callers add the rate or the alpha flag
// themselves.
VideoFormat PictureFormat(uint32_t width, uint32_t height, uint32_t sampling, uint32_t mode, uint32_t space) {
    VideoFormat f;
    f.width = width;
    f.height = height;
    f.sampling = sampling;
    f.bits = 8;
    f.mode = mode;
    f.space = space;
    f.range = 0;
    return f;
}

struct YuvHeader {
    uint32_t width = 0, height = 0, sampling = 0, rate = 0;
    int errors = 0;
};

// Reads four little-endian words and counts what is wrong with them. A field cut off by short
// input counts once, stays 0 and skips its range check: 10 bytes give two errors for the missing
// sampling and rate, plus one for each of width and height out of range.
YuvHeader ReadYuvHeader(const uint8_t* data, uint64_t size) {
    YuvHeader h;
    uint32_t field[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (size >= static_cast<uint64_t>(4 * i + 4)) field[i] = Le32(data + 4 * i);
        else ++h.errors;
    }
    h.width = field[0];
    h.height = field[1];
    h.sampling = field[2];
    h.rate = field[3];
    if (size >= 4 && (h.width < 320 || h.width > 1920)) ++h.errors;
    if (size >= 8 && (h.height < 240 || h.height > 1080)) ++h.errors;
    if (size >= 12 && h.sampling > 1) ++h.errors;
    if (size >= 16 && h.rate > 6000) ++h.errors;
    return h;
}

// Below 100 the header's rate is in whole frames per second, otherwise in hundredths: 25 gives
// 25000 and 2997 gives 29970.
int32_t YuvRateMilli(uint32_t r) { return r < 100 ? static_cast<int32_t>(r * 1000) : static_cast<int32_t>(r * 10); }

// Bytes from one frame to the next in the clip: 1920x1080 takes 3110400 in 4:2:0 and 4147200 in
// 4:2:2.
uint64_t YuvFrameBytes(const YuvHeader& h) {
    const uint64_t luma = static_cast<uint64_t>(h.width) * h.height;
    return h.sampling == 0 ? luma * 3 / 2 : luma * 2;
}

// Reads a plane of rows without padding into the picture's pitch.
using PlaneSource = bool (*)(void* context, uint8_t* out, uint64_t bytes);

// Expects an accepted header and a source already placed at the frame's first byte. The three
// planes are read in order, row by row, each read continuing where the last one ended.
int FillYuvPicture(const YuvHeader& h, FrameBuffer& picture, PlaneSource read, void* context) {
    VideoFormat f = PictureFormat(h.width, h.height, h.sampling, 0, 1);
    f.rate = YuvRateMilli(h.rate);
    if (!picture.Realloc(f, false)) return kOverlayNoPath;
    // Chroma has half the width in both samplings but half the height only in 4:2:0: 720x480 gives
    // 360x240 or 360x480.
    const uint32_t cw = h.width / 2, ch = h.sampling == 0 ? h.height / 2 : h.height;
    struct Plane {
        uint8_t* base;
        uint64_t pitch;
        uint32_t width, rows;
    } planes[3] = {{picture.planes.plane0, picture.planes.pitch, h.width, h.height},
                   {picture.planes.plane1, picture.planes.chromaPitch, cw, ch},
                   {picture.planes.plane2, picture.planes.chromaPitch, cw, ch}};
    for (const Plane& p : planes)
        for (uint32_t y = 0; y < p.rows; ++y)
            if (!read(context, p.base + y * p.pitch, p.width)) {
                // A short read can come after many good rows; freeing the planes keeps a
                // half-filled picture from being left behind.
                picture.planes.Free();
                return kOverlayNoPath;
            }
    FLLD_LOG(3, "YUV frame: %s %s @%2.2f", VideoSizeText(picture.format), VideoSamplingName(static_cast<int>(h.sampling)),
             picture.format.rate / 1000.0);
    return kOverlayLoaded;
}

struct MemoryCursor {
    const uint8_t* data;
    uint64_t size, at;
};
bool ReadMemory(void* context, uint8_t* out, uint64_t bytes) {
    auto* c = static_cast<MemoryCursor*>(context);
    // The position is tested first because a frame index past the end puts it beyond size, and
    // size - at would then wrap to a huge value.
    if (c->at > c->size || bytes > c->size - c->at) return false;
    std::memcpy(out, c->data + c->at, bytes);
    c->at += bytes;
    return true;
}
// Reads from the file's current position, which the caller's seek has set; a partial row counts as
// failure.
bool ReadFile(void* context, uint8_t* out, uint64_t bytes) {
    return plat::FileReadAll(*static_cast<int*>(context), out, bytes) == static_cast<int64_t>(bytes);
}

// Says which of the header's fields a clip failed on: the result alone is
// only the number of fields refused.
void LogYuvHeaderRefusal(const char* path, const YuvHeader& h, int64_t got) {
    if (got < static_cast<int64_t>(kYuvHeaderBytes)) {
        FLLD_LOG(5, "YUV file %s: header of %lli bytes, 16 needed", path, static_cast<long long>(got < 0 ? 0 : got));
        return;
    }
    FLLD_LOG(5, "YUV file %s: %ux%u, sampling %u, rate %u refused: the header takes 320..1920 x 240..1080, "
             "sampling 0 (4:2:0) or 1 (4:2:2), rate at most 6000",
             path, h.width, h.height, h.sampling, h.rate);
}

// Returns the header's error count if it is not 0, otherwise an overlay code. The file is closed
// on every path after a successful open.
int LoadYuvFile(const char* path, int index, FrameBuffer& picture) {
    const int file = OpenRegularFile(path);
    if (file == plat::kNoFile) return kOverlayUnsupported;
    uint8_t head[kYuvHeaderBytes];
    const int64_t got = plat::FileReadAll(file, head, sizeof head);
    const YuvHeader h = ReadYuvHeader(head, got < 0 ? 0 : static_cast<uint64_t>(got));
    int result = h.errors;
    // Logged for the first frame only, so stepping through a refused clip does not repeat the
    // message for each index.
    if (result != 0 && index == 0) LogYuvHeaderRefusal(path, h, got);
    if (result == 0) {
        // 64 bits: a long clip passes 2 GiB after a few thousand frames.
        const uint64_t at = kYuvHeaderBytes + static_cast<uint64_t>(index) * YuvFrameBytes(h);
        // A frame beyond the end gives kOverlayNoPath whether the seek itself fails or the first
        // short read does.
        result = plat::FileSeek(file, static_cast<int64_t>(at)) ? FillYuvPicture(h, picture, ReadFile, const_cast<int*>(&file))
                                                                : kOverlayNoPath;
    }
    plat::FileClose(file);
    return result;
}

int LoadWholeFile(const char* path, uint64_t limit, std::vector<uint8_t>& bytes) {
    return ReadRegularFile(path, bytes, limit) ? kOverlayLoaded : kOverlayUnsupported;
}

}  // namespace

// Frames follow the 16-byte header without gaps: in a 320x240 4:2:0 clip, index 2 starts at 16 + 2
// * 115200 = 230416.
int DecodeYuvBytes(const uint8_t* data, uint64_t size, int frameIndex, FrameBuffer& picture) {
    const YuvHeader h = ReadYuvHeader(data, size);
    if (h.errors) return h.errors;
    if (frameIndex < 0) return kOverlayNoPath;
    MemoryCursor c{data, size, kYuvHeaderBytes + static_cast<uint64_t>(frameIndex) * YuvFrameBytes(h)};
    return FillYuvPicture(h, picture, ReadMemory, &c);
}

int DecodeBmpBytes(const uint8_t* data, uint64_t size, FrameBuffer& picture, const char* name) {
    // 54 bytes are the 14-byte file header plus the 40-byte info header, so the fixed-offset reads
    // below stay inside the data.
    if (size < 54) {
        FLLD_LOG(5, "Failed loading of BMP %s", name);
        return kOverlayBadPicture;
    }
    const int32_t width = static_cast<int32_t>(Le32(data + 18));
    const int32_t height = static_cast<int32_t>(Le32(data + 22));
    const uint32_t bits = Le16(data + 28);
    const uint32_t offset = Le32(data + 10);
    FLLD_LOG(3, "BMP resolution %dx%d %hib", width, height, static_cast<short>(bits));
    // The pixel rows are read at 3 bytes per pixel from the stride the
    // header implies, so the whole area must lie in the file; the header's
    // image size is often 0 and is not trusted.
    if (width < 1 || height < 1 || static_cast<uint32_t>(width) > kOverlayMaxSide ||
        static_cast<uint32_t>(height) > kOverlayMaxSide || bits < 24 || bits > 64) {
        FLLD_LOG(5, "Failed loading of BMP %s", name);
        return kOverlayBadPicture;
    }
    // Rows are padded to a multiple of 4 bytes: at 24 bits, 5 pixels take 15 bytes and give a
    // stride of 16.
    const uint64_t stride = (static_cast<uint64_t>(bits) * static_cast<uint64_t>(width) + 31) / 32 * 4;
    const uint64_t area = stride * static_cast<uint64_t>(height);
    // The offset is tested first and then subtracted from size, so neither comparison can wrap.
    if (offset > size || area > size - offset) {
        FLLD_LOG(5, "Failed loading of BMP %s", name);
        return kOverlayBadPicture;
    }
    const VideoFormat f = PictureFormat(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 2, 1, 1);
    if (!picture.Realloc(f, false)) {
        FLLD_LOG(5, "Failed loading of BMP %s", name);
        return kOverlayBadPicture;
    }
    // Row by row, so the picture's pitch may exceed its width.
    const auto unpack = Kernel(line::Bgr24ToPlanarRgb);
    const PlaneSet& p = picture.planes;
    for (int32_t r = 0; r < height; ++r) {
        // The file stores its bottom row first: with a height of 480, file row 0 goes to picture
        // row 479. A negative height, which marks top-down rows, was refused above.
        const uint64_t row = static_cast<uint64_t>(height - 1 - r);
        unpack(data + offset + static_cast<uint64_t>(r) * stride, width, 1, static_cast<int>(stride),
               p.plane0 + row * p.pitch, p.plane1 + row * p.chromaPitch, p.plane2 + row * p.chromaPitch, width, 1);
    }
    FLLD_LOG(3, "Success");
    return kOverlayLoaded;
}

int DecodePngBytes(const uint8_t* data, uint64_t size, FrameBuffer& picture, const char* name) {
    unsigned width = 0, height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    // Inspecting reads the dimensions from the header alone, so an oversized picture is refused
    // before the decoder allocates memory for its pixels.
    unsigned error = lodepng_inspect(&width, &height, &state, data, static_cast<size_t>(size));
    lodepng_state_cleanup(&state);
    if (!error && (width > kOverlayMaxSide || height > kOverlayMaxSide)) {
        FLLD_LOG(5, "PNG file %s load error %s", name, "picture larger than 8192 x 8192");
        return kOverlayUnsupported;
    }
    unsigned char* rgba = nullptr;
    // The output is 8-bit RGBA whatever the file's colour type, so one split kernel serves all PNG
    // files.
    if (!error) error = lodepng_decode32(&rgba, &width, &height, data, static_cast<size_t>(size));
    if (error) {
        // Also reached when the inspection failed; rgba is then still null, which free accepts.
        std::free(rgba);
        FLLD_LOG(5, "PNG file %s load error %s", name, lodepng_error_text(error));
        return kOverlayUnsupported;
    }
    VideoFormat f = PictureFormat(width, height, 2, 1, 0);
    f.alpha = 1;
    if (!picture.Realloc(f, false)) {
        std::free(rgba);
        picture.planes.Free();
        FLLD_LOG(5, "PNG file %s load - insufficient memory", name);
        return kOverlayBadPicture;
    }
    // Splits each row into four planes; the alpha plane is as wide as plane0 and uses its pitch.
    const auto split = Kernel(convert::UnpackRGBAPlanes.narrow);
    const PlaneSet& p = picture.planes;
    for (unsigned y = 0; y < height; ++y)
        split(rgba + static_cast<uint64_t>(y) * width * 4, p.plane0 + y * p.pitch, p.plane1 + y * p.chromaPitch,
              p.plane2 + y * p.chromaPitch, p.plane3 + y * p.pitch, static_cast<int32_t>(width));
    std::free(rgba);
    return kOverlayLoaded;
}

bool NumberedImageName(const std::string& path, int index, std::string& out) {
    const size_t first = path.find_first_of("0123456789");
    if (first == std::string::npos) return false;
    size_t end = first;
    while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
    if (end - first > 20) return false;
    // Decimal addition on the digits themselves: no width overflows.
    std::string digits = path.substr(first, end - first);
    // The carry starts as the whole index, and a negative index counts as 0. Adding 5 to "098"
    // takes 8 + 5 = 13, writes 3 and carries 1, then turns 9 into 0 and 0 into 1, giving "103". A
    // carry left after the first digit is dropped, so "99" plus 1 becomes "00".
    uint64_t carry = static_cast<uint64_t>(index < 0 ? 0 : index);
    for (size_t i = digits.size(); i-- > 0 && carry;) {
        const uint64_t d = static_cast<uint64_t>(digits[i] - '0') + carry;
        digits[i] = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    out = path.substr(0, first) + digits + path.substr(end);
    return true;
}

int LoadImageFile(const char* path, FrameBuffer& picture, int frameIndex) {
    if (!path) return kOverlayNoPath;
    const size_t length = std::strlen(path);
    if (length < 4 || length > 259) return kOverlayNotReadable;
    // For a later index the given path may be only a pattern, so its own file need not exist; the
    // numbered name is checked below.
    if (frameIndex == 0 && !(FileAccessFlags(path) & 2)) return kOverlayNotReadable;
    std::string name = path;
    // The last dot of the whole path counts, folders included, and the comparisons are
    // case-sensitive: ".PNG" ends as kOverlayUnknownType.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return kOverlayNoDot;
    const std::string extension = name.substr(dot);
    // Must come before the numbering: a YUV clip holds all its frames in one file, so the index
    // selects a frame inside it.
    if (extension == ".yuv") return LoadYuvFile(path, frameIndex, picture);
    if (frameIndex > 0) {
        std::string numbered;
        if (!NumberedImageName(name, frameIndex, numbered)) return kOverlayNoDigits;
        if (!(FileAccessFlags(numbered.c_str()) & 2)) return kOverlayNotReadable;
        name = numbered;
    }
    if (extension == ".tiff" || extension == ".tif") return kOverlayUnsupported;
    std::vector<uint8_t> bytes;
    if (extension == ".png") {
        if (LoadWholeFile(name.c_str(), kMaxPngFileBytes, bytes) != kOverlayLoaded) {
            FLLD_LOG(5, "PNG file %s load error %s", name.c_str(), "cannot read the file");
            return kOverlayUnsupported;
        }
        return DecodePngBytes(bytes.data(), bytes.size(), picture, name.c_str());
    }
    if (extension == ".bmp") {
        // The largest picture accepted, at 64 bits per pixel, plus headers.
        constexpr uint64_t limit = static_cast<uint64_t>(kOverlayMaxSide) * kOverlayMaxSide * 8 + (1u << 20);
        if (LoadWholeFile(name.c_str(), limit, bytes) != kOverlayLoaded) return kOverlayUnsupported;
        return DecodeBmpBytes(bytes.data(), bytes.size(), picture, name.c_str());
    }
    return kOverlayUnknownType;
}

int LoadImageFrame(const char* path, FrameBuffer& frame, int frameIndex) {
    const int result = LoadImageFile(path, frame, frameIndex);
    if (result == kOverlayLoaded) {
        // Done only after a successful load; on failure the fourcc and the second field are not
        // touched here.
        frame.fourcc = fourcc::PLAN;
        frame.secondField.Free();
        frame.secondField = PlaneSet{};
    }
    return result;
}
