/*
 * Holds the fixed set of status queries and loads it into a command list. The order of the rows is
 * a contract: InfoRowsOf reads the results by plain index, for example 20 for the encoder's
 * address and 22 for the transmission. A row put in or moved therefore has to be matched there, in
 * the InfoPollRow enum and in kInfoPollRows.
 */
#include "control-program/shell/info_poll_table.h"

// "abn_status" and "sdi_error" are bare words: the control port answers
// them without the "get::" prefix.
const EncCmdTableRow InfoPollTable[kInfoPollRows] = {
    {"get::inputsignal", 's', 0, "N/A"},
    {"get::networkmode", 's', 0, "N/A"},
    {"get::INFO::C-BITRATE", 's', 0, "N/A"},
    {"get::isStreaming", 'i', 0, ""},
    {"get::isRecording", 'i', 0, ""},
    {"abn_status", 'i', 0, ""},
    {"sdi_error", 'i', -1, ""},
    {"get::INFO::DROP-CAP", 'i', -1, ""},
    {"get::INFO::DROP-ENC", 'i', -1, ""},
    {"get::INFO::QUALITY", 's', 0, ""},
    {"get::INFO::FRAME-DELAY", 'i', 0, ""},
    {"get::INFO::SHUFFLE", 'i', 0, ""},
    {"get::INFO::BUFFER", 's', 0, ""},
    {"get::INFO::BYTES", 's', 0, ""},
    {"get::INFO::PACKETS", 'i', 0, ""},
    {"get::CaptureDolbyRaw", 'i', 0, ""},
    {"get::DolbyInfo_Present", 'i', 0, ""},
    {"get::packetsize", 'i', 0, ""},
    {"get::INFO::D0", 's', 0, ""},
    {"get::INFO::D1", 's', 0, ""},
    {"get::INFO::N0", 's', 0, ""},
    {"get::INFO::N1", 's', 0, ""},
    {"get::UseMPUDP", 'i', 0, ""},
    {"get::Meta_Network1", 's', 0, ""},
};

void FillInfoPollList(EncCmdList& list) {
    list.AddFromTable(InfoPollTable, kInfoPollRows);
    // Index -1 means the last entry, so this has to follow the table load.
    list.At(-1)->allowEmpty = 1;
}
