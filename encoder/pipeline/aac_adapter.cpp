#include "encoder/pipeline/aac_adapter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <mutex>
#include <string>

// The encoder's largest frame: 6144 bits per channel.
constexpr unsigned long kMaxFrameBytesPerChannel = 768;
// From this rate per channel up, libavcodec's constant-quantiser search
// ("fast") codes as well as its two-loop search for a fraction of the work
// (the two-loop search keeps spending passes on bits a full-rate stream has
// to spare); below it, the two-loop search's noise shaping is worth its cost.
constexpr unsigned long kFastCoderFromBitsPerChannel = 64000;

struct AacEncoder {
    const AVCodec* codec = nullptr;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    unsigned long rate = 0;
    unsigned channels = 0;
    int frameSize = 1024;
    int64_t nextPts = 0;
    int delay = 0;
};

namespace {

void QuietLibraryLog() {
    // The library prints to standard error; the encoder logs refusals itself.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

AacEncoder* AacOpen(unsigned long sampleRate, unsigned channels, unsigned long* inputSamples,
                    unsigned long* maxOutputBytes) {
    QuietLibraryLog();
    if (sampleRate == 0 || channels == 0) return nullptr;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return nullptr;
    AacEncoder* e = new AacEncoder;
    e->codec = codec;
    e->ctx = avcodec_alloc_context3(codec);
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (!e->ctx || !e->frame || !e->packet) {
        AacClose(e);
        return nullptr;
    }
    e->rate = sampleRate;
    e->channels = channels;
    // The native encoder codes AAC-LC frames of 1024 samples per channel.
    if (inputSamples) *inputSamples = static_cast<unsigned long>(e->frameSize) * channels;
    if (maxOutputBytes) *maxOutputBytes = kMaxFrameBytesPerChannel * channels;
    return e;
}

bool AacConfigure(AacEncoder* e, const AacConfig& config) {
    if (!e || !e->ctx || avcodec_is_open(e->ctx)) return false;
    AVCodecContext* c = e->ctx;
    c->sample_rate = static_cast<int>(e->rate);
    av_channel_layout_default(&c->ch_layout, static_cast<int>(e->channels));
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = static_cast<int64_t>(config.bitRatePerChannel) * e->channels;
    c->cutoff = static_cast<int>(config.bandwidth);
    c->profile = FF_PROFILE_AAC_LOW;
    av_opt_set_int(c->priv_data, "aac_ms", config.midSide ? 1 : 0, 0);
    av_opt_set_int(c->priv_data, "aac_tns", config.tns ? 1 : 0, 0);
    if (av_opt_set(c->priv_data, "aac_coder", config.bitRatePerChannel >= kFastCoderFromBitsPerChannel ? "fast" : "twoloop",
                   0) < 0)
        return false;
    if (avcodec_open2(c, e->codec, nullptr) < 0) return false;
    e->frameSize = c->frame_size > 0 ? c->frame_size : 1024;
    e->frame->nb_samples = e->frameSize;
    e->frame->format = c->sample_fmt;
    e->frame->sample_rate = c->sample_rate;
    if (av_channel_layout_copy(&e->frame->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(e->frame, 0) < 0)
        return false;
    // A frame comes out one call after its input, and its stamp lies the
    // encoder's priming samples before that input.
    e->delay = e->frameSize + c->initial_padding;
    return true;
}

int AacDelaySamples(const AacEncoder* e) { return e ? e->delay : 0; }

std::string AacCoderInUse(const AacEncoder* e) {
    if (!e || !e->ctx || !avcodec_is_open(e->ctx)) return {};
    int64_t value = -1;
    if (av_opt_get_int(e->ctx->priv_data, "aac_coder", 0, &value) < 0) return {};
    // The option's value is a number; its name is the named constant of
    // the option's unit with that value.
    const AVOption* option = av_opt_find(e->ctx->priv_data, "aac_coder", nullptr, 0, 0);
    const AVOption* named = nullptr;
    while (option && option->unit && (named = av_opt_next(e->ctx->priv_data, named)))
        if (named->type == AV_OPT_TYPE_CONST && named->unit && std::strcmp(named->unit, option->unit) == 0 &&
            named->default_val.i64 == value)
            return named->name;
    return {};
}

int AacEncode(AacEncoder* e, const int16_t* samples, size_t count, uint8_t* out, size_t outSize) {
    if (!e || !e->ctx || !avcodec_is_open(e->ctx) || !out) return -1;
    if (av_frame_make_writable(e->frame) < 0) return -1;
    const size_t perChannel = count / e->channels;
    const size_t n = static_cast<size_t>(e->frameSize);
    for (unsigned ch = 0; ch < e->channels; ++ch) {
        float* plane = reinterpret_cast<float*>(e->frame->extended_data[ch]);
        for (size_t i = 0; i < n; ++i)
            plane[i] = i < perChannel && samples ? samples[i * e->channels + ch] * (1.0f / 32768.0f) : 0.0f;
    }
    e->frame->pts = e->nextPts;
    e->nextPts += e->frameSize;
    if (avcodec_send_frame(e->ctx, e->frame) < 0) return -1;
    const int rc = avcodec_receive_packet(e->ctx, e->packet);
    if (rc == AVERROR(EAGAIN)) return 0;
    if (rc < 0) return -1;
    int bytes = -1;
    if (static_cast<size_t>(e->packet->size) <= outSize) {
        std::memcpy(out, e->packet->data, static_cast<size_t>(e->packet->size));
        bytes = e->packet->size;
        // The stamp the library gives this frame, against the block just sent.
        e->delay = static_cast<int>(e->frame->pts - e->packet->pts);
    }
    av_packet_unref(e->packet);
    return bytes;
}

void AacClose(AacEncoder* e) {
    if (!e) return;
    av_packet_free(&e->packet);
    av_frame_free(&e->frame);
    avcodec_free_context(&e->ctx);
    delete e;
}
