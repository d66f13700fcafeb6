#include "plugins/openfx/plug_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace {

constexpr size_t kLineBytes = 4096;

// -1 not yet tried, 0 off, 1 on. The decision is taken once under its lock,
// so two threads logging the very first lines never both open (and empty)
// the file; afterwards the state is read without the lock.
std::atomic<int> g_state{-1};
std::atomic<int> g_file{plat::kNoFile};
std::mutex g_decision;

bool Decide() {
    std::lock_guard<std::mutex> g(g_decision);
    if (g_state.load(std::memory_order_acquire) >= 0) return g_state.load(std::memory_order_relaxed) == 1;
    char path[1024];
    PlugLogPath(path, sizeof path);
    int error = 0;
    const int file = path[0] ? plat::FileOpenWriteExistingRegular(path, &error) : plat::kNoFile;
    g_file.store(file, std::memory_order_relaxed);
    g_state.store(file == plat::kNoFile ? 0 : 1, std::memory_order_release);
    return file != plat::kNoFile;
}

char Mark(int level) {
    switch (level) {
    case 4: return '!';
    case 5: return '*';
    case 6: return '>';
    default: return ' ';
    }
}

}  // namespace

void PlugLogPath(char* out, unsigned size) {
    if (!out || size == 0) return;
    out[0] = 0;
    char folder[1024];
    // An unset PROGRAMDATA stays as written: this machine keeps program data
    // in /var/lib.
    if (plat::ExpandEnvironment("%PROGRAMDATA%", folder, sizeof folder) == 0) return;
    const char* base = std::strcmp(folder, "%PROGRAMDATA%") == 0 ? "/var/lib" : folder;
    const int n = std::snprintf(out, size, "%s/halvoy/conf/log/pluglog.txt", base);
    if (n < 0 || static_cast<unsigned>(n) >= size) out[0] = 0;
}

int PlugLogV(int level, uint32_t milliseconds, const char* tag, const char* format, va_list args) {
    if (level < 3) return 0;
    const int state = g_state.load(std::memory_order_acquire);
    if (state == 0) return 0;
    if (state < 0 && !Decide()) return 0;
    char message[kLineBytes];
    const int m = std::vsnprintf(message, sizeof message, format ? format : "", args);
    if (m < 0) return 0;
    size_t length = std::strlen(message);
    if (length > 0 && message[length - 1] == '\n') message[--length] = 0;
    char line[kLineBytes];
    int n = std::snprintf(line, sizeof line, "%c%03u.%03u: %s: %s\n", Mark(level), milliseconds / 1000,
                          milliseconds % 1000, tag ? tag : "LOG-", message);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) >= sizeof line) {
        // Cut, but still one line.
        n = static_cast<int>(sizeof line - 1);
        line[n - 1] = '\n';
    }
    // One write per line: lines of several threads never interleave.
    return plat::FileWrite(g_file.load(std::memory_order_relaxed), line, static_cast<size_t>(n)) == n ? n : 0;
}

int PlugLog(int level, uint32_t milliseconds, const char* tag, const char* format, ...) {
    if (level < 3 || g_state.load(std::memory_order_relaxed) == 0) return 0;
    va_list args;
    va_start(args, format);
    const int n = PlugLogV(level, milliseconds, tag, format, args);
    va_end(args);
    return n;
}

int PlugLogNow(int level, const char* tag, const char* format, ...) {
    if (level < 3 || g_state.load(std::memory_order_relaxed) == 0) return 0;
    va_list args;
    va_start(args, format);
    const int n = PlugLogV(level, plat::MultimediaTimeMs(), tag, format, args);
    va_end(args);
    return n;
}

void PlugLogResetForTest() {
    std::lock_guard<std::mutex> g(g_decision);
    plat::FileClose(g_file.exchange(plat::kNoFile));
    g_state.store(-1);
}
