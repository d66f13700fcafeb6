/*
 * Sends a page's encoder commands from a worker thread, so the caller of Start does not wait for
 * the answers. Start queues a task and makes a worker only when none runs; the worker takes tasks
 * through Next and carries each out with RunApplyTask until Next returns false. The queue and
 * running_ change only under mutex_, and Next clears running_ in the same lock in which it finds
 * the queue empty, so a task added just after that starts a new worker. Once programStopping is
 * set, waiting tasks are dropped.
 */
#include "control-program/shell/apply_task.h"

#include <cstdio>
#include <cstdlib>

#include "control-program/model/trace_text.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/thread_registry.h"
#include "platform/clock.h"

namespace {
constexpr int kReplyBytes = 1024;
constexpr int kRestartChecks = 16;
constexpr int kRestartPauseMs = 200;

ThreadRegistry& Workers() {
    static ThreadRegistry registry;
    return registry;
}

int Send(const char* command, char* reply, int onlyResult) {
    // Callers reuse one buffer, so without this the text of the previous command could pass for an
    // answer to this one.
    reply[0] = '\0';
    return SendEncCmd(command, EncoderAddress(), EncoderPort(), 0, onlyResult, reply, kReplyBytes);
}

// True when it stopped a running stream.
bool StopStreamIfRunning(char* reply) {
    char answer[20] = "";
    const int n = SendEncCmd("get::isStreaming", EncoderAddress(), EncoderPort(), 0, 1, answer, sizeof answer);
    // No answer counts as not running, so such a stream is neither stopped here nor started again
    // later.
    if (n <= 0 || answer[0] == '\0' || std::atoi(answer) <= 0) return false;
    Level1Printf("# stopping stream...\n");
    Send("stop", reply, 1);
    plat::SleepMs(100);
    return true;
}

// Pauses 200 ms, then polls up to 16 times with 200 ms before each, so a wait that nothing ends
// early takes at least 3400 ms. An empty reply counts as still restarting; a reply other than "1"
// ends the wait.
void AwaitRestart(char* reply) {
    plat::SleepMs(kRestartPauseMs);
    for (int i = 0; i < kRestartChecks && !programStopping.load(); ++i) {
        plat::SleepMs(kRestartPauseMs);
        Send("isrestarting", reply, 1);
        std::printf("  isrestarting: %s\n", reply);
        if (reply[0] != '\0' && std::string(reply) != "1") break;
    }
}
}  // namespace

void RunApplyTask(const ApplyTask& task, PageMailbox* mailbox) {
    char reply[kReplyBytes];
    const bool restart = (task.flags & kApplyRestart) != 0;
    const bool stoppedByPage = restart && StopStreamIfRunning(reply);
    if (task.work && !programStopping.load()) task.work();
    auto* unanswered = new EncResultList;
    for (const std::string& command : task.commands) {
        // Leaving here posts no done event, so the list has to be freed on the spot.
        if (programStopping.load()) {
            delete unanswered;
            return;
        }
        std::printf("  CMD: %s\n", CommandTraceText(command).c_str());
        if (Send(command.c_str(), reply, 0) <= 0) unanswered->entries.emplace_back(CommandTraceText(command), "");
        // A "restart" among the commands is waited for as the added one is.
        if (command == "restart" && !programStopping.load()) AwaitRestart(reply);
    }
    if (restart && !programStopping.load()) {
        std::printf("  CMD: restart\n");
        Send("restart", reply, 0);
        AwaitRestart(reply);
    }
    if (stoppedByPage && !programStopping.load()) {
        Level3Printf("# starting stream...\n");
        Send("start", reply, 1);
    }
    if ((task.flags & kApplyNotify) && mailbox) {
        auto* done = new PageData;
        // The list travels with the done event from here on and must not be deleted in this
        // function.
        done->results = unanswered;
        mailbox->Post(task.doneId, task.doneType, done, nullptr);
    } else {
        delete unanswered;
    }
}

bool PageTaskQueue::Start(ApplyTask task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        if (running_) return true;  // the running worker takes it next
        running_ = true;
    }
    auto* worker = new PMExternalTaskThread(shared_from_this());
    if (worker->Create() == wxTHREAD_NO_ERROR) {
        // Registered before Run, because Entry ends with Finished and may get there before Run
        // returns here.
        Workers().Add(worker);
        if (worker->Run() == wxTHREAD_NO_ERROR) return true;
        Workers().Finished(worker);  // never ran: joined and deleted with the others
        // The registry has the worker now, so the delete below must do nothing.
        worker = nullptr;
    }
    delete worker;
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.clear();
    running_ = false;
    Level1Printf("Failed to start a page task\n");
    return false;
}

bool PageTaskQueue::Busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

bool PageTaskQueue::Next(ApplyTask& task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty() || programStopping.load()) {
        tasks_.clear();
        running_ = false;
        return false;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
}

int PageTaskQueue::Live() { return Workers().Live(); }

bool PageTaskQueue::WaitAllEnded(int milliseconds) { return Workers().JoinEnded(milliseconds); }

PMExternalTaskThread::PMExternalTaskThread(std::shared_ptr<PageTaskQueue> queue)
    : wxThread(wxTHREAD_JOINABLE), queue_(std::move(queue)) {}

PMExternalTaskThread::~PMExternalTaskThread() = default;

wxThread::ExitCode PMExternalTaskThread::Entry() {
    ApplyTask task;
    while (queue_->Next(task)) RunApplyTask(task, queue_->mailbox_.get());
    // The queue is let go before Finished, after which the registry may join and delete this
    // thread object, so no member may be touched later.
    queue_.reset();
    Workers().Finished(this);
    return 0;
}
