#include "encoder/core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace {

int logFd = -1;
LogConsoleSink consoleSink = nullptr;
void* consoleContext = nullptr;

const char* MarkText(unsigned level) {
    switch (level) {
        case 4: return "!";
        case 5: return "*";
        case 6: return ">";
        default: return " ";
    }
}

}  // namespace

unsigned AppTimeMs() {
    static const int64_t origin = MonotonicMs();
    return static_cast<unsigned>(MonotonicMs() - origin);
}

void LogSetConsoleSink(LogConsoleSink sink, void* context) {
    consoleContext = context;
    consoleSink = sink;
}

int LogPrintV(unsigned level, unsigned ms, const char* tag, const char* format, va_list args) {
    if (level < 3) return 0;
    char text[4096];
    int n = vsnprintf_len(text, sizeof text, format ? format : "", args);
    if (n < 0) {
        text[0] = 0;
        n = 0;
    } else if (n >= static_cast<int>(sizeof text)) {
        n = sizeof text - 1;
    } else if (n > 0 && text[n - 1] == '\n') {
        text[--n] = 0;
    }
    if (!tag) tag = "LOG-";
    const char* mark = MarkText(level);
    if (logFd >= 0) {
        plat::LocalTime t = plat::GetLocalTime();
        char line[4096];
        int len = snprintf_len(line, sizeof line, "%c[%d.%02d.%02d %02d:%02d:%02d] %03u.%03u %s: %s\r\n", mark[0],
                               t.year, t.month, t.day, t.hour, t.minute, t.second, ms / 1000, ms % 1000, tag, text);
        if (len > static_cast<int>(sizeof line) - 1) len = sizeof line - 1;
        int fd = logFd;
        if (len > 0 && fd >= 0) {
            ssize_t w = write(fd, line, static_cast<size_t>(len));
            (void)w;
        }
    }
    char console[4096 + 64];
    int clen = snprintf_len(console, sizeof console, "%s%03u.%03u: %s: %s%s\n", mark, ms / 1000, ms % 1000, tag, text, "");
    if (clen > static_cast<int>(sizeof console) - 1) clen = sizeof console - 1;
    if (consoleSink) {
        consoleSink(console, clen, consoleContext);
        return clen;
    }
    return static_cast<int>(fwrite(console, 1, static_cast<size_t>(clen), stdout));
}

int LogPrint(unsigned level, unsigned ms, const char* tag, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = LogPrintV(level, ms, tag, format, ap);
    va_end(ap);
    return r;
}

int LogFileDescriptor() { return logFd; }

void LogCloseFile() {
    int fd = logFd;
    if (fd < 0) return;
    logFd = -1;
    ssize_t w = write(fd, "Log file closed", 15);
    (void)w;
    close(fd);
}

int LogOpenFile(const char* path, int append) {
    LogCloseFile();
    if (!path) return -1;
    char expanded[321];
    plat::ExpandEnvironment(path, expanded, sizeof expanded);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = open(expanded, flags, 0600);
    if (fd < 0) return -1;
    static bool registered = false;
    if (!registered) {
        registered = true;
        AtExit(LogCloseFile);
    }
    logFd = fd;
    return fd;
}
