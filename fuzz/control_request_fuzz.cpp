// Control-port requests come from any peer the port serves. Feeds arbitrary
// bytes, framed as the server frames one receive (at most 2046 bytes, a NUL
// behind them), to the dispatcher over a temporary settings profile, as a
// full and as a read-only peer. The process's exit is a hook that returns,
// recording opens nothing, and the exit and restart requests are cleared
// after each input. The real menu tree and panel callbacks are installed, so
// menu paths and "action" run the panel's actions. Any answer is fine, a
// crash or a sanitizer report is not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "encoder/control/front_panel.h"
#include "encoder/control/php_request.h"
#include "encoder/control/php_sender.h"
#include "encoder/core/profile.h"
#include "encoder/core/setting_commands.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/watchdog.h"

namespace {

class DropSink : public ByteSink {
public:
    long Write(const void*, size_t size) override { return static_cast<long>(size); }
};

// The profile's folder, under TMPDIR, removed when the run ends.
std::string g_folder;

void RemoveFolder() {
    std::error_code ignored;
    if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ignored);
}

CPHPSender& Server() {
    static CPHPSender* server = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvfuzz-control-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        g_folder = pattern;
        std::atexit(RemoveFolder);
        ProfileInit((g_folder + "/").c_str(), nullptr, "KV_HD_ENCODER", 0);
        SetSystemExitHook([](int) {});
        PhpSetRecordHooksForTest([](const char*, int) { return 1; }, [] {});
        // The real menu tree and callbacks: the paths reach every action.
        // Without "win.ini" entries the hand-over stays off, and the editors
        // end at once without a key source.
        LcdMenuInit();
        EncInitLCD();
        return new CPHPSender;
    }();
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CPHPSender& server = Server();
    if (size == 0) return 0;
    const bool readOnly = data[0] & 1;
    server.SetDebug(data[0] & 2);
    ++data;
    --size;
    char request[2048];
    const size_t n = size > 2046 ? 2046 : size;
    std::memcpy(request, data, n);
    request[n] = 0;
    DropSink sink;
    ControlReply reply;
    server.Dispatch(request, n, sink, readOnly, reply);
    if (reply.length >= sizeof reply.text) std::abort();
    ExitFlag = 0;
    RestartCode = 0;
    ApplicationWatchDog().Cancel();
    return 0;
}
