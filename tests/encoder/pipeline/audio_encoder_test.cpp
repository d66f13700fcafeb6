/*
 * Feeds known sound into an AudioEncoder, catches what it sends and checks packet contents, time
 * stamps, bitrates and refusals. Wire stands in for both the network and the clock: the encoder
 * calls its static Send and Clock with the Wire as the last argument. The fixture's Run opens the
 * encoder, puts samples in pieces, moves the release time along and returns the packets sent. For
 * AAC, GSM and Speex the packets are then decoded with the codec libraries and compared with the
 * input, by signal to error or by correlation. The AAC adapter and the channel remapping are also
 * tested on their own, without the fixture.
 */
#include "encoder/pipeline/audio_encoder.h"

#include <gtest/gtest.h>
#include <gsm/gsm.h>
#include <speex/speex.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "encoder/pipeline/aac_adapter.h"
#include "encoder/pipeline/audio_remap.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

struct Packet {
    std::vector<uint8_t> bytes;
    int kind;
    // Milliseconds: the sound's time, less the codec delay, plus the time offset, as the log line
    // in the negative stamp test spells out.
    uint32_t stamp;
};

// Collects what the encoder sends and runs the encoder's clock.
struct Wire {
    // Guards packets and now, which the encoder's callbacks and the test may touch from different
    // threads.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Packet> packets;
    double now = 100.0;

    static int Send(const uint8_t* b, int n, int kind, uint32_t stamp, void* self) {
        auto* w = static_cast<Wire*>(self);
        std::lock_guard<std::mutex> g(w->lock);
        // The bytes are copied, so a packet stays valid whatever the encoder does with its buffer
        // after the call.
        w->packets.push_back(Packet{std::vector<uint8_t>(b, b + n), kind, stamp});
        w->arrived.notify_all();
        return 1;
    }
    static double Clock(void* self) {
        auto* w = static_cast<Wire*>(self);
        std::lock_guard<std::mutex> g(w->lock);
        return w->now;
    }
    void SetNow(double t) {
        std::lock_guard<std::mutex> g(lock);
        now = t;
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> g(lock);
        // The condition is checked before waiting, so packets that arrived before the call count
        // too. After 20 seconds without enough of them the result is false.
        return arrived.wait_for(g, std::chrono::seconds(20), [&] { return packets.size() >= count; });
    }
    std::vector<Packet> Taken() {
        std::lock_guard<std::mutex> g(lock);
        return packets;
    }
};

// Matches the clock a Wire starts with. As that clock stands still, sound stamped from here on is
// not released by the wall clock with a 1 s buffer, and Run alone decides when the gate opens.
constexpr double kStart = 100.0;

// Interleaved samples in which channel c carries hz * (c + 1), so a mixed-up channel order shows:
// 440 gives 440 Hz on the left and 880 Hz on the right.
std::vector<int16_t> Tone(size_t samples, int channels, unsigned rate, double hz) {
    std::vector<int16_t> s(samples * static_cast<size_t>(channels));
    for (size_t i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * (c + 1) * static_cast<double>(i) / rate));
    return s;
}

// The encoder is declared last and so destroyed first, while the wire it sends to, the log and the
// profile still exist.
class AudioEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        encoder.SetSender(&Wire::Send, &wire);
        encoder.SetClock(&Wire::Clock, &wire);
    }
    // Opens, feeds the samples from kStart, opens the gate past them and
    // waits until everything below it has been sent.
    std::vector<Packet> Run(AudioFormat format, const std::vector<int16_t>& samples, int channels,
                            int packetSize = 1392, double buffer = 1.0, double offset = 0, bool oneGate = false) {
        // EXPECT and not ASSERT, since an ASSERT can only be used in a function that returns
        // nothing.
        EXPECT_EQ(encoder.Open(format, buffer, 3000, packetSize), 0);
        encoder.SetTimeOffset(offset);
        const size_t count = samples.size() / static_cast<size_t>(channels);
        // In pieces, as a capture device delivers.
        for (size_t at = 0; at < count; at += 480) {
            const size_t n = std::min<size_t>(480, count - at);
            encoder.PutSamples(samples.data() + at * static_cast<size_t>(channels), channels, 2, n,
                               kStart + static_cast<double>(at) / format.sampleRate);
            // Leaves all the sound queued until the one release below, so that packets can grow as
            // large as the limits allow. The buffer given must then be long enough for the whole
            // input.
            if (oneGate) continue;
            // Opens the gate up to the end of this piece and waits for it to be sent, so an input
            // of 2 s passes through a 1 s buffer without piling up.
            encoder.SetReleaseTime(kStart + static_cast<double>(at + n) / format.sampleRate);
            encoder.WaitIdle();
        }
        encoder.SetReleaseTime(kStart + static_cast<double>(count) / format.sampleRate);
        encoder.WaitIdle();
        encoder.Close();
        return wire.Taken();
    }
    ScopedProfile profile;
    LogCapture log;
    Wire wire;
    AudioEncoder encoder;
};

void ExpectStampsRise(const std::vector<Packet>& packets) {
    // Equal stamps pass, as stamps held at 0 may repeat; only a step back fails.
    for (size_t i = 1; i < packets.size(); ++i) EXPECT_GE(packets[i].stamp, packets[i - 1].stamp) << i;
}

TEST_F(AudioEncoderTest, NoChannelsMeansNoAudio) {
    // Zero channels is a valid setting: Open succeeds, but samples put in afterwards are not
    // taken. An unknown codec kind, further down, makes Open return 1 instead.
    EXPECT_EQ(encoder.Open(AudioFormat{48000, 0, 16, kAudioAac, 0}, 1.0, 3000, 1392), 0);
    EXPECT_TRUE(log.Contains("No audio mode"));
    const int16_t s[4] = {};
    EXPECT_EQ(encoder.PutSamples(s, 2, 2, 2, kStart), 0u);
    EXPECT_EQ(encoder.GetChannels(), 0);
    EXPECT_EQ(encoder.Open(AudioFormat{48000, 2, 16, 7, 0}, 1.0, 3000, 1392), 1);
    EXPECT_TRUE(log.Contains("Incorrect AudioCodecType: 7"));
    EXPECT_EQ(encoder.GetChannels(), 0);
}

TEST_F(AudioEncoderTest, BitratesAndChannelRulesPerCodec) {
    // GSM packs 160 samples into 33 bytes, or 1.65 bits a sample: 44100 * 1.65 = 72765, and 19800
    // is the same at 12000 samples a second. PCM is 48000 * 2 * 16 = 1536000. GSM and Speex code
    // one channel whatever comes in, and AAC codes three channels as two.
    struct Case {
        AudioFormat format;
        int channels;  // coded
        int bitrate;
    } cases[] = {
        {{44100, 2, 16, kAudioGsm, 0}, 1, 72765},
        {{48000, 2, 16, kAudioGsm, 1}, 1, 19800},
        {{48000, 2, 16, kAudioSpeex, 0}, 1, 37000},
        {{48000, 2, 16, kAudioSpeex, 1}, 1, 12000},
        {{48000, 2, 16, kAudioPcm, 0}, 2, 1536000},
        {{48000, 3, 16, kAudioAac, 0}, 2, 2 * 76800},
        {{48000, 1, 16, kAudioAac, 0}, 1, 153600},
        {{48000, 6, 16, kAudioAac, 0}, 6, 6 * 64000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(AudioCodecName(c.format.codecKind)) + " " + std::to_string(c.format.channels));
        EXPECT_EQ(AudioStreamBitrate(c.format, 3000), c.bitrate);
        ASSERT_EQ(encoder.Open(c.format, 1.0, 3000, 1392), 0);
        EXPECT_EQ(encoder.GetChannels(), c.channels);
        EXPECT_EQ(encoder.GetBitrate(), c.bitrate);
        encoder.Close();
    }
    EXPECT_EQ(AudioStreamBitrate(AudioFormat{48000, 0, 16, kAudioPcm, 0}, 3000), 0);
    // The setting counts units of 1024 bits a second per channel, so 100 becomes 102400 for either
    // channel.
    profile->SetInt("AAC_custom", 100);
    EXPECT_EQ(AudioStreamBitrate(AudioFormat{48000, 2, 16, kAudioAac, 0}, 3000), 2 * 102400);
}

TEST_F(AudioEncoderTest, AacCodesAtMostSixteenChannels) {
    // Open accepts 20 channels and codes 16. The packet limit in the log is 768 bytes a channel:
    // 16 * 768 = 12288.
    EXPECT_EQ(encoder.Open(AudioFormat{48000, 20, 16, kAudioAac, 0}, 1.0, 3000, 1392), 0);
    EXPECT_TRUE(log.Contains("AAC audio encoder 16 channels x48000(1024 spc) max sz 12288.. OK"));
    EXPECT_EQ(encoder.GetChannels(), 16);
}

// What libavcodec's encoder refuses (a rate it does not take, a channel
// count without a layout) is a settings error the core retries, not the
// fatal result of an encoder that cannot be created.
TEST_F(AudioEncoderTest, AacRefusedConfigurationIsASettingsError) {
    struct Case {
        unsigned rate;
        uint8_t channels;
        const char* line;
    } cases[] = {
        {11111, 2, "AAC audio encoder 2 channels x11111(1024 spc) max sz 1536.. FAIL"},
        {48000, 10, "AAC audio encoder 10 channels x48000(1024 spc) max sz 7680.. FAIL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoder.Open(AudioFormat{c.rate, c.channels, 16, kAudioAac, 0}, 1.0, 3000, 1392), 1) << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        // A refused Open leaves the encoder as if it had no audio: it reports no channels and
        // takes no samples.
        EXPECT_EQ(encoder.GetChannels(), 0);
        const int16_t s[20] = {};
        EXPECT_EQ(encoder.PutSamples(s, 2, 2, 10, kStart), 0u);
    }
}

// Decodes bare AAC frames as the receiver does: an AudioSpecificConfig and
// the frames one after another.
std::vector<float> DecodeAac(const std::vector<Packet>& packets, unsigned rate, int channels) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The standard's table of sampling rates, whose position goes into the config. The search that
    // follows has no end check, so rate must be one of these.
    static const unsigned rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    unsigned index = 0;
    while (rates[index] != rate) ++index;
    // Allocated with av_mallocz because avcodec_free_context frees it, and with the zeroed padding
    // that libavcodec requires after extradata.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    // Five bits of object type (2, AAC LC), four of rate index, four of channel count. For 48000
    // Hz stereo the index is 3, which gives the bytes 0x11 and 0x90.
    ctx->extradata[0] = static_cast<uint8_t>((2 << 3) | (index >> 1));
    ctx->extradata[1] = static_cast<uint8_t>(((index & 1) << 7) | (channels << 3));
    ctx->extradata_size = 2;
    ctx->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&ctx->ch_layout, channels);
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<float> out;
    for (const Packet& p : packets) {
        // av_new_packet adds the padding the decoder may read past the data, which the packet's
        // own vector does not have.
        av_new_packet(pkt, static_cast<int>(p.bytes.size()));
        std::memcpy(pkt->data, p.bytes.data(), p.bytes.size());
        EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            // The decoder's output is planar float, so plane 0 is the first channel alone; the
            // others are dropped.
            for (int i = 0; i < frame->nb_samples; ++i)
                out.push_back(reinterpret_cast<const float*>(frame->extended_data[0])[i]);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

// The decoded left channel against the interleaved input over [from, to):
// signal to error in dB. The decoder gives the encoder's 1024 priming
// samples first.
double DecodedSnrDb(const std::vector<float>& decoded, const std::vector<int16_t>& input, size_t from, size_t to) {
    double err = 0, sig = 0;
    for (size_t i = from; i < to; ++i) {
        // Output i belongs to input frame i - 1024, and * 2 picks its left sample. from must be at
        // least 1024, or the unsigned index wraps around. Dividing by 32768 brings the input to
        // the decoder's range of -1 to 1.
        const double in = input[(i - 1024) * 2] / 32768.0;
        err += (decoded[i] - in) * (decoded[i] - in);
        sig += in * in;
    }
    return 10 * std::log10(sig / err);
}

// A click through AAC: where it comes out of the decoder, together with the
// first packet's stamp, places it where it went in.
TEST_F(AudioEncoderTest, AacStampsPlaceTheSoundWhereItWasCaptured) {
    const unsigned rate = 48000;
    std::vector<int16_t> s(rate * 2 * 2, 0);
    const size_t click = 20000;
    // Eight loud samples on both channels in two seconds of silence, so the largest decoded value
    // can only come from the click.
    for (size_t i = click; i < click + 8; ++i) s[i * 2] = s[i * 2 + 1] = 30000;
    const auto packets = Run(AudioFormat{rate, 2, 16, kAudioAac, 0}, s, 2);
    ASSERT_GT(packets.size(), 10u);
    ExpectStampsRise(packets);
    EXPECT_EQ(packets[0].kind, 177);
    const auto decoded = DecodeAac(packets, rate, 2);
    size_t peak = 0;
    for (size_t i = 0; i < decoded.size(); ++i)
        if (std::fabs(decoded[i]) > std::fabs(decoded[peak])) peak = i;
    // The stamp gives the time of the first decoded sample in milliseconds, and the peak's
    // position adds the rest. The click went in at 100 + 20000 / 48000, about 100.417 s.
    const double heardAt = packets[0].stamp / 1000.0 + static_cast<double>(peak) / rate;
    const double capturedAt = kStart + static_cast<double>(click) / rate;
    // 1.5 ms leaves room for the stamp's rounding and the click's spread, but not for a frame of
    // 1024 samples, which lasts 21 ms.
    EXPECT_NEAR(heardAt, capturedAt, 0.0015) << "peak at decoded sample " << peak;
    // Run has already closed the encoder, so the delay must still be known after Close.
    EXPECT_DOUBLE_EQ(encoder.CodecDelay(), 2048.0 / rate);
    EXPECT_DOUBLE_EQ(AudioCodecDelay(AudioFormat{rate, 2, 16, kAudioAac, 0}), 2048.0 / rate);
    EXPECT_EQ(AudioCodecDelay(AudioFormat{rate, 2, 16, kAudioGsm, 0}), 0.0);
}

TEST_F(AudioEncoderTest, AacToneDecodesToTheInput) {
    const unsigned rate = 44100;
    const auto s = Tone(rate, 2, rate, 440);
    const auto packets = Run(AudioFormat{rate, 2, 16, kAudioAac, 0}, s, 2);
    // The kind depends on the sample rate: 161 here at 44100 Hz, 177 in the test above at 48000
    // Hz.
    EXPECT_EQ(packets[0].kind, 161);
    const auto decoded = DecodeAac(packets, rate, 2);
    ASSERT_GT(decoded.size(), 30000u);
    // Starts at 2048 to leave out the 1024 priming samples and the first 1024 of the tone, where
    // the coder is still settling.
    EXPECT_GT(DecodedSnrDb(decoded, s, 2048, 30000), 20.0);
}

// The quantiser search follows the rate per channel, and the cheap search
// the full-rate streams take still codes the sound faithfully: a pure tone
// and a tone under noise, at the rates the stream rules give.
TEST(AacAdapter, SearchFollowsTheRatePerChannelAndDecodesToTheInput) {
    // The less rate a channel gets, the lower the signal to error asked for; noise is harder to
    // code than a pure tone, so it also lowers the limit.
    struct Case {
        unsigned long perChannel;
        const char* coder;
        double noise;  // share of full scale
        double minSnrDb;
    } cases[] = {
        {256000, "fast", 0.0, 40.0},
        {256000, "fast", 0.1, 25.0},
        {64000, "fast", 0.0, 20.0},
        {32000, "twoloop", 0.0, 6.0},
    };
    const unsigned rate = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perChannel);
        // input receives the number of interleaved samples one AacEncode call takes, both channels
        // together, as the loop below steps through s by it. maxOut sizes the output buffer.
        unsigned long input = 0, maxOut = 0;
        AacEncoder* e = AacOpen(rate, 2, &input, &maxOut);
        ASSERT_NE(e, nullptr);
        AacConfig config;
        config.bitRatePerChannel = c.perChannel;
        config.bandwidth = rate / 2;
        ASSERT_TRUE(AacConfigure(e, config));
        EXPECT_EQ(AacCoderInUse(e), c.coder);
        std::vector<int16_t> s = Tone(rate, 2, rate, 425);
        // A fixed seed makes the noise the same in every run, so the limits cannot fail by chance.
        uint32_t seed = 12345;
        for (int16_t& v : s) {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits give a value from -1 up to 1, scaled to the share of full scale.
            // At 0.1 the noise stays within about 3277, which together with the tone's 12000 is
            // far from clipping.
            const double n = (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 2 * c.noise * 32767;
            v = static_cast<int16_t>(std::clamp(v + n, -32768.0, 32767.0));
        }
        std::vector<Packet> frames;
        std::vector<uint8_t> out(maxOut);
        for (size_t at = 0; at + input <= s.size(); at += input) {
            const int n = AacEncode(e, s.data() + at, input, out.data(), out.size());
            // 0 bytes is no error: the encoder may take a block without having a frame ready. Only
            // a negative result is a failure.
            ASSERT_GE(n, 0);
            if (n > 0) frames.push_back(Packet{std::vector<uint8_t>(out.begin(), out.begin() + n), 0, 0});
        }
        AacClose(e);
        const auto decoded = DecodeAac(frames, rate, 2);
        ASSERT_GT(decoded.size(), 40000u);
        // Compared with s after the noise was added, so the noise counts as sound to be kept, not
        // as error.
        EXPECT_GT(DecodedSnrDb(decoded, s, 4096, 40000), c.minSnrDb);
    }
}

// Highest normalised correlation of a with b delayed by 0 to maxLag samples. The codec's delay and
// a change in loudness therefore do not count against it. The first 1000 samples are skipped while
// the codec settles, and -1 comes back if nothing could be compared.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag) {
    double best = -1;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 1000; i + static_cast<size_t>(lag) < b.size() && i < a.size(); ++i) {
            ab += double(a[i]) * b[i + static_cast<size_t>(lag)];
            aa += double(a[i]) * a[i];
            bb += double(b[i + static_cast<size_t>(lag)]) * b[i + static_cast<size_t>(lag)];
        }
        // A silent stretch would divide by zero, so such a lag is left out.
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

TEST_F(AudioEncoderTest, GsmFramesDecodeToTheInput) {
    const unsigned rate = 8000;
    const auto s = Tone(rate * 2, 1, rate, 300);
    const auto packets = Run(AudioFormat{rate, 1, 16, kAudioGsm, 0}, s, 1);
    ASSERT_FALSE(packets.empty());
    ExpectStampsRise(packets);
    EXPECT_EQ(packets[0].kind, 176);
    // One decoder serves all packets, because GSM frames build on the state left by those before
    // them; the packets must be decoded in order.
    gsm g = gsm_create();
    std::vector<int16_t> out;
    for (const Packet& p : packets) {
        // A packet holds whole frames, each 33 bytes for 160 samples.
        ASSERT_EQ(p.bytes.size() % 33, 0u);
        for (size_t at = 0; at < p.bytes.size(); at += 33) {
            gsm_signal frame[160];
            ASSERT_EQ(gsm_decode(g, const_cast<gsm_byte*>(p.bytes.data() + at), frame), 0);
            out.insert(out.end(), frame, frame + 160);
        }
    }
    gsm_destroy(g);
    EXPECT_GT(BestCorrelation(s, out, 200), 0.9);
}

TEST_F(AudioEncoderTest, SpeexPacketsCountTheirFramesAndDecode) {
    const unsigned rate = 32000;
    const auto s = Tone(rate * 2, 2, rate, 250);
    const auto packets = Run(AudioFormat{rate, 2, 16, kAudioSpeex, 0}, s, 2);
    ASSERT_FALSE(packets.empty());
    ExpectStampsRise(packets);
    // Narrowband mode works at 8000 Hz, which is a quarter of the 32000 Hz put in.
    void* dec = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> out;
    for (const Packet& p : packets) {
        // The first byte counts the frames; the rest is one run of bits from which they are read
        // one after another, so the bits are loaded once per packet.
        const int frames = p.bytes[0];
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.bytes.data() + 1), static_cast<int>(p.bytes.size() - 1));
        for (int f = 0; f < frames; ++f) {
            spx_int16_t frame[160];
            ASSERT_EQ(speex_decode_int(dec, &bits, frame), 0);
            out.insert(out.end(), frame, frame + 160);
        }
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);
    // Speex codes the first channel pair averaged, at a quarter of the rate.
    std::vector<int16_t> reduced;
    for (size_t i = 0; i + 3 < s.size() / 2; i += 4) {
        int sum = 0;
        // Averages the pair first, rounding up as RemapChannels does, (10 + 21 + 1) >> 1 = 16, and
        // then takes the mean of four such values.
        for (size_t k = 0; k < 4; ++k) sum += (s[(i + k) * 2] + s[(i + k) * 2 + 1] + 1) >> 1;
        reduced.push_back(static_cast<int16_t>(sum / 4));
    }
    EXPECT_GT(BestCorrelation(reduced, out, 200), 0.8);
}

TEST_F(AudioEncoderTest, SpeexBufferHoldsAtMost250Frames) {
    const unsigned rate = 48000;
    const auto s = Tone(rate * 8, 1, rate, 200);
    // 8 s at a quarter of the rate are 96000 samples, or 600 frames of 160. With one gate and room
    // for 60000 bytes nothing but the limit of 250 ends a packet, and that count still fits the
    // single byte in front.
    const auto packets = Run(AudioFormat{rate, 1, 16, kAudioSpeex, 0}, s, 1, 60000, 10.0, 0, true);
    ASSERT_FALSE(packets.empty());
    int most = 0;
    for (const Packet& p : packets) most = std::max<int>(most, p.bytes[0]);
    EXPECT_EQ(most, 250);
}

TEST_F(AudioEncoderTest, PcmFillsOnePacketWithItsPrefix) {
    const unsigned rate = 48000;
    const auto s = Tone(rate / 2, 3, rate, 100);
    const auto packets = Run(AudioFormat{rate, 3, 16, kAudioPcm, 0}, s, 3);
    // One byte goes to the prefix: 1391 / 6 gives 231 whole sample frames. The 24000 put in make
    // 103 full packets, and the 207 left over are not sent.
    const size_t perFrame = (1392 - 1) / (3 * 2);
    ASSERT_EQ(packets.size(), s.size() / 3 / perFrame);
    std::vector<int16_t> out;
    for (const Packet& p : packets) {
        EXPECT_EQ(p.bytes.size(), 1 + perFrame * 6);
        EXPECT_EQ(p.bytes[0], 2);  // channels - 1
        EXPECT_EQ(p.kind, 180);
        const size_t n = (p.bytes.size() - 1) / 2;
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, p.bytes.data() + 1, n * 2);
    }
    // out is shorter than s by that unsent rest, so only the part that was sent is compared.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), s.begin()));
    ExpectStampsRise(packets);
    // 231 samples last 4.8125 ms, which rounds to 5.
    EXPECT_EQ(packets[1].stamp - packets[0].stamp, static_cast<uint32_t>(std::lround(perFrame * 1000.0 / rate)));
}

TEST_F(AudioEncoderTest, NegativeStampIsLoggedAndSentAsZero) {
    const auto s = Tone(4000, 1, 48000, 100);
    // 100 - 105 = -5 s, and the input lasts only 83 ms, so every packet lies before zero and is
    // sent with stamp 0.
    const auto packets = Run(AudioFormat{48000, 1, 16, kAudioPcm, 0}, s, 1, 1392, 1.0, -kStart - 5);
    ASSERT_FALSE(packets.empty());
    for (const Packet& p : packets) EXPECT_EQ(p.stamp, 0u);
    EXPECT_TRUE(log.Contains("ACHTUNG: dTS[100.000] - CDel[0.000] + sOff[-105.000] = -5.000 < 0 !!!"));
}

// A clean start: the sound begins with the stream (offset -kStart), so the
// first AAC packet, which holds the codec's priming, lies up to the codec
// delay before it. It is aligned to 0 without the warning; a stamp earlier
// than the delay allows is still a fault (above).
TEST_F(AudioEncoderTest, FirstPacketsPrimingIsAlignedToTheStreamsStart) {
    const auto s = Tone(48000, 2, 48000, 100);
    // The first packet then falls about 1024 samples, or 21 ms, before zero, which is within the
    // codec delay of 2048 samples, or 43 ms.
    const auto packets = Run(AudioFormat{48000, 2, 16, kAudioAac, 0}, s, 2, 1392, 1.0, -kStart);
    ASSERT_GT(packets.size(), 2u);
    EXPECT_EQ(packets[0].stamp, 0u);
    ExpectStampsRise(packets);
    EXPECT_FALSE(log.Contains("ACHTUNG: dTS"));
}

// Without pictures the wall clock opens the gate: sound leaves once the
// clock passes block time + buffer - 0.1 s, and not before.
TEST_F(AudioEncoderTest, WallClockReleasesSoundWithoutPictures) {
    const unsigned rate = 48000;
    ASSERT_EQ(encoder.Open(AudioFormat{rate, 2, 16, kAudioPcm, 0}, 1.0, 3000, 1392), 0);
    encoder.SetTimeOffset(0);
    // SetReleaseTime is not called in this test, so only this clock can let sound out. At the
    // block's own time it is still 0.9 s too early, and all samples stay buffered.
    wire.SetNow(kStart);
    const auto s = Tone(rate / 2, 2, rate, 100);
    EXPECT_EQ(encoder.PutSamples(s.data(), 2, 2, rate / 2, kStart), rate / 2);
    EXPECT_EQ(encoder.GetBufferedSamples(), rate / 2u);
    EXPECT_DOUBLE_EQ(encoder.GetHeadTime(), kStart);
    const size_t perFrame = (1392 - 1) / 4;
    // Blocks whose first sample lies below kStart + 0.25.
    const size_t expected = static_cast<size_t>(std::ceil(0.25 * rate / perFrame));
    // Solves the release rule for the gate: the clock at 101.15 less 1.0 plus 0.1 opens it up to
    // 100.25.
    wire.SetNow(kStart + 0.25 + 1.0 - 0.1);
    ASSERT_TRUE(wire.WaitFor(expected));
    encoder.Close();
    // Counted after Close, so it also shows that closing does not send the sound still waiting
    // past the gate.
    EXPECT_EQ(wire.Taken().size(), expected);
}

TEST(RemapChannels, TableOfCounts) {
    // Shared by all cases, which read as many values as they need. Two channels to one averages
    // with rounding up, (10 + 21 + 1) >> 1 = 16; one to three doubles the sound and leaves the
    // third silent; four to two keeps the first pair.
    const int16_t in[] = {10, 21, 30, 40, -5, -6, 7, 8};
    struct Case {
        int from, to;
        std::vector<int16_t> out;
    } cases[] = {
        {2, 2, {10, 21, 30, 40}},
        {2, 1, {16, 35}},
        {4, 2, {10, 21, -5, -6}},
        {1, 3, {10, 10, 0, 21, 21, 0}},
        {2, 4, {10, 21, 0, 0, 30, 40, 0, 0}},
    };
    for (const Case& c : cases) {
        // Starts at 99, a value no case expects, so a slot that RemapChannels leaves unwritten,
        // such as a silent channel, shows up.
        std::vector<int16_t> out(c.out.size(), 99);
        RemapChannels(out.data(), c.to, in, c.from, c.out.size() / static_cast<size_t>(c.to));
        EXPECT_EQ(out, c.out) << c.from << " to " << c.to;
    }
}

}  // namespace
