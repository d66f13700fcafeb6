#pragma once
// The encoder checker's moving parts apart from the window: the probes
// (service states and control-port answers, which can take seconds) run
// on a thread of their own and come back as an event; the GUI thread's
// 200 ms ticks count, start a probe on every tenth and apply the decision
// when its result arrives. A tick while a probe runs is not counted, so a
// slow encoder delays the checks instead of freezing the window.
#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <memory>
#include <optional>

#include "control-program/shell/encoder_checker_decision.h"
#include "control-program/shell/watches.h"

// The probes' result event (a wxThreadEvent whose payload is CheckerProbes).
wxDECLARE_EVENT(CheckerProbesEventType, wxThreadEvent);

// What the probes ask, on the calling thread.
CheckerProbes RunCheckerProbes(const CheckerSetup& setup);

class EncoderChecker {
public:
    // Results are posted to target (through a mailbox the checker closes
    // when it goes).
    EncoderChecker(CheckerSetup setup, wxEvtHandler* target);
    ~EncoderChecker();
    EncoderChecker(const EncoderChecker&) = delete;
    EncoderChecker& operator=(const EncoderChecker&) = delete;

    // One 200 ms tick (GUI thread): true when it started a probe.
    bool Tick();
    // The probes' event (GUI thread): the decision for the window to show.
    CheckerOutcome Apply(const CheckerProbes& probes);
    bool Probing() const { return probing_; }
    // 0 no encoder, 1 generation 3 runs, 2 only generation 5.
    int State() const { return state_.state; }
    // Probe threads alive in this process, and a bounded wait for them.
    static int Live();
    static bool WaitAllEnded(int milliseconds);

private:
    CheckerSetup setup_;
    CheckerState state_;
    bool probing_ = false;
    struct Box;
    std::shared_ptr<Box> box_;
};

// The process-wide checker state the info page reads (1 until a checker
// says otherwise).
int EncoderRunningState();
void SetEncoderRunningState(int state);
