// delay_receiver: the decoder's side of a delay measurement through the
// encoder programs on 127.0.0.1 over plain UDP.
//   delay_receiver -make BASE -w W -h H -rate FPS -frames N
//     writes BASE.yuv: 4:2:2 camera-like pictures (a slow pan over a
//     textured scene with grain that changes every picture);
//   delay_receiver -seconds S [-skip S0] [-list FILE]
//     prints "PORT n", receives for S seconds from the first packet, then
//     reports, over the pictures after the first S0 seconds, the time from
//     each picture's time
//     stamp to the arrival of its last packet (the encoder must stamp with
//     the wall clock: "UseEpochTS" 1, so both sides share the clock);
//     FILE gets one line per picture: stamp, bytes, and the delay in ms to
//     its first and to its last packet.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net_receiver.h"
#include "tests/support/receiver/stream_decoder.h"
#include "tests/support/test_clip.h"

namespace {

bool MakeClip(const std::string& base, int w, int h, int rate, int frames) {
    std::ofstream yuv(base + ".yuv", std::ios::binary | std::ios::trunc);
    yuv << MakeYuvHeader(w, h, 1, rate);
    uint32_t seed = 12345;
    auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 24) & 15) - 8;
    };
    std::string y(static_cast<size_t>(w) * h, 0), c(static_cast<size_t>(w / 2) * h, 0);
    for (int f = 0; f < frames; ++f) {
        const double pan = f * 3.0;
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                const double u = x + pan, v = r;
                const double scene = 128 + 60 * std::sin(u * 0.013) * std::cos(v * 0.011) + 25 * std::sin(u * 0.11 + v * 0.07);
                y[static_cast<size_t>(r) * w + x] = static_cast<char>(std::clamp(static_cast<int>(scene) + noise(), 16, 235));
            }
        yuv.write(y.data(), static_cast<std::streamsize>(y.size()));
        for (int plane = 0; plane < 2; ++plane) {
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w / 2; ++x) {
                    const double u = 2 * x + pan;
                    const double s = 128 + 30 * std::sin(u * (plane ? 0.007 : 0.009) + r * 0.004);
                    c[static_cast<size_t>(r) * (w / 2) + x] = static_cast<char>(std::clamp(static_cast<int>(s) + noise() / 4, 16, 240));
                }
            yuv.write(c.data(), static_cast<std::streamsize>(c.size()));
        }
    }
    return static_cast<bool>(yuv);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    std::string make;
    int w = 1920, h = 1080, rate = 25, frames = 25;
    double seconds = 20, skip = 3;
    std::string list;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "-make")) make = argv[i + 1];
        else if (!std::strcmp(argv[i], "-w")) w = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-h")) h = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-rate")) rate = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-frames")) frames = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-skip")) skip = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-list")) list = argv[i + 1];
    }
    if (!make.empty()) return MakeClip(make, w, h, rate, frames) ? 0 : 1;

    // The wall clock's offset from the steady clock the receiver stamps with.
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const auto steady = std::chrono::steady_clock::now().time_since_epoch();
    const int64_t offsetUs = std::chrono::duration_cast<std::chrono::microseconds>(wall - steady).count();

    NetTestReceiver receiver;
    std::printf("PORT %d\n", receiver.Port());
    std::fflush(stdout);
    // S seconds from the first packet (an encoder may take seconds to load
    // its clip before it streams); two minutes at most without one.
    const auto begin = std::chrono::steady_clock::now();
    auto first = begin;
    bool any = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = std::chrono::steady_clock::now();
        if (!any && receiver.Count() > 0) {
            any = true;
            first = now;
        }
        if (any ? now - first >= std::chrono::duration<double>(seconds) : now - begin >= std::chrono::minutes(2)) break;
    }
    const std::vector<ReceivedPacket> packets = receiver.Packets();

    // Per video time stamp: the last arrival and the first (for the skip).
    std::map<uint32_t, int64_t> lastArrival, firstArrival, pictureBytes;
    int64_t firstUs = -1, counted = 0, lastUs = 0;
    for (const ReceivedPacket& p : packets) {
        int slices = 0, index = 0, sampling = 0;
        if (!SliceOfKind(p.header.kind, &slices, &index, &sampling)) continue;
        if (firstUs < 0) firstUs = p.arrivedUs;
        if (p.arrivedUs - firstUs >= static_cast<int64_t>(skip * 1e6)) {
            counted += static_cast<int64_t>(p.bytes.size());
            lastUs = p.arrivedUs;
        }
        int64_t& last = lastArrival[p.header.timeStamp];
        last = std::max(last, p.arrivedUs);
        firstArrival.try_emplace(p.header.timeStamp, p.arrivedUs);
        pictureBytes[p.header.timeStamp] += static_cast<int64_t>(p.bytes.size());
    }
    // -list FILE: one line per picture (stamp, bytes, delay to its first
    // and to its last packet in ms), to tell the wait before sending from
    // the sending itself.
    if (!list.empty()) {
        std::ofstream out(list, std::ios::trunc);
        for (const auto& [ts, arrivedUs] : lastArrival) {
            const auto delay = [&](int64_t us) {
                return static_cast<int32_t>(static_cast<uint32_t>((us + offsetUs) / 1000) - ts);
            };
            out << ts << ' ' << pictureBytes[ts] << ' ' << delay(firstArrival[ts]) << ' ' << delay(arrivedUs) << '\n';
        }
    }
    std::vector<double> delays;
    for (const auto& [ts, arrivedUs] : lastArrival) {
        if (arrivedUs - firstUs < static_cast<int64_t>(skip * 1e6)) continue;
        const uint32_t arrivalMs = static_cast<uint32_t>((arrivedUs + offsetUs) / 1000);
        delays.push_back(static_cast<int32_t>(arrivalMs - ts));
    }
    const double span = (lastUs - firstUs) * 1e-6 - skip;
    std::printf("pictures %zu (after %.1f s), delay to last packet ms: median %.1f p90 %.1f p99 %.1f max %.1f; "
                "video %.0f kbit/s\n",
                delays.size(), skip, Percentile(delays, 0.5), Percentile(delays, 0.9), Percentile(delays, 0.99),
                delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()),
                span > 0 ? counted * 8 / 1024.0 / span : 0.0);
    return delays.empty() ? 1 : 0;
}
