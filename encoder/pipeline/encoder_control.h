#pragma once
// Inside the encoder control: the state the encoder thread, the control
// functions and the diagnostics share.
#include <atomic>
#include <cstdint>

#include "encoder/pipeline/encoder_state.h"
#include "encoder/video/video_frame.h"
#include "platform/sync.h"
#include "platform/thread.h"

class AudioEncoder;

// The encoder thread's progress marker.
extern std::atomic<int> VET;

struct EncoderControl {
    std::atomic<bool> initialised{false}, opened{false};
    std::atomic<bool> running{false}, stopRequest{false};
    std::atomic<bool> streamStartPending{false};
    double streamStart = 0;
    plat::Event* stopped = nullptr;   // manual reset
    plat::Event* observerWake = nullptr;
    plat::Thread* encoderThread = nullptr;
    plat::Thread* observerThread = nullptr;
    std::atomic<bool> encoderExit{false}, observerExit{false};
    std::atomic<uint32_t> encoderTid{0}, observerTid{0};
    AudioEncoder* audio = nullptr;
    VideoFrame conversion[2];
    VideoFrame* convertTarget = nullptr;
    VideoFrame* lastConverted = nullptr;
    uint64_t pictureBytes = 0;  // per block, 0 for devices that fill frames in place
    int allocatedBlocks = 0;
    std::atomic<int> manualResolution{0};  // -1, 0, +1 from the console
    uint32_t lastTs = 0;
    bool haveTs = false;
};
EncoderControl& Control();

// The encoder thread's body and one frame's steps.
void* EncoderThreadMain(void* argument);
VideoFrame* ConvertInputFrame(VideoFrame* frame);
void SendAncillaryPackets(const VideoFrame& frame, uint32_t ts);
void SendExtraDataOf(struct ProcBlock& block, uint32_t ts);
int SwitchStreamResolution(int code, int sampling);
void ResolutionStepDown();
void ResolutionStepUp();
void DynamicResolutionStep();
bool AllocConversionFrames(const VideoFormat& format);
void FreeConversionFrames();

// Diagnostics (encoder_diagnostics.cpp).
void* ObserverThreadMain(void* argument);
void DiagnosticsOnOpen();
void DiagnosticsAfterFrame(double processSeconds);
void QualityMeasurement();
void AvCodeMeasurement(const VideoFrame* picture, uint32_t takenMs);
bool QualityFramesAlloc();
void QualityFramesFree();
void FrameTimeRingReset(int n);
void FrameTimeRingAdd(uint32_t ms);
double FrameTimeRate(int k);
// A picture's time stamp: round((time + offset) x 1000) modulo 2^32 ms,
// one more than the last when both round to the same millisecond.
uint32_t EncoderTimeStamp(double time, double offset);
// The A/V check's offset: A - V, A - V - p or A - V + p, whichever is
// nearest 0, with p the frame period of the rounded-up rate (1000 or 1001).
int AvCodeOffset(uint32_t audioMs, uint32_t videoMs, int32_t rateMilli);
// The quality figures: the first value after an open starts the average and
// the worst value at 99 dB; then the average moves by 1/3600.
void QualityAccumulate(double current);
double QualityAverage();
double QualityWorst();
// One console line: the scanner of the console commands.
void RunConsoleLine(const char* line);

// Test hook: called by the encoder thread after each coded picture, once its
// packets are queued (ts; the driver's slices still hold its reconstruction).
using EncodedPictureHook = void (*)(uint32_t ts, void* context);
void SetEncodedPictureHookForTest(EncodedPictureHook hook, void* context);
// Test hook: the console input the observer reads (null: standard input).
using ConsoleReader = int (*)(char* line, int size, void* context);
void SetConsoleReaderForTest(ConsoleReader reader, void* context);

// Frames counted as high quality since the open; the share is reported by
// Encoder_VideoInfo.
extern std::atomic<uint64_t> HighQualityFrames;
// The forced value of the console's "f" command.
extern std::atomic<int> ConsoleForcedValue;
