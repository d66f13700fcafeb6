/*
 * Describes the coding settings as one struct of field objects, each built in place from three
 * strings, a starting value and, for the choice types, value and label pairs. CodingTable() gives
 * the struct itself, for code that wants one setting by member name, and CodingTableFields() gives
 * the same settings as a list to walk. The first string is unique within the table.
 */
#pragma once
// How the encoder codes picture and sound: frame rate, key frame, colour
// format and space, bit depth, resolution, audio codec, channels and rate,
// quality preferences, filters, overlays, the reaction to a sync loss.
#include "control-program/model/preset_field.h"

struct CodingFields {
    // The value is a code and not a divisor: 2 to 5 happen to mean 1/2 to 1/5, but 1 means 3/4 and
    // 0 the full rate.
    PresetField_SUB_INT frameRate{"FrameRate", "Framerate", "framerate", 0,
                                  {{0, "Full"}, {1, "3/4"}, {2, "1/2"}, {3, "1/3"}, {4, "1/4"}, {5, "1/5"}}};
    PresetField_INT keyFrame{"KeyFrame", "Key frame", "iframe", 200};
    // Despite the name this picks the chroma sampling, 4:2:2 at the start; the colour primaries
    // and range are in nativeColorSpace.
    PresetField_SUB_INT colorSpace{"ColorSpace", "Color Profile", "color", 1, {{0, "4:2:0"}, {1, "4:2:2"}, {2, "4:4:4"}}};
    // Full and Legal forms have no fixed distance: Rec.709 is 3 and 4, but Rec.2020 PQ is 10 and
    // 14. The entry labelled Default is 65535, while the field starts at 0.
    PresetField_SUB_INT nativeColorSpace{"NativeColorSpace", "Color Space", "nativecolorspace", 0,
                                         {{0, "DCI/ICT RGB"},
                                          {1, "Native RGB"},
                                          {2, "NativeXYZ"},
                                          {3, "Rec.709 Full"},
                                          {4, "Rec.709 Legal"},
                                          {5, "Rec.601 Full"},
                                          {6, "Rec.601 Legal"},
                                          {7, "P3 D65 Full"},
                                          {8, "P3 D63 Full"},
                                          {9, "Rec.2020 Full"},
                                          {10, "Rec.2020 PQ Full"},
                                          {11, "Rec.2020 HLG Full"},
                                          {12, "P3 D65 PQ Full"},
                                          {13, "P3 D65 PQ Legal"},
                                          {14, "Rec.2020 PQ Legal"},
                                          {15, "Rec.2020 HLG Legal"},
                                          {65535, "Default"}}};
    PresetField_SUB_INT bitDepth{"BitDepth", "Color Bit Depth", "video-bits", 8, {{8, "8"}, {10, "10"}, {12, "12"}}};
    // These codes differ from those of frameRate: 1/2 is 3 here and 2 there.
    PresetField_SUB_INT resolution{"Resolution", "Resolution", "resolution", 0,
                                   {{0, "FULL"}, {1, "3/4"}, {2, "2/3"}, {3, "1/2"}, {4, "CIF"}, {5, "QVGA"},
                                    {6, "Single Field"}}};
    // The low bitrate form has to be looked up, not computed: AAC goes from 0 to 2, GSM from 1 to
    // 3, CELP from 4 to 5.
    PresetField_SUB_INT audioCodec{"AudioCodec", "Audio Codec", "audiocodec", 0,
                                   {{0, "AAC"}, {1, "GSM"}, {2, "AAC lowbitrate"}, {3, "GSM lowbitrate"}, {4, "CELP"},
                                    {5, "CELP lowbitrate"}, {6, "PCM"}}};
    // The value is the number of channels itself, so 5.1 is stored as 6.
    PresetField_SUB_INT audioChannels{"AudioChannels", "Audio Channels", "channels", 2,
                                      {{1, "Mono"}, {2, "2-ch(Stereo)"}, {4, "4-ch"}, {6, "5.1ch"}, {8, "8-ch"},
                                       {16, "16-ch"}}};
    PresetField_SUB_INT sampleRate{"SampleRate", "Audio Sampling Rate", "samplerate", 48000,
                                   {{44100, "44.1k"}, {48000, "48k"}}};
    PresetField_ZERO_ONE preferQuality{"PreferQuality", "Prefered Quality", "codecPreferQuality", 0};
    PresetField_INT_RANGE preferQualityI{"PreferQualityI", "Prefered Quality I", "codecPreferQualityI", 20, 0, 300};
    PresetField_INT_RANGE preferQualityP{"PreferQualityP", "Prefered Quality P", "codecPreferQualityP", 20, 0, 300};
    PresetField_ZERO_ONE deinterlace{"Deinterlace", "De-interlace", "deinterlace", 0};
    PresetField_ZERO_ONE recycleIntra{"RecycleIntra", "Advanced Profile", "recycleintra", 0};
    PresetField_ZERO_ONE minmaxFilter{"MinmaxFilter", "Min/Max Filter", "minmax-filter", 0};
    PresetField_ZERO_ONE softFilter{"SoftFilter", "Soft Filter", "soft-filter", 0};
    PresetField_ZERO_ONE odct{"ODCT", "ODCT Filter", "odct-filter", 0};
    PresetField_ZERO_ONE dynamicStatus{"DynamicStatus", "Dynamic Status", "codecDynamicDemo", 0};
    PresetField_ZERO_ONE watermark{"Watermark", "Watermark", "codecWatermark", 0};
    // Three states, so a plain test for non-zero would treat Smart (1) and Always (2) alike.
    PresetField_SUB_INT restartSyncLoss{"restart_sync_loss", "Restart On Sync Loss", "encoder_restart_sync_loss", 0,
                                        {{0, "Never"}, {1, "Smart"}, {2, "Always"}}};
    PresetField_INT_RANGE dynamicRes{"DynamicRes", "Dynamic Resolution", "codecDynamicRes", 0, 0, 50000};
    PresetField_ZERO_ONE previewOverlay{"PreviewOverlay", "Watermark on Preview", "EncoderPreviewOverlay", 0};
};

CodingFields& CodingTable();
// Its field objects in table order.
const std::vector<PresetField*>& CodingTableFields();
