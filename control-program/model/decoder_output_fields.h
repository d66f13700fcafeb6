/*
 * Groups a decoder's output settings in one struct, reached by member through DecoderOutputTable()
 * or as a list through DecoderOutputTableFields(). Values are stored as codes, and what a code
 * means depends on its row: some are real quantities, some are plain choices, and the code for OFF
 * is not the same throughout.
 */
#pragma once
// A decoder's outputs: standby and latency, SDI and HDMI video, genlock,
// Dolby Vision output, colour metadata for streams without any, audio
// pass-through and down-mix switches (some also serve encoder pages).
#include "control-program/model/preset_field.h"

struct DecoderOutputFields {
    PresetField_SUB_INT sdiChannels{"sdiChannels", "Audio Channels", "sdi_aud_channels", 6,
                                    {{6, "6 Channels"}, {8, "8 CHannels"}}};
    PresetField_ZERO_ONE standbyVideo{"standby_video", "Standby Video", "standby_video", 0};
    // The value is the delay in seconds itself, and the shortest choice is 1, not 0.
    PresetField_SUB_INT standbyDelay{"standby_delay", "Standby Delay", "standby_delay", 1,
                                     {{1, "1 second"}, {2, "2 seconds"}, {5, "5 seconds"}, {10, "10 seconds"},
                                      {15, "15 seconds"}, {20, "20 seconds"}, {25, "25 seconds"}, {30, "30 seconds"},
                                      {60, "60 seconds"}}};
    PresetField_ZERO_ONE decLatency{"dec_latency", "Latency Control", "latency", 0};
    PresetField_ZERO_ONE showAudio{"show_audio", "Show Audio", "show_audio", 0};
    PresetField_ZERO_ONE showTimer{"show_timer", "Show Timer", "show_timer", 0};
    // A code, not the number of links: 0, 1 and 2 stand for one, two and four.
    PresetField_SUB_INT sdiOutput{"sdi_output", "SDI Output", "SDILink", 0,
                                  {{0, "Single Link SDI"}, {1, "Dual Link SDI"}, {2, "Quad Link SDI"}}};
    PresetField_SUB_INT sdiOutBits{"sdi_out_bits", "SDI Bit Depth", "videooutbits", 0,
                                   {{8, "8 bit"}, {10, "10 bit"}, {12, "12 bit"}}};
    PresetField_ZERO_ONE forceRgb{"force_rgb", "Force RGB", "forcergb", 0};
    PresetField_ZERO_ONE hdrOverHdmi{"HDR_OVER_HDMI", "HDR over HDMI", "HDR_HDMI", 0};
    PresetField_SUB_INT genlock{"Genlock", "Genlock", "Genlock", 0, {{0, "Free Run"}, {1, "Reference"}, {2, "Input 1"}}};
    // Shares the third string "DolbyTunneling" and the three codes with vemoDolbyVsout in the
    // decoder status table; change the pairs in both places together.
    PresetField_SUB_INT dolbyVsOutput{"dolby_vs_output", "Dolby Vision Output", "DolbyTunneling", 0,
                                      {{0, "OFF"}, {1, "Tunneling"}, {2, "CMU"}}};
    PresetField_ZERO_ONE forceNoMeta{"ForceNoMeta", "Show No Meta", "ForceNoMeta", 0};
    PresetField_ZERO_ONE dolbyUhdOnly{"DolbyUHDonly", "DCI 4K to UHD", "DolbyUHDonly", 0};
    // The codes have gaps (0, 1, 3, 5), so a value is not a position in the list: P3 D65 is the
    // fourth entry but has the value 5.
    PresetField_SUB_INT forceColorspace{"force_colorspace", "Color Space", "ForceColorSpace", 0,
                                        {{0, "OFF"}, {1, "Rec.709"}, {3, "Rec.2020"}, {5, "P3 D65"}}};
    // OFF is -1 because 0 is a real choice here, Full Range. The same holds for forceOetf, where 0
    // is SDR, so a test for zero does not find the OFF state in either row.
    PresetField_SUB_INT forceRangeinput{"force_rangeinput", "Video Levels", "ForceRangeInput", -1,
                                        {{-1, "OFF"}, {0, "Full Range"}, {1, "Video Level"}}};
    PresetField_SUB_INT forceOetf{"force_oetf", "OETF", "ForceTransFunc", -1,
                                  {{-1, "OFF"}, {0, "SDR CTA.861"}, {1, "HDR CTA.861"}, {2, "PQ SMPTE-2084"}}};
    // The mastering and nits limits are text fields, which lets them hold fractions such as
    // "0.005"; code that compares them has to convert them to numbers first.
    PresetField forceMasterMin{"ForceMasterMin", "Master Min", "ForceMasterMin", "0.005"};
    PresetField forceMasterMax{"ForceMasterMax", "Master Max", "ForceMasterMax", "500"};
    PresetField forceDolbyMin{"ForceDolbyMin", "nits Min", "ForceDolbyMin", "0"};
    PresetField forceDolbyAvg{"ForceDolbyAvg", "nits Avg", "ForceDolbyAvg", "0"};
    PresetField forceDolbyMax{"ForceDolbyMax", "nits Max", "ForceDolbyMax", "0"};
    PresetField_ZERO_ONE audioPassThrough{"AudioPassThrough", "Passthrough to System Audio", "AudioPassThrough", 0};
    PresetField_ZERO_ONE disableDownmix{"DisableDownmix", "Disable Auto Downmix", "DisableDownmix", 0};
    // Separate from disableDownmix: nothing in this table keeps both from being 1.
    PresetField_ZERO_ONE downmixForce{"DownmixForce", "Force Downmix", "DownmixForce", 0};
};

DecoderOutputFields& DecoderOutputTable();
// Its field objects in table order.
const std::vector<PresetField*>& DecoderOutputTableFields();
