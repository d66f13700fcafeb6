#include "encoder/core/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "encoder/core/byte_fifo.h"
#include "encoder/core/byte_sink.h"
#include "encoder/core/fixed_text.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "platform/socket.h"

namespace {

constexpr size_t kTextSize = 4096;
constexpr unsigned kForwardIdleMs = 5000;

// Read and written by every thread without a lock; relaxed atomics keep that
// behaviour without a data race.
std::atomic<int> logFd{plat::kNoFile};
std::atomic<int> forwarding{0};
std::atomic<unsigned> lastSendMs{0};
std::atomic<unsigned> clockSkewMs{0};
// The process clock's origin, for the fault path that may not run the
// function-local initialisation; -1 before the first AppTimeMs.
std::atomic<int64_t> clockOrigin{-1};
// The sink and its context change together, and a line already handed to
// the old sink ends before the setter returns: its owner may go right after.
// No lock: the fault path logs too.
struct ConsoleSinkSlot {
    LogConsoleSink sink;
    void* context;
};
std::atomic<const ConsoleSinkSlot*> consoleSink{nullptr};
std::atomic<int> consoleSinkCalls{0};

const char* MarkText(unsigned level) {
    switch (level) {
        case 4: return "!";
        case 5: return "*";
        case 6: return ">";
        default: return " ";
    }
}

// Cut lines keep their line end so the next line does not run into them.
int Terminate(char* line, int len, size_t size, const char* end) {
    const size_t endLen = std::strlen(end);
    if (len < 0) return 0;
    if (static_cast<size_t>(len) <= size - 1) return len;
    std::memcpy(line + size - 1 - endLen, end, endLen + 1);
    return static_cast<int>(size - 1);
}

void WriteFileLine(unsigned level, unsigned ms, const char* tag, const char* text, int fd, bool toFifo) {
    plat::LocalTime t = plat::GetLocalTime();
    char line[kTextSize];
    int len = snprintf_len(line, sizeof line, "%c[%d.%02d.%02d %02d:%02d:%02d] %03u.%03u %s: %s\r\n",
                           MarkText(level)[0], t.year, t.month, t.day, t.hour, t.minute, t.second, ms / 1000,
                           ms % 1000, tag, text);
    len = Terminate(line, len, sizeof line, "\r\n");
    if (len <= 0) return;
    if (toFifo) LogFifo().Write(line, static_cast<uint64_t>(len));
    if (fd >= 0) plat::FileWrite(fd, line, static_cast<size_t>(len));  // a short or failed write is not retried
}

}  // namespace

ByteFifo& LogFifo() {
    // Never destroyed: threads may still log while exit runs the destructors.
    static ByteFifo* fifo = new ByteFifoStorage<16384>;
    return *fifo;
}

unsigned AppTimeMs() {
    static const int64_t origin = [] {
        const int64_t now = MonotonicMs();
        clockOrigin.store(now);
        return now;
    }();
    const unsigned now = static_cast<unsigned>(MonotonicMs() - origin) + clockSkewMs.load(std::memory_order_relaxed);
    if (forwarding.load(std::memory_order_relaxed) &&
        now - lastSendMs.load(std::memory_order_relaxed) > kForwardIdleMs) {
        forwarding.store(0, std::memory_order_relaxed);
        LogFifo().Clear();
    }
    return now;
}

void AppTimeAdvanceForTest(unsigned ms) { clockSkewMs.fetch_add(ms, std::memory_order_relaxed); }

void LogSetConsoleSink(LogConsoleSink sink, void* context) {
    const ConsoleSinkSlot* old = consoleSink.exchange(sink ? new ConsoleSinkSlot{sink, context} : nullptr);
    while (consoleSinkCalls.load() != 0) std::this_thread::yield();
    delete old;
}

int LogPrintV(unsigned level, unsigned ms, const char* tag, const char* format, va_list args) {
    if (level < 3) return 0;
    char text[kTextSize];
    int n = vsnprintf_len(text, sizeof text, format ? format : "", args);
    if (n < 0) {
        // An invalid format logs the line with an empty text.
        text[0] = 0;
    } else if (n >= static_cast<int>(sizeof text)) {
        text[sizeof text - 1] = 0;  // cut to 4095 characters
    } else if (n > 0 && text[n - 1] == '\n') {
        text[n - 1] = 0;
    }
    if (!tag) tag = "LOG-";
    const char* mark = MarkText(level);

    const int fd = logFd.load(std::memory_order_relaxed);
    const bool toFifo = forwarding.load(std::memory_order_relaxed) != 0;
    if (toFifo || fd >= 0) WriteFileLine(level, ms, tag, text, fd, toFifo);

    char console[kTextSize + 128];
    int clen = snprintf_len(console, sizeof console, "%s%03u.%03u: %s: %s%s\n", mark, ms / 1000, ms % 1000, tag, text,
                            "");
    clen = Terminate(console, clen, sizeof console, "\n");
    consoleSinkCalls.fetch_add(1);
    if (const ConsoleSinkSlot* slot = consoleSink.load()) {
        slot->sink(console, clen, slot->context);
        consoleSinkCalls.fetch_sub(1);
        return clen;
    }
    consoleSinkCalls.fetch_sub(1);
    // Flushed per line: a supervisor reading a pipe sees each line when it
    // happens, and an immediate process end loses none.
    const int written = static_cast<int>(fwrite(console, 1, static_cast<size_t>(clen), stdout));
    fflush(stdout);
    return written;
}

int LogPrint(unsigned level, unsigned ms, const char* tag, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = LogPrintV(level, ms, tag, format, ap);
    va_end(ap);
    return r;
}

int LogFileDescriptor() { return logFd.load(std::memory_order_relaxed); }

void LogFaultLine(const char* tag, const char* text) {
    const int64_t origin = clockOrigin.load();
    const unsigned ms = origin < 0 ? 0
                                   : static_cast<unsigned>(MonotonicMs() - origin) +
                                         clockSkewMs.load(std::memory_order_relaxed);
    if (!tag) tag = "LOG-";
    FixedText<kTextSize> console;
    console.Add('*').AddUnsigned(ms / 1000, 3).Add('.').AddUnsigned(ms % 1000, 3).Add(": ").Add(tag).Add(": ");
    console.Add(text).Add('\n');
    plat::FileWriteAll(plat::kStandardOutputFile, console.text, console.length);
    const int fd = logFd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    const plat::LocalTime t = plat::LocalTimeInHandler();
    FixedText<kTextSize> line;
    line.Add("*[").AddUnsigned(static_cast<unsigned>(t.year)).Add('.').AddUnsigned(static_cast<unsigned>(t.month), 2);
    line.Add('.').AddUnsigned(static_cast<unsigned>(t.day), 2).Add(' ').AddUnsigned(static_cast<unsigned>(t.hour), 2);
    line.Add(':').AddUnsigned(static_cast<unsigned>(t.minute), 2).Add(':');
    line.AddUnsigned(static_cast<unsigned>(t.second), 2).Add("] ").AddUnsigned(ms / 1000, 3).Add('.');
    line.AddUnsigned(ms % 1000, 3).Add(' ').Add(tag).Add(": ").Add(text).Add("\r\n");
    plat::FileWriteAll(fd, line.text, line.length);
}

void LogCloseFile() {
    int fd = logFd.exchange(plat::kNoFile);
    if (fd < 0) return;
    plat::FileWrite(fd, "Log file closed", 15);
    plat::FileClose(fd);
}

int LogOpenFile(const char* path, int append) {
    LogCloseFile();
    if (!path || !*path) return -1;
    char expanded[321];
    // A path cut by the expansion would name another file: refuse it.
    if (plat::ExpandEnvironment(path, expanded, sizeof expanded) == 0) {
        LogPrint(5, AppTimeMs(), "MAIN", "Log file name \"%s\" longer than %u characters, no log file", path,
                 static_cast<unsigned>(sizeof expanded - 1));
        return -1;
    }
    int fd = plat::FileOpenWrite(expanded, append != 0);
    if (fd < 0) return -1;
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true)) AtExit(LogCloseFile);
    int old = logFd.exchange(fd);
    plat::FileClose(old);
    return fd;
}

int LogForwarding() { return forwarding.load(std::memory_order_relaxed); }

int LogSendBuffered(ByteSink& sink) {
    lastSendMs.store(AppTimeMs(), std::memory_order_relaxed);
    forwarding.store(1, std::memory_order_relaxed);
    ByteFifo& fifo = LogFifo();
    char copy[16384];
    uint64_t n;
    {
        plat::LockGuard g(fifo.Lock());
        n = fifo.Count();
        if (n == 0) return 0;
        std::memcpy(copy, fifo.PointerAt(0), n);
    }
    const long sent = sink.Write(copy, n);
    if (sent <= 0) return 0;
    fifo.Drop(static_cast<uint64_t>(sent));
    return static_cast<int>(sent);
}

int LogSendBuffered(plat::Socket socket) {
    struct SocketSink : ByteSink {
        plat::Socket s;
        long Write(const void* data, size_t size) override {
            return plat::SocketSend(s, data, size, plat::kSocketWaitForever);
        }
    } sink;
    sink.s = socket;
    return LogSendBuffered(sink);
}
