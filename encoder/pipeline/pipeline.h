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
// The device queries of the control port: copies of the current device's
// texts (the length written).
int CaptureGetName(char* out, size_t size);
int CaptureGetFwVersion(char* out, size_t size);
int CaptureGetHwVersion(char* out, size_t size);
int CaptureGetSwVersion(char* out, size_t size);
int CaptureGetStatus(char* out, size_t size);
int CaptureGetInputName(char* out, size_t size);
void CaptureResetMipi();
// The input error count (-1 before the first frame); reset to 0 when asked.
// The device is the open one (null).
class CaptureDevice;
int CaptureSdiErrors(int reset);
int CaptureSdiErrors(CaptureDevice* device, bool reset);
// The last captured timecode (packed BCD, hours in the highest byte),
// 0xFFFFFFFF when none.
uint32_t CaptureLastTimecode();
// Status pictures for the preview (only with the live preview on): the
// words of a capture status code, up to three words with the device and
// driver texts, and one text centred on a grid of lines.
void ShowCaptureStatus(int status, const char* description, const char* driver);
void ShowStatusPicture(const char* word1, const char* word2, const char* word3, const char* device = "",
                       const char* driver = "");
void ShowPreviewText(const char* text, int lines);

// The control port's colour setters: 0 when the LUT file loaded, else -1;
// the stored matrix (0..9) and range (-1..1).
int SetLut3dFile(const char* path);
int SetCaptureMatrix(int code);
int SetCaptureRange(int value);

// Live switches the control port writes and the pipeline reads while
// running; the settings load at each open fills them.
std::atomic<int>& PreviewOverlayLive();  // "EncoderPreviewOverlay"
std::atomic<int>& WatermarkLive();       // "codecWatermark"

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
int Encoder_Stop();
void Encoder_Close();
void Encoder_Exit();
int Encoder_AudioInfo(char* buffer, size_t size);
int Encoder_VideoInfo(char* buffer, size_t size);

// The stream's sound format decided for the run.
AudioFormat CurrentAudioSettings();
double AudioCodecDelay(const AudioFormat& audio);
int AudioStreamBitrate(const AudioFormat& audio, int targetKbps);
