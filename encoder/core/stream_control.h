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
// Test hook: the pauses of the restart go through this (default: a real
// sleep), so tests need not wait for them.
void StreamControlSetSleepForTest(void (*sleep)(unsigned ms));
