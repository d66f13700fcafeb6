// The encoder's life cycle as the encoder core drives it: Encoder_Init once,
// then Encoder_Open, Encoder_Start, Encoder_Stop and Encoder_Close around
// every start of encoding, and Encoder_Exit at shutdown.
#include "encoder/pipeline/encoder_control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encoder/capture/capture_device.h"
#include "encoder/capture/chain_capture.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/net/net_layer.h"
#include "encoder/output/file_overlay.h"
#include "encoder/output/monitors.h"
#include "encoder/output/preview.h"
#include "encoder/pipeline/audio_encoder.h"
#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/encoder_driver_api.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/pipeline/proc_block_internal.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/video/image_converter.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace {

#define CAPT_LOG(level, ...) LogPrint(level, AppTimeMs(), "CAPT", __VA_ARGS__)
#define ENCR_LOG(level, ...) LogPrint(level, AppTimeMs(), "ENCR", __VA_ARGS__)
#define MAIN_LOG(level, ...) LogPrint(level, AppTimeMs(), "MAIN", __VA_ARGS__)

constexpr size_t kWatermarkChars = 320;

// Snapshot that LoadCodecSettings replaces as a whole; changes made through
// EncoderSettingsInEffect last only until the next load.
EncoderSettings inEffect{};

int MapError(int e, int base) { return e > 0 ? e + base : -base - e; }

// Asks a thread to exit and joins it in slices of 10 ms, however long that takes. The event is set
// again on every round, so a wake-up used up before the thread looked at exit cannot leave it
// asleep. The pointer is cleared at the end, which makes a second call return at once.
void StopThread(plat::Thread*& thread, std::atomic<bool>& exit, plat::Event* wake, const char* stopping,
                const char* waiting) {
    if (!thread) return;
    MAIN_LOG(3, "%s", stopping);
    exit.store(true);
    for (;;) {
        if (wake) wake->Set();
        if (plat::ThreadJoinTimed(thread, 10)) break;
        MAIN_LOG(5, "%s", waiting);
    }
    thread = nullptr;
}

// Hands the configured file to the overlay, but only while WatermarkLive is set; LoadCodecSettings
// has to refresh that flag first, as Encoder_Open does.
void SetWatermark() {
    if (!WatermarkLive().load()) return;
    char name[kWatermarkChars + 1];
    char expanded[kWatermarkChars + 1];
    ProfileSection* p = EncoderProfile();
    if (p) p->GetString("codecWatermarkFile", name, "/Corvastel/watermark.png", sizeof name);
    else strlcpy(name, "/Corvastel/watermark.png", sizeof name);
    // A zero result for a name that has characters is treated as too long, and the overlay's file
    // is then left as it was.
    if (plat::ExpandEnvironment(name, expanded, sizeof expanded) == 0 && name[0]) {
        ENCR_LOG(5, "Watermark file name longer than %u characters, refused", static_cast<unsigned>(kWatermarkChars));
        return;
    }
    FileOverlaySetFile(expanded, 1);
}

}  // namespace

EncoderControl& Control() {
    static EncoderControl* control = new EncoderControl;  // threads may outlive static destruction
    return *control;
}

RunFormats& Formats() {
    static RunFormats formats;
    return formats;
}

CaptureOptions& Options() {
    static CaptureOptions options;
    return options;
}

// Covers formats and capture options only; the threads and the flags in Control() are not touched.
// Decimation is held both in the options and in the pipeline inputs, so both copies are cleared.
void ResetRunStateForTest() {
    Formats() = RunFormats{};
    CaptureOptions& o = Options();
    o.line21 = o.vanc = o.rtcTimecodes = o.timecodes = o.dolbyMode = 0;
    o.downconvertSD = o.downconvertHD = o.sd169 = o.swapFields = o.packing3d = o.dynamicRes = 0;
    o.dynamicLim = 1;
    o.lutActive = 0;
    o.matrix = 0;
    o.range = -1;
    o.downconvertActive = 0;
    o.subResolution = 3;
    o.decimation = 0;
    PipelineInputs().decimation.store(0);
}

CodecSettings& CodecSettingsInEffect() {
    static CodecSettings settings;
    return settings;
}

// Never deleted: Encoder_Exit only calls Release on it, and a later Encoder_Init uses the same
// object again, building the colour table if there is none.
ImageConverter& EncoderImageConverter() {
    static ImageConverter* converter = new ImageConverter;
    return *converter;
}

ProfileSection* EncoderProfile() { return ProfileGlobal(); }

int EncoderSettingInt(const char* key, int def) {
    ProfileSection* p = EncoderProfile();
    return p ? p->GetInt(key, def) : def;
}

std::atomic<int32_t> lastCapturedTimecode{-1};
std::atomic<int> PacketPayloadSize{1392};
std::atomic<int> AvCheckValue{0};

std::atomic<int>& PreviewOverlayLive() {
    static std::atomic<int> on{0};
    return on;
}

std::atomic<int>& WatermarkLive() {
    static std::atomic<int> on{0};
    return on;
}

// Runs in Encoder_Init and again in every Encoder_Open, so a changed profile key takes effect at
// the next open. The stream format and the capture options must be set beforehand, because values
// here are derived from them.
void LoadCodecSettings() {
    CodecSettings& c = CodecSettingsInEffect();
    c.recycleIntra = EncoderSettingInt("codecRecycleIntraBlock", 0);
    c.maxIFrameDistance = EncoderSettingInt("codecMAXIFrameDistance", 300);
    c.monitorCpu = EncoderSettingInt("EncoderMonitorCPU", 0);
    // With the preview disabled this is 0 whatever the profile says.
    c.livePreview = PreviewIsEnabled() ? EncoderSettingInt("EncoderLivePreview", 1) : 0;
    c.previewOverlay = EncoderSettingInt("EncoderPreviewOverlay", 0);
    c.minMaxF = EncoderSettingInt("codecEnableMinMaxF", 0);
    c.softF = EncoderSettingInt("codecEnableSoftF", 0);
    // The key counts only for stream sizes whose resolution index is 0; other sizes force the
    // value to 0.
    c.odctF = ResolutionIndex(Formats().stream.width, Formats().stream.height) == 0
                  ? EncoderSettingInt("codecEnableOdctF", 0)
                  : 0;
    // Out-of-range entries are pulled to the nearest end: 300 becomes 255 and -1 becomes 0.
    c.dynamicIntra = std::clamp(EncoderSettingInt("codecDynamicIntra", 0), 0, 255);
    c.watermark = EncoderSettingInt("codecWatermark", 0);
    c.epochTs = EncoderSettingInt("UseEpochTS", 0);
    c.preferQuality = EncoderSettingInt("codecPreferQuality", 0);
    c.deinterlace = EncoderSettingInt("codecEnableDeinterlace", 0);
    // The two quality keys are read only when quality is preferred, with 40 as their default;
    // otherwise both values are 300.
    c.qualityI = c.preferQuality ? EncoderSettingInt("codecPreferQualityI", 40) : 300;
    c.qualityP = c.preferQuality ? EncoderSettingInt("codecPreferQualityP", 40) : 300;
    // These two are also published as atomics, so other threads can read them without touching the
    // settings structure.
    PreviewOverlayLive().store(c.previewOverlay);
    WatermarkLive().store(c.watermark);
    const CaptureOptions& o = Options();
    // The values are matched by position, so this list must follow the member order of
    // EncoderSettings.
    inEffect = EncoderSettings{c.minMaxF, c.softF, c.odctF, o.line21, c.deinterlace, o.swapFields, c.monitorCpu,
                               c.livePreview, o.vanc, c.recycleIntra, o.sd169, EncoderSettingInt("SDOnly", 0)};
}

EncoderSettings& EncoderSettingsInEffect() { return inEffect; }
// This and StreamVideoFormat return references into Formats(), so writing through them changes the
// run state; CurrentAudioSettings and CurrentInputFormat return copies.
VideoFormat& CaptureFormat() { return Formats().capture; }
VideoFormat& StreamVideoFormat() { return Formats().stream; }
int InputSoundChannels() { return Formats().captureChannels; }
int InputHasSound() { return Formats().captureChannels > 0 ? 1 : 0; }
int DownconvertActive() { return Options().downconvertActive.load(); }
int ResolutionMode() { return Options().subResolution.load(); }
AudioFormat CurrentAudioSettings() { return Formats().streamAudio; }

AudioEncoder* CurrentAudioEncoder() { return Control().audio; }
void SetCurrentAudioEncoder(AudioEncoder* encoder) { Control().audio = encoder; }
VideoFormat CurrentInputFormat() { return Formats().input; }
void SetCurrentInputFormat(const VideoFormat& format) { Formats().input = format; }

int SendThreadMark() { return NET_ThreadMark.load(std::memory_order_relaxed); }

namespace {

// What the send layer reads of the stream for the META packet.
void NetStreamStateOf(NetStreamState* out) {
    const RunFormats& F = Formats();
    out->stream = F.stream;
    out->native = F.native;
    // Taken from the processing format, whose height can differ from that of the stream format
    // copied above.
    out->codedHeight = static_cast<int>(F.process.height);
    out->sd169 = Options().sd169;
    out->swapFields = Options().swapFields;
    out->audioRate = static_cast<int>(F.streamAudio.sampleRate);
    out->audioChannels = F.streamAudio.channels;
    out->audioCodec = F.streamAudio.codecKind;
    out->audioLowRate = F.streamAudio.lowRate;
    out->nativeColourSpace = EncoderSettingInt("nativecolorspace", 0xFFFF);
    out->streamFlags = TheVideoEncoder().splitInterlaced ? 1u : 0u;
    out->resolutionMode = Options().subResolution.load();
    out->packetSize = PacketPayloadSize.load();
}

bool EncoderRunningState() { return Control().running.load(); }

}  // namespace

// Builds what the threads work with, starts both threads and then initialises the video encoder.
// It returns without doing anything while an encoder thread exists or initialisation has
// succeeded; Encoder_Exit undoes both conditions, so the pair can be repeated.
void Encoder_Init() {
    EncoderControl& c = Control();
    if (c.initialised.load() || c.encoderThread) return;
    NetPipelineInputs inputs;
    inputs.streamState = &NetStreamStateOf;
    inputs.encoderRunning = &EncoderRunningState;
    // The send layer gets callbacks here, so it can ask for the stream state and the running flag
    // whenever it needs them.
    NET_SetPipelineInputs(inputs);
    c.running = false;
    c.stopRequest = false;
    c.stopped = new plat::Event(true, true);
    FrameQueuedEvent().Reset();
    c.audio = new AudioEncoder;
    ImageConverter& converter = EncoderImageConverter();
    if (!converter.Lut) converter.CreateColourLut();
    PipelineInputs().converter.store(&converter);
    ProcBlockPoolInit();
    LoadCodecSettings();
    c.encoderExit = false;
    c.encoderThread = plat::ThreadStart(&EncoderThreadMain, nullptr);
    c.observerWake = new plat::Event(false, false);
    c.observerExit = false;
    c.observerThread = plat::ThreadStart(&ObserverThreadMain, nullptr);
    // Leaving here keeps initialised false, and Encoder_Open then answers -800.
    if (!c.encoderThread) return;
    const int r = TheVideoEncoder().Init();
    if (r != 0) {
        CAPT_LOG(5, "QVEL VideoEncoder initialization error %i, HALT", r);
        SystemEmergencyExit("VideoEncoder initialization error");
        return;
    }
    // Set last, so Encoder_Open refuses to work until the video encoder has initialised.
    c.initialised = true;
}

// Prepares one encoding session under the pipeline lock and returns 0 only when everything is
// ready. The order matters: settings come first, then audio, then video, which needs the audio
// bitrate, then the conversion frames and the block pool, which need the video encoder's input
// format.
int Encoder_Open() {
    EncoderControl& c = Control();
    plat::CriticalSection& lock = PipelineLock();
    plat::LockGuard hold(lock);
    if (!c.initialised.load()) {
        ENCR_LOG(5, "Try open of Encoder before initialization! HALT..");
        return -800;
    }
    // Encoder_Close takes the lock itself and waits for other threads, so it is called with the
    // lock released. The flag is tested again afterwards because another thread may have opened a
    // session in the gap.
    while (c.opened.load()) {
        lock.Leave();
        Encoder_Close();
        lock.Enter();
    }
    LoadCodecSettings();
    const RunFormats& F = Formats();
    // The rate is in thousandths of a frame per second: 29970 means 29.97.
    const double fps = F.process.rate / 1000.0;
    const AudioFormat audioFormat = F.streamAudio;
    const double delay = AudioCodecDelay(audioFormat);
    // Enough frames to cover the audio codec's delay, with a margin and at least one. At 25 fps a
    // delay of 0.12 s is 3 frames, 3.49 with the margin, giving 4; a delay of 0 gives 1.
    const int minReady = std::max(1, static_cast<int>(std::ceil(fps * delay + 0.49)));
    SetMinReady(minReady);
    MAIN_LOG(3, "AudioDelay =%2.3fsec => %d Frames at %.2ffps", delay, minReady, fps);
    const double buffer = GetEncoderBufferTime();
    int blocks = PoolBlocksFor(fps, buffer, minReady);

    const int audio = c.audio->Open(audioFormat, buffer, GetTargetBitrate(), PacketPayloadSize.load());
    if (audio != 0) {
        MAIN_LOG(5, "%s: AudioEncoder open error %i, restart required", "Encoder_Open", audio);
        return MapError(audio, 800);
    }
    const int video = TheVideoEncoder().Open(F.process, static_cast<int>(F.stream.bits), c.audio->GetBitrate());
    if (video != 0) {
        MAIN_LOG(5, "%s: VideoEncoder open error %i, restart needed", "Encoder_Open", video);
        // Audio is already open at this point and has to be closed again, as Encoder_Close skips
        // its teardown while opened is false.
        c.audio->Close();
        return MapError(video, 600);
    }
    FileOverlayRelease(F.process);
    SetWatermark();
    const VideoFormat& coded = TheVideoEncoder().InputFormat();
    MAIN_LOG(3, "Create ConversionMedia %s", VideoFormatFullText(coded));
    if (!AllocConversionFrames(coded)) {
        MAIN_LOG(5, "Insufficient memory for codec");
        return -107;
    }
    CaptureDevice* device = CurrentDevice();
    const VideoFormat* picture = nullptr;
    // When the device brings its own buffers, picture stays null and the pool is opened without
    // picture memory. Chain capture or the video monitor then adds 8 blocks, up to the size of the
    // pool.
    if (device->UsesSinkBuffers()) {
        MAIN_LOG(3, "Capture device can alloc buffers, SW allocation not required");
        c.pictureBytes = 0;
        if (ChainCaptureIsEnabled() || VideoMonitorIsEnabled()) blocks = std::min(blocks + 8, PoolCount());
    } else {
        // Each block gets one picture more than there are views, so two views take three pictures.
        // The cast keeps the product in 64 bits.
        c.pictureBytes = PlanarAlignedSize(coded) * static_cast<uint64_t>(coded.views + 1);
        if (c.pictureBytes) {
            MAIN_LOG(3, "Video Frame Alloc size=%d", static_cast<int>(c.pictureBytes));
            picture = &coded;
        }
    }
    // Other threads can take the lock while the pool is being opened; opened is still false during
    // that time.
    lock.Leave();
    const int done = ProcBlockPoolOpen(blocks, picture);
    lock.Enter();
    // A smaller pool than requested is accepted with a warning, provided it reaches
    // kMinPoolBlocks; below that the pool is closed again and the open fails with -106.
    if (picture && done < blocks) {
        MAIN_LOG(5, "Insufficient memory for capture buffers: %dMB required but only %d MB available",
                 static_cast<int>(c.pictureBytes * static_cast<uint64_t>(blocks) / 1048576),
                 static_cast<int>(c.pictureBytes * static_cast<uint64_t>(done) / 1048576));
        if (done < kMinPoolBlocks) {
            MAIN_LOG(5, "Not enough memory, try restart application...");
            lock.Leave();
            ProcBlockPoolClose();
            lock.Enter();
            return -106;
        }
    }
    c.allocatedBlocks = picture ? done : 0;
    // Counters and caption state start afresh, so nothing from the previous session shows up in
    // this one.
    PipelineInputs().framesHandled.store(0);
    PipelineInputs().lastQueueLength.store(0);
    HighQualityFrames.store(0);
    for (auto& d : dropCounts) d.store(0);
    DroppedPictures.store(0);
    CaptionReset();
    // Encoder_Stop sets this event repeatedly while it waits; a signal left over from that must
    // not count as a queued frame.
    FrameQueuedEvent().Reset();
    c.haveTs = false;
    DiagnosticsOnOpen();
    MAIN_LOG(3, "-------------------------------------------------------");
    MAIN_LOG(3, "%s done .... MAX_VBUFFERS=%d, MIN_VID_READY=%d, Allocated memory %2.1f MBytes", "Encoder_Open",
             BlocksInUse(), MinReady(), static_cast<double>(c.allocatedBlocks) * static_cast<double>(c.pictureBytes) / 1048576.0);
    c.opened = true;
    return 0;
}

// Only changes flags under the lock. The stopped event is reset so that a later Encoder_Stop
// really waits for this run to end.
void Encoder_Start() {
    EncoderControl& c = Control();
    plat::LockGuard hold(PipelineLock());
    c.stopRequest = false;
    c.running = true;
    c.streamStartPending = true;
    PipelineInputs().running.store(true);
    if (c.stopped) c.stopped->Reset();
}

// Places the request under the lock but waits without it, so threads that need the lock can go on.
// Returns 0 once both flags are clear and 1 otherwise, for instance when there is no encoder
// thread to answer or Encoder_Start withdrew the request during the wait.
int Encoder_Stop() {
    EncoderControl& c = Control();
    {
        plat::LockGuard hold(PipelineLock());
        if (c.running.load() && c.encoderThread) {
            c.stopRequest = true;
            CAPT_LOG(3, "%s - crit: VET-%i AET-%i PVD-%i", "Encoder_Stop", VET.load(), AET.load(), PVD.load());
        }
    }
    while (c.running.load() && c.stopRequest.load() && c.encoderThread) {
        // Set on every round so that a thread waiting for frames wakes up and sees the request
        // even when nothing is queued.
        FrameQueuedEvent().Set();
        if (c.stopped->Wait(100) == plat::kWaitTimeout)
            CAPT_LOG(3, "%s - wait: VET-%i AET-%i PVD-%i", "Encoder_Stop", VET.load(), AET.load(), PVD.load());
    }
    return c.running.load() || c.stopRequest.load() ? 1 : 0;
}

// Ends any run and then releases the session; if none is open, only the waiting part is done. The
// lock is given up around each wait, so conditions are tested again after it is retaken.
void Encoder_Close() {
    EncoderControl& c = Control();
    plat::CriticalSection& lock = PipelineLock();
    lock.Enter();
    while (c.running.load()) {
        lock.Leave();
        Encoder_Stop();
        lock.Enter();
        // Without its thread nobody else clears the flag.
        if (!c.encoderThread) c.running = false;
    }
    PipelineInputs().running.store(false);
    // A conversion under way may still be using the frames freed below, so its end is awaited in
    // steps of 5 ms.
    while (PipelineInputs().converting.load()) {
        lock.Leave();
        plat::SleepMs(5);
        lock.Enter();
    }
    if (c.opened.load()) {
        CAPT_LOG(3, "%s: Encoder Thread was stopped", "Encoder_Close");
        lock.Leave();
        // Teardown runs in the reverse order of Encoder_Open: pool, conversion frames, video
        // encoder, audio encoder, with the queue emptied before its blocks go.
        EncoderQueueFlush();
        ProcBlockPoolClose();
        lock.Enter();
        FreeConversionFrames();
        CAPT_LOG(3, "%s: Stop Video Encoder", "Encoder_Close");
        TheVideoEncoder().Close();
        CAPT_LOG(3, "%s: Stop Audio Encoder", "Encoder_Close");
        c.audio->Close();
        // Cleared only after everything is released; until then an Encoder_Open that gets the lock
        // still sees an open session and calls Encoder_Close first.
        c.opened = false;
        CAPT_LOG(3, "%s: Done.", "Encoder_Close");
    }
    lock.Leave();
}

void Encoder_Exit() {
    EncoderControl& c = Control();
    if (!c.encoderThread && !c.initialised.load()) return;
    // Comes before the threads are stopped, because ending a run normally needs the encoder thread
    // to answer the stop request.
    Encoder_Close();
    StopThread(c.encoderThread, c.encoderExit, &FrameQueuedEvent(), "Stopping Encoder thread", "Wait for ENCODER thread");
    StopThread(c.observerThread, c.observerExit, c.observerWake, "Stopping Observer thread", "Wait for OBSERVER TASK");
    TheVideoEncoder().Exit();
    QualityFramesFree();
    // Both threads have been joined by now, so neither can still be using the audio encoder or the
    // events deleted here.
    delete c.audio;
    c.audio = nullptr;
    delete c.stopped;
    c.stopped = nullptr;
    delete c.observerWake;
    c.observerWake = nullptr;
    EncoderImageConverter().Release();
    PipelineInputs().converter.store(nullptr);
    c.initialised = false;
    MAIN_LOG(3, "%s done.", "Encoder_Exit");
}
