/*
 * Turns requests from any thread into atomic values and carries none of them out: a schedule call
 * logs itself and sets its mark to 1. The marks are levels, not counts, so equal requests made
 * before a mark is cleared merge into one.
 */
#include "encoder/core/stream_requests.h"

#include "encoder/core/log.h"
#include "encoder/core/watchdog.h"

std::atomic<int> ExitFlag{0};
std::atomic<int> RestartCode{0};
std::atomic<int> RestartInProgress{0};
std::atomic<int> OfflineFlag{1};
std::atomic<int> StartMark{0}, StopMark{0}, NetSetupMark{0};
std::atomic<int> PullStartFlag{0};
std::atomic<int> LowDelayFlag{0};

namespace {

#define MAIN_LOG(level, ...) LogPrint(level, AppTimeMs(), "MAIN", __VA_ARGS__)

std::atomic<int> marker{0};
std::atomic<int> targetBitrate{3000};
std::atomic<double> bufferTime{0.8};

}  // namespace

// Relaxed order suffices for a lone position number; a reader must not infer from it that other
// data written earlier is visible.
int MainLoopMarker() { return marker.load(std::memory_order_relaxed); }
void SetMainLoopMarker(int value) { marker.store(value, std::memory_order_relaxed); }

void ScheduleStartStream(int mode) {
    MAIN_LOG(3, "Scheduling START STREAM mode %u", static_cast<unsigned>(mode));
    StartMark = 1;
    // Only mode 1 raises the pull flag; any other mode clears it, so a later call overrides an
    // earlier choice.
    PullStartFlag = mode == 1 ? 1 : 0;
}

void ScheduleStopStream() {
    MAIN_LOG(3, "Scheduling STOP STREAM");
    StopMark = 1;
}

void ScheduleSetUpNetworkMenu() {
    MAIN_LOG(3, "Scheduling SetUpNetworkMenu");
    NetSetupMark = 1;
}

bool IsCallScheduled() { return StartMark.load() || StopMark.load() || NetSetupMark.load(); }
int GetRestartCode() { return RestartCode.load(); }
int IsEncoderRestarting() { return RestartInProgress.load(); }

void ApplicationExit(const char* reason) {
    MAIN_LOG(4, "Application EXIT called, reason: %s", reason ? reason : "UNKNOWN");
    ExitFlag = 1;
    ApplicationWatchDog().Arm(5);
}

int RaiseRestartEvent(const char* reason, int code) {
    MAIN_LOG(4, "RESTART-EVENT: Reason=\"%s\", Code=%d", reason ? reason : "UNKNOWN", code);
    // A later code overwrites an earlier one. The code is also returned, so a caller can raise the
    // event and pass it on in one statement.
    RestartCode = code;
    return code;
}

void SetTargetBitrateInEffect(int kbps) { targetBitrate = kbps; }
int GetTargetBitrate() { return targetBitrate.load(); }

double GetEncoderBufferTime() { return bufferTime.load(); }
void SetEncoderBufferTime(double seconds) { bufferTime = seconds; }
void SetEncoderBufferTimeForTest(double seconds) { SetEncoderBufferTime(seconds); }
