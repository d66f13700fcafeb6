#pragma once
// A page's apply as one task on a worker: the stream stopped when it runs
// (only for a change that restarts the encoder), the commands in order,
// "restart" and the wait for it, the stream started again when this page
// stopped it, and the done event. A page's tasks run in the order started,
// one at a time, so a "restart" never overtakes the sets before it.
#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control-program/shell/watches.h"

// Apply flags: 1 appends "restart" (and stops a running stream first),
// 2 posts the done event when the commands are sent.
enum ApplyFlags : int {
    kApplyRestart = 1,
    kApplyNotify = 2,
};

struct ApplyTask {
    std::vector<std::string> commands;
    int flags = 0;
    int doneId = 0;
    wxEventType doneType = wxEVT_NULL;
    // Work of the page's own that must not run on the GUI thread (a blocking
    // program run, values read for a file, steps that wait): run on the
    // worker before the commands.
    std::function<void()> work;
};

// The page's tasks: one worker at a time takes them in order.
class PageTaskQueue : public std::enable_shared_from_this<PageTaskQueue> {
public:
    explicit PageTaskQueue(std::shared_ptr<PageMailbox> mailbox) : mailbox_(std::move(mailbox)) {}
    // Queues the task and starts a worker when none runs; false when no
    // worker could be made (nothing is sent).
    bool Start(ApplyTask task);
    // True while a task waits or runs.
    bool Busy();
    // Workers alive in this process, and a bounded wait for all to end.
    static int Live();
    static bool WaitAllEnded(int milliseconds);

private:
    friend class PMExternalTaskThread;
    bool Next(ApplyTask& task);
    std::mutex mutex_;
    std::deque<ApplyTask> tasks_;
    bool running_ = false;
    std::shared_ptr<PageMailbox> mailbox_;
};

// One task's steps on the calling thread; the done event goes through the
// mailbox. Its payload's results list the commands (as traces print them)
// that got no answer, none when every command was answered.
void RunApplyTask(const ApplyTask& task, PageMailbox* mailbox);

class PMExternalTaskThread : public wxThread {
public:
    explicit PMExternalTaskThread(std::shared_ptr<PageTaskQueue> queue);
    ~PMExternalTaskThread() override;

protected:
    ExitCode Entry() override;

private:
    std::shared_ptr<PageTaskQueue> queue_;
};
