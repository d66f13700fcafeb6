#pragma once
// Chain capture: every frame and sound block this encoder captures goes on
// to another encoder channel on the same machine through the shared-memory
// link, as a client of kind 'DUAL' ("Chain"). The module "ChainCapture"
// runs the sending worker; the pipeline calls the hooks below, which do
// nothing while forwarding is off. Frames are lent through their hold and
// release operations.
#include <cstdint>

#include "encoder/core/audio_format.h"

class Module;
struct VideoFormat;
struct VideoFrame;

bool ChainCaptureIsEnabled();
// Takes a reference through the frame's hold operation and queues the frame.
void ChainCapturePushFrame(VideoFrame* frame);
void ChainCapturePushAudio(double time, const int16_t* samples, int channels, int count);
void ChainCaptureStart(const VideoFormat& format);
void ChainCaptureStop();
void ChainCaptureSetAudioFormat(const AudioFormat& format);
// Raises *bits to what the chained encoder needs; true when raised (the
// caller logs "Bits settings upgraded from ChainCapture to %u").
bool ChainCaptureRaiseBits(unsigned* bits);
// The measured audio-video offset code (0xFFFF unknown).
void SetAvSyncCode(int code);
int AvSyncCode();

// The registered module.
Module& ChainCaptureModule();
// The link channel frames go to.
int ChainCaptureChannel();
// Frames waiting for the worker; at most this many are kept, the oldest is
// released first.
int ChainCaptureQueueLength();
inline constexpr int kChainQueueFrames = 4;

// Tests of the pipeline: while on, forwarding is on without a worker, so
// pushed frames stay queued (one reference each) until released here.
void ChainCaptureHoldFramesForTest(bool on);
int ChainCaptureReleaseHeldForTest();
