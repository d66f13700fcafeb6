/*
 * Turns the encoder's console log sink into a list of strings that tests can search. The
 * constructor registers the static Sink with this object as its context; each logged line is then
 * appended under m_ and wakes WaitFor, while the readers take the same lock.
 */
#include "tests/support/log_capture.h"

#include "encoder/core/log.h"

LogCapture::LogCapture() { LogSetConsoleSink(&LogCapture::Sink, this); }
LogCapture::~LogCapture() { LogSetConsoleSink(nullptr, nullptr); }

void LogCapture::Sink(const char* line, int length, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::string s(line, static_cast<size_t>(length));
    if (!s.empty() && s.back() == '\n') s.pop_back();
    std::lock_guard<std::mutex> lk(self->m_);
    self->lines_.push_back(std::move(s));
    self->added_.notify_all();
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lk(m_);
    return lines_;
}

bool LogCapture::Contains(const std::string& text) const { return Find(text) >= 0; }

int LogCapture::Find(const std::string& text, int from) const {
    std::lock_guard<std::mutex> lk(m_);
    return FindLocked(text, from);
}

bool LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lk(m_);
    return added_.wait_for(lk, limit, [&] { return FindLocked(text, 0) >= 0; });
}

// The caller holds m_. WaitFor's predicate runs with the lock held, so it comes here rather than
// to Find, which would lock the mutex a second time.
int LogCapture::FindLocked(const std::string& text, int from) const {
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < lines_.size(); ++i)
        if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lk(m_);
    lines_.clear();
}
