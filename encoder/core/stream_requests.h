#pragma once
// What any thread may ask of the main loop: restart codes, scheduled start,
// stop and network set-up, the exit request; the flags the main loop reads
// once per cycle, its position marker, the target bitrate and buffer time
// in effect.
// These only set and read process-wide values, so they sit with the core
// services and every library may call them; the program layer carries the
// requests out (stream_control.h).
#include <atomic>

// Process-wide state, plain flags read once per main-loop cycle.
extern std::atomic<int> ExitFlag;
extern std::atomic<int> RestartCode;        // 888 ends the program
extern std::atomic<int> RestartInProgress;
extern std::atomic<int> OfflineFlag;
extern std::atomic<int> StartMark, StopMark, NetSetupMark;
extern std::atomic<int> PullStartFlag;
extern std::atomic<int> LowDelayFlag;

int MainLoopMarker();
void SetMainLoopMarker(int value);

void ScheduleStartStream(int mode);
void ScheduleStopStream();
void ScheduleSetUpNetworkMenu();
bool IsCallScheduled();
int GetRestartCode();
int IsEncoderRestarting();
// Sets the exit flag and arms the 5 s application watchdog.
void ApplicationExit(const char* reason);
int RaiseRestartEvent(const char* reason, int code);
int GetTargetBitrate();
// Sets the target in effect without writing the profile (the "bitrate"
// option at start-up).
void SetTargetBitrateInEffect(int kbps);
// The encoder buffer time in effect, seconds (set by each restart).
double GetEncoderBufferTime();
void SetEncoderBufferTime(double seconds);
// Test hook: the buffer time in effect, as a restart would set it.
void SetEncoderBufferTimeForTest(double seconds);
