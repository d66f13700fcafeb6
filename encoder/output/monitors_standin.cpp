// Stand-ins for the monitoring outputs until their issues land: the video
// monitor is off and takes no reference, the sound monitor plays nothing, and
// no Dolby Vision metadata is found.
#include "encoder/output/monitors.h"

bool VideoMonitorIsEnabled() { return false; }
bool VideoMonitorIsDriver(const char*) { return false; }
void VideoMonitorRequestRestart() {}
void VideoMonitorPushFrame(VideoFrame*) {}
void VideoMonitorPushAudio(double, const int16_t*, int, int) {}
void VideoMonitorOnCaptureStart(const VideoFormat&) {}
void VideoMonitorOnCaptureStop() {}
void VideoMonitorSetCaptureDevice(CaptureDevice*) {}
void VideoMonitorSetSoundFormat(const AudioFormat&) {}

void AudioMonitorPush(double, const int16_t*, const AudioFormat&, int) {}
void AudioMonitorEnable(bool) {}
void AudioMonitorSetVolume(double) {}
void AudioMonitorRestart() {}

DolbyInfoRecord DolbyInfoSnapshot() { return DolbyInfoRecord{}; }

size_t DolbyMetadataLength(const FrameView&) { return 0; }
size_t DolbyParseMetadataBlock(const FrameView&, size_t, uint8_t*, size_t) { return 0; }
void DolbyHandleMetadata(const uint8_t*, size_t) {}
void DolbyHandleHdmiMetadata(const uint8_t*, size_t) {}

void DolbyPacketAssembler::Reset() {
    state_ = 0;
    length_ = 0;
}
bool DolbyPacketAssembler::Push(const uint8_t*, size_t) { return false; }
