#pragma once
// Collects the encoder's console log lines for the lifetime of the object.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // true when some line contains the text.
    bool Contains(const std::string& text) const;
    // Index of the first line containing the text at or after from, -1 if none.
    int Find(const std::string& text, int from = 0) const;
    // Waits until some line contains the text, at most limit (a line
    // another thread logs); true when one does.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit) const;
    void Clear();

private:
    static void Sink(const char* line, int length, void* context);
    int FindLocked(const std::string& text, int from) const;
    mutable std::mutex m_;
    mutable std::condition_variable added_;
    std::vector<std::string> lines_;
};
