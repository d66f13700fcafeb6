// A link client as a program of its own: connects to an encoder's
// shared-memory source, sends a number of frames of a format with optional
// sound, and disconnects. Every line the link logs goes to standard output.
// It links only the link client library, as a plug-in does.
//
//   link_sender [-channel N] [-size WxH] [-rate R1000] [-fourcc UYVY]
//               [-frames N] [-sound CHANNELS] [-kind USER] [-timeout MS]
//               [-start SECONDS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/capture/link_client.h"
#include "encoder/video/pixel_format.h"
#include "platform/clock.h"

namespace {

void Print(int level, const char* text) {
    std::printf("%d %s\n", level, text);
    std::fflush(stdout);
}

const char* Arg(int argc, char** argv, const char* name, const char* def) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return def;
}

// Polls the link until the condition holds or the time is up.
template <typename F>
bool WaitFor(F condition, uint64_t deadlineMs) {
    while (!condition()) {
        if (VarnockClockMs() > deadlineMs) return false;
        plat::SleepMs(1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int channel = std::atoi(Arg(argc, argv, "-channel", "0"));
    unsigned width = 64, height = 16;
    std::sscanf(Arg(argc, argv, "-size", "64x16"), "%ux%u", &width, &height);
    const unsigned rate = static_cast<unsigned>(std::atoi(Arg(argc, argv, "-rate", "29970")));
    const PixelFormat code = PixelFormatFromText(Arg(argc, argv, "-fourcc", "UYVY"));
    const int frames = std::atoi(Arg(argc, argv, "-frames", "10"));
    const int soundChannels = std::atoi(Arg(argc, argv, "-sound", "0"));
    const char* kind = Arg(argc, argv, "-kind", "USER");
    const uint64_t timeout = static_cast<uint64_t>(std::atoll(Arg(argc, argv, "-timeout", "10000")));
    const double start = std::atof(Arg(argc, argv, "-start", "1000"));
    if (!code || width == 0 || height == 0 || rate == 0) {
        std::fprintf(stderr, "link_sender: bad format\n");
        return 2;
    }
    VarnockSetLogCallback(&Print);
    VarnockSetClientKind(kind);
    VarnockSetChannel(channel);
    const uint64_t deadline = VarnockClockMs() + timeout;
    if (!WaitFor([] { return VarnockUpdateConnection(); }, deadline)) {
        std::printf("link_sender: no connection\n");
        return 1;
    }
    const double fps = VarnockFrameRate(rate);
    VarnockSetVideoFormat(width, height, fps, false, PixelFormatIsRgb(code), static_cast<uint32_t>(PixelFormatBits(code)),
                          false);
    if (soundChannels > 0) VarnockSetSoundFormat(static_cast<uint32_t>(soundChannels), 48000);
    const int perFrame = static_cast<int>(48000 / fps);
    std::vector<int16_t> samples(static_cast<size_t>(perFrame) * static_cast<size_t>(soundChannels > 0 ? soundChannels : 1));
    int sent = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = start + i / fps;
        LinkFrame* f = nullptr;
        if (!WaitFor([&] { return (f = VarnockAcquireFrame(code, width, height, false, 0)) != nullptr; }, deadline)) break;
        for (unsigned y = 0; y < height; ++y)
            std::memset(f->View(0) + static_cast<uint64_t>(y) * f->pitch, (i + static_cast<int>(y)) & 0xff, f->pitch);
        f->SetTimecodes(1, 0, 0, static_cast<unsigned>(i % 30), false, false);
        if (soundChannels > 0) {
            for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<int16_t>(i * 100 + static_cast<int>(k % 7));
            VarnockPutSamples(t, samples.data(), soundChannels, perFrame, 0);
            VarnockPostSound();
        }
        const bool posted = VarnockSendFrame(t, f);
        VarnockReleaseFrame(f);
        if (!posted) break;
        ++sent;
        // The next frame only after the encoder took this one.
        if (!WaitFor([] { return VarnockFreeBlockCount() == VarnockBlockCount() || !VarnockIsConnected(); }, deadline))
            break;
    }
    std::printf("link_sender: sent %d of %d frames\n", sent, frames);
    VarnockDisconnect();
    return sent == frames ? 0 : 1;
}
