// Stand-in for the encoding pipeline: no capture driver, encoder objects that
// only keep their state and log their life cycle.
#include <atomic>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/text.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/pipeline.h"
#include "platform/sync.h"
#include "platform/thread.h"

std::atomic<int> PacketPayloadSize{1392};
std::atomic<int> KeyFrameRequest{0};
std::atomic<int> AvCheckValue{0};
std::atomic<int> PsnrEnabled{0};
std::atomic<int> FrameStatsFile{-1};

namespace {

#define VENC_LOG(level, ...) LogPrint(level, AppTimeMs(), "VENC", __VA_ARGS__)

int buildGeneration = 3, buildVersion = 3205, activeVersion = 3205;

std::atomic<int> captureInit{0};
ProfileSection* captureProfile = nullptr;
std::atomic<int> deviceOpen{0}, deviceStarted{0}, frameCount{0};
char deviceDescription[64] = "";
char driverName[64] = "";
VideoFormat captureFormat, streamFormat, detected;
EncoderSettings inEffect{};

std::atomic<int> scriptedState{-1};
VideoFormat scriptedFormat;

std::atomic<int> encInit{0}, encOpen{0}, encStarted{0};
plat::Event* observerStop = nullptr;
plat::Thread* observer = nullptr;

int Setting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

void* ObserverThread(void*) {
    while (observerStop->Wait(1000) == plat::kWaitTimeout)
        VENC_LOG(3, "OBSERVE: VET-%i AET-%i PVD-%i NET-%i AMC-%i", encStarted.load(), encStarted.load(), 0,
                 0, MainLoopMarker());
    return nullptr;
}

}  // namespace

void RegisterBuildCodec(int generation, int version) {
    buildGeneration = generation;
    buildVersion = version;
    activeVersion = version;
}

int CodecVersionNumber(int generation) { return generation == 3 ? 3205 : activeVersion; }

void ApplyCodecGeneration(int) { activeVersion = buildVersion; }

int CaptureSystemInit(ProfileSection* profile) {
    if (captureInit.exchange(1)) return 0;
    LogPrint(3, AppTimeMs(), "CAPS", "Capture system initialization");
    captureProfile = profile;
    LogPrint(3, AppTimeMs(), "CAPS", "Total %i active Drivers found", 0);
    return 0;
}

void CaptureSystemShutdown() {
    if (!captureInit.exchange(0)) return;
    LogPrint(3, AppTimeMs(), "CAPS", "Capture system shutdown");
    captureProfile = nullptr;
}

int CaptureOpen() {
    char driver[64];
    ProfileSection* s = ProfileGlobal();
    if (s) s->GetString("StreamVideoDriver", driver, "", sizeof driver);
    else driver[0] = 0;
    if (std::strcmp(driver, "StandIn") != 0) return 0;
    LogPrint(3, AppTimeMs(), "CAPS", "Selected StreamVideoDevice Driver:%s Device:%s", driver, "StandIn 0");
    strlcpy(driverName, "StandIn", sizeof driverName);
    strlcpy(deviceDescription, "StandIn 0", sizeof deviceDescription);
    detected.Reset();
    detected.width = 1920;
    detected.height = 1080;
    detected.rate = 25000;
    detected.sampling = 1;
    deviceOpen = 1;
    frameCount = 0;
    LogPrint(3, AppTimeMs(), "CAPS", "Device opened");
    return 1;
}

void PipelineStandInScriptInput(int state, const VideoFormat* format) {
    if (format) scriptedFormat = *format;
    else scriptedFormat.Reset();
    scriptedState = state;
}

int CaptureGetInputFormat(VideoFormat* format) {
    if (scriptedState.load() >= 0) {
        if (format) *format = scriptedFormat;
        return scriptedState.load();
    }
    if (!deviceOpen) {
        if (format) format->Reset();
        return 3;
    }
    if (format) *format = detected;
    return 0;
}

int CaptureUpdateResolution() {
    int state = CaptureGetInputFormat(nullptr);
    if (state == 0) {
        captureFormat = detected;
        streamFormat = detected;
        LogPrint(3, AppTimeMs(), "CAPS", "-----> Capture reports Input#%i Video: %s%s", 0,
                 VideoFormatName(detected), "");
    }
    return state;
}

int CaptureStart() {
    int ok = deviceOpen.load();
    deviceStarted = ok;
    LogPrint(3, AppTimeMs(), "CAPS", "%s - %s", "CaptureStart", ok ? "SUCCESS" : "FAIL");
    return ok;
}

int CaptureStop() {
    LogPrint(4, AppTimeMs(), "CAPS", "CaptureStop-1");
    Encoder_Stop();
    LogPrint(3, AppTimeMs(), "CAPS", "CaptureStop-2");
    deviceStarted = 0;
    LogPrint(3, AppTimeMs(), "CAPS", "CaptureStop-3");
    LogPrint(3, AppTimeMs(), "CAPS", "CaptureStop completed");
    return 1;
}

void CaptureClose() {
    LogPrint(3, AppTimeMs(), "CAPS", "%s start", "CaptureClose");
    deviceOpen = 0;
    deviceDescription[0] = 0;
    driverName[0] = 0;
    LogPrint(3, AppTimeMs(), "CAPS", "%s end", "CaptureClose");
}

int CaptureFrameCount() { return frameCount.load(); }
const char* CaptureDeviceDescription() { return deviceDescription; }
const char* CaptureDriverDisplayName() { return driverName; }
int CaptureQueueDepth() { return 0; }
int CaptureDroppedFrames() { return 0; }

void ShowCaptureStatus(int status, const char* description, const char* driver) {
    static const char* const words[] = {"", "UNSUPPORTED SIGNAL", "", "DETECTING VIDEO", "NO SIGNAL",
                                        "SIGNAL CHANGED"};
    ShowStatusPicture(status >= 0 && status <= 5 ? words[status] : "", description ? description : "",
                      driver ? driver : "");
}

void ShowStatusPicture(const char*, const char*, const char*) {}

VideoFormat& CaptureFormat() { return captureFormat; }
VideoFormat& StreamVideoFormat() { return streamFormat; }
double MaxBufferTime() { return 8.0; }
int InputSoundChannels() { return deviceOpen ? 2 : 0; }
int InputHasSound() { return deviceOpen ? 1 : 0; }
int DownconvertActive() { return 0; }
int ResolutionMode() { return Setting("resolution", 3); }
EncoderSettings& EncoderSettingsInEffect() { return inEffect; }

void VideoEncoderQuality(int* first, int* second) {
    if (first) *first = 0;
    if (second) *second = 0;
}

// What the send layer reads of the stream (the META packet and its
// acceptance of packets while the encoder runs).
static void NetStreamStateOf(NetStreamState* out) {
    out->stream = streamFormat;
    out->native = captureFormat;
    const int mode = Setting("resolution", 3);
    out->codedHeight = static_cast<int>(mode > 3 ? streamFormat.height / 2 : streamFormat.height);
    out->sd169 = inEffect.sd169;
    out->swapFields = inEffect.swapFields;
    const AudioSettings a = CurrentAudioSettings();
    out->audioRate = static_cast<int>(a.rate);
    out->audioChannels = a.channels;
    out->audioCodec = a.codec;
    out->audioLowRate = a.lowBitrate;
    out->nativeColourSpace = 0xFFFF;
    out->streamFlags = 0;
    out->resolutionMode = mode;
    out->packetSize = PacketPayloadSize.load();
}

static bool EncoderRunningState() { return encStarted.load() != 0; }

void Encoder_Init() {
    NetPipelineInputs inputs;
    inputs.streamState = &NetStreamStateOf;
    inputs.encoderRunning = &EncoderRunningState;
    NET_SetPipelineInputs(inputs);
    if (encInit.exchange(1)) return;
    observerStop = new plat::Event(true, false);
    observer = plat::ThreadStart(&ObserverThread, nullptr);
}

int Encoder_Open() {
    if (!encInit) return -800;
    inEffect = EncoderSettings{Setting("codecEnableMinMaxF", 0), Setting("codecEnableSoftF", 0),
                               Setting("codecEnableOdctF", 0),   Setting("EnableLine21", 1),
                               Setting("codecEnableDeinterlace", 0), Setting("EncoderSwapFields", 1),
                               Setting("EncoderMonitorCPU", 1), Setting("EncoderLivePreview", 0),
                               Setting("CaptureVANC", 0),        Setting("codecRecycleIntraBlock", 0),
                               Setting("sd_16_9", 1),            Setting("SDOnly", 0)};
    encOpen = 1;
    return 0;
}

void Encoder_Start() { encStarted = encOpen.load(); }
void Encoder_Stop() { encStarted = 0; }

void Encoder_Close() {
    if (encOpen.exchange(0)) {
        VENC_LOG(3, "%s: Stop Video Encoder", "Encoder_Close");
        VENC_LOG(3, "%s: Stop Audio Encoder", "Encoder_Close");
    }
    encStarted = 0;
    VENC_LOG(3, "%s: Done.", "Encoder_Close");
}

void Encoder_Exit() {
    if (!encInit.exchange(0)) return;
    Encoder_Close();
    VENC_LOG(3, "Stopping Encoder thread");
    VENC_LOG(3, "Stopping Observer thread");
    observerStop->Set();
    plat::ThreadJoin(observer);
    observer = nullptr;
    delete observerStop;
    observerStop = nullptr;
    VENC_LOG(3, "%s done.", "Encoder_Exit");
}

int Encoder_AudioInfo(char* buffer, size_t size) {
    static const char* const names[] = {"AAC", "GSM", "SPX", "PCM"};
    AudioSettings a = CurrentAudioSettings();
    return splprintf(buffer, size, "%s@%ub %s %s %dx%dkHz", names[a.codec & 3], 0u, "", "", a.channels,
                     static_cast<int>(a.rate / 1000));
}

int Encoder_VideoInfo(char* buffer, size_t size) {
    return splprintf(buffer, size, "Q(%d,%d) FR(%d) HQ(%d) BR(%i/%u)", 0, 0, 0, 0, 0, 0u);
}

AudioSettings CurrentAudioSettings() {
    AudioSettings a{Setting("AudioCodec", 0), static_cast<unsigned>(Setting("AudioSamplingRate", 48000)),
                    Setting("SoundChannels", 2), Setting("Lowbitrate", 0)};
    if (a.codec < 0 || a.codec > 3) a.codec = 0;
    if (a.rate == 0) a.rate = 48000;
    return a;
}

double AudioCodecDelay(const AudioSettings& a) { return a.codec == 0 && a.rate ? 4096.0 / a.rate : 0.0; }

int AudioStreamBitrate(const AudioSettings& a, int) {
    switch (a.codec) {
        case 1: return 13200;
        case 2: return a.lowBitrate ? 8000 : 16000;
        case 3: return static_cast<int>(a.rate) * a.channels * 16;
        default: return (a.lowBitrate ? 32000 : 64000) * a.channels;
    }
}
