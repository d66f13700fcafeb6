#pragma once
// Signals the encoder handles itself: the stop requests of an operator or a
// supervisor (interrupt, terminate), and what a signal or fault handler may
// still do besides the byte-file writes of fs.h: read the local time. Every
// call here that a handler makes is async-signal-safe: no lock, no
// allocation.
#include "platform/clock.h"

namespace plat {

constexpr int kSignalInterrupt = 2;   // SIGINT
constexpr int kSignalTerminate = 15;  // SIGTERM

// Installs the handler of the stop requests (interrupt and terminate). It
// only records the request; the program's loop reads it. Once
// StopSignalsEndAtOnce was called, a request ends the process at once with
// 128 + the signal number. false when the system refused.
bool InstallStopSignals();
// The number of the first stop request recorded, 0 while none came.
int StopSignalReceived();
// From now on a stop request ends the process at once (128 + its number):
// the program has begun to shut down and a second request means "now".
void StopSignalsEndAtOnce();
// "SIGINT", "SIGTERM", ... for the signals the encoder meets; "signal"
// for others.
const char* SignalName(int signal);
// Test hooks: sends the signal to the calling thread; forgets the recorded
// request and the end-at-once mode.
bool RaiseSignal(int signal);
void ResetStopSignalsForTest();

// The local time from the wall clock and the UTC offset that the last
// GetLocalTime call found (stale by at most a daylight-saving change since
// then). Safe inside a handler, where the time-zone look-up is not.
LocalTime LocalTimeInHandler();

}  // namespace plat
