/*
 * Defines the encoder's status rows as field objects, each with its id, label, command key and
 * default. The read-only rows yield get commands but empty set commands, while the plain
 * PresetField rows can yield both. Code can reach a row by its member name through
 * EncoderStatusTable, or walk them all through EncoderStatusTableFields.
 */
#pragma once
// What the encoder reports about itself: error and drop counters, frame
// delay, buffers, addresses, version, and the stream's metadata texts.
#include "control-program/model/preset_field.h"

// Members are constructed in declaration order and each reports itself to the active collector, so
// moving a row also moves it in the collected list.
struct EncoderStatusFields {
    PresetField_INT_RO sdiError{"sdi_error", "SDI Error", "sdi_error", 0};
    // A text field, unlike the encoder counter below, so its default can be "N/A" instead of a
    // number.
    PresetField_RO dropCapture{"dropCapture", "Dropped Capture Frames", "INFO::DROP-CAP", "N/A"};
    PresetField_INT_RO dropEnc{"dropEnc", "Dropped Encoder Frames", "INFO::DROP-ENC", 0};
    PresetField_INT_RO frameDelay{"frame_delay", "Frame Delay", "INFO::FRAME-DELAY", 0};
    PresetField_ZERO_ONE_RO cshuffle{"cshuffle", "Shuffle", "INFO::SHUFFLE", 0};
    PresetField cbuffer{"cbuffer", "Buffer", "INFO::BUFFER", ""};
    PresetField cbytes{"cbytes", "Bytes", "INFO::BYTES", ""};
    PresetField_INT_RO sentPackets{"sent_packets", "Packets Sent", "INFO::PACKETS", 0};
    PresetField_INT_RO captureDolbyRaw{"captureDolbyRaw", "Capture Dolby Raw", "CaptureDolbyRaw", 0};
    PresetField_ZERO_ONE_RO dolbyInfoPresent{"dolbyInfoPresent", "Dolby Info?", "DolbyInfo_Present", 0};
    PresetField_INT_RO cPacketsize{"c_packetsize", "Packets Size", "packetsize", 0};
    PresetField_ZERO_ONE_RO isKopl{"is_kopl", "Is KOPL?", "UseMPUDP", 0};
    // The key itself contains "::", so GetCommand builds "get::INFO::D0".
    PresetField_RO cDecoderIP{"c_decoderIP", "Decoder IP", "INFO::D0", "N/A"};
    PresetField_RO cDecoderIP2{"c_decoderIP2", "Decoder IP(2)", "INFO::D1", "N/A"};
    PresetField_RO cEncoderIP{"c_encoderIP", "Encoder IP", "INFO::N0", ""};
    PresetField_RO cEncoderIP2{"c_encoderIP2", "Encoder IP(2)", "INFO::N1", ""};
    PresetField_RO cDecoderMyIP{"c_decoderMyIP", "IP", "INFO::IP", "N/A"};
    PresetField_RO version{"version", "Encoder Version", "INFO::VERSION", "N/A"};
    PresetField_RO buildDate{"build_date", "Encoder Build Date", "INFO::BD", "N/A"};
    // Not read-only, so a new text can be sent. Unless encodeValue is set, the title "News: Live"
    // goes out as "set::Meta_Slug::News_ Live" with the default replacement.
    PresetField metaSlug{"Meta_Slug", "Title", "Meta_Slug", ""};
    PresetField metaReporter{"Meta_Reporter", "Reporter", "Meta_Reporter", ""};
    PresetField metaLocation{"Meta_Location", "Location", "Meta_Location", ""};
    PresetField metaProducer{"Meta_Producer", "Producer", "Meta_Producer", ""};
    PresetField metaNetwork1{"Meta_Network1", "DRM/Session", "Meta_Network1", ""};
    PresetField_RO metaKitName{"Meta_KitName", "Kit", "Meta_KitName", ""};
};

EncoderStatusFields& EncoderStatusTable();
// Its field objects in table order.
const std::vector<PresetField*>& EncoderStatusTableFields();
