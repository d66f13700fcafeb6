#pragma once
// What the encoder core uses of the encoding pipeline: codec generation,
// the capture system, the encoder objects and their status figures, and the
// process-wide values the pipeline owns.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "encoder/core/audio_format.h"
#include "encoder/pipeline/capture_system.h"
#include "encoder/video/video_format.h"

class ProfileSection;

// Codec generation: the program registers its linked generation's
// descriptor before anything asks.
#include "encoder/pipeline/codec_registry.h"

// Capture system (selection in capture_system.h).
int CaptureOpen();
// 0 usable, 1 unsupported, 3 detecting or no device, 4 no connection,
// 5 differs from the stream's format.
int CaptureUpdateResolution();
int CaptureGetInputFormat(VideoFormat* format);
int CaptureStart();
int CaptureStop();
void CaptureClose();
int CaptureFrameCount();
const char* CaptureDeviceDescription();
const char* CaptureDriverDisplayName();
// Pictures waiting in the encode queue; pictures dropped at capture and by
// the encoder since the process started.
int CaptureQueueDepth();
int CaptureDroppedFrames();
void ShowCaptureStatus(int status, const char* description, const char* driver);
void ShowStatusPicture(const char* line1, const char* line2, const char* line3);

// Process-wide values owned by the pipeline.
VideoFormat& CaptureFormat();
VideoFormat& StreamVideoFormat();
double MaxBufferTime();
int InputSoundChannels();
int InputHasSound();
int DownconvertActive();
int ResolutionMode();

struct EncoderSettings {
    int minMaxF, softF, odctF, line21, deinterlace, swapFields, monitorCpu, livePreview, captureVanc,
        recycleIntra, sd169, sdOnly;
};
EncoderSettings& EncoderSettingsInEffect();

extern std::atomic<int> PacketPayloadSize;
extern std::atomic<int> KeyFrameRequest;
extern std::atomic<int> AvCheckValue;
extern std::atomic<int> PsnrEnabled;
extern std::atomic<int> FrameStatsFile;

// The two per-frame average quality figures shown as "QC=%d,%d".
void VideoEncoderQuality(int* first, int* second);

// Encoder objects.
void Encoder_Init();
int Encoder_Open();
void Encoder_Start();
void Encoder_Stop();
void Encoder_Close();
void Encoder_Exit();
int Encoder_AudioInfo(char* buffer, size_t size);
int Encoder_VideoInfo(char* buffer, size_t size);

// The stream's sound format as the encoder reads it from the settings.
AudioFormat CurrentAudioSettings();
double AudioCodecDelay(const AudioFormat& audio);
int AudioStreamBitrate(const AudioFormat& audio, int targetKbps);

// Test hook of the stand-in: the encode queue's figures the video encoder
// driver reads (queue length, blocks in use, pictures of audio delay).
void PipelineStandInSetQueueFigures(int queueLength, int blocksInUse, int minReady);

// Test hook of the stand-in: the input state and format the capture reports
// (state -1 restores the stand-in's own answer).
void PipelineStandInScriptInput(int state, const VideoFormat* format);

// The open capture device's texts and counters, and the capture colour and
// LUT settings applied at once (the control port's capture commands and
// settings keys). Texts are written into the buffer; the length is returned.
class CaptureDevice;
int CaptureGetFwVersion(char* buffer, size_t size);
int CaptureGetHwVersion(char* buffer, size_t size);
int CaptureGetSwVersion(char* buffer, size_t size);
int CaptureGetName(char* buffer, size_t size);
int CaptureGetInputName(char* buffer, size_t size);
int CaptureGetStatus(char* buffer, size_t size);
// Null: the open device. With reset the count is cleared after reading.
int CaptureSdiErrors(CaptureDevice* device, bool reset);
void CaptureResetMipi();
// The last captured time code, four BCD bytes, hours in the highest.
uint32_t CaptureLastTimecode();
void SetCaptureMatrix(int value);
void SetCaptureRange(int value);
// 0 loaded (or switched off by an empty path), -1 failed.
int SetLut3dFile(const char* path);

// Live switches the control port writes and the pipeline reads while
// running; the settings load at start-up fills them.
std::atomic<int>& PreviewOverlayLive();  // "EncoderPreviewOverlay"
std::atomic<int>& WatermarkLive();       // "codecWatermark"
