/*
 * Turns a WAV or AIFF file held in memory into 16-bit samples per channel. Load reads the file
 * into bytes_, and LoadBytes picks a decoder by the first four bytes. The decoder finds its chunks
 * by text search, checks the header fields against each other and the loaded size, and only then
 * sets rate and depth and fills samples. Failures go through Fail, which keeps the message and
 * returns false. The raw bytes are shared by these steps and emptied once decoding ends.
 */
#include "encoder/capture/audio_file_reader.h"

#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/regular_file.h"
#include "platform/fs.h"

namespace {

// Bigger files are not sound tracks of a picture loop.
constexpr uint64_t kMaxSoundFileBytes = 1ull << 30;

// These four build values byte by byte, so neither the alignment of p nor the byte order of the
// machine matters. The caller must have checked that the bytes exist.
uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

// Full-scale signed 16-bit values, as a 16-bit WAV file holds them.
int16_t WaveSample(const uint8_t* p, int bits) {
    // 8-bit WAV samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
    // 32512.
    if (bits == 8) return static_cast<int16_t>((p[0] - 128) * 256);
    if (bits == 16) return static_cast<int16_t>(Le16(p));
    return static_cast<int16_t>(Le16(p + 1));  // the upper two of three bytes
}
int16_t AiffSample(const uint8_t* p, int bits) {
    // 8-bit AIFF samples are already signed, so 0x80 becomes -32768 with no offset to take off.
    if (bits == 8) return static_cast<int16_t>(static_cast<int8_t>(p[0]) * 256);
    return static_cast<int16_t>(Be16(p));  // 16 bits, or the upper two of 24
}

// The value must not be 0, as the search for its highest set bit relies on finding one. For 44100
// that is bit 15, so the exponent is 16383 + 15 = 16398 (0x400E), and the shift by 48 moves the
// bit to the top of the mantissa: 40 0E AC 44, then six zero bytes.
void EncodeExtended(uint32_t value, uint8_t* out) {
    std::memset(out, 0, 10);
    int top = 31;
    while (!(value >> top)) --top;
    const uint32_t exponent = 16383u + static_cast<uint32_t>(top);
    out[0] = static_cast<uint8_t>(exponent >> 8);
    out[1] = static_cast<uint8_t>(exponent);
    const uint64_t mantissa = static_cast<uint64_t>(value) << (63 - top);
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
}

constexpr uint32_t kAiffRates[19] = {8000,  11025, 16000, 22050, 32000,  37800,  44056,   44100,   47250,  48000,
                                     50000, 50400, 88200, 96000, 176400, 192000, 352800, 2822400, 5644800};

}  // namespace

AudioFileReader::AudioFileReader() { samples.resize(1); }

// Encodes each known rate and compares all ten bytes, so no floating-point conversion or rounding
// is involved.
int AudioFileReader::AiffRate(const uint8_t* bytes) {
    for (uint32_t rate : kAiffRates) {
        uint8_t encoded[10];
        EncodeExtended(rate, encoded);
        if (std::memcmp(encoded, bytes, 10) == 0) return static_cast<int>(rate);
    }
    return 0;
}

void AudioFileReader::Clear() {
    samples.assign(1, {});
    fileKind = kKindNone;
    sampleRate = 44100;
    bitDepth = 16;
    message_.clear();
}

bool AudioFileReader::Fail(const char* text) {
    message_ = text;
    if (consoleMessages) {
        const std::string line = message_ + "\n";
        plat::FileWriteAll(plat::kStandardOutputFile, line.data(), line.size());
    }
    return false;
}

bool AudioFileReader::Load(const char* path) {
    Clear();
    if (!ReadRegularFile(path, bytes_, kMaxSoundFileBytes)) {
        std::string text = "ERROR: File doesn't exist or otherwise can't load file\n";
        text += path ? path : "";
        return Fail(text.c_str());
    }
    // Null data tells LoadBytes to decode what is already in bytes_, without another Clear or
    // copy.
    const bool ok = LoadBytes(nullptr, 0);
    bytes_.clear();
    bytes_.shrink_to_fit();
    return ok;
}

bool AudioFileReader::LoadBytes(const uint8_t* data, size_t size) {
    if (data) {
        Clear();
        bytes_.assign(data, data + size);
    }
    fileKind = FileKind();
    bool ok = false;
    if (fileKind == kKindWave) ok = DecodeWave();
    else if (fileKind == kKindAiff) ok = DecodeAiff();
    else Fail("Audio File Type: Error");
    if (data) bytes_.clear();
    if (!ok) fileKind = kKindError;
    return ok;
}

// Tells only the containers apart; a RIFF file that is not WAVE, such as an AVI, is turned down
// later by DecodeWave.
int AudioFileReader::FileKind() const {
    if (bytes_.size() >= 4 && std::memcmp(bytes_.data(), "RIFF", 4) == 0) return kKindWave;
    if (bytes_.size() >= 4 && std::memcmp(bytes_.data(), "FORM", 4) == 0) return kKindAiff;
    return kKindError;
}

int64_t AudioFileReader::FindText(const char* text) const {
    const size_t n = std::strlen(text);
    // Without this check the unsigned subtraction below could wrap round to a huge bound.
    if (bytes_.size() <= n) return -1;
    for (size_t p = 0; p < bytes_.size() - n; ++p)
        if (std::memcmp(bytes_.data() + p, text, n) == 0) return static_cast<int64_t>(p);
    return -1;
}

void AudioFileReader::MakeChannels(int channels, int64_t count) {
    samples.assign(static_cast<size_t>(channels), std::vector<int16_t>(static_cast<size_t>(count)));
}

bool AudioFileReader::DecodeWave() {
    const int64_t d = FindText("data");
    const int64_t f = FindText("fmt");
    const uint8_t* b = bytes_.data();
    const int64_t size = static_cast<int64_t>(bytes_.size());
    if (d < 0 || f < 0 || size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
        return Fail("ERROR: this doesn't seem to be a valid .WAV file");
    // Fields that would lie past the loaded bytes make the file a lie.
    if (f + 24 > size || d + 8 > size) return Fail("ERROR: this doesn't seem to be a valid .WAV file");
    // The tag and the chunk size take four bytes each, so the fields begin at f + 8; the channel
    // count is the second of them.
    const int channels = static_cast<int>(Le16(b + f + 10));
    const uint32_t rate = Le32(b + f + 12);
    const uint32_t bytesPerSecond = Le32(b + f + 16);
    const uint32_t bytesPerBlock = Le16(b + f + 20);
    const int bits = static_cast<int>(Le16(b + f + 22));
    if (channels != 1 && channels != 2)
        return Fail("ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)");
    // 16-bit stereo at 44100 must state 176400 bytes per second and 4 per block. The product is
    // taken in 64 bits so that a huge rate cannot wrap into a match.
    if (bytesPerSecond != static_cast<uint64_t>(channels) * rate * static_cast<uint32_t>(bits) / 8 ||
        bytesPerBlock != static_cast<uint32_t>(channels * (bits / 8)))
        return Fail("ERROR: the header data in this WAV file seems to be inconsistent");
    // Must come before the division by the frame size: a depth of 0 can pass the check above when
    // the other fields are 0 too.
    if (bits != 8 && bits != 16 && bits != 24) return Fail("ERROR: this file has a bit depth that is not 8, 16 or 24 bits");
    const uint32_t dataSize = Le32(b + d + 4);
    LogPrint(6, AppTimeMs(), "FSRC", "Chunk %d", static_cast<int>(dataSize));
    const int64_t start = d + 8;
    if (dataSize > static_cast<uint64_t>(size - start))
        return Fail("ERROR: the metadatafor this file doesn't seem right");
    const int bytesPerSample = bits / 8;
    // An incomplete last frame is dropped: 1003 bytes of 16-bit stereo give 250 samples per
    // channel.
    const int64_t count = dataSize / static_cast<uint32_t>(channels * bytesPerSample);
    sampleRate = static_cast<int>(rate);
    bitDepth = bits;
    MakeChannels(channels, count);
    for (int64_t i = 0; i < count; ++i)
        for (int k = 0; k < channels; ++k)
            samples[static_cast<size_t>(k)][static_cast<size_t>(i)] =
                WaveSample(b + start + i * bytesPerBlock + k * bytesPerSample, bits);
    return true;
}

bool AudioFileReader::DecodeAiff() {
    const int64_t m = FindText("COMM");
    const int64_t s = FindText("SSND");
    const uint8_t* b = bytes_.data();
    const int64_t size = static_cast<int64_t>(bytes_.size());
    if (m < 0 || s < 0 || size < 12 || std::memcmp(b, "FORM", 4) != 0 || std::memcmp(b + 8, "AIFF", 4) != 0)
        return Fail("ERROR: this doesn't seem to be a valid AIFF file");
    if (m + 26 > size || s + 16 > size) return Fail("ERROR: the metadatafor this file doesn't seem right");
    const int channels = static_cast<int>(Be16(b + m + 8));
    const uint32_t count = Be32(b + m + 10);
    const int bits = static_cast<int>(Be16(b + m + 14));
    const int rate = AiffRate(b + m + 16);
    if (rate == 0) return Fail("ERROR: this AIFF file has an unsupported sample rate");
    if (channels != 1 && channels != 2)
        return Fail("ERROR: this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)");
    if (bits != 8 && bits != 16 && bits != 24) return Fail("ERROR: this file has a bit depth that is not 8, 16 or 24 bits");
    const int64_t chunkSize = Be32(b + s + 4);
    const int64_t offset = Be32(b + s + 8);
    const int64_t start = s + 16 + offset;
    const int bytesPerSample = bits / 8;
    const int64_t bytesPerFrame = static_cast<int64_t>(channels) * bytesPerSample;
    const int64_t total = static_cast<int64_t>(count) * bytesPerFrame;
    // The chunk size also counts the offset and block size fields, hence the 8: 1000 frames of
    // 16-bit stereo are 4000 bytes in a chunk of 4008. Testing start first keeps size - start from
    // being negative.
    if (chunkSize - 8 != total || start > size || total > size - start)
        return Fail("ERROR: the metadatafor this file doesn't seem right");
    sampleRate = rate;
    bitDepth = bits;
    MakeChannels(channels, count);
    for (int64_t i = 0; i < count; ++i)
        for (int k = 0; k < channels; ++k)
            samples[static_cast<size_t>(k)][static_cast<size_t>(i)] =
                AiffSample(b + start + i * bytesPerFrame + k * bytesPerSample, bits);
    return true;
}
