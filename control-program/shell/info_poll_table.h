#pragma once
// The encoder status page's poll table: the 24 commands its info watch
// sends, results standing at their command's index.
#include <cstddef>

#include "control-program/shell/enc_cmd_list.h"

inline constexpr size_t kInfoPollRows = 24;
extern const EncCmdTableRow InfoPollTable[kInfoPollRows];

// Result indexes the status page reads.
enum InfoPollRow : int {
    kInfoInputSignal = 0,
    kInfoNetworkMode,
    kInfoBitrate,
    kInfoIsStreaming,
    kInfoIsRecording,
    kInfoAbnStatus,
    kInfoSdiError,
    kInfoDropCap,
    kInfoDropEnc,
    kInfoQuality,
    kInfoFrameDelay,
    kInfoShuffle,
    kInfoBuffer,
    kInfoBytes,
    kInfoPackets,
    kInfoDolbyRaw,
    kInfoDolbyPresent,
    kInfoPacketSize,
    kInfoD0,
    kInfoD1,
    kInfoN0,
    kInfoN1,
    kInfoUseMpUdp,
    kInfoMetaNetwork1,
};

// The info watch's list: the table, the last row allowed to answer empty.
void FillInfoPollList(EncCmdList& list);
