#pragma once
// Chain capture (feeding another encoder channel through the shared-memory
// link), as the pipeline calls it. Frames are lent through their hold and
// release operations.
#include <cstdint>

#include "encoder/core/audio_format.h"

struct VideoFormat;
struct VideoFrame;

bool ChainCaptureIsEnabled();
// Takes a reference through the frame's hold operation and queues the frame.
void ChainCapturePushFrame(VideoFrame* frame);
void ChainCapturePushAudio(double time, const int16_t* samples, int channels, int count);
void ChainCaptureStart(const VideoFormat& format);
void ChainCaptureStop();
void ChainCaptureSetAudioFormat(const AudioFormat& format);
// Raises *bits to what the chained encoder needs; true when raised.
bool ChainCaptureRaiseBits(unsigned* bits);
// The measured audio-video offset code (0xFFFF unknown).
void SetAvSyncCode(int code);
int AvSyncCode();

// Test switch of the stand-in: while on, every pushed frame is held (one
// reference each) until ChainCaptureStandInReleaseHeld.
void ChainCaptureStandInHoldFrames(bool on);
int ChainCaptureStandInReleaseHeld();
