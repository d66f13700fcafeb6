// The one list of the objects that register themselves before main.
//
// Each such object (a module, a capture or output driver, a cipher factory)
// is a static object inside an accessor of its own library; calling the
// accessor builds it, and building it registers it. The constructor below
// calls every accessor during static initialisation, so each object exists
// before main and the lists fill in the order written here. This file is
// compiled into each program itself, not into a library: no linker drops
// it and no build type optimises the list away.
#include "encoder/capture/chain_capture.h"
#include "encoder/capture/file_source.h"
#include "encoder/capture/ndi_source.h"
#include "encoder/capture/varnock_source.h"
#include "encoder/control/php_sender.h"
#include "encoder/core/cpu_control.h"
#include "encoder/core/smp.h"
#include "encoder/core/system_timer.h"
#include "encoder/net/pull_stream.h"
#include "encoder/net/stream_cipher.h"
#include "encoder/output/cdi_output.h"
#include "encoder/output/file_overlay.h"
#include "encoder/output/ndi_output.h"
#include "encoder/output/preview.h"
#include "encoder/output/video_monitor.h"

namespace {

struct StaticRegistry {
    StaticRegistry() {
        // System modules, in the system list's order.
        CpuControlModule();
        SmpUtilsModule();
        SystemTimerModule();

        // Application modules, in the application list's order: ChainCapture,
        // FileOverlay, PhpLcd, Preview, PullStream, VideoMonitor.
        ChainCaptureModule();
        FileOverlayModuleInstance();
        PhpLcdModule();
        PreviewModuleInstance();
        PullStreamModule();
        VideoMonitorModuleInstance();

        // Capture drivers, in probing order.
        FileSourceDriverInstance();
        NdiSourceDriverInstance();
        VarnockDriverInstance();

        // Output drivers.
        CdiOutputDriverInstance();
        NdiOutputDriverInstance();

        // Cipher factories and shared instances.
        RegisterStreamCiphers();
    }
};

const StaticRegistry registry;

}  // namespace
