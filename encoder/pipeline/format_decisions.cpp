// Before each start of encoding: what the open device detects and the
// settings decide the five video formats and the sound formats of the run.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/capture/capture_device.h"
#include "encoder/capture/chain_capture.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/net_layer.h"
#include "encoder/output/monitors.h"
#include "encoder/pipeline/audio_encoder.h"
#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/encoder_state.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/video/image_converter.h"

namespace {

// Turns the picture and sound a capture device detects, plus the profile settings, into the
// formats one run uses. CaptureUpdateResolution drives the work: it records the input, derives
// native, stream, capture and process formats in turn, then offers the device reduced rates and
// sizes and leaves the remaining reduction to the image converter. Results live in the shared
// Formats(), Options() and PipelineInputs() objects, so the Load functions depend on the input
// format being stored first and on each other's order. The comparison functions judge a new input
// against the old one, and the setters at the end change single colour options between runs.
#define CAPT_LOG(level, ...) LogPrint(level, AppTimeMs(), "CAPT", __VA_ARGS__)

// CaptureUpdateResolution records a wider input but marks it unsupported, so no format is
// negotiated for it.
constexpr uint32_t kMaxInputWidth = 8192;
// Value of "nativecolorspace" that leaves the choice to DecideColour, which also reports it back
// when the native colour is passed through.
constexpr int kAutomaticColour = 65535;

// Rates are compared in hundredths so tiny measuring differences do not count: 59940 and 59942
// both give 5994, while 60000 gives 6000.
int Hundredths(int32_t rateMilli) { return static_cast<int>(std::lround(rateMilli / 10.0)); }

bool HasPicture(const VideoFormat& f) { return f.width && f.height && f.rate; }

const char* Requested(int on) { return on ? "REQUESTED" : "DISABLED"; }

// Stream colour for a native colour-space mode n (3..15 and unknown).
struct ColourChoice {
    // A space of -1 marks an unknown mode, and an otf of -2 means keep the native transfer value.
    // The range here is used only when the native mode is not 1.
    int space, range, otf;
};
ColourChoice ChoiceFor(int n) {
    switch (n) {
        case 3: return {1, 0, 0};
        case 4: return {1, 1, 0};
        case 5: return {2, 0, -2};
        case 6: return {2, 1, -2};
        case 7: return {5, 0, -2};
        case 8: return {6, 0, -2};
        case 9: return {3, 0, -2};
        case 10: return {3, 0, 2};
        case 11: return {3, 0, 3};
        case 12: return {5, 0, 2};
        case 13: return {5, 1, 2};
        case 14: return {3, 1, 2};
        case 15: return {3, 1, 3};
        default: return {-1, 1, 0};
    }
}

// Picks the stream's space, range and transfer, and rewrites native to match the interpretation
// chosen. stream->sampling must already be decided, because mode 1 is allowed only with sampling
// 2. modeOut receives the mode that was applied, for logging.
void DecideColour(VideoFormat* native, VideoFormat* stream, bool lut, int* modeOut) {
    int n = EncoderSettingInt("nativecolorspace", kAutomaticColour);
    if (n == 65556) n = kAutomaticColour;
    // With a native mode of 1, the automatic choice becomes 0. An explicit 1 also falls back to 0
    // when the codec generation is below 5 or the stream sampling is not 2.
    if (native->mode == 1 && (n == kAutomaticColour || (n == 1 && (CodecGeneration() < 5 || stream->sampling != 2))))
        n = 0;
    // The stream stays at mode 0 unless the branch for settings 1 and 2 raises it.
    stream->mode = 0;
    // Without a LUT, a mode 0 input keeps its own colour description and the setting is ignored.
    // With a LUT, only settings of 2 and above get past this point.
    if (native->mode == 0 && (!lut || n < 2)) {
        stream->space = native->space;
        stream->otf = native->otf;
        stream->range = native->range;
        *modeOut = kAutomaticColour;
        return;
    }
    *modeOut = n;
    if (n == 0) {
        stream->space = 2;
        stream->otf = native->otf;
        // An unknown range of -1, or any range in front of a LUT, is settled to 0 before the
        // stream copies it.
        if (lut || native->range == -1) native->range = 0;
        stream->range = native->range;
        native->mode = 1;
        native->space = 0;
    } else if (n == kAutomaticColour) {
        stream->space = native->space;
        stream->otf = native->otf;
        stream->range = native->range;
    } else if (n == 1 || n == 2) {
        stream->mode = 1;
        stream->space = n == 1 ? 0 : 7;
        stream->otf = native->otf;
        if (lut) native->range = 0;
        stream->range = native->range;
        native->mode = 1;
        native->space = static_cast<uint32_t>(stream->space);
    } else {
        ColourChoice c = ChoiceFor(n);
        if (c.space < 0) {
            CAPT_LOG(4, "Unknown NativeCS: %d", n);
            c = {1, 1, 0};
        }
        stream->space = static_cast<uint32_t>(c.space);
        // For example, setting 5 takes space 2 and keeps the native transfer, while setting 10
        // takes space 3 and forces transfer 2.
        if (c.otf != -2) stream->otf = c.otf;
        else stream->otf = native->otf;
        if (native->mode == 1) stream->range = lut || native->range == -1 ? 0 : native->range;
        else stream->range = c.range;
        // Native takes over the stream's values, so the capture format copied from it afterwards
        // describes the same colours.
        native->space = stream->space;
        native->range = stream->range;
        native->otf = stream->otf;
    }
}

}  // namespace

// A missing profile gives 0, which DecimatedRate treats as no reduction.
int ReadDecimationSetting(ProfileSection* profile) {
    // A negative code would make the sink's thinning divide by zero.
    const int d = profile ? profile->GetInt("codecHalfFrameRate", 0) : 0;
    return d < 0 ? 0 : d;
}

// Code 3 means full size and stands in for a missing profile or a code outside 0 to 7.
int ReadResolutionSetting(ProfileSection* profile) {
    const int code = profile ? profile->GetInt("resolution", 3) : 3;
    return code < 0 || code > 7 ? 3 : code;
}

// Scales by the code's fraction and rounds down to a multiple of 16. A width of 1920 gives 1440
// for code 2, and for code 5 it gives 853, rounded to 848. Codes 3 and 6, like codes out of range,
// return the width untouched and unrounded. The 64-bit product keeps the multiplication from
// overflowing.
int WidthForCode(int width, int code) {
    static const int num[8] = {1, 2, 3, 1, 1, 4, 1, 1};
    static const int den[8] = {2, 3, 4, 1, 2, 9, 1, 4};
    if (code < 0 || code > 7 || den[code] == 1) return width;
    return static_cast<int>(static_cast<int64_t>(width) * num[code] / den[code]) & ~15;
}

// A decimation of n keeps one picture in n + 1, so 59940 with 1 gives 29970. Code 34 is the
// exception and keeps three quarters, so 60000 gives 45000.
int DecimatedRate(int decimation, int rateMilli) {
    if (decimation <= 0) return rateMilli;
    if (decimation == 34) return static_cast<int>(std::lround(rateMilli * 0.75));
    return static_cast<int>(std::lround(rateMilli / static_cast<double>(decimation + 1)));
}

// Changes the format only when it returns true; every refusal comes before the first write. It
// refuses codecs above 8 bits, resolution classes above 2 and rates outside the listed bands.
bool DownconvertToSD(VideoFormat* f) {
    if (CodecMaxBits() > 8) return false;
    const int cls = ResolutionIndex(f->width, f->height);
    if (cls > 2) return false;
    // Class 0 input qualifies only from a rate of 30001 upward, so a 25000 or 29970 input of that
    // class is left alone.
    if (cls == 0 && f->rate + 999 < 31000) return false;
    const int r = f->rate;
    // The rate band picks the height: 50000 becomes 720x576 at 25000, 59940 becomes 720x480 at
    // 29970, and 24000 becomes 720x480 at 23976.
    if ((r > 24000 && r <= 25000) || (r > 49000 && r <= 50000)) {
        f->height = 576;
        f->rate = 25000;
    } else if ((r > 29000 && r <= 30000) || (r > 59000 && r <= 60000)) {
        f->height = 480;
        f->rate = 29970;
    } else if (r > 23000 && r <= 24000) {
        f->height = 480;
        f->rate = 23976;
    } else {
        return false;
    }
    f->width = 720;
    // The result is interlaced only if the source was and "downconvert_progressive" is off.
    f->interlaced = f->interlaced && !EncoderSettingInt("downconvert_progressive", 0) ? 1 : 0;
    f->views = 0;
    return true;
}

bool DownconvertHalf(VideoFormat* f) {
    const int cls = ResolutionIndex(f->width, f->height);
    const uint64_t area = static_cast<uint64_t>(f->width) * f->height;
    // Class 8 covers sizes that may be too small to halve, so it must also have more pixels than
    // 1920x1152, which is 2211840. On refusal the format is unchanged.
    if (cls != 4 && cls != 5 && !(cls == 8 && area >= 2211841)) return false;
    f->width /= 2;
    f->height /= 2;
    return true;
}

// The SD request wins when both are set, and halving is not tried if the SD conversion refuses.
bool DownconvertFormat(VideoFormat* f, bool toSD, bool toHD) {
    if (toSD) return DownconvertToSD(f);
    if (toHD) return DownconvertHalf(f);
    return false;
}

void LastKnownFormat(VideoFormat* out) {
    out->Reset();
    const int type = EncoderSettingInt("video_type", 19201080);
    // The size is packed as width * 10000 + height, so 19201080 splits into 1920 and 1080. A value
    // of 9999 or less has no width and selects 1920x1080.
    if (type > 9999) {
        uint32_t w = static_cast<uint32_t>(type / 10000), h = static_cast<uint32_t>(type % 10000);
        // One oversized dimension replaces both, which keeps the pair consistent.
        if (w > 4096 || h > 2160 || static_cast<uint64_t>(w) * h > 8847360) {
            w = 4096;
            h = 2160;
        }
        out->width = w;
        out->height = h;
    } else {
        out->width = 1920;
        out->height = 1080;
    }
    int rate = EncoderSettingInt("video_rate", 29970);
    out->rate = rate < 100 ? 29970 : rate;
    const int cls = ResolutionIndex(out->width, out->height);
    // Scan type is guessed from size and rate: class 2 at 29970 counts as interlaced, at 30000 as
    // progressive. The guess is only the default for "video_laced".
    const bool laced = (cls == 0 && out->rate < 30005) || (cls == 2 && out->rate >= 24995 && out->rate <= 29994);
    out->interlaced = EncoderSettingInt("video_laced", laced ? 1 : 0) ? 1 : 0;
    out->sampling = 1;
    out->mode = 0;
}

// Saves the stream format, so after a downconversion the reduced size and rate are remembered
// rather than the input's. The packing needs a height below 10000 to be split again by
// LastKnownFormat.
void StoreLastKnownFormat(int videoSource) {
    ProfileSection* p = EncoderProfile();
    if (!p) return;
    const VideoFormat& s = Formats().stream;
    p->SetInt("video_source", videoSource);
    p->SetInt("video_type", static_cast<int>(s.width * 10000 + s.height));
    p->SetInt("video_rate", s.rate);
}

// Tells whether a newly detected input equals the old one. Values the old format did not know act
// as wildcards: range or transfer -1, and space 0. Views matter only when the stream carries them,
// and bit depth is not compared.
bool SameInputFormat(const VideoFormat& old, const VideoFormat& stream, const VideoFormat& next) {
    if (old.width != next.width || old.height != next.height || Hundredths(old.rate) != Hundredths(next.rate))
        return false;
    if (stream.views && old.views != next.views) return false;
    if (old.interlaced != next.interlaced || old.sampling != next.sampling || old.mode != next.mode) return false;
    if (old.range != -1 && old.range != next.range) return false;
    if (old.otf != -1 && old.otf != next.otf) return false;
    // The space is also skipped when the old mode is 1.
    if (old.mode != 1 && old.space != 0 && old.space != next.space) return false;
    return true;
}

// A looser test than SameInputFormat: size, rate and any streamed views must match, but mode and
// sampling need only be at least what the stream uses. A stream with sampling 1 accepts a new
// input with sampling 2, not one with 0.
bool CompatibleInputFormat(const VideoFormat& old, const VideoFormat& stream, const VideoFormat& next) {
    if (old.width != next.width || old.height != next.height || Hundredths(old.rate) != Hundredths(next.rate))
        return false;
    if (stream.views && old.views != next.views) return false;
    return next.mode >= stream.mode && next.sampling >= stream.sampling;
}

// Reads the input format, so Formats().input must be set or reset beforehand. Some values are
// mirrored into PipelineInputs(), and both copies must stay equal.
void LoadCaptureOptions() {
    CaptureOptions& o = Options();
    PipelineInputState& in = PipelineInputs();
    o.line21 = EncoderSettingInt("EnableLine21", 0);
    const VideoFormat& f = Formats().input;
    o.vanc = ResolutionIndex(f.width, f.height) < 8 ? EncoderSettingInt("CaptureVANC", 0) : 0;
    o.rtcTimecodes = EncoderSettingInt("RtcTimeCodes", 0);
    // The two timecode sources exclude each other; the RTC one wins.
    o.timecodes = o.rtcTimecodes ? 0 : EncoderSettingInt("CaptureTimeCode", 0);
    o.dolbyMode = std::clamp(EncoderSettingInt("CaptureDolbyRaw", 0), 0, 3);
    DolbyInfoReset(o.dolbyMode);
    in.rtcTimecodes.store(o.rtcTimecodes != 0);
    in.dolbyMode.store(o.dolbyMode);
    in.formatChangePolicy.store(std::clamp(EncoderSettingInt("encoder_restart_sync_loss", 1), 0, 2));
    // The last picture is repeated only for a device that reports no buffered frames.
    in.repeatLastPicture.store(CurrentDevice()->BufferedFrames() == 0);
}

// Must run before DecideStreamFormat, which reads the LUT state and 3D packing set here, and
// before LoadRateSettings, which reads downconvertSD and may clear swapFields.
void LoadColourSettings() {
    CaptureOptions& o = Options();
    char path[257];
    ProfileSection* p = EncoderProfile();
    if (p) p->GetString("LUT_3d_file", path, "", sizeof path);
    else path[0] = 0;
    // The LUT counts as active only if a path is set and the file loads; a failed load continues
    // without one.
    o.lutActive.store(path[0] && EncoderImageConverter().LoadLutFile(path) ? 1 : 0);
    const int range = EncoderSettingInt("CaptureRange", -1);
    // Out-of-range values fall back to the default instead of being clamped to the nearest limit:
    // -1 for range and 0 for matrix.
    o.range.store(range < -1 || range > 1 ? -1 : range);
    const int matrix = EncoderSettingInt("CaptureMatrix", 0);
    o.matrix.store(matrix < 0 || matrix > 9 ? 0 : matrix);
    o.downconvertSD = EncoderSettingInt("SDOnly", 0) || EncoderSettingInt("downconvert", 0);
    o.downconvertHD = EncoderSettingInt("downconvertHD", 0);
    const int cls = ResolutionIndex(Formats().input.width, Formats().input.height);
    // Classes 1 and 2 force the flag on; the setting decides for the others.
    o.sd169 = cls == 1 || cls == 2 ? 1 : EncoderSettingInt("sd_16_9", 0);
    const VideoFormat& in = Formats().input;
    o.swapFields = in.interlaced && cls == 0 ? EncoderSettingInt("EncoderSwapFields", 0) : 0;
    o.packing3d = CurrentDevice()->UsesSinkBuffers() ? std::clamp(EncoderSettingInt("force_3d", 0), 0, 5) : 0;
}

void LoadRateSettings() {
    CaptureOptions& o = Options();
    ProfileSection* p = EncoderProfile();
    o.decimation.store(ReadDecimationSetting(p));
    o.dynamicRes = CurrentDevice()->UsesSinkBuffers() ? std::max(0, EncoderSettingInt("codecDynamicRes", 0)) : 0;
    const bool sd = ResolutionIndex(Formats().input.width, Formats().input.height) == 0;
    o.dynamicLim = sd || o.downconvertSD ? 0 : EncoderSettingInt("codecDynamicLim", 1);
    // Dynamic resolution needs the full-size starting point, so it overrides the stored resolution
    // code with 3.
    o.subResolution.store(o.dynamicRes > 0 ? 3 : ReadResolutionSetting(p));
    // Codes from 4 up halve the height and make the process format progressive, which leaves no
    // fields to swap.
    if (o.subResolution.load() >= 4) o.swapFields = 0;
}

// Settles the sound in steps: read the settings, ask the device, find a common rate, then cut the
// channel count to the tightest limit. captureRates is a mask of rates, not a frequency.
void LoadAudioSettings() {
    RunFormats& F = Formats();
    const int audioOnly = EncoderSettingInt("codecAudioOnly", 0);
    (void)audioOnly;
    int codec = EncoderSettingInt("AudioCodec", 0);
    if (codec < 0 || codec > 3) codec = 0;
    const int lowRate = EncoderSettingInt("Lowbitrate", 0) ? 1 : 0;
    int rate = EncoderSettingInt("AudioSamplingRate", 48000);
    if (rate <= 0 || rate > 192000) rate = 48000;
    int channels = std::clamp(EncoderSettingInt("SoundChannels", 2), 0, 255);
    CAPT_LOG(3, "Audio settings load %dx%d %db", channels, rate, 16);
    AudioFormat detected{0, 0, 0};
    const int state = CurrentDevice()->GetDetectedFormat(nullptr, nullptr, &detected);
    // Without a usable detection, the settings themselves are taken as what the device delivers.
    if (state != kCaptureValid && state != kCaptureChanged) {
        F.captureRates = SampleRateToMask(static_cast<unsigned>(rate));
        F.captureChannels = channels;
        F.captureBits = 16;
    } else {
        F.captureRates = detected.sampleRate;
        F.captureChannels = detected.channels;
        F.captureBits = detected.bitsPerSample ? detected.bitsPerSample : 16;
        CAPT_LOG(3, "Audio capture reports %dx%d %db", F.captureChannels, static_cast<int>(MaskToSampleRate(F.captureRates)),
                 F.captureBits);
    }
    // If the device lacks the wanted rate, 48000 is tried before 44100. With neither, the stream
    // gets zero channels. A setting of 96000 with 8 channels on a device offering only 48000 and 2
    // channels ends as 48000 with 2.
    if ((F.captureRates & SampleRateToMask(static_cast<unsigned>(rate))) == 0) {
        if (F.captureRates & 0x40) rate = 48000;
        else if (F.captureRates & 0x20) rate = 44100;
        else channels = 0;
    }
    // GSM and Speex are held to one channel, and a rate of 44100 to two.
    const int codecMax = codec == kAudioGsm || codec == kAudioSpeex ? 1 : 16;
    channels = std::min(channels, codecMax);
    if (rate == 44100) channels = std::min(channels, 2);
    channels = std::min(channels, F.captureChannels);
    // The stream is cut to 16 bits, while the capture format below keeps the device's own depth
    // and channel count at the chosen rate.
    F.streamAudio = AudioFormat{static_cast<uint32_t>(rate), static_cast<uint8_t>(std::max(channels, 0)),
                                static_cast<uint8_t>(std::min(F.captureBits, 16)), static_cast<uint8_t>(codec),
                                static_cast<uint8_t>(lowRate)};
    F.captureAudio = AudioFormat{static_cast<uint32_t>(rate), static_cast<uint8_t>(std::max(F.captureChannels, 0)),
                                 static_cast<uint8_t>(F.captureBits)};
}

// Derives stream and capture from native, and also edits native. Order matters: sampling is fixed
// before DecideColour uses it, and capture is copied only after native has its final colour
// values.
void DecideStreamFormat(VideoFormat* native, VideoFormat* stream, VideoFormat* capture) {
    const CaptureOptions& o = Options();
    const bool lut = o.lutActive.load() != 0;
    *stream = *native;
    stream->views = 0;
    stream->alpha = 0;
    if (EncoderSettingInt("video_3d", 1)) {
        // A frame-packed input is split view by view into pairs (Split3D):
        // 2 x (native extra views) + 1. Without packing the views stay as
        // they came: a stereo pair doubled to three views coded a third
        // that nothing fills, and three views do not share a power-of-two
        // slice count.
        stream->views = native->views;
        switch (o.packing3d) {
            case 1:
                stream->views = 2 * native->views + 1;
                stream->interlaced = 0;
                stream->height /= 2;
                break;
            case 2:
                stream->views = 2 * native->views + 1;
                stream->height /= 2;
                break;
            case 3:
                stream->views = 2 * native->views + 1;
                stream->width /= 2;
                break;
            default: break;
        }
    } else {
        // Clearing the native views also removes them from the capture format copied from it
        // later.
        native->views = 0;
    }
    uint32_t b = static_cast<uint32_t>(std::max(EncoderSettingInt("video_bits", 10), 1));
    // The setting may be raised by ChainCapture but is then capped by the codec. The stream is
    // limited to the native depth as well: a setting of 10 with a 10-bit codec and 8-bit input
    // streams 8 bits, while capture still asks for 10.
    unsigned raised = b;
    if (ChainCaptureRaiseBits(&raised) && raised > b) {
        b = raised;
        CAPT_LOG(3, "Bits settings upgraded from ChainCapture to %u", b);
    }
    b = std::min<uint32_t>(b, static_cast<uint32_t>(CodecMaxBits()));
    stream->bits = std::min(b, native->bits);
    uint32_t s = static_cast<uint32_t>(std::clamp(EncoderSettingInt("ColorSpace", 0), 0, 2));
    s = std::min<uint32_t>(s, static_cast<uint32_t>(CodecMaxSampling()));
    // Dolby mode 3 allows a sampling of at most 1.
    if (o.dolbyMode == 3) s = s == 0 ? 0 : 1;
    stream->sampling = std::min(s, native->sampling);
    const int range = EncoderSettingInt("video_range", -1);
    if (range != -1) native->range = ValidVideoRange(range);
    // With a LUT the input's transfer value is marked unknown before the stream inherits it.
    if (lut) native->otf = -1;
    int mode = kAutomaticColour;
    DecideColour(native, stream, lut, &mode);
    CAPT_LOG(6, "Native ColorSpace mode: %s Stream ColorSpace %s", NativeColorSpaceName(mode),
             VideoSpaceName(static_cast<int>(stream->space)));
    CAPT_LOG(3, "Selected Stream Format: %s", VideoFormatFullText(*stream));
    *capture = *native;
    capture->bits = b;
    capture->sampling = s;
    // A LUT takes its input as mode 1 with 12 bits and sampling 2, whatever the stream was given.
    if (lut) {
        capture->mode = 1;
        capture->bits = 12;
        capture->sampling = 2;
    }
}

// Returns the device's detection result, or unsupported for a too-wide input. Without a valid
// picture, the stream and process formats and the sound are still worked out, but nothing is
// offered to the device and the converter is left as it was.
int CaptureUpdateResolution() {
    RunFormats& F = Formats();
    CaptureOptions& o = Options();
    CaptureDevice* device = CurrentDevice();
    int input = 0;
    VideoFormat detected;
    int result = device->GetDetectedFormat(&input, &detected, nullptr);
    bool valid = result == kCaptureValid && HasPicture(detected);
    // Unsupported and changed results are recorded for display and derivation too, but only a
    // valid one is negotiated.
    if (HasPicture(detected) && (result == kCaptureValid || result == kCaptureUnsupported || result == kCaptureChanged)) {
        F.input = detected;
        F.videoSource = device->GetVideoSource(static_cast<int>(detected.height), detected.rate);
        if (detected.width > kMaxInputWidth) {
            result = kCaptureUnsupported;
            valid = false;
        }
        CAPT_LOG(3, "-----> Capture reports Input#%i Video: %s%s", input, VideoFormatFullText(detected),
                 result == kCaptureUnsupported ? " - INCOMPAT" : result == kCaptureChanged ? " - UNSUPPORTED!" : "");
        F.native = F.input;
    } else {
        F.input.Reset();
        F.videoSource = EncoderSettingInt("video_source", 0);
        CAPT_LOG(3, "-----> Capture reports no valid detected");
        LastKnownFormat(&F.native);
    }
    LoadCaptureOptions();
    LoadColourSettings();
    DecideStreamFormat(&F.native, &F.stream, &F.capture);
    if (valid) {
        const bool active = DownconvertFormat(&F.stream, o.downconvertSD != 0, o.downconvertHD != 0);
        o.downconvertActive.store(active ? 1 : 0);
        // The capture format was copied earlier and keeps the full size, so the size negotiation
        // below still sees the difference.
        if (active) DownconvertHalf(&F.native);
        CAPT_LOG(3, "Downconvert HD %s UHD %s state %s", Requested(o.downconvertSD), Requested(o.downconvertHD),
                 active ? "ENABLED" : "DISABLED");
        // Saved only for a valid picture, so a fallback format does not overwrite the remembered
        // one.
        StoreLastKnownFormat(F.videoSource);
    } else {
        o.downconvertActive.store(0);
    }
    LoadRateSettings();
    // Code 5 is kept only for class 0 streams. Others move to 4, and the profile is updated so the
    // next read agrees.
    if (ResolutionIndex(F.stream.width, F.stream.height) != 0 && o.subResolution.load() == 5) {
        o.subResolution.store(4);
        if (ProfileSection* p = EncoderProfile()) p->SetInt("resolution", 4);
    }
    const int code = o.subResolution.load();
    // The process format is what the codec works on: the stream reduced by resolution code and
    // decimation. A 1920x1080 stream with code 4 becomes 960 wide, before codec alignment, and 540
    // high.
    F.process = F.stream;
    F.process.width = static_cast<uint32_t>(CodecAlignWidth(WidthForCode(static_cast<int>(F.stream.width), code)));
    if (code > 3) {
        F.process.height = F.stream.height / 2;
        F.process.interlaced = 0;
    }
    F.process.rate = DecimatedRate(o.decimation.load(), F.stream.rate);
    F.process.bits = static_cast<uint32_t>(CodecMaxBits());
    F.process.sampling = std::min<uint32_t>(F.process.sampling, static_cast<uint32_t>(CodecMaxSampling()));
    PipelineInputs().decimation.store(o.decimation.load());
    if (!valid) {
        CAPT_LOG(4, HasPicture(F.input) ? "Input video is unsupported for Capture or Streaming"
                                        : "Input video unrecognized and can't be captured");
        LoadAudioSettings();
        return result;
    }
    if (o.dolbyMode && F.capture.bits < 10 && F.input.bits > 8) F.capture.bits = 10;
    // The device is asked to lower the rate itself, first to the process rate and then to the
    // stream rate. Rate comes before size so the size offer carries the rate already agreed.
    if (Hundredths(F.capture.rate) != Hundredths(F.process.rate)) {
        VideoFormat offer = F.capture;
        offer.rate = F.process.rate;
        if (device->AcceptFormat(offer)) {
            CAPT_LOG(3, "Accept with ProcFPS");
            F.capture.rate = F.process.rate;
            // The device now delivers the reduced rate, so decimation is cleared in both places;
            // otherwise pictures would be thinned twice, 59940 to 29970 and then again to 14985.
            o.decimation.store(0);
            PipelineInputs().decimation.store(0);
        } else {
            CAPT_LOG(4, "No ProcFPS reduction");
            F.capture.rate = F.input.rate;
            offer.rate = F.stream.rate;
            if (Hundredths(F.input.rate) != Hundredths(F.stream.rate)) {
                if (device->AcceptFormat(offer)) {
                    CAPT_LOG(3, "Accept with StreamFPS");
                    // Only the downconversion's rate change is covered here, so decimation stays
                    // set for the step from stream to process rate.
                    F.capture.rate = F.stream.rate;
                } else {
                    CAPT_LOG(4, "No FPS reduction");
                }
            }
        }
    }
    // Size follows the same pattern: the process size first, then the stream size, then the full
    // input size with software scaling.
    if (F.capture.width != F.process.width || F.capture.height != F.process.height) {
        VideoFormat offer = F.capture;
        offer.width = F.process.width;
        offer.height = F.process.height;
        if (device->AcceptFormat(offer)) {
            CAPT_LOG(4, "Accept with ProcSubRes");
            F.capture.width = offer.width;
            F.capture.height = offer.height;
            // Pictures arrive at their final size, so both software reductions are switched off.
            o.subResolution.store(3);
            o.downconvertActive.store(0);
        } else {
            F.capture.width = F.input.width;
            F.capture.height = F.input.height;
            if (F.capture.width != F.stream.width || F.capture.height != F.stream.height) {
                offer.width = F.stream.width;
                offer.height = F.stream.height;
                if (device->AcceptFormat(offer)) {
                    CAPT_LOG(4, "Accept with Downconvert");
                    F.capture.width = offer.width;
                    F.capture.height = offer.height;
                    // Only the downconversion is done by the device; the converter still applies
                    // the resolution code.
                    o.downconvertActive.store(0);
                } else {
                    CAPT_LOG(4, "No HW Downconversion, use SW");
                }
            }
        }
    }
    // The converter is set up after negotiation because the accepted offers may have cleared the
    // steps it would otherwise repeat.
    ImageConverter& converter = EncoderImageConverter();
    converter.SetSubRes(o.subResolution.load());
    converter.EnableDownconvert(o.downconvertActive.load() != 0);
    converter.RangeOverride.store(o.range.load());
    converter.SpaceOverride.store(o.matrix.load());
    if (EncoderSettingInt("TestP3709", 0)) converter.InitTestP3709();
    char in[33], cap[33], str[33], pro[33];
    PrintVideoFormatName(in, sizeof in, F.input);
    PrintVideoFormatName(cap, sizeof cap, F.capture);
    PrintVideoFormatName(str, sizeof str, F.stream);
    PrintVideoFormatName(pro, sizeof pro, F.process);
    const char* fn = "CaptureUpdateResolution";
    CAPT_LOG(3, "%s: Video: Input: %s -> Capture: %s -> Stream: %s -> Process: %s", fn, in, cap, str, pro);
    CAPT_LOG(6, "%s: Detected  InputFmt   : %s", fn, VideoFormatFullText(F.input));
    CAPT_LOG(6, "%s: Perceived NativeFmt  : %s%s", fn, VideoFormatFullText(F.native), o.lutActive.load() ? " with LUT" : "");
    CAPT_LOG(6, "%s: Desired   CaptureFmt : %s", fn, VideoFormatFullText(F.capture));
    CAPT_LOG(6, "%s: Selected  VideoStream: %s", fn, VideoFormatFullText(F.stream));
    CAPT_LOG(6, "%s: VCodec   VideoProcess: %s", fn, VideoFormatFullText(F.process));
    LoadAudioSettings();
    if (EncoderSettingInt("codecAudioOnly", 0)) CAPT_LOG(4, "%s: AudioOnly mode Enabled! All ", fn);
    CAPT_LOG(3, "%s: Audio: Input %ix%i -> %ix%i", fn, F.captureChannels,
             static_cast<int>(MaskToSampleRate(F.captureRates)), F.streamAudio.channels,
             static_cast<int>(F.streamAudio.sampleRate));
    return result;
}

// A null or empty path unloads the table and returns -1, as does a file that fails to load. Either
// way the LUT becomes inactive.
int SetLut3dFile(const char* path) {
    CaptureOptions& o = Options();
    const int was = o.lutActive.load();
    const bool loaded = path && *path && EncoderImageConverter().LoadLutFile(path);
    if (!path || !*path) EncoderImageConverter().LoadLutFile(nullptr);
    o.lutActive.store(loaded ? 1 : 0);
    // A restart is raised only when the LUT turns on or off, not when one table replaces another.
    // Turning it off restarts only while offline and not recording.
    if (was != o.lutActive.load() && (loaded || (OfflineFlag.load() && !NET_IsRecording())))
        RaiseRestartEvent("Lut3D settings changed, restart to select new stream format", 1);
    return loaded ? 0 : -1;
}

// Returns the value actually stored, 0 for a code outside 0 to 9. CaptureUpdateResolution copies
// it into the converter's SpaceOverride.
int SetCaptureMatrix(int code) {
    Options().matrix.store(code < 0 || code > 9 ? 0 : code);
    return Options().matrix.load();
}

// Values outside -1 to 1 become -1. CaptureUpdateResolution hands the result to the converter as
// RangeOverride.
int SetCaptureRange(int value) {
    Options().range.store(value < -1 || value > 1 ? -1 : value);
    return Options().range.load();
}
