/*
 * Counts socket start-ups, ignoring SIGPIPE process-wide when the count leaves zero; cleanup does
 * not restore its handling.
 */
#include "platform/net.h"

#include <signal.h>

#include <atomic>

namespace plat {
namespace {
std::atomic<int> startups{0};
}

bool SocketStartup() {
    if (startups.fetch_add(1) == 0) signal(SIGPIPE, SIG_IGN);
    return true;
}

void SocketCleanup() {
    if (startups.load() > 0) startups.fetch_sub(1);
}

}  // namespace plat
