/*
 * Builds test media as byte strings in memory: WAV and AIFF sound from 16-bit samples, and raw YUV
 * pictures of moving colour bars. The builders append fields in file order through Put16 and
 * Put32, whose flag picks big-endian (AIFF) or little-endian (WAV and the YUV header). Chunk sizes
 * are written ahead of their data, so each sound builder works out its payload size before it puts
 * the file together. WriteTestClip joins these parts into a picture file and a sound file of equal
 * length.
 */
#include "tests/support/test_clip.h"

#include <cmath>
#include <fstream>

namespace {

// Keeps the low 16 bits of v; the casts drop the rest. 0x1234 becomes 12 34 when big, else 34 12.
void Put16(std::string& s, uint32_t v, bool big) {
    if (big) s += {static_cast<char>(v >> 8), static_cast<char>(v)};
    else s += {static_cast<char>(v), static_cast<char>(v >> 8)};
}
void Put32(std::string& s, uint32_t v, bool big) {
    if (big) {
        Put16(s, v >> 16, true);
        Put16(s, v & 0xffff, true);
    } else {
        Put16(s, v & 0xffff, false);
        Put16(s, v >> 16, false);
    }
}

// 80-bit extended encoding of an integer rate.
std::string Extended(uint32_t rate) {
    // Finds the highest set bit, so rate must not be zero. For 48000 top is 15, the exponent field
    // is 16383 + 15 = 0x400E, and the ten bytes are 40 0E BB 80 followed by six zeros.
    int top = 31;
    while (!(rate >> top)) --top;
    std::string s;
    Put16(s, 16383u + static_cast<uint32_t>(top), true);
    // This format stores the leading 1 bit explicitly, so the rate is shifted until that bit lands
    // in bit 63.
    const uint64_t mantissa = static_cast<uint64_t>(rate) << (63 - top);
    for (int i = 0; i < 8; ++i) s += static_cast<char>(mantissa >> (56 - 8 * i));
    return s;
}

// Studio-range colour bars (Y, Cb, Cr): white, yellow, cyan, green, magenta, red, blue, black.
constexpr uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                 {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

}  // namespace

std::string MakeWavBytes(int channels, int rate, int bits, const std::vector<int16_t>& interleaved) {
    const uint32_t bytesPerSample = static_cast<uint32_t>(bits / 8);
    std::string data;
    for (int16_t v : interleaved) {
        // 8-bit WAV samples are unsigned with silence at 128: -32768 becomes 0, 0 becomes 128 and
        // 32767 becomes 255.
        if (bits == 8) data += static_cast<char>((v >> 8) + 128);
        else if (bits == 16) Put16(data, static_cast<uint16_t>(v), false);
        else {
            // A zero low byte comes first in little-endian order, so the 24-bit sample is v * 256.
            data += '\0';
            Put16(data, static_cast<uint16_t>(v), false);
        }
    }
    std::string s = "RIFF";
    // The size counts what follows this field: 4 for "WAVE", 24 for the fmt chunk, 8 for the data
    // chunk's header, then the samples.
    Put32(s, static_cast<uint32_t>(36 + data.size()), false);
    s += "WAVEfmt ";
    Put32(s, 16, false);
    Put16(s, 1, false);
    Put16(s, static_cast<uint32_t>(channels), false);
    Put32(s, static_cast<uint32_t>(rate), false);
    // Bytes per second, then bytes per sample frame: 16-bit stereo at 48000 Hz gives 192000 and 4.
    Put32(s, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * bytesPerSample, false);
    Put16(s, static_cast<uint32_t>(channels) * bytesPerSample, false);
    Put16(s, static_cast<uint32_t>(bits), false);
    s += "data";
    Put32(s, static_cast<uint32_t>(data.size()), false);
    return s + data;
}

std::string MakeAiffBytes(int channels, int rate, const std::vector<int16_t>& interleaved) {
    std::string comm = "COMM";
    // 18 is the COMM body: 2 channels, 4 frame count, 2 sample size, 10 rate. The frame count is
    // per channel, so channels must not be zero.
    Put32(comm, 18, true);
    Put16(comm, static_cast<uint32_t>(channels), true);
    Put32(comm, static_cast<uint32_t>(interleaved.size() / static_cast<size_t>(channels)), true);
    Put16(comm, 16, true);
    comm += Extended(static_cast<uint32_t>(rate));
    std::string ssnd = "SSND";
    // The 8 extra bytes are the offset and block size fields, both zero here, that precede the
    // samples.
    Put32(ssnd, static_cast<uint32_t>(8 + interleaved.size() * 2), true);
    Put32(ssnd, 0, true);
    Put32(ssnd, 0, true);
    for (int16_t v : interleaved) Put16(ssnd, static_cast<uint16_t>(v), true);
    std::string s = "FORM";
    Put32(s, static_cast<uint32_t>(4 + comm.size() + ssnd.size()), true);
    return s + "AIFF" + comm + ssnd;
}

std::vector<int16_t> ToneSamples(int channels, int rate, double frequency, int count) {
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(channels) * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * frequency * i / rate)));
        for (int k = 0; k < channels; ++k) out.push_back(v);
    }
    return out;
}

std::string MakeYuvHeader(uint32_t width, uint32_t height, uint32_t sampling, uint32_t rate) {
    std::string s;
    for (uint32_t v : {width, height, sampling, rate}) Put32(s, v, false);
    return s;
}

std::string MakeBarsFrame(uint32_t width, uint32_t height, uint32_t sampling, int frame) {
    const uint32_t cw = width / 2, ch = sampling == 0 ? height / 2 : height;
    std::string planes[3];
    planes[0].resize(static_cast<size_t>(width) * height);
    planes[1].resize(static_cast<size_t>(cw) * ch);
    planes[2].resize(planes[1].size());
    // The bars move by 8 pixels per frame so that a stalled picture shows.
    auto bar = [&](uint32_t x) { return ((x + static_cast<uint32_t>(frame) * 8) * 8 / width) % 8; };
    // At width 720 a bar is 90 pixels wide. Column 0 is white in frame 0 and yellow in frame 12,
    // where (0 + 96) * 8 / 720 is 1, so the bars drift left and wrap round.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) planes[0][static_cast<size_t>(y) * width + x] = static_cast<char>(kBars[bar(x)][0]);
    // One chroma sample spans two luma columns, so bar is asked for 2 * x to keep the colour edges
    // under the brightness edges.
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            planes[1][static_cast<size_t>(y) * cw + x] = static_cast<char>(kBars[bar(2 * x)][1]);
            planes[2][static_cast<size_t>(y) * cw + x] = static_cast<char>(kBars[bar(2 * x)][2]);
        }
    return planes[0] + planes[1] + planes[2];
}

bool WriteTestClip(const std::string& base) {
    constexpr int kFrames = 75, kRate = 25;
    {
        std::ofstream yuv(base + ".yuv", std::ios::binary | std::ios::trunc);
        yuv << MakeYuvHeader(720, 576, 0, kRate);
        for (int f = 0; f < kFrames; ++f) yuv << MakeBarsFrame(720, 576, 0, f);
        if (!yuv) return false;
    }
    std::ofstream wav(base + ".wav", std::ios::binary | std::ios::trunc);
    // 75 * 48000 / 25 is 144000 samples per channel, 3 seconds like the pictures.
    wav << MakeWavBytes(2, 48000, 16, ToneSamples(2, 48000, 1000.0, kFrames * 48000 / kRate));
    return static_cast<bool>(wav);
}
