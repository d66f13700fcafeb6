/*
 * Turns raw 4:2:0 clips into float RGBA pictures, draws moving colour bars, and writes the 8-bit
 * 4:2:0 clip expected from such pictures. Reader and writer share one layout: a 16-byte header,
 * then frames of Y, Cb and Cr with no padding. Clip rows run top to bottom while float images
 * start at the bottom row, so ToRgb and Add both flip. Load must succeed before ToRgb, and Open
 * before Add.
 */
#include "tests/support/ofx_host/yuv_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/kernels/kernel_install.h"
#include "encoder/video/image_converter.h"
#include "encoder/video/pixel_format.h"

namespace {

// Little-endian. The top byte is widened first, because 128 or more shifted by 24 would not fit an
// int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Writes byte by byte, so the file is little-endian on any host: 720 (0x2D0) becomes D0 02 00 00.
void Put32(std::ofstream& o, uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    o.write(b, 4);
}

// As the plug-in's pack: rint with saturation.
uint8_t Byte(float v) {
    const float x = v * 255.0f;
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(x > 0)) return 0;
    if (x >= 255) return 255;
    return static_cast<uint8_t>(std::nearbyint(x));
}

// Gives the planes back on each way out of Add, the early return included.
struct Frame : FrameBuffer {
    ~Frame() { planes.Free(); }
};

// Standard definition without a colour space from the link: the encoder
// takes Rec. 601 (space 2), full range.
VideoFormat Format(uint32_t w, uint32_t h, uint32_t sampling, uint32_t mode) {
    VideoFormat f;
    f.space = 2;
    f.range = 0;
    f.width = w;
    f.height = h;
    f.sampling = sampling;
    f.bits = 8;
    f.mode = mode;
    return f;
}

}  // namespace

bool YuvClip::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t header[16];
    if (!in.read(reinterpret_cast<char*>(header), 16)) return false;
    width = static_cast<int>(Get32(header));
    height = static_cast<int>(Get32(header + 4));
    const uint32_t sampling = Get32(header + 8);
    rate = static_cast<int>(Get32(header + 12));
    // Sizes of 2^31 and more turn negative in the cast and fail here too. The upper bound keeps
    // one frame at or under 8192 x 8192 x 3 / 2 = 100663296 bytes.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || sampling != 0) return false;
    const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
    std::vector<uint8_t> f(bytes);
    while (in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(bytes))) frames.push_back(f);
    // A frame cut short at the end of the file is dropped; a clip without one whole frame fails.
    return !frames.empty();
}

// The index must be below frames.size(); there is no check here. Results are not clamped: Y 255
// with Cr 255 gives a red of about 1.7, which Byte later cuts to 255.
void YuvClip::ToRgb(size_t index, float* rgba, int64_t rowFloats) const {
    const std::vector<uint8_t>& f = frames[index];
    const uint8_t* Y = f.data();
    const uint8_t* U = Y + static_cast<size_t>(width) * height;
    const uint8_t* V = U + static_cast<size_t>(width / 2) * (height / 2);
    for (int y = 0; y < height; ++y) {
        float* row = rgba + static_cast<int64_t>(height - 1 - y) * rowFloats;
        for (int x = 0; x < width; ++x) {
            // Rec. 601 in full range: what the encoder makes of a standard-
            // definition RGB picture the link announces in full range.
            const float l = Y[y * width + x] * (1.0f / 255.0f);
            // One chroma sample serves a 2x2 block: at width 720, pixel (5, 3) reads sample 1 *
            // 360 + 2 = 362.
            const size_t c = static_cast<size_t>(y / 2) * (width / 2) + x / 2;
            const float cb = (U[c] - 128.0f) * (1.0f / 255.0f), cr = (V[c] - 128.0f) * (1.0f / 255.0f);
            row[4 * x + 0] = l + 1.402f * cr;
            row[4 * x + 1] = l - 0.344136f * cb - 0.714136f * cr;
            row[4 * x + 2] = l + 1.772f * cb;
            row[4 * x + 3] = 1.0f;
        }
    }
}

void FillPattern(double time, float* rgba, int width, int height, int64_t rowFloats) {
    const int shift = static_cast<int>(time) * 8;
    for (int y = 0; y < height; ++y) {
        float* row = rgba + static_cast<int64_t>(y) * rowFloats;
        for (int x = 0; x < width; ++x) {
            // At width 720 a bar is 90 pixels wide and its number's three bits switch red, green
            // and blue. At time 1 the shift is 8, so bar 1 starts at x = 82 instead of 90: the
            // bars move left. The max avoids dividing by zero below 8 pixels.
            const int bar = ((x + shift) / std::max(1, width / 8)) % 8;
            row[4 * x + 0] = (bar & 1) ? 0.75f : 0.1f;
            row[4 * x + 1] = (bar & 2) ? 0.75f : 0.1f;
            row[4 * x + 2] = (bar & 4) ? 0.75f : 0.1f;
            row[4 * x + 3] = 1.0f;
        }
    }
}

bool YuvReferenceWriter::Open(const std::string& path, int width, int height, uint32_t rate) {
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) return false;
    PixelKernelsInit();
    Put32(out_, static_cast<uint32_t>(width));
    Put32(out_, static_cast<uint32_t>(height));
    // The sampling word, which must be 0 for Load to accept the file as a clip.
    Put32(out_, 0);
    Put32(out_, rate);
    return true;
}

void YuvReferenceWriter::Add(const float* rgba, int width, int height, int64_t rowFloats) {
    Frame in, out;
    // Sampling 2 with mode 1 describes the packed RGBA input, 0 with 0 the planar 4:2:0 output. If
    // either allocation fails, nothing is written for this picture.
    if (!in.AllocPacked(Format(uint32_t(width), uint32_t(height), 2, 1), fourcc::RGBA) ||
        !out.AllocPlanar(Format(uint32_t(width), uint32_t(height), 0, 0), true))
        return;
    // The buffer's first row is the picture's top, the image's last.
    for (int y = 0; y < height; ++y) {
        const float* s = rgba + static_cast<int64_t>(height - 1 - y) * rowFloats;
        uint8_t* d = in.planes.plane0 + static_cast<uint64_t>(y) * in.planes.pitch;
        for (int i = 0; i < width * 4; ++i) d[i] = Byte(s[i]);
    }
    ImageConverter converter;
    converter.ConvertRows(&out, 0, height, &in);
    const PlaneSet& p = out.planes;
    // Row by row, since the pitch may be larger than the width and the file holds no padding.
    for (int y = 0; y < height; ++y) out_.write(reinterpret_cast<const char*>(p.plane0 + y * p.pitch), width);
    for (uint8_t* plane : {p.plane1, p.plane2})
        for (int y = 0; y < height / 2; ++y)
            out_.write(reinterpret_cast<const char*>(plane + y * p.chromaPitch), width / 2);
}
