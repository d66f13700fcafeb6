#pragma once
// The state of one run of the encoder, shared by the capture device control,
// the format decisions, the encoder control and the diagnostics: the five
// video formats and the two sound formats of the run, the capture options
// and the codec settings read at each open. Written by the main thread
// before the encoder starts (and by the encoder thread at a resolution
// switch); read by the other threads without a lock.
#include <atomic>

#include "encoder/core/audio_format.h"
#include "encoder/video/video_format.h"

class CaptureDevice;
class ImageConverter;
class ProfileSection;

struct RunFormats {
    VideoFormat input;    // "Detected  InputFmt"
    VideoFormat native;   // "Perceived NativeFmt"
    VideoFormat capture;  // "Desired   CaptureFmt"
    VideoFormat stream;   // "Selected  VideoStream"
    VideoFormat process;  // "VCodec   VideoProcess"
    AudioFormat streamAudio{48000, 2, 16};
    AudioFormat captureAudio{48000, 2, 16};
    unsigned captureRates = 0x40;  // sample-rate flags the capture offers
    int captureChannels = 0;  // no input known yet
    int captureBits = 16;
    int videoSource = 0;
};
RunFormats& Formats();

// Capture options (LoadCaptureOptions, LoadColourSettings, LoadRateSettings).
struct CaptureOptions {
    int line21 = 0, vanc = 0, rtcTimecodes = 0, timecodes = 0, dolbyMode = 0;
    int downconvertSD = 0, downconvertHD = 0, sd169 = 0, swapFields = 0, packing3d = 0;
    int dynamicRes = 0, dynamicLim = 1;
    std::atomic<int> lutActive{0};
    std::atomic<int> matrix{0};
    std::atomic<int> range{-1};
    std::atomic<int> downconvertActive{0};
    std::atomic<int> subResolution{3};
    std::atomic<int> decimation{0};
};
CaptureOptions& Options();
// Test hook: the formats and capture options back to their initial values.
void ResetRunStateForTest();

// Codec and encoder settings read at each open (LoadCodecSettings).
struct CodecSettings {
    int recycleIntra = 0, maxIFrameDistance = 300, monitorCpu = 0, livePreview = 1, previewOverlay = 0;
    int minMaxF = 0, softF = 0, odctF = 0, dynamicIntra = 0, watermark = 0, epochTs = 0;
    int preferQuality = 0, deinterlace = 0, qualityI = 300, qualityP = 300;
};
CodecSettings& CodecSettingsInEffect();
void LoadCodecSettings();

// The current capture device: the open one, or the placeholder device.
CaptureDevice* CurrentDevice();
bool CurrentDeviceIsOpen();
// The image converter of the encoder (built by Encoder_Init).
ImageConverter& EncoderImageConverter();
ProfileSection* EncoderProfile();
int EncoderSettingInt(const char* key, int def);

// Format decisions used by the encoder control.
int WidthForCode(int width, int code);
int DecimatedRate(int decimation, int rateMilli);
bool DownconvertFormat(VideoFormat* format, bool toSD, bool toHD);
bool DownconvertToSD(VideoFormat* format);
bool DownconvertHalf(VideoFormat* format);
void DecideStreamFormat(VideoFormat* native, VideoFormat* stream, VideoFormat* capture);
void LastKnownFormat(VideoFormat* out);
void StoreLastKnownFormat(int videoSource);
void LoadCaptureOptions();
void LoadColourSettings();
void LoadRateSettings();
void LoadAudioSettings();
// Out-of-range settings read as their defaults.
int ReadDecimationSetting(ProfileSection* profile);
int ReadResolutionSetting(ProfileSection* profile);

// The encoder thread's capture timecode (packed BCD, -1 when none).
extern std::atomic<int32_t> lastCapturedTimecode;
