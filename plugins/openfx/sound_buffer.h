#pragma once
// The sender's sound buffer: at most one second of 48000 frames of at most
// 16 interleaved int16 channels, filled by the capture's sink and posted a
// period at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

class SoundBuffer {
public:
    static constexpr int kFrames = 48000;
    static constexpr int kChannels = 16;

    SoundBuffer();

    // Appends what the capture delivered: samples null is silence of the
    // bytes' length. Up to 16 channels of each frame are staged, extras
    // dropped; floats are clamped to [-1, 1]; 32-bit integers keep their
    // upper 16 bits. Returns the frames taken.
    int Append(const void* samples, uint32_t byteCount, int channels, int sampleType);
    int AppendSilence(int frames);
    // Drops n frames, ending with the buffer's last frames blended in over a
    // fade of up to 1000 frames; n outside (0, frames) empties the buffer.
    void CrossfadeDrop(int n);
    void Clear() { frames_ = 0; }
    void Silence();

    // The channel count of the staged layout (0..16).
    void SetChannels(int channels);
    int Channels() const { return channels_; }
    int Frames() const { return frames_; }
    const int16_t* Samples() const { return samples_.data(); }
    int16_t* Samples() { return samples_.data(); }

private:
    std::vector<int16_t> samples_;
    int frames_ = 0;
    int channels_ = 0;
};

// The word a frame buffer's timecode takes: bits 0-4 frame, 5-10 seconds,
// 11-16 minutes, 17-21 hours (from 01:00:00:00), bit 22 the second field
// (above 30 frames a second, frames counted in pairs), bit 31 set. Each
// field is clamped to its bits.
uint32_t MakeTimecode(double renderTime, double projectRate);

// What a sound post must do first to keep the sound's time line with the
// pictures'.
struct SoundSyncDecision {
    enum Kind { kNone, kUnderflow, kOverflow } kind = kNone;
    int frames = 0;  // silence to add or frames to cut
    double fr = 0, v = 0, e = 0;
};
// sum and frames in sound frames, v = (o - PT) - latency, e = (now - PT) -
// latency, in seconds.
SoundSyncDecision DecideSoundSync(int64_t sum, int frames, int rate, double v, double e);
