/*
 * Describes settings as field objects whose declaration order becomes the order of the table's
 * field list. BuildGlobalList takes up the members by name and the groups refer to them by id, so
 * a new setting needs an entry in both to be found through its group. Answer handling and hints
 * for some members are added later by InstallFieldSetup.
 */
#pragma once
// Stream encryption, capture inputs, HD down-conversion, the point-to-point
// pull connection and the two monitoring outputs (AWS CDI, Blackmagic SDI).
#include "control-program/model/preset_field.h"

struct InputMonitorFields {
    PresetField_SUB_INT cryptMode{"crypt_mode", "Encryption Mode", "EncryptionMode", 0,
                                  {{0, "No"}, {1, "AES-128"}, {2, "AES-192"}, {3, "AES-256"}, {4, "GOST-15"}}};
    PresetField cryptKey{"crypt_key", "Encryption Key", "EncryptionKey", ""};
    PresetField_SUB_INT audioInput{"AudioInput", "Audio Input", "audio-input", 0,
                                   {{0, "Default Audio"}, {1, "Line-In"}, {2, "Built-in Mic"}, {3, "Matrox Audio"},
                                    {4, "Presonus Firebox"}, {5, "Blackmagic Audio"}, {6, "AJA Audio"}}};
    PresetField_SUB_INT videoInput{"VideoInput", "Video Input", "video-source", 0,
                                   {{0, "Default Video"}, {1, "DV Source"}, {2, "iSight"}, {3, "AJA Video"},
                                    {4, "Matrox Video"}, {5, "Blackmagic Video"}}};
    PresetField_ZERO_ONE downconvertHD{"downconvertHD", "downconvertHD", "downconvertHD", 0};
    PresetField_ZERO_ONE p2pPull{"p2p_pull", "P2P Pull", "pullStream", 0};
    // 65535 is the largest 16-bit port; the lower end admits 0, unlike the encoder's UDP port,
    // which starts at 1.
    PresetField_INT_RANGE p2pPort{"p2p_port", "Port", "PullStreamPort", 1770, 0, 65535};
    PresetField_INT_ORPHAN p2pLifetime{"p2p_lifetime", "Lifetime", "", 10};
    PresetField_INT p2pTimeout{"p2p_timeout", "Timeout", "PullStreamTimeout", 15};
    PresetField p2pDrm{"p2p_drm", "Session ID", "PullStreamDRM", ""};
    // Shares the name VideoMonitor with bmdMonState, as the two status fields share
    // VideoMonitorStatus; lookups tell them apart by id.
    PresetField_ZERO_ONE cdiMonState{"CDIMonState", "Enable CDI Output", "VideoMonitor", 0};
    PresetField cdiMonIP{"CDIMonIP", "CDI Target IP", "CdiDstAddr", "127.0.0.1"};
    PresetField_INT_RANGE cdiMonPort{"CDIMonPort", "CDI Port", "CdiDstPort", 5000, 0, 65535};
    PresetField_RO cdiMonStatus{"CDIMonStatus", "CDI Status", "VideoMonitorStatus", ""};
    PresetField cdiMonDriver{"CDIMonDriver", "CDI Mon Driver", "VideoMonitorDriver", "AUTO"};
    PresetField cdiLocalIP{"CDILocalIP", "Local CDI IP", "CdiAddr", ""};
    PresetField_INT_RANGE cdiAudCHs{"CDIAudCHs", "Max Audio Channels", "CdiChanLimit", 0, 0, 32};
    // Positive and negative codes both force a format, so a test for a forced value has to compare
    // with 0, not look for values above it.
    PresetField_SUB_INT cdiColSpc{"CDIColSpc", "Color Sampling", "VideoMonitorSpace", 0,
                                  {{0, "Auto"}, {1, "Force RGB 4:4:4"}, {-1, "Force YCrCb 4:2:2"},
                                   {-2, "Force YCrCb 4:4:4"}}};
    PresetField_ZERO_ONE bmdMonState{"BMDMonState", "Enable BMD Output", "VideoMonitor", 0};
    PresetField_RO bmdMonStatus{"BMDMonStatus", "SDI Status", "VideoMonitorStatus", ""};

    // Set once the members are built, so the key is already marked when InputMonitorTable first
    // returns the rows.
    InputMonitorFields() { cryptKey.secret = true; }
};

InputMonitorFields& InputMonitorTable();
// Its field objects in table order.
const std::vector<PresetField*>& InputMonitorTableFields();
