/*
 * Declares the C-linkage types and calls through which a sender opens an adapter, creates a
 * connection on it and hands over payloads. Handles carry the order: the one from
 * CdiCoreNetworkAdapterInitialize goes into CdiTxConfigData for CdiAvmTxCreate, and the connection
 * handle from there goes into each CdiAvmTxPayload. A payload is a linked list of memory pieces
 * together with a CdiAvmConfig that describes its format as text. Connection changes and payload
 * results have separate callback types, each with a user pointer.
 */
#pragma once
// The CDI SDK's function interface as the CDI output calls it: core and
// logger start-up, network adapters, AVM transmitters with baseline
// configurations, payloads, connection teardown and status texts. Written
// from what the output passes and relies on; the layer (cdi_layer.cpp) sends
// over libfabric's "tcp" provider on connected endpoints. The Parts fix no
// wire format: the payload records are this layer's own (cdi-wire.md), so
// only this layer's receiver reads them.
#include <cstddef>
#include <cstdint>

extern "C" {

// The numbers have gaps (4, 7, 10 and 11 are absent), so each value is written out; a new name
// without one would take the previous value plus one. Only kCdiStatusOk is zero.
enum CdiReturnStatus : int {
    kCdiStatusOk = 0,
    kCdiStatusFatal = 1,
    kCdiStatusNotEnoughMemory = 2,
    kCdiStatusNotInitialized = 3,
    kCdiStatusInvalidParameter = 5,
    kCdiStatusNotConnected = 6,
    kCdiStatusQueueFull = 8,
    kCdiStatusInvalidConnectionType = 9,
    kCdiStatusNonFatal = 12,
    kCdiStatusFabricError = 13,
};

enum CdiConnectionStatus : int { kCdiConnectionStatusDisconnected = 0, kCdiConnectionStatusConnected = 1 };

// Runs from the gravest at 0 to the most detailed at 6, so a name put in the middle would shift
// the numbers after it.
enum CdiLogLevel : int { kLogFatal, kLogCritical, kLogError, kLogWarning, kLogInfo, kLogVerbose, kLogDebug };
enum CdiLogMethod : int { kLogMethodStdout = 0, kLogMethodCallback = 1, kLogMethodFile = 2 };

struct CdiLogMessageCbData {
    CdiLogLevel log_level;
    int component;
    const char* source_code_function_name;
    int source_code_line_number;
    int line_count;          // lines in message_str, each ended by a zero byte
    // Printing this as one C string shows only the first line. To walk it, step past each zero
    // byte line_count times: with "ab" and "cd", the second line starts at offset 3.
    const char* message_str;
};
typedef void (*CdiLogMessageCallback)(const CdiLogMessageCbData* data);

struct CdiLogMethodData {
    CdiLogMethod log_method;
    CdiLogMessageCallback callback;
    const char* log_filename;
};

struct CdiCoreConfigData {
    CdiLogLevel default_log_level;
    const CdiLogMethodData* global_log_method_data_ptr;
    const void* cloudwatch_config_ptr;  // none: no statistics
};

// Zero means EFA, so a cleared CdiAdapterData selects EFA until adapter_type is set.
enum CdiAdapterTypeSelection : int { kCdiAdapterTypeEfa = 0, kCdiAdapterTypeSocket = 1, kCdiAdapterTypeSocketLibfabric = 2 };

struct CdiAdapterData {
    const char* adapter_ip_addr_str;
    uint64_t tx_buffer_size_bytes;
    void* ret_tx_buffer_ptr;
    CdiAdapterTypeSelection adapter_type;
};

// The structs behind both handles are only named here, so callers can store and pass a handle but
// not look inside it.
typedef struct CdiAdapterState* CdiAdapterHandle;
typedef struct CdiConnectionState* CdiConnectionHandle;
typedef void* CdiUserCbParameter;

// Holds no connection handle, unlike CdiAvmTxCbData, so a callback shared by several connections
// has to tell them apart by connection_user_cb_param or the remote address.
struct CdiCoreConnectionCbData {
    CdiConnectionStatus status_code;
    const char* err_msg_str;
    const char* remote_ip;
    int remote_dest_port;
    CdiUserCbParameter connection_user_cb_param;
};
typedef void (*CdiCoreConnectionCallback)(const CdiCoreConnectionCbData* data);

// One and a half seconds is seconds 1 and nanoseconds 500000000.
struct CdiPtpTimestamp {
    uint32_t seconds;
    uint32_t nanoseconds;
};

struct CdiSglEntry {
    void* address_ptr;
    int size_in_bytes;
    void* internal_data_ptr;
    CdiSglEntry* next_ptr;
};

// The total repeats what the entries' sizes add up to, so whoever builds the list must keep both
// in step: pieces of 4096 and 1024 bytes need 5120. The tail pointer lets a piece be appended
// without walking the list.
struct CdiSgList {
    int total_data_size;
    CdiSglEntry* sgl_head_ptr;
    CdiSglEntry* sgl_tail_ptr;
    void* internal_data_ptr;
};

struct CdiCoreTxPayloadConfig {
    CdiPtpTimestamp core_extra_data_origination_ptp;
    uint64_t core_extra_data_payload_user_data;
    CdiUserCbParameter user_cb_param;
    // Counted in bits when taken from CdiAvmMakeBaselineConfiguration: 40 for 10-bit 4:2:2 video,
    // 48 for stereo audio.
    int unit_size;
};

struct CdiAvmTxPayloadConfig {
    CdiCoreTxPayloadConfig core_config_data;
    uint16_t avm_extra_data_stream_identifier;
};

constexpr int kCdiMaxConfigPayloadSize = 1024;

// data_size counts the text without its closing zero, and uri has room for 256 characters and a
// zero.
struct CdiAvmConfig {
    char uri[257];
    int data_size;
    uint8_t data[kCdiMaxConfigPayloadSize];
};

// The user data, user pointer and stream identifier have the same types as in
// CdiAvmTxPayloadConfig, so a result can be matched to its payload.
struct CdiAvmTxCbData {
    struct {
        CdiReturnStatus status_code;
        const char* err_msg_str;
        CdiConnectionHandle connection_handle;
        uint64_t core_extra_data_payload_user_data;
        CdiUserCbParameter user_cb_param;
    } core_cb_data;
    uint16_t avm_extra_data_stream_identifier;
};
typedef void (*CdiAvmTxCallback)(const CdiAvmTxCbData* data);

// adapter_handle needs an adapter initialized beforehand. Only the connection callback is set
// here; the one for payload results is a separate argument of CdiAvmTxCreate.
struct CdiTxConfigData {
    CdiAdapterHandle adapter_handle;
    const char* dest_ip_addr_str;
    int dest_port;
    int thread_core_num;
    int max_simultaneous_tx_payloads;
    int max_simultaneous_tx_payload_sgl_entries;
    const char* connection_name_str;
    const CdiLogMethodData* connection_log_method_data_ptr;
    CdiCoreConnectionCallback connection_cb_ptr;
    CdiUserCbParameter connection_user_cb_param;
    void* stats_cb_ptr;
    CdiUserCbParameter stats_user_cb_param;
    struct {
        uint32_t stats_period_seconds;
        bool disable_cloudwatch_stats;
    } stats_config;
};

// CdiAvmMakeBaselineConfiguration accepts video and audio only, so a cleared baseline, whose type
// is 0, is refused.
enum CdiBaselineAvmPayloadType : int { kCdiAvmNotBaseline = 0, kCdiAvmVideo, kCdiAvmAudio, kCdiAvmAncillary };
enum CdiAvmVideoSampling : int { kCdiAvmVidYCbCr444 = 0, kCdiAvmVidYCbCr422, kCdiAvmVidRGB };
enum CdiAvmVideoAlphaChannel : int { kCdiAvmAlphaUnused = 0, kCdiAvmAlphaUsed };
enum CdiAvmVideoBitDepth : int { kCdiAvmVidBitDepth8 = 0, kCdiAvmVidBitDepth10, kCdiAvmVidBitDepth12 };
enum CdiAvmColorimetry : int { kCdiAvmVidColorimetryBT601 = 0, kCdiAvmVidColorimetryBT709, kCdiAvmVidColorimetryBT2020,
                               kCdiAvmVidColorimetryBT2100, kCdiAvmVidColorimetryST2065_1,
                               kCdiAvmVidColorimetryST2065_3, kCdiAvmVidColorimetryXYZ };
enum CdiAvmVideoTcs : int { kCdiAvmVidTcsSDR = 0, kCdiAvmVidTcsPQ, kCdiAvmVidTcsHLG };
enum CdiAvmVideoRange : int { kCdiAvmVidRangeNarrow = 0, kCdiAvmVidRangeFullProtect, kCdiAvmVidRangeFull };
enum CdiAvmAudioChannelGrouping : int { kCdiAvmAudioM = 0, kCdiAvmAudioDM, kCdiAvmAudioST, kCdiAvmAudioLtRt,
                                        kCdiAvmAudio51, kCdiAvmAudio71, kCdiAvmAudio222, kCdiAvmAudioSGRP };
enum CdiAvmAudioSampleRate : int { kCdiAvmAudioSampleRate48kHz = 0, kCdiAvmAudioSampleRate96kHz };

struct CdiAvmBaselineProfileVersion {
    int major;
    int minor;
};

struct CdiAvmVideoConfig {
    CdiAvmBaselineProfileVersion version;
    uint16_t width, height;
    CdiAvmVideoSampling sampling;
    CdiAvmVideoAlphaChannel alpha_channel;
    CdiAvmVideoBitDepth depth;
    // The rate is a fraction, so 59.94 frames per second can be given exactly as 60000 over 1001.
    uint32_t frame_rate_num, frame_rate_den;
    CdiAvmColorimetry colorimetry;
    bool interlace;
    bool segmented;
    CdiAvmVideoTcs tcs;
    CdiAvmVideoRange range;
    uint16_t par_width, par_height;
    uint16_t start_vertical_position, vertical_size, start_horizontal_position, horizontal_size;
};

struct CdiAvmAudioConfig {
    CdiAvmBaselineProfileVersion version;
    CdiAvmAudioChannelGrouping grouping;
    CdiAvmAudioSampleRate sample_rate_khz;
    // A three-letter code fills this with no closing zero, so it can't be read as a C string.
    char language[3];
};

// payload_type says which union member is filled; set it together with that member.
struct CdiAvmBaselineConfig {
    CdiBaselineAvmPayloadType payload_type;
    union {
        CdiAvmVideoConfig video_config;
        CdiAvmAudioConfig audio_config;
    };
};

bool CdiLoggerInitialize();
CdiReturnStatus CdiCoreInitialize(const CdiCoreConfigData* config);
CdiReturnStatus CdiCoreShutdown();
const char* CdiCoreStatusToString(CdiReturnStatus status);
CdiReturnStatus CdiCoreNetworkAdapterInitialize(CdiAdapterData* adapter, CdiAdapterHandle* handle);
CdiReturnStatus CdiCoreNetworkAdapterDestroy(CdiAdapterHandle handle);
CdiReturnStatus CdiAvmTxCreate(CdiTxConfigData* config, CdiAvmTxCallback callback, CdiConnectionHandle* handle);
CdiReturnStatus CdiCoreConnectionDestroy(CdiConnectionHandle handle);
// Needs no handle, so it can run before any connection exists. payload_unit_size may be null; the
// other two pointers may not.
CdiReturnStatus CdiAvmMakeBaselineConfiguration(const CdiAvmBaselineConfig* baseline, CdiAvmConfig* config,
                                                int* payload_unit_size);
CdiReturnStatus CdiAvmTxPayload(CdiConnectionHandle handle, const CdiAvmTxPayloadConfig* payload_config,
                                const CdiAvmConfig* config, const CdiSgList* sgl, int max_latency_microsecs);

}  // extern "C"
