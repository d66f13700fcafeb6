// Stand-in for the encoding pipeline: no capture driver, encoder objects that
// only keep their state and log their life cycle.
#include <atomic>
#include <cmath>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/text.h"
#include "encoder/pipeline/audio_encoder.h"
#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/encoder_driver_api.h"
#include "encoder/pipeline/proc_block_internal.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/pipeline/video_encoder_inputs.h"
#include "encoder/video/lut.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

std::atomic<int> PacketPayloadSize{1392};
std::atomic<int> AvCheckValue{0};

namespace {

// CaptureStart copies deviceOpen into deviceStarted, so a device counts as started only if it was
// open at that moment.
std::atomic<int> deviceOpen{0}, deviceStarted{0}, frameCount{0};
char deviceDescription[64] = "";
char driverName[64] = "";
VideoFormat captureFormat, streamFormat, detected;
EncoderSettings inEffect{};


std::atomic<int> scriptedState{-1};
VideoFormat scriptedFormat;

// Life cycle flags: Encoder_Start copies encOpen into encStarted, so starting without a successful
// open leaves the encoder stopped.
std::atomic<int> encInit{0}, encOpen{0}, encStarted{0};
plat::Event* observerStop = nullptr;
plat::Thread* observer = nullptr;

int Setting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

void* ObserverThread(void*) {
    // The timed wait doubles as the logging period: each timeout writes one line, and setting the
    // event ends the loop without waiting out the period.
    while (observerStop->Wait(1000) == plat::kWaitTimeout)
        VENC_LOG(3, "OBSERVE: VET-%i AET-%i PVD-%i NET-%i AMC-%i", encStarted.load(), encStarted.load(), PVD.load(),
                 0, MainLoopMarker());
    return nullptr;
}

}  // namespace


int CaptureOpen() {
    char driver[64];
    ProfileSection* s = ProfileGlobal();
    if (s) s->GetString("StreamVideoDriver", driver, "", sizeof driver);
    else driver[0] = 0;
    // Only the exact setting "StandIn" opens the device; an absent profile or any other name
    // returns 0 and leaves the previous state untouched.
    if (std::strcmp(driver, "StandIn") != 0) return 0;
    LogPrint(3, AppTimeMs(), "CAPS", "Selected StreamVideoDevice Driver:%s Device:%s", driver, "StandIn 0");
    strlcpy(driverName, "StandIn", sizeof driverName);
    strlcpy(deviceDescription, "StandIn 0", sizeof deviceDescription);
    detected.Reset();
    detected.width = 1920;
    detected.height = 1080;
    // Rates are in thousandths of a picture per second, so 25000 means 25; Encoder_Open divides by
    // 1000 accordingly.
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
    // The state is stored after the format, so a reader that sees the script switch on from -1
    // finds its format already filled in.
    scriptedState = state;
}

int CaptureGetInputFormat(VideoFormat* format) {
    // A script is answered before the device is looked at, so it works with the device closed too.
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
    // Any other state leaves both process-wide formats alone, so they keep their last values while
    // the signal is lost or unsupported.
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
    // The encoder is stopped before the device is marked stopped. The device itself stays open
    // until CaptureClose, so CaptureStart can follow again.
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

// The driver's tests script the queue figures with real blocks: `blocks`
// in circulation, `queueLength` of them queued as dropped frames.
void PipelineStandInSetQueueFigures(int queueLength, int blocks, int ready) {
    ProcBlockPoolInit();
    EncoderQueueFlush();
    // The pool must hold at least the blocks to be queued: 3 blocks with a queue length of 5 opens
    // a pool of 5.
    ProcBlockPoolOpen(blocks > queueLength ? blocks : queueLength);
    SetMinReady(ready);
    for (int i = 0; i < queueLength; ++i) {
        ProcBlock* b = ProcBlockTake();
        if (!b) break;
        b->frame.state = kFrameDrop;
        // The append expects the pipeline lock to be held; it is taken per block, after
        // ProcBlockTake has returned.
        plat::LockGuard g(PipelineLock());
        EncodeQueueAppendLocked(b);
    }
}

int CaptureFrameCount() { return frameCount.load(); }
// This and the next function return pointers into static buffers that CaptureOpen and CaptureClose
// rewrite in place, so a caller that needs the text later must copy it.
const char* CaptureDeviceDescription() { return deviceDescription; }
const char* CaptureDriverDisplayName() { return driverName; }

void ShowCaptureStatus(int status, const char* description, const char* driver) {
    static const char* const words[] = {"", "UNSUPPORTED SIGNAL", "", "DETECTING VIDEO", "NO SIGNAL",
                                        "SIGNAL CHANGED"};
    // The status indexes the words table; 0, 2 and anything outside 0 to 5 give a blank first
    // line, and null texts become empty strings.
    ShowStatusPicture(status >= 0 && status <= 5 ? words[status] : "", description ? description : "",
                      driver ? driver : "");
}

void ShowStatusPicture(const char*, const char*, const char*) {}

VideoFormat& CaptureFormat() { return captureFormat; }
VideoFormat& StreamVideoFormat() { return streamFormat; }
int InputSoundChannels() { return deviceOpen ? 2 : 0; }
int InputHasSound() { return deviceOpen ? 1 : 0; }
int DownconvertActive() { return 0; }
int ResolutionMode() { return Setting("resolution", 3); }
EncoderSettings& EncoderSettingsInEffect() { return inEffect; }

// Format decisions and the encoder objects' control, until the
// encoder-control issue: the audio encoder object, the input format and the
// two comparisons the capture sink makes.
namespace {
// Encoder_Init creates this object and Encoder_Exit deletes whichever one is current.
// SetCurrentAudioEncoder replaces the pointer without deleting the old object, so that one stays
// with the caller.
AudioEncoder* audioEncoder = nullptr;
VideoFormat inputFormat;
}  // namespace

AudioEncoder* CurrentAudioEncoder() { return audioEncoder; }
void SetCurrentAudioEncoder(AudioEncoder* encoder) { audioEncoder = encoder; }
VideoFormat CurrentInputFormat() { return inputFormat; }
void SetCurrentInputFormat(const VideoFormat& format) { inputFormat = format; }

bool SameInputFormat(const VideoFormat& a, const VideoFormat& b) {
    return a.width == b.width && a.height == b.height && a.rate == b.rate && a.interlaced == b.interlaced &&
           a.sampling == b.sampling && a.bits == b.bits && a.views == b.views && a.mode == b.mode;
}

bool CompatibleInputFormat(const VideoFormat& a, const VideoFormat& b) {
    // Looser than SameInputFormat: formats differing only in sampling, bits, views or mode still
    // count as compatible, for example the same picture size and rate with 8 and 10 bits.
    return a.width == b.width && a.height == b.height && a.rate == b.rate && a.interlaced == b.interlaced;
}

// What the send layer reads of the stream (the META packet and its
// acceptance of packets while the encoder runs).
static void NetStreamStateOf(NetStreamState* out) {
    out->stream = streamFormat;
    out->native = captureFormat;
    const int mode = Setting("resolution", 3);
    // Resolution modes above 3 code half the stream's height, so 1080 becomes 540.
    out->codedHeight = static_cast<int>(mode > 3 ? streamFormat.height / 2 : streamFormat.height);
    out->sd169 = inEffect.sd169;
    out->swapFields = inEffect.swapFields;
    const AudioFormat a = CurrentAudioSettings();
    out->audioRate = static_cast<int>(a.sampleRate);
    out->audioChannels = a.channels;
    out->audioCodec = a.codecKind;
    out->audioLowRate = a.lowRate;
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
    // The network inputs above are set on every call; everything below runs once until
    // Encoder_Exit clears the flag.
    if (encInit.exchange(1)) return;
    ProcBlockPoolInit();
    audioEncoder = new AudioEncoder;
    // Programs register their codec first; tests of the core run without one.
    if (ActiveCodec() && TheVideoEncoder().Init() != 0) ApplicationExit("VideoEncoder init failed");
    // The event must exist before the thread starts, because ObserverThread dereferences it
    // immediately.
    observerStop = new plat::Event(true, false);
    observer = plat::ThreadStart(&ObserverThread, nullptr);
}

int Encoder_Open() {
    if (!encInit) return -800;
    // Values are matched to the members of EncoderSettings by position. All are ints, so a changed
    // order would compile and silently swap settings.
    inEffect = EncoderSettings{Setting("codecEnableMinMaxF", 0), Setting("codecEnableSoftF", 0),
                               Setting("codecEnableOdctF", 0),   Setting("EnableLine21", 1),
                               Setting("codecEnableDeinterlace", 0), Setting("EncoderSwapFields", 1),
                               Setting("EncoderMonitorCPU", 1), Setting("EncoderLivePreview", 0),
                               Setting("CaptureVANC", 0),        Setting("codecRecycleIntraBlock", 0),
                               Setting("sd_16_9", 1),            Setting("SDOnly", 0)};
    ProcBlockPoolOpen(PoolCount());
    CaptionReset();
    // A configuration the audio encoder refuses is a settings error the core
    // retries; an encoder that cannot be created ends the program.
    const int audio = audioEncoder->Open(CurrentAudioSettings(), GetEncoderBufferTime(), GetTargetBitrate(),
                                         PacketPayloadSize.load());
    // The two failures differ in sign: 801 for a refused configuration, -797 for an encoder that
    // could not be created. Both return before encOpen is set, with the block pool already open.
    if (audio > 0) return 801;
    if (audio < 0) return -797;
    // Converts the codec delay into whole pictures, rounded up so the delay is fully covered: 0.05
    // at rate 25000 is 1.25 and becomes 2.
    SetMinReady(static_cast<int>(std::ceil(AudioCodecDelay(CurrentAudioSettings()) * streamFormat.rate / 1000.0)));
    PipelineInputs().formatChangePolicy.store(Setting("encoder_restart_sync_loss", 1));
    encOpen = 1;
    return 0;
}

void Encoder_Start() {
    encStarted = encOpen.load();
    PipelineInputs().running.store(encStarted.load() != 0);
}
void Encoder_Stop() {
    // encOpen is kept, so Encoder_Start can resume without another Encoder_Open.
    encStarted = 0;
    PipelineInputs().running.store(false);
}

void Encoder_Close() {
    // The exchange closes the audio encoder once per open; the steps after this block run on every
    // call, even if nothing was open.
    if (encOpen.exchange(0)) {
        VENC_LOG(3, "%s: Stop Video Encoder", "Encoder_Close");
        VENC_LOG(3, "%s: Stop Audio Encoder", "Encoder_Close");
        if (audioEncoder) audioEncoder->Close();
    }
    encStarted = 0;
    PipelineInputs().running.store(false);
    // A conversion outside the pipeline lock still writes into its block.
    while (PipelineInputs().converting.load()) plat::SleepMs(5);
    EncoderQueueFlush();
    ProcBlockPoolClose();
    VENC_LOG(3, "%s: Done.", "Encoder_Close");
}

void Encoder_Exit() {
    if (!encInit.exchange(0)) return;
    // Closing comes first, while the audio encoder object still exists.
    Encoder_Close();
    VENC_LOG(3, "Stopping Encoder thread");
    VENC_LOG(3, "Stopping Observer thread");
    observerStop->Set();
    // The join must come between setting the event and deleting it, since the thread may still be
    // waiting on it.
    plat::ThreadJoin(observer);
    observer = nullptr;
    delete observerStop;
    observerStop = nullptr;
    delete audioEncoder;
    audioEncoder = nullptr;
    TheVideoEncoder().Exit();
    VENC_LOG(3, "%s done.", "Encoder_Exit");
}

int Encoder_AudioInfo(char* buffer, size_t size) {
    static const char* const names[] = {"AAC", "GSM", "SPX", "PCM"};
    AudioFormat a = CurrentAudioSettings();
    // The mask keeps the index inside the four names. The division drops the fraction, so 44100
    // shows as 44kHz.
    return splprintf(buffer, size, "%s@%ub %s %s %dx%dkHz", names[a.codecKind & 3], 0u, "", "", a.channels,
                     static_cast<int>(a.sampleRate / 1000));
}

int Encoder_VideoInfo(char* buffer, size_t size) {
    return splprintf(buffer, size, "Q(%d,%d) FR(%d) HQ(%d) BR(%i/%u)", 0, 0, 0, 0, 0, 0u);
}

AudioFormat CurrentAudioSettings() {
    int codec = Setting("AudioCodec", 0);
    // Unusable settings fall back instead of failing: an unknown codec becomes 0 and a rate of
    // zero or less becomes 48000.
    if (codec < 0 || codec > 3) codec = 0;
    int rate = Setting("AudioSamplingRate", 48000);
    if (rate <= 0) rate = 48000;
    const int channels = Setting("SoundChannels", 2);
    // Channels are clamped before the cast to eight bits; without that, 256 would wrap to 0.
    return AudioFormat{static_cast<uint32_t>(rate), static_cast<uint8_t>(channels < 0 ? 0 : channels > 255 ? 255 : channels),
                       16, static_cast<uint8_t>(codec), static_cast<uint8_t>(Setting("Lowbitrate", 0) ? 1 : 0)};
}

// The video encoder driver's entries the pipeline inputs call, until the
// driver lands: the packet sender refuses nothing and sends nothing.
std::atomic<int> VET{0};

int SendThreadMark() { return 0; }

// The capture device's texts and counters until the device control lands:
// no device answers.
static int EmptyText(char* buffer, size_t size) {
    // Ends the buffer when it has room and reports length 0, so a caller that ignores the length
    // still reads an empty string.
    if (buffer && size) buffer[0] = 0;
    return 0;
}
int CaptureGetFwVersion(char* buffer, size_t size) { return EmptyText(buffer, size); }
int CaptureGetHwVersion(char* buffer, size_t size) { return EmptyText(buffer, size); }
int CaptureGetSwVersion(char* buffer, size_t size) { return EmptyText(buffer, size); }
int CaptureGetName(char* buffer, size_t size) { return EmptyText(buffer, size); }
int CaptureGetInputName(char* buffer, size_t size) { return EmptyText(buffer, size); }
int CaptureGetStatus(char* buffer, size_t size) { return EmptyText(buffer, size); }
int CaptureSdiErrors(CaptureDevice*, bool) { return 0; }
void CaptureResetMipi() {}
// 0xF is not a BCD digit, so this value cannot be mistaken for a captured time code.
uint32_t CaptureLastTimecode() { return 0xFFFFFFFFu; }
void SetCaptureMatrix(int) {}
void SetCaptureRange(int) {}
// A null or empty path succeeds by short-circuit, before CheckLut3DFile is called.
int SetLut3dFile(const char* path) { return !path || !*path || CheckLut3DFile(path) ? 0 : -1; }
