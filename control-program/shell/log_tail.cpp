#include "control-program/shell/log_tail.h"

#include <vector>

std::string ReadLogTail(std::FILE* file) {
    std::vector<std::string> ring(kLogRingSlots);
    long long slots = 0;
    std::string slot;
    auto keep = [&] {
        ring[slots % kLogRingSlots].swap(slot);
        slot.clear();
        ++slots;
    };
    for (int c; (c = std::getc(file)) != EOF;) {
        if (c == '\0') continue;
        slot.push_back(static_cast<char>(c));
        if (c == '\n' || static_cast<int>(slot.size()) == kLogSlotBytes - 1) keep();
    }
    if (!slot.empty()) keep();
    std::string text;
    const long long first = slots > kLogRingSlots ? slots - kLogRingSlots : 0;
    for (long long i = first; i < slots; ++i) text += ring[i % kLogRingSlots];
    return text;
}

std::optional<std::string> ReadLogFileTail(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string text = ReadLogTail(file);
    std::fclose(file);
    return text;
}
