/*
 * Finds the NDI runtime, binds its entry points into one table and starts it, all at run time.
 * NdiLibLoad runs Search, BindAll, the CPU check and initialisation in that order, and a failure
 * at any of them leaves the table empty. The state is shared by the whole process: g_lib records
 * the outcome and the module, g_fn holds the pointers that callers reach through NdiFn. Nothing
 * here takes a lock, so loading and unloading must not overlap.
 */
#include "encoder/capture/ndi_library.h"

#include <string>

#include "encoder/core/log.h"
#include "encoder/core/text.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/process.h"

#define NDIL_LOG(level, ...) LogPrint(level, AppTimeMs(), "NDIL", __VA_ARGS__)

namespace {

NdiLibrary g_lib;
NdiEntryPoints g_fn{};
// Set by a null test path; Search then gives up after the vendor runtime instead of trying the
// loopback library.
bool g_loopbackHidden = false;
std::string g_loopbackPath;  // empty: the program's folder
std::string g_runtimeName = kNdiRuntimeName;

// Raises levels below 3 to 3, so a message at level 1 is logged at 3 and one at 5 stays 5. The
// text goes through "%s", so percent signs in it are not read as a format.
void ForwardLog(int level, const char* text) { NDIL_LOG(level < 3 ? 3 : static_cast<unsigned>(level), "%s", text); }

// Writes out even when the symbol is missing, so a failed bind leaves a null pointer there.
template <typename T> bool Bind(plat::Library lib, const char* name, T& out) {
    out = reinterpret_cast<T>(plat::LibrarySymbol(lib, name));
    return out != nullptr;
}

bool BindAll(plat::Library lib) {
    NdiEntryPoints& f = g_fn;
    // The chain stops at the first missing symbol and leaves the table partly filled, which is why
    // NdiLibLoad clears it on failure.
    return Bind(lib, "NDIlib_is_supported_CPU", f.is_supported_CPU) && Bind(lib, "NDIlib_initialize", f.initialize) &&
           Bind(lib, "NDIlib_destroy", f.destroy) && Bind(lib, "NDIlib_find_create_v2", f.find_create_v2) &&
           Bind(lib, "NDIlib_find_get_current_sources", f.find_get_current_sources) &&
           Bind(lib, "NDIlib_find_destroy", f.find_destroy) && Bind(lib, "NDIlib_recv_create_v3", f.recv_create_v3) &&
           Bind(lib, "NDIlib_recv_connect", f.recv_connect) && Bind(lib, "NDIlib_recv_destroy", f.recv_destroy) &&
           Bind(lib, "NDIlib_recv_get_no_connections", f.recv_get_no_connections) &&
           Bind(lib, "NDIlib_framesync_create", f.framesync_create) &&
           Bind(lib, "NDIlib_framesync_destroy", f.framesync_destroy) &&
           Bind(lib, "NDIlib_framesync_audio_queue_depth", f.framesync_audio_queue_depth) &&
           Bind(lib, "NDIlib_framesync_capture_audio", f.framesync_capture_audio) &&
           Bind(lib, "NDIlib_framesync_free_audio", f.framesync_free_audio) &&
           Bind(lib, "NDIlib_framesync_capture_video", f.framesync_capture_video) &&
           Bind(lib, "NDIlib_framesync_free_video", f.framesync_free_video) &&
           Bind(lib, "NDIlib_send_create", f.send_create) && Bind(lib, "NDIlib_send_destroy", f.send_destroy) &&
           Bind(lib, "NDIlib_send_get_no_connections", f.send_get_no_connections) &&
           Bind(lib, "NDIlib_send_get_source_name", f.send_get_source_name) &&
           Bind(lib, "NDIlib_send_add_connection_metadata", f.send_add_connection_metadata) &&
           Bind(lib, "NDIlib_send_clear_connection_metadata", f.send_clear_connection_metadata) &&
           Bind(lib, "NDIlib_send_send_video_async_v2", f.send_send_video_async_v2) &&
           Bind(lib, "NDIlib_send_send_video_v2", f.send_send_video_v2) &&
           Bind(lib, "NDIlib_util_audio_to_interleaved_16s_v2", f.util_audio_to_interleaved_16s_v2) &&
           Bind(lib, "NDIlib_util_send_send_audio_interleaved_16s", f.util_send_send_audio_interleaved_16s);
}

// Returns the first library that loads, or null. The loopback library comes last, so it is used
// only when no vendor runtime loads.
plat::Library Search() {
    char path[260];
    const std::string folder = plat::ProgramFolder();
    std::string first = folder + "/" + g_runtimeName;
    strlcpy_260(path, first.c_str());
    NDIL_LOG(3, "Search app NDI lib path:%s", path);
    if (plat::Library lib = plat::LibraryLoad(path)) return lib;
    NDIL_LOG(3, "Search std PATH NDI lib DLL");
    // A bare file name leaves the choice of folders to the system's own loader.
    if (plat::Library lib = plat::LibraryLoad(g_runtimeName.c_str())) return lib;
    char text[320];
    // With the default name the text becomes %NDI_RUNTIME_DIR_V5%/libndi.so.5, which
    // ExpandEnvironment then resolves into path.
    splprintf_320(text, "%%%s%%/%s", "NDI_RUNTIME_DIR_V5", g_runtimeName.c_str());
    NDIL_LOG(3, "Search redistributable NDI lib:%s", text);
    plat::ExpandEnvironment(text, path, sizeof path);
    NDIL_LOG(3, "Result redistributable path:%s", path);
    if (plat::Library lib = plat::LibraryLoad(path)) return lib;
    if (g_loopbackHidden) return nullptr;
    const std::string loopback = g_loopbackPath.empty() ? folder + "/" + kNdiLoopbackName : g_loopbackPath;
    strlcpy_260(path, loopback.c_str());
    NDIL_LOG(3, "Search loopback NDI lib:%s", path);
    return plat::LibraryLoad(path);
}

}  // namespace

const NdiLibrary& NdiLib() { return g_lib; }
const NdiEntryPoints& NdiFn() { return g_fn; }

bool NdiLibLoad() {
    if (g_lib.attempted) return g_lib.loaded;
    // Set before the search, so a failed attempt is remembered too and later calls answer false
    // without searching again.
    g_lib.attempted = 1;
    plat::Library lib = Search();
    if (!lib) {
        NDIL_LOG(5, "NDI library not found");
        return false;
    }
    NDIL_LOG(3, "NDI lib found");
    if (!BindAll(lib)) {
        NDIL_LOG(5, "NDI library is incompatible!");
        // Cleared before the library is freed, so no pointer into unloaded code stays in the
        // table.
        g_fn = {};
        plat::LibraryFree(lib);
        return false;
    }
    // This symbol is optional: a library without it is still accepted. The hook goes in before the
    // calls below so that their messages reach the log.
    if (auto setLog = reinterpret_cast<NdiLoopbackSetLogFn>(plat::LibrarySymbol(lib, "QvNdiLoopbackSetLog")))
        setLog(ForwardLog);
    bool usable = false;
    if (!g_fn.is_supported_CPU()) NDIL_LOG(5, "This CPU is not supported by NDI Lib");
    else if (!g_fn.initialize()) NDIL_LOG(5, "NDI Lib initialization error, driver probe FAIL");
    else usable = true;
    if (!usable) {
        g_fn = {};
        plat::LibraryFree(lib);
        return false;
    }
    g_lib.module = lib;
    g_lib.loaded = 1;
    return true;
}

void NdiLibUnload() {
    if (!g_lib.loaded) return;
    NDIL_LOG(3, "Destroy and Unlink NDI lib");
    // Must run while the module is still mapped. The log hook is removed only afterwards, so
    // messages from the shutdown still arrive.
    g_fn.destroy();
    if (auto setLog = reinterpret_cast<NdiLoopbackSetLogFn>(plat::LibrarySymbol(g_lib.module, "QvNdiLoopbackSetLog")))
        setLog(nullptr);
    plat::LibraryFree(g_lib.module);
    g_lib.module = nullptr;
    g_lib.loaded = 0;
}

// Null hides the loopback library, an empty string restores the program's folder, and other text
// is used as the full path.
void NdiLibSetLoopbackPathForTest(const char* path) {
    g_loopbackHidden = path == nullptr;
    g_loopbackPath = path ? path : "";
}

void NdiLibSetRuntimeNameForTest(const char* name) { g_runtimeName = name ? name : kNdiRuntimeName; }

// Also forgets that a load was attempted, so the next NdiLibLoad searches again. The test path and
// runtime name are kept.
void NdiLibResetForTest() {
    NdiLibUnload();
    g_lib = NdiLibrary{};
    g_fn = {};
}
