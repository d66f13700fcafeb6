#pragma once
// Stream control: the one restart that stops everything, re-reads the
// settings and opens everything again in a fixed order; the handling of the
// requests other threads make of the main loop (stream_requests.h);
// recording to a file; the target-bitrate and buffer-time rules the restart
// applies. Part of the program layer: only the program layer includes this.
#include "encoder/core/stream_requests.h"
#include "platform/sync.h"

plat::CriticalSection& ApplicationLock();

int RestartVideoEncoder(int network);
void SafePauseEncoding();
int StopEncoderAndCheckInput();
void SetUpNetworkMenu();
void StartStream_Internal();
void StopStream();
int StartRecordToFile(const char* path, int send);
void CloseRecordFile();
bool IsRecording();
void ReadMetadataFlags();
int CorrectTargetBitrate(int requested);
void SetTargetBitrate(int kbps);
double ClampBufferTime(double seconds);
// The run's cycle limit ("ttl", 0 none), set on the main thread before the
// first restart: the main loop's turns and the restart's pauses on that
// thread (a cycle each 100 ms) count toward it, and those pauses end early
// once it is reached.
void RunCyclesBegin(int limit);
void RunCycleDone();
int RunCyclesCounted();
bool RunCyclesOver();
// Test hook: the pauses of the restart go through this (default: a real
// sleep), so tests need not wait for them.
void StreamControlSetSleepForTest(void (*sleep)(unsigned ms));
