// Sound coding cost per codec at 48 kHz stereo as a share of one core
// ("core_share": seconds of work per second of sound), with libavcodec's AAC
// encoder called directly beside the adapter; and the capture sink's hand-off
// of one 1920x1080 lent frame (take, queue, two holders, pop, release)
// beside a memcpy of one 4:2:2 picture.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "encoder/capture/chain_capture.h"
#include "encoder/core/stream_control.h"
#include "encoder/pipeline/aac_adapter.h"
#include "encoder/pipeline/audio_encoder.h"
#include "encoder/pipeline/proc_block.h"
#include "tests/support/fake_capture.h"

namespace {

// Each benchmark builds its encoder or sink once, times a loop over input prepared beforehand and
// tears everything down after it, so set-up stays out of the figure. The audio benchmarks share
// the synthetic signal from Sound and pass the samples coded per iteration to ReportCoreShare,
// which keeps their shares comparable although one codes a whole second per iteration and the
// others 1024 samples per channel. The frame benchmark works on global pipeline state, which it
// sets before the loop and puts back afterwards. The copy benchmark at the end stands alone as its
// yardstick.
constexpr unsigned kRate = 48000;
constexpr int kChannels = 2;

// Returns interleaved 16-bit stereo, samples counted per channel. The left channel mixes a 440 Hz
// tone with a sine of 0.37 radians per sample, about 2827 Hz; the right is a plain 660 Hz tone.
// The left peak can reach at most 9000 + 3000 = 12000, so the cast to int16_t cannot overflow.
std::vector<int16_t> Sound(size_t samples) {
    std::vector<int16_t> s(samples * kChannels);
    for (size_t i = 0; i < samples; ++i) {
        s[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * i / kRate) + 3000 * std::sin(i * 0.37));
        s[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * i / kRate));
    }
    return s;
}

// samplesPerIteration counts one channel, to match kRate. With 48000 per iteration, 100 iterations
// are 100 seconds of sound; done in 0.5 s the rate is 200, and inverted it gives 0.005, half a
// percent of a core.
void ReportCoreShare(benchmark::State& state, size_t samplesPerIteration) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samplesPerIteration));
    // Sound seconds per wall second, inverted: the share of one core.
    state.counters["core_share"] = benchmark::Counter(static_cast<double>(state.iterations() * samplesPerIteration) / kRate,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole audio encoder: put one second, open the gate, wait until coded
// and sent.
void BM_AudioEncoder(benchmark::State& state) {
    const auto codec = static_cast<uint8_t>(state.range(0));
    AudioEncoder encoder;
    // The sender discards the packet and returns 1, so no network cost enters the figure.
    encoder.SetSender([](const uint8_t*, int, int, uint32_t, void*) { return 1; }, nullptr);
    // Static so that the captureless lambda, which has to convert to a plain function pointer, can
    // read it. It stays at 0, so time moves on only through the stamps and release times given
    // below.
    static double now = 0;
    encoder.SetClock([](void*) { return now; }, nullptr);
    if (encoder.Open(AudioFormat{kRate, kChannels, 16, codec, 0}, 2.0, 3000, 1392) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    encoder.SetTimeOffset(0);
    const std::vector<int16_t> sound = Sound(kRate);
    double t = 10;
    for (auto _ : state) {
        // Fifty blocks of 960 samples, 20 ms each, make up the second: the first is stamped t, the
        // next t + 0.02, the last t + 0.98. kRate must stay a multiple of 960, or the last block
        // would read past the end of sound.
        for (size_t at = 0; at < kRate; at += 960) encoder.PutSamples(sound.data() + at * kChannels, kChannels, 2, 960, t + double(at) / kRate);
        t += 1.0;
        // t has already moved on, so the release time is the end of the second just put, later
        // than each of its block stamps, and the next iteration's stamps follow without a gap.
        encoder.SetReleaseTime(t);
        encoder.WaitIdle();
    }
    encoder.Close();
    state.SetLabel(AudioCodecName(codec));
    ReportCoreShare(state, kRate);
}
// Wall time is measured because the caller waits in WaitIdle, and its own processor time would
// miss coding done on another thread.
BENCHMARK(BM_AudioEncoder)->Arg(kAudioAac)->Arg(kAudioGsm)->Arg(kAudioSpeex)->Arg(kAudioPcm)->UseRealTime();

// The AAC adapter alone, one frame per call.
void BM_AacAdapter(benchmark::State& state) {
    unsigned long input = 0, maxOut = 0;
    AacEncoder* e = AacOpen(kRate, kChannels, &input, &maxOut);
    AacConfig config;
    // The same load as the direct benchmark below, which asks for 76800 * 2 = 153600 bits per
    // second in total and the same 24000 Hz cutoff.
    config.bitRatePerChannel = 76800;
    config.bandwidth = kRate / 2;
    if (!AacConfigure(e, config)) {
        state.SkipWithError("configure failed");
        AacClose(e);
        return;
    }
    const std::vector<int16_t> sound = Sound(kRate);
    std::vector<uint8_t> out(maxOut);
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(AacEncode(e, sound.data() + at * kChannels, input, out.data(), out.size()));
        // The modulus keeps at below 46976, so 1024 samples per channel from there still end
        // inside the second of sound. From 46080 the next step is 47104 % 46976 = 128.
        at = (at + 1024) % (kRate - 1024);
    }
    AacClose(e);
    ReportCoreShare(state, 1024);
}
BENCHMARK(BM_AacAdapter);

// libavcodec's native AAC encoder called directly with ready planar frames.
void BM_LibavcodecAacDirect(benchmark::State& state) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = kRate;
    av_channel_layout_default(&c->ch_layout, kChannels);
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 76800 * kChannels;
    c->cutoff = kRate / 2;
    c->profile = FF_PROFILE_AAC_LOW;
    // Private encoder options take effect only if set before avcodec_open2. These two switch off
    // mid/side stereo and temporal noise shaping.
    av_opt_set_int(c->priv_data, "aac_ms", 0, 0);
    av_opt_set_int(c->priv_data, "aac_tns", 0, 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        state.SkipWithError("open failed");
        avcodec_free_context(&c);
        return;
    }
    AVFrame* frame = av_frame_alloc();
    // frame_size is known only once the encoder is open, and av_frame_get_buffer needs the sample
    // count, format and layout set first to size the planes.
    frame->nb_samples = c->frame_size;
    frame->format = c->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    av_frame_get_buffer(frame, 0);
    const std::vector<int16_t> sound = Sound(kRate);
    std::vector<float> planar[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) {
        planar[ch].resize(kRate);
        // Splits the channels and scales to [-1, 1), the planar float form the encoder takes,
        // ahead of the loop so that the conversion is not timed.
        for (size_t i = 0; i < kRate; ++i) planar[ch][i] = sound[i * kChannels + ch] / 32768.0f;
    }
    AVPacket* packet = av_packet_alloc();
    size_t at = 0;
    int64_t pts = 0;
    for (auto _ : state) {
        // The encoder may still hold a reference to the frame sent last time; this gives the frame
        // a fresh buffer in that case, so the copy below cannot change samples still in use.
        av_frame_make_writable(frame);
        for (int ch = 0; ch < kChannels; ++ch)
            std::memcpy(frame->extended_data[ch], planar[ch].data() + at, sizeof(float) * 1024);
        frame->pts = pts;
        pts += 1024;
        avcodec_send_frame(c, frame);
        // An encoder with look-ahead returns no packet for its first frames, and then there is
        // nothing to unreference.
        if (avcodec_receive_packet(c, packet) == 0) av_packet_unref(packet);
        at = (at + 1024) % (kRate - 1024);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    ReportCoreShare(state, 1024);
}
BENCHMARK(BM_LibavcodecAacDirect);

// One lent 1920x1080 frame through the sink with two holders besides the
// encoder: chain capture's and one more.
void BM_SinkHandOff(benchmark::State& state) {
    ProcBlockPoolInit();
    ProcBlockPoolOpen(PoolCount());
    FakeCaptureDriver driver("BNCH", "Bench");
    FakeCaptureDevice* device = driver.Add("cam");
    device->inPlace = 1;
    PipelineInputs().device = device;
    PipelineInputs().running = true;
    OfflineFlag = 0;
    ChainCaptureHoldFramesForTest(true);
    CaptureFrameSink& sink = *PipelineCaptureSink()->frames;
    FrameBuffer lent;
    lent.Reset();
    lent.format.width = 1920;
    lent.format.height = 1080;
    lent.format.sampling = 1;
    lent.format.rate = 60000;
    lent.fourcc = MakeFourcc("UYVY");
    for (auto _ : state) {
        VideoFrame* f = sink.GetFrameBuffer();
        // Assigns only the frame's description: lent has its format and fourcc filled in but no
        // picture written, so the loop measures bookkeeping, not copying.
        f->frameViews[0].buffer = lent;
        f->state = kFrameReady;
        sink.QueueFrame(f);
        f->hold(f);
        EncoderQueuePop();
        // Each hold taken in this pass is dropped in the same pass, chain capture's here and the
        // benchmark's own through f->release, so that no frame stays held from one iteration to
        // the next.
        ChainCaptureReleaseHeldForTest();
        f->release(f);
    }
    ChainCaptureHoldFramesForTest(false);
    PipelineInputs().running = false;
    // The device comes from the local driver, so the global inputs must let go of it before this
    // function returns.
    PipelineInputs().device = nullptr;
    ProcBlockPoolClose();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinkHandOff);

void BM_Memcpy422Picture(benchmark::State& state) {
    const size_t bytes = 1920 * 1080 * 2;
    std::vector<uint8_t> from(bytes, 0x55), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy422Picture);

}  // namespace
