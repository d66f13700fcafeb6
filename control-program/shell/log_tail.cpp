#include "control-program/shell/log_tail.h"

#include <algorithm>
#include <cstring>
#include <vector>

std::string ReadLogTail(std::FILE* file) {
    std::vector<std::string> ring(kLogRingSlots);
    long long slots = 0;
    std::string slot;  // the slot being filled, carried across blocks
    slot.reserve(kLogSlotBytes);
    auto keep = [&] {
        ring[slots % kLogRingSlots].swap(slot);
        slot.clear();
        ++slots;
    };
    // Block reads: a slot ends behind a line feed or at 299 bytes; NUL bytes
    // are dropped and do not count.
    constexpr size_t kSlotRoom = kLogSlotBytes - 1;
    struct Span {
        const char* at;
        size_t size;
    };
    std::vector<char> block(1 << 20);
    std::vector<Span> spans;
    for (size_t n; (n = std::fread(block.data(), 1, block.size(), file)) > 0;) {
        const char* p = block.data();
        const char* const end = p + n;
        if (std::memchr(p, '\0', n) != nullptr) {
            // Rare: slot by slot, leaving the NUL bytes out.
            while (p < end) {
                const size_t span = std::min(kSlotRoom - slot.size(), static_cast<size_t>(end - p));
                const auto* feed = static_cast<const char*>(std::memchr(p, '\n', span));
                const char* stop = feed ? feed + 1 : p + span;
                if (const auto* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(stop - p)))) {
                    slot.append(p, nul);
                    p = nul + 1;
                    continue;
                }
                slot.append(p, stop);
                p = stop;
                if (feed || slot.size() == kSlotRoom) keep();
            }
            continue;
        }
        // The carried slot first. The rest starts a slot: its slots are
        // found from the end backwards, as many as the ring can hold, so
        // only those are looked at and copied.
        if (!slot.empty()) {
            const size_t span = std::min(kSlotRoom - slot.size(), static_cast<size_t>(end - p));
            const auto* feed = static_cast<const char*>(std::memchr(p, '\n', span));
            const char* stop = feed ? feed + 1 : p + span;
            slot.append(p, stop);
            p = stop;
            if (feed || slot.size() == kSlotRoom) keep();  // else the block ended: carried on
        }
        if (p >= end) continue;
        const auto* lastFeed = static_cast<const char*>(memrchr(p, '\n', static_cast<size_t>(end - p)));
        const char* tail = lastFeed ? lastFeed + 1 : p;
        // Lines (start, end behind the feed), last first, until the ring is full.
        spans.clear();
        size_t counted = 0;
        for (const char* lineEnd = tail; lineEnd > p && counted < static_cast<size_t>(kLogRingSlots);) {
            const auto* before = static_cast<const char*>(memrchr(p, '\n', static_cast<size_t>(lineEnd - 1 - p)));
            const char* lineStart = before ? before + 1 : p;
            const size_t size = static_cast<size_t>(lineEnd - lineStart);
            spans.push_back({lineStart, size});
            counted += (size + kSlotRoom - 1) / kSlotRoom;
            lineEnd = lineStart;
        }
        auto emit = [&](const char* at, size_t size) {  // one line's slots
            for (size_t off = 0; off < size; off += kSlotRoom) {
                ring[slots % kLogRingSlots].assign(at + off, std::min(kSlotRoom, size - off));
                ++slots;
            }
        };
        for (size_t i = spans.size(); i-- > 0;) emit(spans[i].at, spans[i].size);
        // The unfinished line: its full slots now, the rest carried on.
        const size_t tailSize = static_cast<size_t>(end - tail);
        const size_t full = tailSize / kSlotRoom * kSlotRoom;
        emit(tail, full);
        slot.assign(tail + full, tailSize - full);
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
