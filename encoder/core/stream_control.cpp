/*
 * Runs the stream's life cycle: restarting capture, encoder and network as one sequence, starting
 * and stopping the stream, recording to a file, and keeping bitrate and buffer time within limits.
 * Start, stop and record calls mostly set shared flags and raise a restart event;
 * RestartVideoEncoder then closes everything and reopens it from the profile's settings. The
 * application lock guards the record file and the capture and encoder steps of a restart, while
 * RestartInProgress keeps a second restart out during the stretch run without the lock. Failures
 * usually pause, then raise another restart event.
 */
#include "encoder/core/stream_control.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "encoder/control/front_panel.h"
#include "encoder/core/cpu_control.h"
#include "encoder/core/log.h"
#include "encoder/core/module.h"
#include "encoder/core/presets.h"
#include "encoder/core/record_path.h"
#include "encoder/core/profile.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/pipeline.h"
#include "platform/clock.h"

namespace {

#define MAIN_LOG(level, ...) LogPrint(level, AppTimeMs(), "MAIN", __VA_ARGS__)

constexpr int kPolicyMaximum = 0, kPolicyOndemand = 1, kPolicyRelax = 2;

// Opened, read and closed under ApplicationLock. The network layer gets the same pointer through
// NET_SetRecordFile, so it must be taken back there before the file is closed.
FILE* recordFile = nullptr;
// Null means real sleeping in Pause.
void (*sleepFn)(unsigned) = nullptr;

// The run's cycle limit ("ttl"): the main loop counts a cycle each 100 ms
// turn, and the restart's pauses on the main thread count theirs, so that a
// run without a working source, which spends its time in those pauses,
// still ends after the cycles asked for.
std::atomic<int> runCycleLimit{0};
std::atomic<int> runCycles{0};
// Milliseconds paused but not yet worth a whole cycle. It needs no atomic because CountPausedMs
// returns early on threads other than the main loop's.
unsigned pausedRemainderMs = 0;
thread_local bool onMainLoopThread = false;
constexpr unsigned kCycleMs = 100;

// A limit of 0 means no limit. The test is >= because a pause can add several cycles at once and
// step over the exact number.
bool CycleLimitReached() {
    const int limit = runCycleLimit.load(std::memory_order_relaxed);
    return limit > 0 && runCycles.load(std::memory_order_relaxed) >= limit;
}

// Carries the remainder from call to call, so short steps add up: five 20 ms steps make one cycle,
// and a 250 ms pause counts two and leaves 50 ms for the next one.
void CountPausedMs(unsigned ms) {
    if (!onMainLoopThread) return;
    pausedRemainderMs += ms;
    runCycles.fetch_add(static_cast<int>(pausedRemainderMs / kCycleMs), std::memory_order_relaxed);
    pausedRemainderMs %= kCycleMs;
}

void Pause(unsigned ms) {
    // The replacement gets the whole time in one call, and all of it is counted; neither the exit
    // flag nor the cycle limit shortens it.
    if (sleepFn) {
        sleepFn(ms);
        CountPausedMs(ms);
        return;
    }
    // An exit request ends the wait early: the exit watchdog gives the whole
    // shutdown 5 s, and a restart waiting 3 s for a capture source would
    // otherwise spend most of them asleep. So does the end of the run's
    // cycles.
    for (unsigned slept = 0; slept < ms && !ExitFlag.load() && !(onMainLoopThread && CycleLimitReached());) {
        // Steps of at most 20 ms bound how late an exit request is noticed; min keeps the last
        // step from overshooting, so 50 ms is slept as 20, 20 and 10.
        const unsigned step = std::min(20u, ms - slept);
        plat::SleepMs(step);
        slept += step;
        CountPausedMs(step);
    }
}

ProfileSection* Settings() { return ProfileGlobal(); }
// Without a global profile the default is returned, so callers need no null check.
int GetInt(const char* key, int def) { return Settings() ? Settings()->GetInt(key, def) : def; }
double GetDouble(const char* key, double def) { return Settings() ? Settings()->GetDouble(key, def) : def; }

// The rate is in thousandths of a frame per second: 29970 gives 29.97. A rate of 0 gives 0, which
// callers test before dividing.
double Fps(const VideoFormat& f) { return f.rate / 1000.0; }

// Steps 15 to 19 of the restart; false when it stopped early (the caller
// then goes to the end). Runs under the application lock.
void OpenEncodersAndStart(const VideoFormat& old, double oldBuffer) {
    // Bitrate check against what the packets carry on the wire.
    int payload = NET_GetMaxPayload();
    int trailer = 0;
    // With a cipher, the payload plus trailer has to fit the packet, and the payload is one byte
    // short of whole blocks. For a payload of 1400, trailer 10 and block 16: 1390 / 16 = 86
    // blocks, 1376 - 1 = 1375.
    if (CipherGetMode()) {
        int block = CipherGetBlockSize();
        trailer = CipherGetTrailerSize();
        payload = block * ((payload - trailer) / block) - 1;
    }
    PacketPayloadSize = payload;
    double efficiency = payload / static_cast<double>(NET_GetPacketOverhead() + trailer + payload);
    FecConfig fec = FecSettings();
    // Parity packets take their share of the bitrate too: with 10 data and 2 parity packets, 10/12
    // of it is left for data.
    if (fec.on && fec.data > 0) efficiency = efficiency * fec.data / (fec.data + fec.parity);
    const int target = GetTargetBitrate();
    const int audio = AudioStreamBitrate(CurrentAudioSettings(), target) / 1024;
    const int video = static_cast<int>(target * efficiency - audio);
    // The raised target leaves about 1000 Kbps for video. With efficiency 0.75, audio 128 and
    // target 200, video gets 150 - 128 = 22, below 64, so the target becomes 1128 / 0.75 = 1504.
    // Audio-only streams are exempt.
    if (video < 64 && !GetInt("codecAudioOnly", 0)) {
        const int raised = static_cast<int>((audio + 1000) / efficiency);
        MAIN_LOG(4, "Insufficient bitrate for streaming. Target %i Over:%.2f Audio %iK Video %i", target,
                 efficiency, audio, video);
        MAIN_LOG(4, "Increace TargetBitrate %iKbps -> %iKbps", target, raised);
        SetTargetBitrate(raised);
    }

    // A positive result is treated as curable by another restart, a negative one ends the
    // application. Neither goes on to start the capture.
    int r = Encoder_Open();
    if (r > 0) {
        MAIN_LOG(5, "Opening of Encoder fails, possible wrong settings");
        Pause(1500);
        RaiseRestartEvent("Opening of Encoder fail", 1);
        return;
    }
    if (r < 0) {
        MAIN_LOG(5, "Opening of Encoder fails, possible insufficient memory");
        ApplicationExit("Opening of Encoder fail");
        return;
    }
    MAIN_LOG(3, "  Target bitrate.... %d Kbps", GetTargetBitrate());
    MAIN_LOG(3, "  VBR=%2.3f seconds", GetEncoderBufferTime());
    NET_SetRecordFile(recordFile);
    LcdPrintLine1("Starting");
    LcdPrintLine2("Video capture");

    // The encoder is already open here but not started; after a failure it stays open until the
    // next restart calls Encoder_Close.
    if (!CaptureStart()) {
        MAIN_LOG(5, "Starting of capture device fail, sleep some time");
        Pause(1500);
        RaiseRestartEvent("Starting of capture device fail", 1);
        return;
    }

    MAIN_LOG(3, "Recheck video settings (if settings changed during initialization)");
    // Starting the capture can reveal another format than the one the encoder was opened with, so
    // the format is read again before encoding begins.
    CaptureUpdateResolution();
    const VideoFormat& now = StreamVideoFormat();
    // Compares the raw profile value with the raw value read earlier, not with the adjusted buffer
    // time; otherwise each adjustment would look like a change and restart again. Both reads must
    // use the same default.
    const double nowBuffer = GetDouble("BufferSuze", 3);
    if (now.width != old.width || now.height != old.height || now.rate != old.rate || nowBuffer != oldBuffer) {
        MAIN_LOG(3, "=================================================================");
        MAIN_LOG(3, "WARNING: Video Settings changed during restart!");
        MAIN_LOG(3, "OLD: %s Buff:%2.2fsec", VideoFormatFullText(old), oldBuffer);
        MAIN_LOG(3, "New: %s Buff:%2.2fsec", VideoFormatFullText(now), nowBuffer);
        MAIN_LOG(3, "Restarting endcoder!");
        MAIN_LOG(3, "=================================================================");
        RaiseRestartEvent("settings changed during initialization", 1);
    } else {
        NET_UpdateMetaPacket();
        Encoder_Start();
    }
    UpdateCurrentPresetName();
}

}  // namespace

void StreamControlSetSleepForTest(void (*sleep)(unsigned)) { sleepFn = sleep; }

// Must be called on the main loop's own thread: it marks the calling thread as the one whose
// pauses count and are cut short at the limit. A negative limit is stored as 0, no limit.
void RunCyclesBegin(int limit) {
    onMainLoopThread = true;
    pausedRemainderMs = 0;
    runCycles.store(0, std::memory_order_relaxed);
    runCycleLimit.store(limit > 0 ? limit : 0, std::memory_order_relaxed);
}

void RunCycleDone() { runCycles.fetch_add(1, std::memory_order_relaxed); }

int RunCyclesCounted() { return runCycles.load(std::memory_order_relaxed); }

bool RunCyclesOver() { return CycleLimitReached(); }


plat::CriticalSection& ApplicationLock() {
    static plat::CriticalSection* lock = new plat::CriticalSection;  // used until the process ends
    return *lock;
}

// Returns 0 when refused or when the network part failed, otherwise 1. A 1 does not mean the
// stream runs: capture and encoder failures also end in 1 and are reported through a restart event
// or an application exit.
int RestartVideoEncoder(int n) {
    // With sending off, only 0 and 2 get through. Code that wants another kind of restart has to
    // set EnableNetworkSend first.
    if (EnableNetworkSend.load() == 0 && n != 0 && n != 2) {
        MAIN_LOG(4, "%s Aborted.----- Net=%d , EnableNetworkSend==0", "RestartVideoEncoder", n);
        return 0;
    }
    {
        // Test and set happen under one hold of the lock, so two threads cannot both find the flag
        // clear and both restart.
        plat::LockGuard lk(ApplicationLock());
        if (RestartInProgress.load()) {
            MAIN_LOG(4, "------------------ Already restarting! ------------------ Net=%d", n);
            return 0;
        }
        RestartInProgress = 1;
        RestartCode = 0;
    }
    RequestClockPolicy(kPolicyMaximum);
    MAIN_LOG(3, "STOP ------------- IntRestartVideoEncoder ------------------ Net=%d", n);
    {
        plat::LockGuard lk(ApplicationLock());
        CaptureUpdateResolution();
        CaptureStop();
        Encoder_Close();
    }
    // The network close and the module restart run without the application lock;
    // RestartInProgress, still set, turns other restarts away meanwhile.
    NET_LayerClose();
    MAIN_LOG(3, "START ------------- IntRestartVideoEncoder ------------------ Net=%d", n);
    RestartModules();

    // Entered by hand rather than with a guard, because the lock must be left before the menu and
    // clock policy steps at the end. The lambda lets each failure return early and still arrive at
    // that common ending.
    ApplicationLock().Enter();
    ProfileReopen(1);
    [&] {
        if (!CaptureOpen()) {
            MAIN_LOG(5, "Opening of capture device fail, sleep some time");
            Pause(3000);
            RaiseRestartEvent("Opening of capture device fail", 1);
            return;
        }
        int status = CaptureUpdateResolution();
        if (status != 0) {
            MAIN_LOG(5, "The Video absent or unsupported, sleep some time");
            ShowCaptureStatus(status, CaptureDeviceDescription(), CaptureDriverDisplayName());
            Pause(1000);
            RaiseRestartEvent("No supported Video", 1);
            return;
        }
        // Held by value, so that the later CaptureUpdateResolution cannot alter it before the two
        // formats are compared.
        const VideoFormat old = StreamVideoFormat();
        const double oldBuffer = GetDouble("BufferSuze", 3);
        double buffer = oldBuffer;
        MAIN_LOG(3, "Encoder VBR specified =%2.3fs", buffer);
        const double frameTime = old.rate ? 1000.0 / old.rate : 0.0;
        // Decided on the requested time, before the adjustments below raise it. At 25 fps a frame
        // lasts 0.04 s, so a setting of 0.03 turns low delay on.
        LowDelayFlag = buffer <= frameTime ? 1 : 0;
        buffer = ClampBufferTime(buffer);
        const double audioDelay = AudioCodecDelay(CurrentAudioSettings());
        // The buffer must hold one frame plus the audio codec's delay: 0.04 s and 0.1 s make at
        // least 0.14 s. This comes after the clamp, so it may exceed the maximum buffer time.
        if (buffer < frameTime + audioDelay) {
            buffer = frameTime + audioDelay;
            MAIN_LOG(4, "Encoder VBR adjusted by AudioDelay(%.2f)! => %2.2f", audioDelay, buffer);
        }
        const double o = Fps(old), t = Fps(CaptureFormat());
        // When stream and capture rates differ, the buffer must span the whole number of capture
        // frames that covers one stream frame. For a 24 fps stream from 60 fps capture, ceil(2.5)
        // = 3 frames, 3 / 60 = 0.05 s, more than the 0.0417 s of one stream frame.
        if (o > 0 && t > 0 && std::fabs(o - t) > 0.3 && std::ceil(t / o) / t > buffer) {
            const double corrected = std::ceil(t / o) / t;
            MAIN_LOG(4, "Encoder VBR corrected due halfFrameRate(#%i) (%.2f => %.2f)", GetInt("codecHalfFrameRate", 0),
                     buffer, corrected);
            buffer = corrected;
        }
        SetEncoderBufferTime(buffer);

        // Setting the value again, even unchanged, recomputes the effective bitrate for the
        // capture format just detected.
        SetTargetBitrate(GetInt("TargetBitrate", GetTargetBitrate()));
        ReadMetadataFlags();
        LcdPrintLine2("Codec Init");
        EncryptionLoadSettings();

        if (!NET_LayerSetup(LowDelayFlag.load(), PullStartFlag.load())) {
            PullStartFlag = PullStreamIsActive();
            EnableNetworkSend = 0;
            OfflineFlag = 1;
            ShowStatusPicture("Network", "settings", "changed");
            Pause(1000);
            // Cleared before the event is raised, since the -1 path skips the common ending that
            // would otherwise clear it.
            RestartInProgress = 0;
            RaiseRestartEvent("Read of Network settings fail", 1);
            n = -1;  // leave without the end steps
            return;
        }
        // A restart with n 0 leaves the network closed. A recording needs the layer open even when
        // nothing is sent.
        if (n != 0 && (EnableNetworkSend.load() || recordFile) && !NET_LayerOpen()) {
            LcdPrintLine1("SYS ERROR");
            LcdPrintLine2("NETWORK FAIL");
            NET_LayerClose();
            ShowStatusPicture("Network", "startup error", "check settings");
            Pause(2000);
            RestartInProgress = 0;
            RaiseRestartEvent("Starting of Network fail", 1);
            n = -1;
            return;
        }
        OpenEncodersAndStart(old, oldBuffer);
    }();
    if (n == -1) {
        ApplicationLock().Leave();
        return 0;
    }
    RestartInProgress = 0;
    ApplicationLock().Leave();
    SetUpNetworkMenu();
    // Otherwise the maximum policy requested at the start stays in force, as it does for an online
    // stream with a buffer of 1 s or less.
    if (OfflineFlag.load()) RequestClockPolicy(kPolicyRelax);
    else if (GetEncoderBufferTime() > 1.0) RequestClockPolicy(kPolicyOndemand);
    return 1;
}

void SafePauseEncoding() {
    plat::LockGuard lk(ApplicationLock());
    WarpSpeed("SafePauseEncoding");
    LcdPrintLine1("PLEASE WAIT...");
    Encoder_Stop();
}

// The result is the capture status, which the restart reads as 0 for usable video and anything
// else for absent or unsupported.
int StopEncoderAndCheckInput() {
    plat::LockGuard lk(ApplicationLock());
    Encoder_Stop();
    return CaptureUpdateResolution();
}

void SetUpNetworkMenu() { NetSetupMark = 0; }

void StartStream_Internal() {
    MAIN_LOG(3, "%s call", "StartStream_Internal");
    if (!OfflineFlag.load()) {
        MAIN_LOG(3, "Not Offline, first need to close");
        StopStream();
        Pause(300);
    }
    // Cleared only after StopStream, which checks StartMark and, while it is set, does not raise
    // its own format-change restart.
    StartMark = 0;
    MAIN_LOG(3, "Executing START STREAM");
    EnableNetworkSend = 1;
    RaiseRestartEvent("new StartStream", 1);
    OfflineFlag = 0;
}

void StopStream() {
    StopMark = 0;
    SetMainLoopMarker(41);
    MAIN_LOG(3, "SSI: Executing STOP STREAM");
    NET_ClearStreaming();
    OfflineFlag = 1;
    SetMainLoopMarker(42);
    // A changed input format needs a restart of its own only if none is pending or running and no
    // start is waiting.
    int state = CaptureGetInputFormat(nullptr);
    if ((state == 4 || state == 5) && !RestartCode.load() && !RestartInProgress.load() && !StartMark.load())
        RaiseRestartEvent("Capture Format changed during streaming", 1);
    SetMainLoopMarker(44);
    NET_LayerClose();
    MAIN_LOG(3, "SSI: Net closed");
    SetMainLoopMarker(45);
    MAIN_LOG(3, "SSI: OK");
    RequestClockPolicy(kPolicyRelax);
}

namespace {

// A FIFO would block this thread for ever and a device would get the
// stream; the profile or the log overwritten by packets is lost: the record
// goes only to a new file or over an earlier record.
FILE* OpenRecord(const char* path) {
    RecordProtectedFiles encoderFiles;
    if (ProfileSection* s = Settings(); s && s->Profile()) {
        encoderFiles.profile = s->Profile()->Path();
        encoderFiles.backup = s->Profile()->BackupPath();
    }
    encoderFiles.logFile = LogFileDescriptor();
    // Starting from kCannotOpen keeps a plain open failure out of the refusal message;
    // StartRecordToFile logs the missing file itself.
    RecordPathVerdict verdict = RecordPathVerdict::kCannotOpen;
    FILE* f = path ? OpenRecordPath(path, encoderFiles, &verdict) : nullptr;
    if (!f && path && verdict != RecordPathVerdict::kCannotOpen)
        MAIN_LOG(4, "Record path refused, %s: \"%s\"", RecordPathVerdictText(verdict), path);
    return f;
}

}  // namespace

int StartRecordToFile(const char* path, int send) {
    // Closing comes first because it sets OfflineFlag when a record was open; the flag is cleared
    // again further down.
    CloseRecordFile();
    MAIN_LOG(4, "Requested RECORD (%s) to FILE: \"%s\"", send ? "and SEND" : "w/o send", path ? path : "");
    {
        plat::LockGuard lk(ApplicationLock());
        recordFile = OpenRecord(path);
        if (recordFile) {
            const VideoFormat& f = StreamVideoFormat();
            // Twelve bytes: four letters, the number as four bytes, then width and height as two
            // bytes each, low byte first. A width of 1920 (0x0780) is stored as 80 07.
            unsigned char header[12] = {'Q', 'V', 'E', 'L'};
            const uint32_t magic = 562177;
            for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<unsigned char>(magic >> (8 * i));
            header[8] = static_cast<unsigned char>(f.width & 0xFF);
            header[9] = static_cast<unsigned char>((f.width >> 8) & 0xFF);
            header[10] = static_cast<unsigned char>(f.height & 0xFF);
            header[11] = static_cast<unsigned char>((f.height >> 8) & 0xFF);
            // The flush brings out a write error now, while the file can still be dropped, instead
            // of after packets have followed the header.
            if (std::fwrite(header, 1, sizeof header, recordFile) != sizeof header || std::fflush(recordFile) != 0) {
                std::fclose(recordFile);
                recordFile = nullptr;
            }
        }
        if (!recordFile) MAIN_LOG(5, "Can't open file for record \"%s\"", path ? path : "");
    }
    OfflineFlag = 0;
    EnableNetworkSend = send;
    RaiseRestartEvent("Executing Start Encoder for recording!", 1);
    return 1;
}

// The record file is looked at under the application lock too: two closers
// that both saw it open would close it twice.
void CloseRecordFile() {
    plat::LockGuard lk(ApplicationLock());
    if (!recordFile) return;
    OfflineFlag = 1;
    // The network layer must let go of the file before fclose, or it could write to a closed one.
    NET_SetRecordFile(nullptr);
    std::fclose(recordFile);
    recordFile = nullptr;
}

bool IsRecording() {
    plat::LockGuard lk(ApplicationLock());
    return recordFile != nullptr;
}

void ReadMetadataFlags() {
    MetadataSendFlags().transmit = GetInt("TransmitMetadata", 1);
    MetadataSendFlags().gps = GetInt("TransmitMetadataGPS", 0);
}

// Raises the request to at least 64 Kbps and caps it at 25600 for resolution index 0: 10 becomes
// 64, and 30000 becomes 25600 there but stays 30000 for other indexes.
int CorrectTargetBitrate(int requested) {
    int r = requested < 64 ? 64 : requested;
    const VideoFormat& f = CaptureFormat();
    if (ResolutionIndex(f.width, f.height) == 0 && r > 25600) r = 25600;
    MAIN_LOG(3, "BR CORRECT %i -> %i", requested, r);
    return r;
}

// The profile keeps the value as requested and only the one in effect is corrected, so a cap for
// one resolution does not stick when the format changes.
void SetTargetBitrate(int kbps) {
    if (Settings()) Settings()->SetInt("TargetBitrate", kbps);
    SetTargetBitrateInEffect(CorrectTargetBitrate(kbps));
    MAIN_LOG(3, "TargetBitrate set %i corrected to %i", kbps, GetTargetBitrate());
}


// The lower bound is applied last, so one frame's time wins even over a smaller maximum. At 25
// fps, 0.01 becomes 0.04; with an unknown rate only the maximum applies.
double ClampBufferTime(double seconds) {
    const double maxTime = MaxBufferTime();
    if (seconds > maxTime) seconds = maxTime;
    const double fps = Fps(StreamVideoFormat());
    if (fps > 0 && seconds < 1.0 / fps) seconds = 1.0 / fps;
    return seconds;
}

