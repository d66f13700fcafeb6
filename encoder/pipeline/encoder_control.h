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
// One console line: the scanner of the console commands.
void RunConsoleLine(const char* line);

// Test hook: called by the encoder thread after each coded picture, before
// its packets are queued (ts, the driver).
using EncodedPictureHook = void (*)(uint32_t ts, void* context);
void SetEncodedPictureHookForTest(EncodedPictureHook hook, void* context);
// Test hook: the console input the observer reads (null: standard input).
using ConsoleReader = int (*)(char* line, int size, void* context);
void SetConsoleReaderForTest(ConsoleReader reader, void* context);

// Frames counted as high quality since the open; the share is reported by
// Encoder_VideoInfo.
extern std::atomic<uint64_t> HighQualityFrames;
