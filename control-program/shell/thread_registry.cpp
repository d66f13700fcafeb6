/*
 * Follows each thread from running to finished under one mutex, and deletes it once it has been
 * joined.
 */
#include "control-program/shell/thread_registry.h"

#include <algorithm>
#include <chrono>

void ThreadRegistry::Add(wxThread* thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.push_back(thread);
}

void ThreadRegistry::Finished(wxThread* thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::remove(running_.begin(), running_.end(), thread), running_.end());
    finished_.push_back(thread);
    changed_.notify_all();
}

bool ThreadRegistry::JoinEnded(int milliseconds) {
    std::vector<wxThread*> ended;
    bool none;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns early when the last running thread finishes, otherwise at the timeout.
        changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return running_.empty(); });
        // Taken out under the lock but joined outside it, so waiting does not hold up Add or
        // Finished.
        ended.swap(finished_);
        none = running_.empty();
    }
    for (wxThread* thread : ended) {
        thread->Wait();  // its body is done: this returns once the thread is gone
        delete thread;
    }
    return none;
}

int ThreadRegistry::Live() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads that ended but are not yet joined still count.
    return static_cast<int>(running_.size() + finished_.size());
}
