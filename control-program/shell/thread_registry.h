#pragma once
// The program's own threads (watches, page workers, checker probes) are
// joinable: a detached toolkit thread still runs toolkit code after its
// object is gone, which races with the toolkit's shutdown. Each thread
// says when its body is done; JoinEnded joins and deletes those, waiting a
// bounded time for the others.
#include <wx/thread.h>

#include <condition_variable>
#include <mutex>
#include <vector>

class ThreadRegistry {
public:
    void Add(wxThread* thread);
    // Called by the thread as the last step of its body.
    void Finished(wxThread* thread);
    // Joins and deletes every finished thread, waiting up to milliseconds
    // for all to finish; true when none is left.
    bool JoinEnded(int milliseconds);
    // Threads not joined yet.
    int Live();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<wxThread*> running_;
    std::vector<wxThread*> finished_;
};
