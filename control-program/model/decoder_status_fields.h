/*
 * Groups the values a decoder reports in one struct of read-only field types. Most rows are free
 * text that starts empty; the Dolby Vision and encryption rows hold a code with a label for each
 * value. DecoderStatusTable() reaches a row by member and DecoderStatusTableFields() lists them.
 */
#pragma once
// What a decoder reports about the stream it plays; polled and shown only.
#include "control-program/model/preset_field.h"

struct DecoderStatusFields {
    PresetField_RO vemoVideo{"vemo_video", "Video", "INFO::VIDEO", ""};
    PresetField_RO vemoDecip{"vemo_decip", "Decoder IP", "INFO::IP", ""};
    PresetField_RO vemoFrate{"vemo_frate", "Frame Rate", "INFO::STANDARD", ""};
    PresetField_RO vemoProfi{"vemo_profi", "Color Profile", "INFO::PROFILE", ""};
    PresetField_RO vemoFec{"vemo_fec", "FEC", "INFO::FEC", ""};
    // Tied to "INFO::LATENCY", while the Latency row below uses "INFO::LatencyInfo"; the two
    // strings are easily confused.
    PresetField_RO vemoVbr{"vemo_vbr", "VBR", "INFO::LATENCY", ""};
    PresetField_RO vemoLaten{"vemo_laten", "Latency", "INFO::LatencyInfo", ""};
    PresetField_RO vemoAudio{"vemo_audio", "Audio", "INFO::AUDIO", ""};
    PresetField_RO vemoJitt1{"vemo_jitt1", "Jitter", "INFO::JITTER", ""};
    PresetField_RO vemoJitt2{"vemo_jitt2", "Jitter2", "INFO::JITTER2", ""};
    // Has the same third string, "port", as the editable decPort in the decoder network table.
    PresetField_RO vemoPort{"vemo_port", "Port", "port", ""};
    PresetField_RO vemoField{"vemo_field", "Field Order", "OUTPUT::FIELDS", ""};
    PresetField_RO vemoCover{"vemo_cover", "CODEC", "codec_version", ""};
    PresetField_SUB_INT_RO vemoDolbyVsout{"vemo_dolby_vsout", "Dolby Vision Output", "DolbyTunneling", 0,
                                          {{0, "OFF"}, {1, "Tunneling"}, {2, "CMU"}}};
    // The value is a code, not a key length: 3 means AES-256, and 4 leaves the AES series for
    // GOST.
    PresetField_SUB_INT_RO vemoCrypt{"vemo_crypt", "Encryption", "EncryptionState", 0,
                                     {{0, "No"}, {1, "AES-128"}, {2, "AES-192"}, {3, "AES-256"}, {4, "GOST-15"}}};
    PresetField_RO vemoDrm{"vemo_drm", "Session", "INFO::METADATA::NETWORK1", ""};
    PresetField_RO vemoTitle{"vemo_title", "Title", "INFO::METADATA::SLUG", ""};
    PresetField_RO vemoLocat{"vemo_locat", "Location", "INFO::METADATA::LOCATION", ""};
    PresetField_RO vemoRepor{"vemo_repor", "Reporter", "INFO::METADATA::REPORTER", ""};
    PresetField_RO vemoProdu{"vemo_produ", "Producer", "INFO::METADATA::PRODUCER", ""};
    PresetField_RO vemoBitra{"vemo_bitra", "Bitrate", "INFO::BITRATE", ""};
    PresetField_RO vemoBuffer{"vemo_buffer", "Buffer", "INFO::BUFFER", ""};
    PresetField_RO vemoLost{"vemo_lost", "Lost Packets", "INFO::LOST", ""};
    // Shows what FEC restored, as the label and "INFO::RECOV" say, not the packets received.
    PresetField_RO vemoRecvd{"vemo_recvd", "FEC Restored", "INFO::RECOV", ""};
};

DecoderStatusFields& DecoderStatusTable();
// Its field objects in table order.
const std::vector<PresetField*>& DecoderStatusTableFields();
