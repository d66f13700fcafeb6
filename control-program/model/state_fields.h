#pragma once
// The encoder's running state as the status page shows it: signal, network
// mode, bitrate, streaming and recording, the bitrate negotiation's state.
#include "control-program/model/preset_field.h"

struct StateFields {
    PresetField_RO dummy{"dummy", "dummy", "dummy", ""};
    PresetField_RO inputsignal{"inputsignal", "Signal", "inputsignal", "N/A"};
    PresetField cnetworkmode{"cnetworkmode", "Net Mode", "networkmode", "N/A"};
    PresetField_RO curBitrate{"cur_bitrate", "Bitrate", "INFO::C-BITRATE", "N/A"};
    PresetField_ZERO_ONE_RO isStreaming{"isStreaming", "Is streaming?", "isStreaming", 0};
    PresetField_ZERO_ONE_RO isRecording{"isRecording", "Is recording?", "isRecording", 0};
    PresetField_INT_RO abnStatus{"abn_status", "ABN Status", "abn_status", 0};
};

// Built on first use, so no other file's static objects depend on the
// order in which files are initialised.
StateFields& StateTable();
// Its field objects in table order.
const std::vector<PresetField*>& StateTableFields();
