#pragma once
// The network send layer: what the encoder core and the pipeline use of it,
// of the stream ciphers, pull stream and the bitrate negotiation.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "encoder/net/abn_state.h"
#include "encoder/net/stream_cipher.h"
#include "encoder/video/video_format.h"

// Set-up and life cycle.
int NET_LayerInit();
void NET_SetStreamId(int value);
uint8_t NET_GetStreamId();
int NET_LayerSetup(int lowDelay, int pull);
int NET_LayerOpen();
int NET_LayerClose();
void NET_ReadDestinations();
// Test hook: makes the next NET_LayerInit fail as a socket start-up would.
void NET_FailInitForTest(bool fail);

// Streaming flag (stored in EnableNetworkSend).
void NET_SetStreaming();
void NET_ClearStreaming();
bool NET_IsStreaming();
int NET_IsSendEnabled();

// Queueing. Payloads are copied; 1 queued (SendGroup: count), 0 refused.
int SendPack(uint32_t timeStamp, uint8_t kind, const void* payload, int length);
int SendGroup(uint32_t timeStamp, uint8_t kind, const void* const* payloads, const int* lengths, int count);
// Internal queueing step, with the layer lock held: 1 when this packet
// completed an FEC group (its parity was queued behind it).
int NET_QueuePacket(uint32_t timeStamp, uint8_t kind, const void* payload, int length, uint32_t stuffing);
int NET_SendRestartPacket();
void NET_FlushFecGroup();
void NET_SetRecordFile(FILE* file);
bool NET_IsRecording();

// Queue figures.
int NET_GetBytesInBuffer();
int NET_GetBufferDelay();
int NET_GetMainQueueCount();
int NET_GetResendQueueCount();
int NET_GetMaxPayload();
int NET_GetPacketOverhead();

// Send thread, pacing and impairments.
bool NET_SendStuffing();
void NET_AccelerateFor(int ms);
int NET_GetCurrentBitrate();
int NET_GetWindowBitrate();
void NET_SimulateOutage(int ms);
void NET_SimulateStall(int ms);
void NET_SimulateLoss(int percent);
bool NET_IsSimulationActive();
// "EnableShaping" as the layer resolved it.
int NET_IsShapingEnabled();
// Where the send thread is (1 started, 2 idle, 4 paced, 5 stuffing paced,
// 9 waiting, 20 sending, 25 pass done, 41/43 stuffing).
extern std::atomic<int> NET_ThreadMark;

// Statistics of one link or KOPL path; 32 records.
struct NetLinkStat {
    std::atomic<int> state{0};  // 0 DISABLED, 1 STARTUP, 2 ONLINE, 3 DEAD
    char name[260] = {};
    char address[30] = {};
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint32_t> packetsSent{0};
    std::atomic<uint32_t> rate{0};  // kbit/s over the last second
    std::atomic<int> rttPeak{0}, rttAverage{0}, rttCurrent{0}, cwndActual{0}, cwndMin{0}, cwndMax{0};
    std::atomic<uint32_t> lost{0};

    void Reset();
    static int Format(const NetLinkStat& record, char* buffer, size_t size);
};
constexpr int kNetLinkStats = 32;
NetLinkStat& NET_LinkStat(int index);
int NET_CountActiveLinks();

// META packet. The builder's buffer has room for 4096 bytes whatever the
// capacity: records without a room check may pass the capacity.
int NET_BuildMetaPayload(uint8_t* buffer, int capacity);
void NET_UpdateMetaPacket();
void NET_StoreMetaPacket(const uint8_t* bytes, int length);
void NET_SendMetaPacket(uint32_t timeStamp);

// Destinations and modes.
const char* NET_GetModeName();
const char* NetModeName(int kind);
// A decoder address as text, copied: the restart rewrites the addresses
// while the control port and the front panel read them.
struct NetAddressText {
    char text[22];
};
// Link 0 or 1; "0.0.0.0" for any other index.
NetAddressText NET_GetTargetIP(int index);
int NET_GetTargetPort(int index);
int NET_CallInterfaceInfo(char* buffer, size_t size);
int NET_GetIpPackSize();
int NET_GetTtl();
const char* EncSubResolutionLabel();

// What the send layer reads of the pipeline, installed by the pipeline.
struct NetStreamState {
    VideoFormat stream;          // stream video format
    VideoFormat native;          // native input format
    int codedHeight = 0;
    int sd169 = 0;               // 16:9 flag of a standard-definition input
    int swapFields = 0;
    int audioRate = 0, audioChannels = 0, audioCodec = 0, audioLowRate = 0;
    int nativeColourSpace = 0xFFFF;  // 0xFFFF: none
    uint32_t streamFlags = 0;        // bit 0 split-interlaced coding
    int resolutionMode = 3;          // "resolution" in use
    int packetSize = 0;              // the encoder packet size; 0: the maximum payload
};
struct NetPipelineInputs {
    void (*streamState)(NetStreamState* out) = nullptr;
    bool (*encoderRunning)() = nullptr;
};
void NET_SetPipelineInputs(const NetPipelineInputs& inputs);

// Whether a restart may open the layer; 2 while start-up decides. The
// streaming flag of the send layer.
extern std::atomic<int> EnableNetworkSend;
// "Network": 0 IP, 1 T1, 2 ASI.
extern std::atomic<int> NetworkMode;
// The stuffing switch as settled by NET_LayerSetup.
extern std::atomic<int> StuffingEnabled;

// The live "TransmitMetadata" and "TransmitMetadataGPS" switches.
struct MetadataFlags {
    std::atomic<int> transmit{1};
    std::atomic<int> gps{0};
};
MetadataFlags& MetadataSendFlags();

// FEC on, data and parity packets per group as set up.
struct FecConfig {
    int on;
    int data;
    int parity;
};
FecConfig FecSettings();


// Pull stream (pull_stream.h): whether the module listens, whether a pulled
// stream is wanted, its client (the single destination in pull mode) and
// the local address and port the stream socket takes. The layer closes the
// module's sockets before it opens its own on that port and opens them
// again when it closes; it hands every request it receives to the module.
int PullStreamIsEnabled();
int PullStreamIsActive();
bool PullStreamGetClient(char* address, size_t size, int* port);
bool PullStreamGetLocal(char* address, size_t size, int* port);
void PullStreamCloseSockets();
void PullStreamOpenSockets();
void PullStreamHandleRequest(const uint8_t* data, int length, uint32_t fromIp, uint16_t fromPort);

// The KOPL transport's smoothed latency estimate in milliseconds.
int KoplLatencyEstimateMs();
