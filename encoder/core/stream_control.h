#pragma once
// Stream control: the one restart that stops everything, re-reads the
// settings and opens everything again in a fixed order; the requests other
// threads make of the main loop (restart codes, scheduled start, stop and
// network set-up, exit); recording to a file; the target-bitrate and
// buffer-time rules the restart applies.
#include <atomic>

#include "platform/sync.h"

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
plat::CriticalSection& ApplicationLock();

int RestartVideoEncoder(int network);
void SafePauseEncoding();
int StopEncoderAndCheckInput();
void ScheduleStartStream(int mode);
void ScheduleStopStream();
void ScheduleSetUpNetworkMenu();
bool IsCallScheduled();
int GetRestartCode();
int IsEncoderRestarting();
void SetUpNetworkMenu();
void StartStream_Internal();
void StopStream();
int StartRecordToFile(const char* path, int send);
void CloseRecordFile();
bool IsRecording();
void ApplicationExit(const char* reason);
int RaiseRestartEvent(const char* reason, int code);
void ReadMetadataFlags();
int CorrectTargetBitrate(int requested);
void SetTargetBitrate(int kbps);
int GetTargetBitrate();
// Sets the target in effect without writing the profile (the "bitrate"
// option at start-up).
void SetTargetBitrateInEffect(int kbps);
double ClampBufferTime(double seconds);
double GetEncoderBufferTime();
// Test hook: the buffer time in effect, as a restart would set it.
void SetEncoderBufferTimeForTest(double seconds);

// Test hook: the pauses of the restart go through this (default: a real
// sleep), so tests need not wait for them.
void StreamControlSetSleepForTest(void (*sleep)(unsigned ms));
