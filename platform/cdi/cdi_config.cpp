// Baseline AVM configurations as text, the form the SDK's baseline profiles
// take: the receiver reads the format of a payload from it.
#include <cstdio>
#include <cstring>

#include "platform/cdi/cdi_api.h"

namespace {

const char* Sampling(CdiAvmVideoSampling s) {
    return s == kCdiAvmVidRGB ? "RGB" : s == kCdiAvmVidYCbCr422 ? "YCbCr422" : "YCbCr444";
}
// The enum values are 0, 1 and 2, not bit counts, so they have to be translated before any
// arithmetic.
int Depth(CdiAvmVideoBitDepth d) { return d == kCdiAvmVidBitDepth12 ? 12 : d == kCdiAvmVidBitDepth10 ? 10 : 8; }
const char* Colorimetry(CdiAvmColorimetry c) {
    switch (c) {
        case kCdiAvmVidColorimetryBT601: return "BT601";
        case kCdiAvmVidColorimetryBT2020: return "BT2020";
        case kCdiAvmVidColorimetryBT2100: return "BT2100";
        case kCdiAvmVidColorimetryXYZ: return "XYZ";
        default: return "BT709";
    }
}
const char* Tcs(CdiAvmVideoTcs t) { return t == kCdiAvmVidTcsPQ ? "PQ" : t == kCdiAvmVidTcsHLG ? "HLG" : "SDR"; }
const char* Range(CdiAvmVideoRange r) { return r == kCdiAvmVidRangeNarrow ? "Narrow" : r == kCdiAvmVidRangeFull ? "Full" : "FullProtect"; }
const char* Order(CdiAvmAudioChannelGrouping g) {
    switch (g) {
        case kCdiAvmAudioM: return "M";
        case kCdiAvmAudioST: return "ST";
        case kCdiAvmAudio51: return "51";
        case kCdiAvmAudio71: return "71";
        case kCdiAvmAudio222: return "222";
        default: return "SGRP";
    }
}
// This count goes into both the channels field and the unit size, so the two agree: 5.1 gives 6,
// 22.2 gives 24.
int Channels(CdiAvmAudioChannelGrouping g) {
    switch (g) {
        case kCdiAvmAudioM: return 1;
        case kCdiAvmAudio51: return 6;
        case kCdiAvmAudio71: return 8;
        case kCdiAvmAudio222: return 24;
        default: return 2;
    }
}

}  // namespace

// Writes the profile's address into uri and the format text into data. A null argument returns
// before config is touched; later refusals leave it cleared. unitSize is written only on success.
extern "C" CdiReturnStatus CdiAvmMakeBaselineConfiguration(const CdiAvmBaselineConfig* b, CdiAvmConfig* config,
                                                           int* unitSize) {
    if (!b || !config) return kCdiStatusInvalidParameter;
    std::memset(config, 0, sizeof *config);
    char* text = reinterpret_cast<char*>(config->data);
    int n = 0;
    if (b->payload_type == kCdiAvmVideo) {
        const CdiAvmVideoConfig& v = b->video_config;
        // Refuses a picture without area and a rate with a zero on either side of the fraction.
        if (!v.width || !v.height || !v.frame_rate_num || !v.frame_rate_den) return kCdiStatusInvalidParameter;
        std::snprintf(config->uri, sizeof config->uri, "https://cdi.elemental.com/specs/baseline-video");
        char rate[32];
        // A whole rate is written as "25", any other as "30000/1001". Nothing is reduced, so 50
        // over 2 stays "50/2".
        if (v.frame_rate_den == 1) std::snprintf(rate, sizeof rate, "%u", v.frame_rate_num);
        else std::snprintf(rate, sizeof rate, "%u/%u", v.frame_rate_num, v.frame_rate_den);
        // The interlace piece brings its own leading space and semicolon, so leaving it out still
        // gives "colorimetry=BT709; TCS=SDR".
        n = std::snprintf(text, kCdiMaxConfigPayloadSize,
                          "cdi_profile_version=%02d.%02d; sampling=%s; depth=%d; width=%u; height=%u; "
                          "exactframerate=%s; colorimetry=%s;%s TCS=%s; RANGE=%s; PAR=%u:%u; alpha_included=%s",
                          v.version.major, v.version.minor, Sampling(v.sampling), Depth(v.depth), v.width, v.height,
                          rate, Colorimetry(v.colorimetry), v.interlace ? " interlace;" : "", Tcs(v.tcs),
                          Range(v.range), v.par_width, v.par_height, v.alpha_channel ? "enabled" : "disabled");
        // In 4:2:2 two pixels share one group of four samples, two luma and two chroma: at 10 bits
        // that is 2 * 10 * 2 = 40 bits, or 5 bytes. The other samplings take three samples per
        // pixel, 30 bits at that depth.
        const int depth = Depth(v.depth);
        if (unitSize)
            *unitSize = v.sampling == kCdiAvmVidYCbCr422 ? 2 * depth * 2 : 3 * depth;  // bits of one pixel group
    } else if (b->payload_type == kCdiAvmAudio) {
        const CdiAvmAudioConfig& a = b->audio_config;
        std::snprintf(config->uri, sizeof config->uri, "https://cdi.elemental.com/specs/baseline-audio");
        // The rate is in kHz: 48 kHz stereo at version 1.0 reads "cdi_profile_version=01.00;
        // order=(ST); rate=48; channels=2".
        n = std::snprintf(text, kCdiMaxConfigPayloadSize, "cdi_profile_version=%02d.%02d; order=(%s); rate=%d; channels=%d",
                          a.version.major, a.version.minor, Order(a.grouping),
                          a.sample_rate_khz == kCdiAvmAudioSampleRate96kHz ? 96 : 48, Channels(a.grouping));
        // One 24-bit sample from each channel: 5.1 gives 24 * 6 = 144 bits, or 18 bytes.
        if (unitSize) *unitSize = 24 * Channels(a.grouping);
    } else {
        return kCdiStatusInvalidParameter;
    }
    // snprintf returns the length without the closing zero, or a negative number on failure, which
    // becomes 0 here. The fields are short words and numbers, so the text stays below the 1024
    // limit and n is its real length.
    config->data_size = n > 0 ? n : 0;
    return kCdiStatusOk;
}
