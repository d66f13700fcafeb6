#pragma once
// What the pipeline calls of the monitoring outputs: the video monitor (the
// input passed on to NDI and CDI receivers with its sound), the local sound
// monitor, and (dolby_metadata.h) the Dolby Vision metadata reader.
#include <cstddef>
#include <cstdint>

#include "encoder/core/audio_format.h"
#include "encoder/output/dolby_metadata.h"

class CaptureDevice;
struct FrameView;
struct VideoFormat;
struct VideoFrame;

bool VideoMonitorIsEnabled();
// Whether the video monitor's output driver has that tag ("CDI").
bool VideoMonitorIsDriver(const char* tag);
// Asks the monitor to reopen its output with the current settings.
void VideoMonitorRequestRestart();
// Takes a reference through the frame's hold operation and queues it, unless
// monitoring is off or a format change is pending.
void VideoMonitorPushFrame(VideoFrame* frame);
void VideoMonitorPushAudio(double time, const int16_t* samples, int channels, int count);
void VideoMonitorOnCaptureStart(const VideoFormat& format);
void VideoMonitorOnCaptureStop();
void VideoMonitorSetCaptureDevice(CaptureDevice* device);
void VideoMonitorSetSoundFormat(const AudioFormat& format);

void AudioMonitorPush(double time, const int16_t* samples, const AudioFormat& format, int count);
void AudioMonitorEnable(bool on);
void AudioMonitorSetVolume(double factor);
// Reopens the local sound output with the current down-mix settings.
void AudioMonitorRestart();
