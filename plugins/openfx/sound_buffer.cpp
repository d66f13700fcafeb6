/*
 * Converts captured sound of four sample types to interleaved int16 in one fixed block, and
 * computes the timecode word and the sound-to-picture correction as pure functions. The buffer
 * methods share frames_ and channels_: appends write at sample frames_ * channels_ and then move
 * frames_ forward, while CrossfadeDrop shortens it from the end. A channel count must be set
 * first, since both appends take nothing at zero channels. DecideSoundSync only reports how many
 * frames to add or cut; it touches no buffer.
 */
#include "plugins/openfx/sound_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

int SampleBytes(int type) {
    switch (type) {
    case 0: return 2;
    case 1: case 2: return 4;
    case 3: return 8;
    default: return 0;
    }
}

int16_t FromFloat(double x) {
    // NaN becomes silence; the clamp keeps the cast defined.
    if (!(x == x)) return 0;
    x = std::clamp(x, -1.0, 1.0);
    // Scaling by 32767 keeps both ends in range: 1.0 gives 32767 and -1.0 gives -32767. The cast
    // cuts toward zero, so 0.5 gives 16383.
    return static_cast<int16_t>(static_cast<int>(32767.0 * x));
}

// Each sample is copied out with memcpy because the byte pointer need not be aligned for the wider
// type.
int16_t Convert(const uint8_t* p, int type) {
    switch (type) {
    case 0: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case 1: { int32_t v; std::memcpy(&v, p, 4); return static_cast<int16_t>(v >> 16); }
    case 2: { float v; std::memcpy(&v, p, 4); return FromFloat(v); }
    case 3: { double v; std::memcpy(&v, p, 8); return FromFloat(v); }
    default: return 0;
    }
}

}  // namespace

SoundBuffer::SoundBuffer() : samples_(static_cast<size_t>(kFrames) * kChannels, 0) {}

void SoundBuffer::SetChannels(int channels) {
    const int c = std::clamp(channels, 0, kChannels);
    // Staged frames are laid out by the old channel count and would be misread under a new one, so
    // a change empties the buffer. Setting the same count keeps them.
    if (c != channels_) frames_ = 0;
    channels_ = c;
}

int SoundBuffer::Append(const void* samples, uint32_t byteCount, int k, int type) {
    const int size = SampleBytes(type);
    if (k <= 0 || size == 0 || channels_ == 0) return 0;
    // Both divisions round down, so a trailing partial frame is left out: 1003 bytes of
    // two-channel float give 250 samples, then 125 frames.
    const int64_t offered = static_cast<int64_t>(byteCount) / size / k;
    const int frames = static_cast<int>(std::min<int64_t>(offered, kFrames - frames_));
    if (frames <= 0) return 0;
    int16_t* d = samples_.data() + static_cast<size_t>(frames_) * channels_;
    if (!samples) {
        std::memset(d, 0, sizeof(int16_t) * static_cast<size_t>(frames) * channels_);
    } else {
        const auto* s = static_cast<const uint8_t*>(samples);
        const int used = std::min(k, channels_);
        for (int f = 0; f < frames; ++f) {
            const uint8_t* in = s + static_cast<size_t>(f) * k * size;
            int16_t* out = d + static_cast<size_t>(f) * channels_;
            for (int c = 0; c < used; ++c) out[c] = Convert(in + static_cast<size_t>(c) * size, type);
            // Staged channels the input lacks are zeroed, as the block may still hold samples from
            // earlier use.
            for (int c = used; c < channels_; ++c) out[c] = 0;
        }
    }
    frames_ += frames;
    return frames;
}

int SoundBuffer::AppendSilence(int frames) {
    const int n = std::clamp(frames, 0, kFrames - frames_);
    if (channels_ == 0 || n == 0) return 0;
    std::memset(samples_.data() + static_cast<size_t>(frames_) * channels_, 0,
                sizeof(int16_t) * static_cast<size_t>(n) * channels_);
    frames_ += n;
    return n;
}

void SoundBuffer::Silence() {
    // Zeroes the staged frames but keeps their count, so the timing is unchanged.
    std::memset(samples_.data(), 0, sizeof(int16_t) * static_cast<size_t>(frames_) * channels_);
}

void SoundBuffer::CrossfadeDrop(int n) {
    const int F = frames_, H = channels_;
    if (!(n > 0 && n < F)) {
        frames_ = 0;
        return;
    }
    const int keep = F - n;
    // With 4800 frames and n = 800, keep is 4000 and fade 1000: frames 3000-3999 blend towards
    // 3800-4799. When keep is 1 the fade is 0, and the loop with its division by S never runs.
    const int fade = std::min(keep / 2, 1000);
    const int64_t S = static_cast<int64_t>(fade) * H;
    int16_t* s = samples_.data();
    for (int64_t i = 0; i < S; ++i) {
        const int64_t a = s[static_cast<int64_t>(keep - fade) * H + i];
        // This read runs n frames ahead of the write, so even where the two ranges overlap it
        // still sees unblended samples.
        const int64_t b = s[static_cast<int64_t>(F - fade) * H + i];
        s[static_cast<int64_t>(keep - fade) * H + i] = static_cast<int16_t>(i * b / S + a * (S - i) / S);
    }
    frames_ = keep;
}

uint32_t MakeTimecode(double renderTime, double projectRate) {
    // The range is tested before the cast, which is undefined for NaN or values too large;
    // anything outside counts as time 0.
    const int64_t t = std::isfinite(renderTime) && renderTime >= 0 && renderTime < 4294967296.0
                          ? static_cast<int64_t>(renderTime)
                          : 0;
    // Fractional rates round up to whole frames a second, so 29.97 counts as 30.
    int64_t f = std::isfinite(projectRate) && projectRate >= 1 && projectRate <= 1000
                    ? static_cast<int64_t>(std::ceil(projectRate))
                    : 1;
    const int64_t s = t / f;
    int64_t frame = t - s * f;
    bool field = false;
    if (f > 30) {
        // At rate 60, time 125 is second 2, frame 5: the odd frame sets the field bit and halving
        // leaves frame 2, giving 01:00:02:02.
        field = frame & 1;
        frame /= 2;
    }
    // From 65 frames a second the halved number passes 31: each field keeps
    // to its bits.
    frame = std::min<int64_t>(frame, 31);
    const int64_t hours = (s / 3600 + 1) % 24, minutes = (s / 60) % 60, seconds = s % 60;
    return static_cast<uint32_t>(frame) | static_cast<uint32_t>(seconds) << 5 |
           static_cast<uint32_t>(minutes) << 11 | static_cast<uint32_t>(hours) << 17 |
           (field ? 1u << 22 : 0u) | 1u << 31;
}

SoundSyncDecision DecideSoundSync(int64_t sum, int frames, int rate, double v, double e) {
    SoundSyncDecision d;
    if (rate <= 0) return d;
    d.fr = static_cast<double>(sum + frames) / rate;
    d.v = v;
    d.e = e;
    const double slack = 1.0 / 60.0;
    if (d.fr + slack < v) {
        d.kind = SoundSyncDecision::kUnderflow;
        // The slack only decides whether to act; the count covers the whole gap. At rate 48000, fr
        // = 1.0 and v = 1.5 ask for 24000 frames. Capping before the cast keeps a huge gap within
        // int.
        d.frames = static_cast<int>(std::min(rate * (v - d.fr), static_cast<double>(SoundBuffer::kFrames)));
    } else if (d.fr > e + slack) {
        d.kind = SoundSyncDecision::kOverflow;
        d.frames = static_cast<int>(std::min(rate * (d.fr - e), static_cast<double>(SoundBuffer::kFrames)));
    }
    return d;
}
