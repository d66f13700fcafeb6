/*
 * Holds output and LUT settings as one struct whose members are field objects, each built with an
 * id, a label, a further name and a default, and for choice fields with pairs of value and label.
 * Declaration order fixes the order of the collected field list, so moving a member moves its
 * place there. FieldGroups refers to members by id, so an id changed here must change there too.
 */
#pragma once
// Down-mix type and the level passed to system audio, a decoder's forced
// output format and channel swap, the five LUT file names, one blank row,
// and the capture range and matrix of the 3D LUT settings.
#include "control-program/model/preset_field.h"

struct DownmixLutFields {
    PresetField_SUB_INT downmixType{"DownmixType", "Downmix Type", "DownmixType", 0,
                                    {{0, "Film/RFC7845"}, {1, "ITU/SMPTE"}, {2, "PC/DTS"}}};
    PresetField_SLIDER audioPassLevel{"AudioPassLevel", "", "AudioPassLevel", 0, 0, 100, 0.0, 1.0};
    // Width times 10000 plus height: 1920 * 10000 + 1080 gives 19201080, and 720 * 10000 + 480
    // gives 7200480. AUTO stands outside the scheme as 0.
    PresetField_SUB_INT forceResolution{"ForceResolution", "Resolution", "ForceResolution", 0,
                                        {{0, "AUTO"}, {19201080, "HD1080"}, {12800720, "HD720"}, {20481080, "2K"},
                                         {38402160, "UHD"}, {40962160, "4K"}, {7200480, "NTSC"}, {7200576, "PAL"}}};
    // Frames per second times 1000, so 29.97 fits an integer as 29970.
    PresetField_SUB_INT forceFPS{"ForceFPS", "FPS", "ForceFPS", 0,
                                 {{0, "AUTO"}, {23940, "23.94"}, {24000, "24"}, {25000, "25"}, {29970, "29.97"},
                                  {30000, "30"}, {50000, "50"}, {59940, "59.94"}, {60000, "60"}}};
    PresetField_ZERO_ONE forceLaced{"ForceLaced", "Interlaced", "ForceLaced", 0};
    PresetField_SUB_INT outputScaling{"OutputScaling", "Layout", "OutputScaling", 0,
                                      {{0, "Anamorphic"}, {1, "LetterBox"}, {2, "Center Cut"}}};
    // The values are signed codes, not list positions: -1 picks 4:2:2.
    PresetField_SUB_INT forceRGB{"ForceRGB", "Force Color", "forcergb", 0, {{0, "Auto"}, {1, "4:4:4"}, {-1, "4:2:2"}}};
    PresetField_ZERO_ONE downmixType2{"DownmixType2", "Swap R/C Channels", "DownmixType", 0};
    PresetField lut3D1{"LUT_3D1", "Look 3D LUT", "LUT_3d1_file", ""};
    PresetField lut3D2{"LUT_3D2", "Calibration 3D LUT", "LUT_3d2_file", ""};
    PresetField lut1D{"LUT_1D", "Calibration 1D LUT", "LUT_1d_file", ""};
    PresetField lutFC{"LUT_FC", "False Color", "LUT_fc_file", ""};
    PresetField lut3D{"LUT_3D", "Look 3D LUT", "LUT_3d_file", ""};
    PresetField_SPACE space{"space", "Space", "INFO::VERSION", ""};
    // 0 is a real choice here, Full Range, so Auto takes -1 and is the default.
    PresetField_SUB_INT capRange{"capRange", "Range", "CaptureRange", -1,
                                 {{-1, "Auto"}, {0, "Full Range (0-4095)"}, {1, "Legal Range (256-3760)"},
                                  {2, "SMPTE Full (16-4079)"}, {3, "Extended (256-4079)"}}};
    PresetField_SUB_INT capMatrix{"capMatrix", "Matrix", "CaptureMatrix", 0,
                                  {{0, "Auto"}, {1, "Rec.709"}, {2, "Rec.601"}, {3, "Rec.2020"}}};
};

DownmixLutFields& DownmixLutTable();
// Its field objects in table order.
const std::vector<PresetField*>& DownmixLutTableFields();
