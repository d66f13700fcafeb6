/*
 * Turns fatal signals into a call of the installed handler followed by immediate exit, and offers
 * that exit and kernel random bytes to other code.
 */
#include "platform/crash.h"

#include <signal.h>
#include <sys/random.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace plat {
namespace {

std::atomic<CrashHandler> handler{nullptr};

void OnFault(int sig, siginfo_t* si, void* context) {
    CrashInfo info{};
    info.signal = sig;
    info.code = static_cast<unsigned>(sig);
    info.dataAddress = si ? si->si_addr : nullptr;
#if defined(__x86_64__)
    if (context) info.address = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
    CrashHandler h = handler.load();
    if (h) h(info);
    // _exit skips atexit handlers and stream flushing, which could hang or fault again here.
    // SIGSEGV, 11, gives status 139.
    _exit(128 + sig);
}

}  // namespace

void InstallCrashHandler(CrashHandler h) {
    handler.store(h);
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    // With SA_RESETHAND and SA_NODEFER, the same signal raised again inside the handler takes the
    // default action at once instead of recursing.
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    // SIGABRT too: a library's handler for it (libfabric's psm) would call
    // exit() from the signal while other threads run.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
}

void ExitProcessNow(int status) { _exit(status); }

bool RandomBytes(void* buffer, unsigned size) {
    auto* p = static_cast<unsigned char*>(buffer);
    unsigned done = 0;
    while (done < size) {
        ssize_t n = getrandom(p + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // getrandom may return fewer bytes than asked, so the loop continues behind them.
        done += static_cast<unsigned>(n);
    }
    return true;
}

}  // namespace plat
