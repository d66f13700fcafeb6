#pragma once
// What the pipeline calls of the monitoring outputs: the video monitor (the
// input passed on to NDI and CDI receivers with its sound), the local sound
// monitor, and the Dolby Vision metadata reader.
#include <cstddef>
#include <cstdint>

#include "encoder/core/audio_format.h"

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

// The Dolby Vision state read by the control port; present 0: none.
struct DolbyInfoRecord {
    int present = 0;  // 1 HDMI metadata; 2, 3 or 4 the version of the last block
    int size = 0;
    int trims = 0;
    int pqMin = 0, pqMax = 0, pqAvg = 0;
    char sourceIp[22] = {};
    char sourcePort[22] = {};
};
DolbyInfoRecord DolbyInfoSnapshot();

// Dolby Vision metadata carried in a view: its length, and the block parsed
// into a buffer (bytes written).
size_t DolbyMetadataLength(const FrameView& view);
size_t DolbyParseMetadataBlock(const FrameView& view, size_t length, uint8_t* buffer, size_t room);
void DolbyHandleMetadata(const uint8_t* data, size_t length);
void DolbyHandleHdmiMetadata(const uint8_t* data, size_t length);

// Collects the 128-byte metadata packets that picture rows carry.
class DolbyPacketAssembler {
public:
    void Reset();
    // false when the record is complete or the assembly failed.
    bool Push(const uint8_t* bytes, size_t count);
    bool Complete() const { return state_ == 2 && length_ > 0; }
    const uint8_t* Record() const { return record_; }
    size_t Length() const { return length_; }

private:
    int state_ = 0;
    size_t length_ = 0;
    uint8_t record_[384] = {};
};
