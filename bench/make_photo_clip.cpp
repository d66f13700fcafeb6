// make_photo_clip BASE FRAMES RATE [WIDTH HEIGHT]: writes BASE.yuv, a raw
// clip for the file source (16-byte header, then planar 8-bit 4:2:2
// frames), of camera-like content: the photographic pan of the codec
// benchmarks (a sub-pixel pan with an object crossing it) with grain that
// changes every frame, since a noise-free pan flatters every codec. With
// "-raw" after the arguments it writes BASE.yuv422p too: the same frames
// without the header, as ffmpeg reads them (-f rawvideo -pix_fmt yuv422p).
// A clip longer than the photograph leaves room for pans back and forth.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/photo_frames.h"
#include "tests/support/test_clip.h"

namespace {

// Sensor-like grain: a small triangular-distributed offset per sample
// (luma about 1.6 steps RMS, chroma half of it), new each frame, from a
// fixed-seed generator so that every run makes the same clip.
void AddGrain(qvtest::RawPicture& p, uint32_t frame) {
    uint32_t state = 0x9E3779B9u ^ (frame * 2654435761u);
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int c = 0; c < 3; ++c) {
        const int spread = c == 0 ? 4 : 2;  // half-width of the triangle
        for (uint8_t& v : p.planes[c]) {
            const uint32_t r = next();
            const int offset = static_cast<int>((r & 0xFF) % (spread + 1)) - static_cast<int>(((r >> 8) & 0xFF) % (spread + 1));
            v = static_cast<uint8_t>(std::clamp(v + offset, 16, 235));
        }
    }
}

bool WritePlanes(std::FILE* f, const qvtest::RawPicture& p) {
    for (int c = 0; c < 3; ++c)
        if (std::fwrite(p.planes[c].data(), 1, p.planes[c].size(), f) != p.planes[c].size()) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BASE FRAMES RATE [WIDTH HEIGHT] [-raw]\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const int frames = std::atoi(argv[2]);
    const int rate = std::atoi(argv[3]);
    int width = 1920, height = 1080;
    bool raw = false;
    int positional = 0;
    for (int i = 4; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-raw")) raw = true;
        else if (positional++ == 0) width = std::atoi(argv[i]);
        else height = std::atoi(argv[i]);
    }
    const qvtest::RawPicture photo = qvbench::LoadPhoto(1);
    if (photo.width == 0) {
        std::fprintf(stderr, "cannot read %s (Debian's mate-backgrounds)\n", qvbench::PhotoPath());
        return 1;
    }
    const int room = static_cast<int>((photo.width - width - 64) / 3.3);
    // A clip longer than the photograph's room pans back (and forth again).
    if (frames <= 0 || room < 2 || width <= 0 || height <= 0 || width % 2 || height > photo.height - 200) {
        std::fprintf(stderr, "%dx%d (even width) does not fit the photograph\n", width, height);
        return 2;
    }
    std::FILE* clip = std::fopen((base + ".yuv").c_str(), "wb");
    std::FILE* plain = raw ? std::fopen((base + ".yuv422p").c_str(), "wb") : nullptr;
    if (!clip || (raw && !plain)) {
        std::fprintf(stderr, "cannot write %s.yuv\n", base.c_str());
        return 1;
    }
    const std::string header =
        MakeYuvHeader(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1, static_cast<uint32_t>(rate));
    bool ok = std::fwrite(header.data(), 1, header.size(), clip) == header.size();
    for (int i = 0; ok && i < frames; ++i) {
        const int turn = i % (2 * (room - 1));
        const int position = turn < room ? turn : 2 * (room - 1) - turn;
        qvtest::RawPicture p = qvbench::PhotoPicture(photo, width, height, position);
        AddGrain(p, static_cast<uint32_t>(i));
        ok = WritePlanes(clip, p) && (!plain || WritePlanes(plain, p));
    }
    ok = std::fclose(clip) == 0 && ok;
    if (plain) ok = std::fclose(plain) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", base.c_str());
        return 1;
    }
    return 0;
}
