#pragma once
// The process-wide state of the bitrate negotiation, shared by the run, the
// bandwidth exchange, the control port, the META packet, the KOPL set-up
// and the main loop; the clock and samples the run reads, behind one seam
// that tests replace.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

namespace plat {
struct Thread;
}

constexpr int kAbnSampleRing = 100;
constexpr int kAbnEndedSlots = 4;

// Control states the operator and the run set.
enum AbnControl : int { kAbnRunOn = 0, kAbnAccept = 1, kAbnCancel = 2, kAbnNext = 3 };

struct AbnStateData {
    // Guards the running mark and the control state at the start and end of
    // a run and the settings restored at its end.
    plat::CriticalSection lock;
    // 0 no run; 1 a plain run; 10 x mode + 1 for a run with a one-click mode.
    std::atomic<int> running{0};
    std::atomic<int> control{kAbnRunOn};
    std::atomic<int> secondsLeft{0};
    std::atomic<int> latency{0};        // LT, ms
    std::atomic<int> bitrate{0};        // tested, kbit/s
    std::atomic<int> maxLatency{-1};    // ms, -1 any
    std::atomic<int> lowestBitrate{-1}; // kbit/s, -1 any
    // Steady milliseconds (AbnNowMs); differences are taken modulo 2^32.
    std::atomic<uint32_t> passStart{0}, passEnd{0};
    plat::Thread* thread = nullptr;  // the last run's, under the lock
    // Handles of runs that ended, joined by the main loop (under the lock).
    plat::Thread* ended[kAbnEndedSlots] = {};
    // A launch that came while the last run was finishing: the main loop
    // starts it once that run's thread ended (under the lock).
    bool launchPending = false;
    int pendingMode = 0;
    bool pendingPresets = false;
    void (*pendingLaunch)(int mode, bool presets) = nullptr;  // the launch to run
    plat::Event idle{true, true};    // set while no run's thread is alive
    int rates[kAbnSampleRing] = {};
    int latencies[kAbnSampleRing] = {};
};
AbnStateData& AbnState();

// The main loop's scheduled call: joins the threads of ended runs and
// starts a launch that came while the last run was finishing (the control
// port never waits for a run).
void ABN_RunScheduledCalls();

// Seconds left of the pass from its end time; ends the test (control state
// accept) once none is left, also when the check comes late.
bool ABN_TimeIsUp();

// What the run samples and how it waits, replaced by tests. A member left
// null keeps the real source: NET_GetCurrentBitrate, the KOPL latency
// estimate, the steady millisecond clock, a sleep. stream, when set, takes
// the stream actions of the run ("StopStream", "SafePauseEncoding",
// "RestartVideoEncoder", "StopEncoderAndCheckInput", "SetUpNetworkMenu",
// "StartStream_Internal", "ScheduleSetUpNetworkMenu") in their place.
struct AbnSeam {
    int (*sendRate)() = nullptr;
    int (*latencyEstimate)() = nullptr;
    uint32_t (*nowMs)() = nullptr;
    void (*sleepMs)(unsigned ms) = nullptr;
    void (*stream)(const char* action) = nullptr;
};
// Null puts the real sources back.
void AbnSetSeamForTest(const AbnSeam* seam);
const AbnSeam& AbnCurrentSeam();
int AbnSendRate();
int AbnLatencyEstimate();
uint32_t AbnNowMs();
void AbnSleepMs(unsigned ms);

// Small helpers of the negotiation that other code may use.
double ClampDouble(double value, double low, double high);
// Appends text to a 256-byte buffer, cutting it to fit.
void strlcat_256(char* destination, const char* text);
