/*
 * Reads small kernel text files and turns them into a processor name, a memory load and a
 * processor load. Each probe fetches its file with Read, which gives empty text on failure, and
 * passes it to a parser that works on text alone and can be tested without /proc. The name and
 * memory probes keep nothing between calls. The processor load is a difference between two
 * readings, so CpuLoad keeps the previous counts in the object, without a lock.
 */
#include "control-program/shell/system_probe.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"

namespace {

// /proc files are small; anything past this is not theirs.
constexpr size_t kProbeFileLimit = 1 << 20;

// Cuts the first line off text and returns it without its newline. A last line without one is
// returned whole and leaves text empty, which ends the callers' loops.
std::string_view NextLine(std::string_view& text) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Takes one number off the front, so repeated calls walk a row: "12 34" gives 12 and leaves " 34".
// It fails at the end of the text, on a non-digit or past 64 bits.
bool ReadNumber(std::string_view& s, uint64_t& value) {
    s = Trim(s);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc()) return false;
    s.remove_prefix(static_cast<size_t>(end - s.data()));
    return true;
}

// Formats that use only the first value are fine, since snprintf ignores surplus arguments. The
// first conversion must take a double.
void Put(char* buffer, size_t capacity, const char* format, double a, unsigned long b = 0, unsigned long c = 0) {
    if (buffer && capacity > 0) std::snprintf(buffer, capacity, format, a, b, c);
}

}  // namespace

std::string ParseCpuName(const std::string& cpuinfo) {
    std::string_view text(cpuinfo);
    std::string name;
    while (!text.empty()) {
        std::string_view line = NextLine(text);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "model name") continue;
        name = std::string(Trim(line.substr(colon + 1)));
    }
    return name;
}

MemInfo ParseMemInfo(const std::string& meminfo) {
    MemInfo info;
    std::string_view text(meminfo);
    while (!text.empty()) {
        std::string_view line = NextLine(text);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        std::string_view rest = line.substr(colon + 1);
        uint64_t v = 0;
        // The unit after the number stays unread in rest. The has flags tell a missing line from a
        // real value of 0.
        if (key == "MemTotal" && ReadNumber(rest, v)) info.totalKb = v, info.hasTotal = true;
        else if (key == "MemAvailable" && ReadNumber(rest, v)) info.availableKb = v, info.hasAvailable = true;
    }
    return info;
}

bool ParseCpuStat(const std::string& stat, CpuTimes& times) {
    std::string_view text(stat);
    while (!text.empty()) {
        std::string_view line = NextLine(text);
        // The space matters: it picks the summary row and passes over "cpu0", "cpu1" and so on.
        if (line.size() < 4 || line.substr(0, 4) != "cpu ") continue;
        line.remove_prefix(4);
        uint64_t counts[10] = {};
        int n = 0;
        while (n < 10 && ReadNumber(line, counts[n])) ++n;
        if (n < 5) return false;
        CpuTimes t;
        for (int i = 0; i < n; ++i) {
            if (t.total + counts[i] < t.total) return false;  // wrapped: not counts of a kernel
            t.total += counts[i];
        }
        // For "cpu  100 0 50 800 50" the total is 1000 and idle is 850. times is written only on
        // success, so a failed parse leaves the caller's counts alone.
        t.idle = counts[3] + counts[4];
        times = t;
        return true;
    }
    return false;
}

std::string SystemProbes::Read(const char* name) const {
    const std::string path = root_ + "/" + name;
    int error = 0;
    const int file = plat::FileOpenReadRegular(path.c_str(), nullptr, &error);
    if (file == plat::kNoFile) return {};
    std::string text;
    char chunk[4096];
    long n = 0;
    // /proc files report size 0: read to their end.
    while (text.size() < kProbeFileLimit && (n = plat::FileRead(file, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    plat::FileClose(file);
    return text;
}

int SystemProbes::CpuName(char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return -1;
    buffer[0] = 0;
    const std::string name = ParseCpuName(Read("cpuinfo"));
    if (name.empty()) return -1;
    std::snprintf(buffer, capacity, "%s", name.c_str());
    return 0;
}

int SystemProbes::MemoryUsage(char* buffer, size_t capacity) {
    if (buffer && capacity > 0) buffer[0] = 0;
    const MemInfo info = ParseMemInfo(Read("meminfo"));
    // Below 1024 kB the total would shift down to 0 MB and the division would fail; more available
    // than total would wrap the unsigned subtraction.
    if (!info.hasTotal || !info.hasAvailable || info.totalKb < 1024 || info.availableKb > info.totalKb)
        return plat::MemoryLoadPercent();
    const unsigned long total = static_cast<unsigned long>(info.totalKb >> 10);
    const unsigned long used = static_cast<unsigned long>((info.totalKb - info.availableKb) >> 10);
    // With 8192000 kB in total and 5120000 available, 3000 of 8000 MB are used: the buffer shows
    // 37.5% and the return value is cut to 37.
    const double percent = used * 100.0 / total;
    Put(buffer, capacity, "used:%.1f%% (used:%luMB total:%luMB)", percent, used, total);
    return static_cast<int>(percent);
}

int SystemProbes::CpuLoad(char* buffer, size_t capacity) {
    if (!opened_) {
        ParseCpuStat(Read("stat"), previous_);
        opened_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first value spans a real interval
    }
    CpuTimes now;
    double load = 0;
    // Without a usable new reading the load is shown as 0.0% and the old counts stay as the base
    // for the next call.
    if (ParseCpuStat(Read("stat"), now) && now.total > previous_.total && now.idle >= previous_.idle) {
        const double total = static_cast<double>(now.total - previous_.total);
        const double idle = static_cast<double>(now.idle - previous_.idle);
        // If the total grew by 200 and idle by 150, the load is 25.0%.
        if (idle <= total) load = (total - idle) * 100.0 / total;
        previous_ = now;
    }
    Put(buffer, capacity, "%.1f%%", load);
    return 0;
}

SystemProbes& MachineProbes() {
    static SystemProbes probes;
    return probes;
}
