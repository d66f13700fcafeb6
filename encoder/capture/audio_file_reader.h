#pragma once
// Reads the WAV or AIFF sound file that accompanies a picture file of the
// file source into one array of signed 16-bit samples per channel. Problems
// are console lines (the file source then plays its tone instead).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class AudioFileReader {
public:
    enum FileKindCode : int { kKindError = 0, kKindNone = 1, kKindWave = 2, kKindAiff = 3 };

    AudioFileReader();

    // The whole file, then decoded; false with a console line on any problem.
    bool Load(const char* path);
    // The same over bytes already in memory.
    bool LoadBytes(const uint8_t* data, size_t size);

    int ChannelCount() const { return static_cast<int>(samples.size()); }
    int SamplesPerChannel() const { return samples.empty() ? 0 : static_cast<int>(samples[0].size()); }
    int SampleRate() const { return sampleRate; }
    int BitDepth() const { return bitDepth; }
    int Kind() const { return fileKind; }
    // The last problem's text (also written to the console when enabled).
    const std::string& LastMessage() const { return message_; }

    std::vector<std::vector<int16_t>> samples;
    int fileKind = kKindNone;
    int sampleRate = 44100;
    int bitDepth = 16;
    bool consoleMessages = true;

    // Rate of a 10-byte big-endian 80-bit extended value, 0 when it is not
    // exactly one of the rates AIFF files are accepted at.
    static int AiffRate(const uint8_t* bytes);

private:
    int FileKind() const;
    int64_t FindText(const char* text) const;
    bool DecodeWave();
    bool DecodeAiff();
    void Clear();
    bool Fail(const char* text);
    void MakeChannels(int channels, int64_t count);

    std::vector<uint8_t> bytes_;
    std::string message_;
};
