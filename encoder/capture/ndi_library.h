#pragma once
// The process-wide NDI runtime: loaded at run time the first time an NDI
// component needs it, its 27 entry points bound one by one. The receive
// source and the NDI output share it.
//
// Built into qv_output (its lowest user, the NDI output, lies below the
// capture library).
#include <cstdint>

#include "platform/ndi/ndi_api.h"

struct NdiLibrary {
    uint8_t loaded = 0;     // loaded, every entry point bound, runtime initialised
    uint8_t attempted = 0;  // set at the first attempt, never cleared
    void* module = nullptr;
};

struct NdiEntryPoints {
    ndifn::is_supported_CPU is_supported_CPU;
    ndifn::initialize initialize;
    ndifn::destroy destroy;
    ndifn::find_create_v2 find_create_v2;
    ndifn::find_get_current_sources find_get_current_sources;
    ndifn::find_destroy find_destroy;
    ndifn::recv_create_v3 recv_create_v3;
    ndifn::recv_connect recv_connect;
    ndifn::recv_destroy recv_destroy;
    ndifn::recv_get_no_connections recv_get_no_connections;
    ndifn::framesync_create framesync_create;
    ndifn::framesync_destroy framesync_destroy;
    ndifn::framesync_audio_queue_depth framesync_audio_queue_depth;
    ndifn::framesync_capture_audio framesync_capture_audio;
    ndifn::framesync_free_audio framesync_free_audio;
    ndifn::framesync_capture_video framesync_capture_video;
    ndifn::framesync_free_video framesync_free_video;
    ndifn::send_create send_create;
    ndifn::send_destroy send_destroy;
    ndifn::send_get_no_connections send_get_no_connections;
    ndifn::send_get_source_name send_get_source_name;
    ndifn::send_add_connection_metadata send_add_connection_metadata;
    ndifn::send_clear_connection_metadata send_clear_connection_metadata;
    ndifn::send_send_video_async_v2 send_send_video_async_v2;
    ndifn::send_send_video_v2 send_send_video_v2;
    ndifn::util_audio_to_interleaved_16s_v2 util_audio_to_interleaved_16s_v2;
    ndifn::util_send_send_audio_interleaved_16s util_send_send_audio_interleaved_16s;
};

// The vendor runtime's file name on this system.
inline constexpr const char kNdiRuntimeName[] = "libndi.so.5";
inline constexpr const char kNdiLoopbackName[] = "libqvndi_loopback.so";

// Whether the runtime is usable. Only the first call loads.
bool NdiLibLoad();
// Destroys and frees a loaded runtime; a later NdiLibLoad answers false.
void NdiLibUnload();
const NdiLibrary& NdiLib();
// The bound entry points; valid while NdiLib().loaded.
const NdiEntryPoints& NdiFn();

// Test hooks: where the loopback runtime is sought (null hides it; the
// default is the program's folder), the vendor name sought first, and a
// fresh loader state (the library stays loaded by the system).
void NdiLibSetLoopbackPathForTest(const char* path);
void NdiLibSetRuntimeNameForTest(const char* name);
void NdiLibResetForTest();
