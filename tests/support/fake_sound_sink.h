#pragma once
// A sound sink that records what the capture hands it, on a clock the test
// sets, and a collector of the capture's log lines.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/openfx/sound/sound_cap.h"

class RecordingSoundSink : public CSoundCapCallback {
public:
    struct Block {
        bool silent;
        uint32_t bytes;
        int channels, rate, type;
        std::vector<uint8_t> data;  // a copy (empty when silent)
    };

    void OnSound(const void* samples, uint32_t byteCount, int channels, int rate, int sampleType) override {
        Block b{samples == nullptr, byteCount, channels, rate, sampleType, {}};
        if (samples) b.data.assign(static_cast<const uint8_t*>(samples), static_cast<const uint8_t*>(samples) + byteCount);
        blocks.push_back(std::move(b));
    }
    void Reset() override { ++resets; }
    double Now() override { return now; }
    void FormatChanged() override { ++formatChanges; }

    // Bytes delivered with data (not silence).
    uint64_t SoundBytes() const {
        uint64_t n = 0;
        for (const Block& b : blocks) n += b.silent ? 0 : b.bytes;
        return n;
    }

    std::vector<Block> blocks;
    int resets = 0;
    int formatChanges = 0;
    double now = 1000.0;
};

// The capture's lines while it lives ("!", "*" or " " mark, the tag, the
// text, as the plug-in's log writes them, without the time).
class SoundLogLines {
public:
    SoundLogLines() {
        Instance() = this;
        SoundCapSetLogSink(Sink);
    }
    ~SoundLogLines() {
        SoundCapSetLogSink(nullptr);
        Instance() = nullptr;
    }
    SoundLogLines(const SoundLogLines&) = delete;
    SoundLogLines& operator=(const SoundLogLines&) = delete;

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    bool Has(const std::string& text) { return Count(text) > 0; }
    std::string All() {
        std::string s;
        for (const auto& l : Lines()) s += l + "\n";
        return s;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_);
        lines_.clear();
    }

private:
    static SoundLogLines*& Instance() {
        static SoundLogLines* current = nullptr;
        return current;
    }
    static int Sink(int level, uint32_t, const char* tag, const char* format, ...) {
        char text[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        const char* mark = level == 4 ? "!" : level == 5 ? "*" : level == 6 ? ">" : " ";
        SoundLogLines* self = Instance();
        if (!self) return 0;
        std::lock_guard<std::mutex> g(self->m_);
        self->lines_.push_back(std::string(mark) + (tag ? tag : "LOG-") + ": " + text);
        return static_cast<int>(self->lines_.back().size());
    }
    std::mutex m_;
    std::vector<std::string> lines_;
};
