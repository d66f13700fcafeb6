#pragma once
// The NDI runtime's function interface as the encoder calls it: the records
// and the 27 entry points its receive source and its output bind by name.
// Written from what the encoder passes and relies on; the loopback runtime
// (ndi_loopback.cpp) implements the same names, and a vendor runtime found
// by the loader would be called through the same records.
#include <cstdint>

extern "C" {

typedef void* NDIlib_find_instance_t;
typedef void* NDIlib_recv_instance_t;
typedef void* NDIlib_framesync_instance_t;
typedef void* NDIlib_send_instance_t;

// The value a sender passes to let the runtime make the time code.
constexpr int64_t NDIlib_send_timecode_synthesize = INT64_MAX;

enum NDIlib_frame_format_type_e : int32_t {
    NDIlib_frame_format_type_interleaved = 0,
    NDIlib_frame_format_type_progressive = 1,
    NDIlib_frame_format_type_field_0 = 2,
    NDIlib_frame_format_type_field_1 = 3,
};

enum NDIlib_recv_color_format_e : int32_t {
    NDIlib_recv_color_format_BGRX_BGRA = 0,
    NDIlib_recv_color_format_UYVY_BGRA = 1,
};

enum NDIlib_recv_bandwidth_e : int32_t {
    NDIlib_recv_bandwidth_lowest = 0,
    NDIlib_recv_bandwidth_highest = 100,
};

struct NDIlib_source_t {
    const char* p_ndi_name;
    const char* p_url_address;
};

struct NDIlib_find_create_t {
    bool show_local_sources;
    const char* p_groups;
    const char* p_extra_ips;
};

struct NDIlib_recv_create_v3_t {
    NDIlib_source_t source_to_connect_to;
    int32_t color_format;
    int32_t bandwidth;
    bool allow_video_fields;
    const char* p_ndi_recv_name;
};

struct NDIlib_send_create_t {
    const char* p_ndi_name;
    const char* p_groups;
    bool clock_video;
    bool clock_audio;
};

struct NDIlib_video_frame_v2_t {
    int32_t xres, yres;
    uint32_t FourCC;
    int32_t frame_rate_N, frame_rate_D;
    float picture_aspect_ratio;  // 0: width / height
    int32_t frame_format_type;
    int64_t timecode;            // 100 ns units
    uint8_t* p_data;
    int32_t line_stride_in_bytes;
    const char* p_metadata;
    int64_t timestamp;           // 100 ns units
};

// Planar 32-bit float sound, 1.0 at the reference level.
struct NDIlib_audio_frame_v2_t {
    int32_t sample_rate;
    int32_t no_channels;
    int32_t no_samples;
    int64_t timecode;
    float* p_data;
    int32_t channel_stride_in_bytes;
    const char* p_metadata;
    int64_t timestamp;
};

// Interleaved 16-bit sound; full scale lies reference_level dB above the
// float frames' reference.
struct NDIlib_audio_frame_interleaved_16s_t {
    int32_t sample_rate;
    int32_t no_channels;
    int32_t no_samples;
    int64_t timecode;
    int32_t reference_level;
    int16_t* p_data;
};

struct NDIlib_metadata_frame_t {
    int32_t length;
    int64_t timecode;
    char* p_data;
};

}  // extern "C"

// FOURCCs of the frames, as four characters in memory order.
constexpr uint32_t NdiFourcc(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

// Signatures of the 27 entry points, in the loader's binding order.
namespace ndifn {
using is_supported_CPU = bool (*)();
using initialize = bool (*)();
using destroy = void (*)();
using find_create_v2 = NDIlib_find_instance_t (*)(const NDIlib_find_create_t*);
using find_get_current_sources = const NDIlib_source_t* (*)(NDIlib_find_instance_t, uint32_t*);
using find_destroy = void (*)(NDIlib_find_instance_t);
using recv_create_v3 = NDIlib_recv_instance_t (*)(const NDIlib_recv_create_v3_t*);
using recv_connect = void (*)(NDIlib_recv_instance_t, const NDIlib_source_t*);
using recv_destroy = void (*)(NDIlib_recv_instance_t);
using recv_get_no_connections = int (*)(NDIlib_recv_instance_t);
using framesync_create = NDIlib_framesync_instance_t (*)(NDIlib_recv_instance_t);
using framesync_destroy = void (*)(NDIlib_framesync_instance_t);
using framesync_audio_queue_depth = int (*)(NDIlib_framesync_instance_t);
using framesync_capture_audio = void (*)(NDIlib_framesync_instance_t, NDIlib_audio_frame_v2_t*, int rate,
                                         int channels, int samples);
using framesync_free_audio = void (*)(NDIlib_framesync_instance_t, NDIlib_audio_frame_v2_t*);
using framesync_capture_video = void (*)(NDIlib_framesync_instance_t, NDIlib_video_frame_v2_t*, int32_t type);
using framesync_free_video = void (*)(NDIlib_framesync_instance_t, NDIlib_video_frame_v2_t*);
using send_create = NDIlib_send_instance_t (*)(const NDIlib_send_create_t*);
using send_destroy = void (*)(NDIlib_send_instance_t);
using send_get_no_connections = int (*)(NDIlib_send_instance_t, uint32_t timeoutMs);
using send_get_source_name = const NDIlib_source_t* (*)(NDIlib_send_instance_t);
using send_add_connection_metadata = void (*)(NDIlib_send_instance_t, const NDIlib_metadata_frame_t*);
using send_clear_connection_metadata = void (*)(NDIlib_send_instance_t);
using send_send_video_async_v2 = void (*)(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*);
using send_send_video_v2 = void (*)(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*);
using util_audio_to_interleaved_16s_v2 = void (*)(const NDIlib_audio_frame_v2_t*,
                                                  NDIlib_audio_frame_interleaved_16s_t*);
using util_send_send_audio_interleaved_16s = void (*)(NDIlib_send_instance_t,
                                                      const NDIlib_audio_frame_interleaved_16s_t*);
}  // namespace ndifn

// The loopback runtime's one extra entry, outside the 27: where its log
// lines go (the loader points it at the encoder's log).
using NdiLoopbackLogFn = void (*)(int level, const char* text);
using NdiLoopbackSetLogFn = void (*)(NdiLoopbackLogFn);
