#pragma once
// What the loss matrix's driver and each case's program share: the coded
// stream the cases send (pictures of one slice with their packets), read
// and written as a small binary file, and the timeline of a case.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lossmatrix {

constexpr int kWidth = 720, kHeight = 576;
constexpr int kPictureMs = 40;        // 25 pictures a second
constexpr int kPictures = 375;        // 15 s judged
// A second more is sent behind them, as a live stream goes on: its packets
// close the last FEC groups and fill the send layer's queue threshold.
constexpr int kTailPictures = 25;
constexpr int kTargetKbps = 6000;
constexpr int kPacketBytes = 1300;    // fits every transport's payload with FEC
constexpr int kLossFromMs = 1000;     // a clean second first (KOPL warms up)
constexpr int kLossUntilMs = 12000;
constexpr int kCutAtMs = 5000;        // the TCP connection is reset here
constexpr uint8_t kKindVideo = 50;    // "v-420": one slice, 4:2:0

struct Picture {
    int type = 0;
    std::vector<std::vector<uint8_t>> packets;
};

inline bool WriteStream(const std::string& path, const std::vector<Picture>& pictures) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [f](uint32_t v) { std::fwrite(&v, sizeof v, 1, f); };
    u32(static_cast<uint32_t>(pictures.size()));
    for (const Picture& p : pictures) {
        u32(static_cast<uint32_t>(p.type));
        u32(static_cast<uint32_t>(p.packets.size()));
        for (const auto& b : p.packets) {
            u32(static_cast<uint32_t>(b.size()));
            std::fwrite(b.data(), 1, b.size(), f);
        }
    }
    return std::fclose(f) == 0;
}

inline bool ReadStream(const std::string& path, std::vector<Picture>* pictures) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = true;
    auto u32 = [&](uint32_t limit) {
        uint32_t v = 0;
        ok = ok && std::fread(&v, sizeof v, 1, f) == 1 && v <= limit;
        return ok ? v : 0;
    };
    const uint32_t n = u32(100000);
    for (uint32_t i = 0; ok && i < n; ++i) {
        Picture p;
        p.type = static_cast<int>(u32(3));
        const uint32_t count = u32(10000);
        for (uint32_t k = 0; ok && k < count; ++k) {
            std::vector<uint8_t> b(u32(2000));
            ok = ok && std::fread(b.data(), 1, b.size(), f) == b.size();
            p.packets.push_back(std::move(b));
        }
        pictures->push_back(std::move(p));
    }
    std::fclose(f);
    return ok;
}

// FNV-1a over a picture's planes: the driver compares what a case decoded
// with the encoder's reconstruction through it.
inline uint64_t Fnv(const std::vector<uint8_t>* planes, int count) {
    uint64_t h = 1469598103934665603ull;
    for (int p = 0; p < count; ++p)
        for (uint8_t b : planes[p]) h = (h ^ b) * 1099511628211ull;
    return h;
}

}  // namespace lossmatrix
