// test_receiver [-clip BASE.yuv] [-idle MS] [-max MS] [-kopl 1] [-gen 3|5]: the
// decoder's side of a stream on 127.0.0.1 with a port the system chose, for
// the codec generation given (3, Brannock's, unless told). Prints "PORT n"
// first, receives until no packet came for the idle time after the first
// one (or the maximum time passed), then decodes what arrived and prints
// its report. With "-kopl 1" it acknowledges the datagrams as a KOPL peer
// does. The report ends with the coded rate and each picture's PSNR against
// the clip (every frame of it a candidate, a picture coded larger cut to the
// clip's size), and the mean luma PSNR alone. Exit status 0 when at least one picture decoded; when none
// did but the other generation decodes the stream, the report says so. The
// decoder's own log lines go to the standard error, the report alone to the
// standard output.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "encoder/core/log.h"
#include "tests/support/net_receiver.h"
#include "tests/support/receiver/stream_decoder.h"

namespace {

void LogToStandardError(const char* line, int length, void*) {
    std::fwrite(line, 1, static_cast<size_t>(length), stderr);
}

// The luma plane's PSNR of two pictures of one size and depth.
double LumaPsnr(const qvtest::RawPicture& a, const qvtest::RawPicture& b) {
    const bool wide = a.bits > 8;
    const size_t n = wide ? std::min(a.wide[0].size(), b.wide[0].size()) : std::min(a.planes[0].size(), b.planes[0].size());
    if (n == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = wide ? double(a.wide[0][i]) - b.wide[0][i] : double(a.planes[0][i]) - b.planes[0][i];
        sum += d * d;
    }
    const double peak = (1 << a.bits) - 1;
    return sum == 0 ? 99.0 : 10.0 * std::log10(peak * peak * double(n) / sum);
}

}  // namespace

int main(int argc, char** argv) {
    LogSetConsoleSink(&LogToStandardError, nullptr);
    std::string clipPath;
    int idleMs = 2000, maxMs = 60000;
    bool kopl = false;
    int generation = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "-clip")) clipPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "-idle")) idleMs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-max")) maxMs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-kopl")) kopl = std::atoi(argv[i + 1]) != 0;
        else if (!std::strcmp(argv[i], "-gen")) generation = std::atoi(argv[i + 1]);
    }
    if (!qvtest::GenerationCodecFor(generation)) {
        std::fprintf(stderr, "test_receiver: no codec generation %d (3 or 5)\n", generation);
        return 2;
    }
    NetTestReceiver receiver;
    if (kopl) receiver.AcknowledgeKopl();
    std::printf("PORT %d\n", receiver.Port());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    size_t seen = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = std::chrono::steady_clock::now();
        const size_t count = receiver.Count();
        if (count != seen) {
            seen = count;
            last = now;
        }
        if (seen && now - last > std::chrono::milliseconds(idleMs)) break;
        if (now - start > std::chrono::milliseconds(maxMs)) break;
    }
    // Each picture is compared with the clip as it is decoded, every frame
    // of the clip a candidate, and not kept: a long 1080-line stream would
    // not fit in memory.
    RawClip clip;
    const bool haveClip = !clipPath.empty() && clip.Load(clipPath);
    ClipMatcher matcher(clip);
    std::vector<std::pair<uint32_t, double>> psnrs;
    double lumaSum = 0;
    StreamDecoder decoder(generation);
    decoder.SetPictureSink(
        [&](uint32_t ts, const qvtest::RawPicture& picture) {
            int frame = 0;
            const double v = haveClip ? matcher.Next(ts, picture, &frame) : -1;
            if (v < 0) return;
            psnrs.emplace_back(ts, v);
            lumaSum += LumaPsnr(ComparablePicture(picture, clip), clip.Frame(frame));
        },
        false);
    const StreamReport r = decoder.Decode(receiver.Packets());
    double psnr = 0;
    for (const auto& [ts, v] : psnrs) psnr += v;
    if (!psnrs.empty()) psnr /= static_cast<double>(psnrs.size());
    std::printf("packets received %d, recovered %d, FEC groups lost %d, META first %s\n", r.packets, r.recovered,
                r.groupsLost, r.metaFirst ? "yes" : "no");
    std::printf("frames received %d, recovered %d, decoded %d (skip %d), slices %d, PSNR %.2f dB\n", r.pictures,
                r.recovered, r.decoded, r.skipped, r.slices, psnr);
    std::printf("audio packets %d, stamps %s\n", r.audioPackets, r.audioStampsOrdered ? "in order" : "OUT OF ORDER");
    std::printf("coded rate %.0f kbit/s over %d pictures\n", CodedKbps(r), r.pictures);
    if (!psnrs.empty()) std::printf("luma PSNR %.2f dB\n", lumaSum / static_cast<double>(psnrs.size()));
    for (const auto& [ts, v] : psnrs) std::printf("picture %u PSNR %.2f dB\n", ts, v);
    if (r.decoded == 0 && r.pictures > 0) {
        const int other = generation == 3 ? 5 : 3;
        StreamDecoder retry(other);
        if (retry.Decode(receiver.Packets()).decoded > 0)
            std::printf("no picture decoded: stream is generation %d?\n", other);
    }
    return r.decoded > 0 ? 0 : 1;
}
