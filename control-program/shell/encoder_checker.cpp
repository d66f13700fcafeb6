/*
 * Runs the slow service and control-port queries on a joinable thread and brings the results back
 * to the GUI thread as an event. Tick starts a probe, the thread posts its CheckerProbes through a
 * shared box, and Apply turns them into an outcome and publishes the new state. Until Apply has
 * run, probing_ holds back further ticks, so the owner of the target must pass each posted result
 * to Apply.
 */
#include "control-program/shell/encoder_checker.h"

#include <mutex>

#include "control-program/model/names.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/thread_registry.h"

wxDEFINE_EVENT(CheckerProbesEventType, wxThreadEvent);

namespace {
std::atomic<int> runningState{1};
ThreadRegistry& Probes() {
    static ThreadRegistry registry;
    return registry;
}

// The size passed must not exceed the 64 bytes of the local buffer. A failed connection (-1) and
// an empty answer (0) both come back as no value.
std::optional<std::string> Ask(const char* command, int bytes) {
    char answer[64] = "";
    const int n = SendEncCmd(command, EncoderAddress(), EncoderPort(), 0, 1, answer, bytes);
    if (n <= 0) return std::nullopt;
    return std::string(answer);
}
}  // namespace

int EncoderRunningState() { return runningState.load(); }
void SetEncoderRunningState(int state) { runningState.store(state); }

CheckerProbes RunCheckerProbes(const CheckerSetup& setup) {
    const ControlNames& names = Names();
    const bool onLinux = (setup.platformWord & kPlatformLinux) != 0;
    CheckerProbes probes;
    probes.g3 = QueryServiceState(onLinux ? names.linuxServiceNameGen3 : names.serviceNameGen3);
    probes.g5 = QueryServiceState(onLinux ? names.linuxServiceNameGen5 : names.serviceNameGen5);
    if (setup.pollingSwitch) probes.version = Ask("get::INFO::VERSION", 40);
    if (setup.appMode == 2) probes.decoderService = QueryServiceState(names.serviceNameDecoder);
    // This must follow the steps above, because the decision reads the service states and the
    // version answer already stored in probes.
    if (CheckerAsksStreaming(setup, probes)) probes.streaming = Ask("get::isStreaming", 30);
    return probes;
}

// Where a probe thread posts; closed when the checker goes.
struct EncoderChecker::Box {
    std::mutex mutex;
    wxEvtHandler* target;
};

namespace {
class ProbeThread : public wxThread {
public:
    ProbeThread(CheckerSetup setup, std::shared_ptr<void> box, std::mutex* mutex, wxEvtHandler** target)
        : wxThread(wxTHREAD_JOINABLE), setup_(std::move(setup)), box_(std::move(box)), mutex_(mutex), target_(target) {}

protected:
    ExitCode Entry() override {
        const CheckerProbes probes = RunCheckerProbes(setup_);
        {
            // The lock is held across the check and the posting, so the checker's destructor
            // cannot clear the target between the two.
            std::lock_guard<std::mutex> lock(*mutex_);
            if (*target_ && !programStopping.load()) {
                auto* event = new wxThreadEvent(CheckerProbesEventType);
                event->SetPayload(probes);
                (*target_)->QueueEvent(event);
            }
        }
        // The mutex and target pointers lead into the box, which may be freed here, so neither may
        // be used after this line.
        box_.reset();
        Probes().Finished(this);
        return 0;
    }

private:
    CheckerSetup setup_;
    std::shared_ptr<void> box_;  // keeps the mutex and target alive
    std::mutex* mutex_;
    wxEvtHandler** target_;
};
}  // namespace

EncoderChecker::EncoderChecker(CheckerSetup setup, wxEvtHandler* target)
    : setup_(std::move(setup)), box_(std::make_shared<Box>()) {
    box_->target = target;
}

// Waits for a posting in progress, then clears the target; a probe still running finishes later
// and drops its result.
EncoderChecker::~EncoderChecker() {
    std::lock_guard<std::mutex> lock(box_->mutex);
    box_->target = nullptr;
}

bool EncoderChecker::Tick() {
    if (programStopping.load() || probing_) return false;
    if (!CheckerActsOnTick(state_.tick)) {
        ++state_.tick;
        return false;
    }
    auto* thread = new ProbeThread(setup_, box_, &box_->mutex, &box_->target);
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        delete thread;
        // A failed start still counts the tick, so a failure at tick 10 is tried again at tick 20
        // and not at once. After a successful start the count is left to Apply.
        ++state_.tick;
        return false;
    }
    // Registered before it runs, because the thread reports itself finished at the end of Entry.
    Probes().Add(thread);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        Probes().Finished(thread);
        ++state_.tick;
        return false;
    }
    probing_ = true;
    return true;
}

CheckerOutcome EncoderChecker::Apply(const CheckerProbes& probes) {
    probing_ = false;
    const CheckerOutcome out = EncoderCheckerTick(setup_, probes, state_);
    SetEncoderRunningState(state_.state);
    return out;
}

int EncoderChecker::Live() { return Probes().Live(); }

bool EncoderChecker::WaitAllEnded(int milliseconds) { return Probes().JoinEnded(milliseconds); }
