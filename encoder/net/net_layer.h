#pragma once
// What the encoder core uses of the network send layer, the stream ciphers,
// pull stream and the bitrate negotiation.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "encoder/net/stream_cipher.h"

// Send layer.
int NET_LayerInit();
void NET_SetStreamId(int value);
int NET_LayerSetup(int lowDelay, int pull);
int NET_LayerOpen();
int NET_LayerClose();
void NET_ClearStreaming();
int NET_IsSendEnabled();
int NET_GetCurrentBitrate();
int NET_GetMaxPayload();
int NET_GetPacketOverhead();
void NET_SetRecordFile(FILE* file);
void NET_UpdateMetaPacket();
int NET_SendRestartPacket();
int NET_CallInterfaceInfo(char* buffer, size_t size);
// Test hook: makes the next NET_LayerInit fail as a socket start-up would.
void NET_FailInitForTest(bool fail);

// Whether a restart may open the layer; 2 while start-up decides.
extern std::atomic<int> EnableNetworkSend;
// 0 IP, 1 T1, 2 ASI.
extern std::atomic<int> NetworkMode;
extern std::atomic<int> StuffingEnabled;

struct MetadataFlags {
    std::atomic<int> transmit{1};
    std::atomic<int> gps{0};
};
MetadataFlags& MetadataSendFlags();

struct FecConfig {
    int on;
    int data;
    int parity;
};
FecConfig FecSettings();


int PullStreamIsEnabled();
int PullStreamIsActive();

// Queueing and the send queue's figures, as the encoding pipeline uses them.
// Stand-ins in send_standin.cpp (weak: the send layer's own definitions
// replace them) refuse every packet until the send layer is built.
int SendPack(uint32_t timeStamp, uint8_t kind, const void* payload, int length);
int SendGroup(uint32_t timeStamp, uint8_t kind, const void* const* payloads, const int* lengths, int count);
void NET_SendMetaPacket(uint32_t timeStamp);
int NET_GetBytesInBuffer();
int NET_GetBufferDelay();
bool NET_IsStreaming();
void NET_AccelerateFor(int ms);
bool NET_IsSimulationActive();
int NET_GetWindowBitrate();

// 1 while the bitrate negotiation runs.
extern std::atomic<int> AbnRunning;
