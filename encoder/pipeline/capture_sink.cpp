/*
 * Takes pictures, sound, captions and events from the capture device and feeds them to the encoder
 * pipeline and the monitors. A picture comes in by one of two paths: OnVideoFrame fills a pool
 * block from the given views, while GetFrameBuffer hands a block's frame to the device and
 * QueueFrame takes it back filled. On both paths the block joins the encode queue under the
 * pipeline lock, and FrameQueuedEvent then wakes the reader. Sound passes the monitors, the level
 * meter and the A/V measurement before it reaches the audio encoder. Signal and format events
 * change flags in the shared PipelineInputs state or raise a restart event, depending on the
 * format change policy.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "encoder/capture/capture_device.h"
#include "encoder/capture/chain_capture.h"
#include "encoder/control/front_panel.h"
#include "encoder/core/cpu_control.h"
#include "encoder/core/log.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/sysutil.h"
#include "encoder/output/monitors.h"
#include "encoder/pipeline/audio_encoder.h"
#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/encoder_driver_api.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block_internal.h"
#include "encoder/video/image_converter.h"

namespace {

#define CAPT_LOG(level, ...) LogPrint(level, AppTimeMs(), "CAPT", __VA_ARGS__)

constexpr int64_t kLevelQueryTimeoutMs = 5000;
constexpr int kMeteredChannels = 16;
// Sound blocks of this many samples per channel or fewer leave the last levels unchanged.
constexpr int kMeterMinSamples = 256;
// Must stay even and within the size of the ring's byte array, because OnCaptionData writes two
// bytes at a time and checks the index just once per pair.
constexpr int kCaptionBytes = 1024;

PipelineInputState& S() { return PipelineInputs(); }
// Notes the last step a callback reached. The store is relaxed, so a reader must not infer from
// the mark that other data is visible.
void Mark(uint32_t v) { S().VCB.store(v, std::memory_order_relaxed); }

// Guarded by the pipeline lock.
CaptionRing caption{};

// Levels are computed on demand: a query sets asked, and the sound callback keeps metering until
// 5000 ms pass without another query. The lock guards levels and channels; the two atomics are
// written by queries without it.
struct LevelMeter {
    std::mutex lock;
    uint8_t levels[kMeteredChannels] = {};
    int channels = 0;
    std::atomic<bool> asked{false};
    std::atomic<int64_t> lastQueryMs{0};
} meter;

// Sound/picture code measurement of the A/V check.
struct AvMeasure {
    bool started = false;
    // Start of the first measured block, not its arrival: the block's own duration is subtracted.
    int64_t originMs = 0;
    uint64_t samples = 0;
    // Far enough in the past that the 100 ms hold-off lets the first beep through even when the
    // clock is near 0.
    int64_t lastBeepMs = -100000;
} avMeasure;
std::atomic<int> measuredAudioRate{0};
std::atomic<double> audioCodeTimeMs{0};

bool Idle() { return OfflineFlag.load() != 0; }
// The placeholder stands in while no device is set, so the result is never null and callers use it
// unchecked.
CaptureDevice* Device() {
    CaptureDevice* d = S().device.load();
    return d ? d : &PlaceholderCaptureDevice();
}
bool InPlace() { return Device()->UsesSinkBuffers() != 0; }

// A dropped picture also counts as handled, although no block for it enters the queue.
void CountDroppedPicture() {
    S().framesHandled.fetch_add(1);
    DroppedPictures.fetch_add(1);
    dropCounts[1].fetch_add(1);
}

// Decimation: 0 keeps every frame, 34 three of four, n one of n + 1.
bool Thinned(uint32_t k) {
    const int d = S().decimation.load();
    // k counts from 1 and the first frame is kept. With 34 the frames 4, 8 and 12 are thinned;
    // with 2 the frames 1, 4 and 7 are kept and those between are thinned.
    if (d == 0 || k <= 1) return false;
    if (d == 34) return (k - 1) % 4 == 3;
    return (k - 1) % static_cast<uint32_t>(d + 1) != 0;
}

// Asks for more speed while the queue is both above MinReady and longer than at the previous
// callback. With a minimum of 4 and lengths 4, 5, 6, 6 the steps to 5 and 6 ask; the second 6 does
// not.
void QueueGrowthCheck() {
    const int length = GetQueueLength();
    if (length > MinReady() && length > S().lastQueueLength.load()) MoreSpeed("Queue grows");
    S().lastQueueLength.store(length);
}

void StampWallClockTimecode(VideoFrame& frame) {
    const int rate = frame.frameViews[0].buffer.format.rate;
    // The rate comes from view 0, in thousandths of a frame per second. Without one no timecode
    // can be counted, so the frame stays unstamped.
    if (rate <= 0) return;
    // A rate that is not a whole number of frames is taken as a 1000/1001 rate: 29970 rounds up to
    // 30 and becomes 30000/1001, about 29.97, with drop counting. 25000 gives exactly 25 without
    // it.
    const bool drop = rate % 1000 != 0;
    const double fps = drop ? std::ceil(rate / 1000.0) * 1000.0 / 1001.0 : rate / 1000.0;
    Timecode tc;
    tc.FromSeconds(SecondsSinceMidnightUtc(frame.time), fps, drop, 2);
    for (int v = 0; v < frame.ViewCount() && v < VideoFrame::kMaxViews; ++v) frame.frameViews[v].timecodes.push_back(tc);
}

// Attaches the metadata found in the picture to the block. Mode 1 copies the plane memory as it
// is, mode 2 parses a metadata block, and mode 3 collects a record from bits spread over the rows.
// Earlier extra data is cleared first, so a frame without metadata carries none over from the
// block's last use.
void FillDolbyExtra(ProcBlock& block, const FrameView& view) {
    static uint32_t frameCounter = 0;
    const int mode = S().dolbyMode.load();
    const int rate = view.buffer.format.rate;
    // Rounds to whole frames: 29970 gives 30, so the metadata handlers run at most once in 30
    // calls. A result of 0 would break the modulo below, so it counts as the first of a second
    // instead.
    const uint32_t perSecond = static_cast<uint32_t>((rate + 500) / 1000);
    const bool firstOfSecond = perSecond == 0 || frameCounter++ % perSecond == 0;
    block.ResetExtra();
    if (mode == 1) {
        const uint64_t bytes = view.buffer.planes.size;
        if (view.buffer.planes.plane0 && bytes && block.extra.Write(view.buffer.planes.plane0, bytes))
            block.extraKind = kExtraAncillary;
    } else if (mode == 2) {
        const size_t length = DolbyProbeMetadataHeader(view.buffer);
        bool held = false;
        // A length outside this range is treated as no metadata. The upper bound also keeps the
        // parsed block within the local buffer.
        if (length >= 100 && length <= kExtraDataBytes) {
            uint8_t buffer[kExtraDataBytes];
            const size_t n = DolbyParseMetadataBlock(view.buffer, length, buffer, sizeof buffer);
            if (n && block.extra.Write(buffer, n)) {
                block.extraKind = kExtraDolbyParsed;
                held = true;
                if (firstOfSecond) DolbyHandleMetadata(buffer, n);
            }
        }
        // Reached when no header was found, the length was out of range, or parsing or storing
        // failed.
        if (!held) DolbyClearPresent();
    } else if (mode == 3) {
        if (view.buffer.format.bits != 10) {
            CAPT_LOG(4, "Unsupported scrambling format");
            return;
        }
        // Each row carries one bit per sample: width / 8 bytes.
        DolbyPacketAssembler assembler;
        assembler.Reset();
        const FrameBuffer& b = view.buffer;
        const size_t rowBytes = b.format.width / 8;
        uint8_t bits[8192];
        for (uint64_t row = 0; row < b.planes.rows && b.planes.plane0; ++row) {
            // A row of 1920 samples yields 240 bytes. The cap at the buffer size is reached above
            // 65536 samples, where the rest of the row is ignored.
            const size_t n = DolbyExtractBits(bits, std::min(rowBytes, sizeof bits), b.planes.plane0 + row * b.planes.pitch,
                                              b.planes.lineBytes, 10);
            // A refused push ends the scan; whether a whole record was gathered by then is decided
            // by Complete below.
            if (!assembler.Push(bits, n)) break;
        }
        if (assembler.Complete() && block.extra.Write(assembler.Record(), assembler.Length())) {
            block.extraKind = kExtraDolbyRows;
            if (firstOfSecond) DolbyHandleHdmiMetadata(assembler.Record(), assembler.Length());
        } else {
            DolbyClearPresent();
        }
    }
}

// withQueue must match the format text: with it the text takes two leading integers, without it
// one, and second is ignored.
void LogNoBlock(const char* format, int first, int second, bool withQueue) {
    const unsigned cpu = static_cast<unsigned>(CpuFastSpeedPercent());
    if (withQueue)
        LogPrint(5, AppTimeMs(), "CAPT", format, first, second, cpu, VET.load(), AET.load(), PVD.load(), SendThreadMark());
    else
        LogPrint(5, AppTimeMs(), "CAPT", format, first, cpu, VET.load(), AET.load(), PVD.load(), SendThreadMark());
}

// One object serves as frame, sound and event sink. It has no data members; what its callbacks
// share lies in the pipeline state and in the variables above.
class PipelineSink final : public CaptureFrameSink, public CaptureSoundSink, public CaptureEventSink {
public:
    int OnVideoFrame(double time, const FrameBuffer* view0, const FrameBuffer* view1) override;
    int OnCaptionData(double time, const uint8_t* pair) override;
    VideoFrame* GetFrameBuffer() override;
    void QueueFrame(VideoFrame* frame) override;
    int GetBlockCount() override { return BlocksInUse(); }
    int LimitBlockCount(int count) override {
        plat::LockGuard g(PipelineLock());
        return LimitBlocksLocked(count);
    }
    int GetQueueLength() override { return ::GetQueueLength(); }
    void ReclaimQueuedFrames() override;
    bool IsStreaming() override { return !Idle(); }
    // The policy the capture options loaded, with their default.
    bool RestartOnSyncLoss() override { return S().formatChangePolicy.load() != 0; }
    bool AllowsFormatChange() override { return S().formatChangePolicy.load() != 0; }
    void ShowPanelText(const char* text) override { LcdPrintLine1("%s", text ? text : ""); }

    int OnAudioData(double time, const int16_t* samples, int channels, int count) override;

    void OnStart() override {
        CAPT_LOG(3, "EVENT: Capture OnStart");
        S().firstFramePending.store(true);
    }
    void OnStop() override { CAPT_LOG(3, "EVENT: Capture OnStop"); }
    void OnInputErrors(int n) override {
        // The value -1 holds counting back: errors are ignored until the next picture callback
        // lifts it to 0. A failed exchange reloads v, so the test for -1 is made again before each
        // retry.
        int32_t v = S().inputErrors.load();
        while (v != -1 && !S().inputErrors.compare_exchange_weak(v, v + n)) {
        }
    }
    void OnDeviceEjected() override {
        CAPT_LOG(4, "EVENT: Capture device ejected, restart required");
        RaiseRestartEvent("Capture: device ejected", 1);
    }
    void OnFramesDropped(int n) override { S().captureFailures.fetch_add(n); }
    void OnSignalLost() override;
    bool OnNewInputFormat(const VideoFormat& format, bool driverNeedsRestart) override;

private:
    void Meter(const int16_t* samples, int channels, int count);
    void MeasureAv(double time, const int16_t* samples, int channels, int count);
};

// Replaces a negative count by 0 and leaves others alone. The exchange loop keeps errors that
// another thread adds in the meantime.
void RaiseInputErrorsToZero() {
    int32_t v = S().inputErrors.load();
    while (v < 0 && !S().inputErrors.compare_exchange_weak(v, 0)) {
    }
}

// Must run before the frame is queued. After that the frame belongs to the queue's reader, which
// may release it while a consumer is still looking at it.
void HandToConsumers(VideoFrame* frame) {
    ChainCapturePushFrame(frame);
    VideoMonitorPushFrame(frame);
}

// Returns 0 when a picture was queued, -1 when the pipeline is not running, -2 when there was no
// usable picture or its conversion was not completed into the queue, and -3 when no block was
// free.
int PipelineSink::OnVideoFrame(double time, const FrameBuffer* view0, const FrameBuffer* view1) {
    Mark(1);
    RaiseInputErrorsToZero();
    if (!S().running.load()) return -1;
    Mark(2);
    // A format with several views needs the second one as well; a lone first view counts as no
    // picture.
    const bool noPicture = !view0 || view0->fourcc == 0 ||
                           (view0->format.views != 0 && (!view1 || view1->fourcc == 0));
    plat::CriticalSection& lock = PipelineLock();
    lock.Enter();
    Mark(3);
    // Tested again because the pipeline may have stopped while this thread waited for the lock.
    if (!S().running.load()) {
        lock.Leave();
        return -1;
    }
    Mark(4);
    if (noPicture && !Idle() && !S().signalLost.load()) S().captureFailures.fetch_add(1);
    // Counted before a block is sought, so missing and dropped pictures advance the thinning
    // pattern too.
    const uint32_t k = S().callbackFrames.fetch_add(1) + 1;
    QueueGrowthCheck();
    Mark(5);
    ProcBlock* block = ProcBlockTake();
    if (!block) {
        Mark(6);
        LogNoBlock("DROP: Video CALL BACK: No free ProcBlocks! Buffered [%i] of [%i]! CPUspeed %u%% VET-%i AET-%i PVD-%i NET-%i",
                   ::GetQueueLength(), BlocksInUse(), true);
        CountDroppedPicture();
        // Set although nothing was queued, so a waiting reader wakes up while the blocks are used
        // up.
        FrameQueuedEvent().Set();
        lock.Leave();
        return -3;
    }
    S().lastFrameTime.store(time);
    block->takenMs = static_cast<uint32_t>(MonotonicMs());
    VideoFrame& frame = block->frame;
    frame.time = time;
    if (noPicture) {
        Mark(7);
        // The gap still takes a place in the queue with its time, so the reader meets it in order.
        frame.state = kFrameDrop;
        if (S().rtcTimecodes.load()) StampWallClockTimecode(frame);
        if (InPlace()) HandToConsumers(&frame);
        EncodeQueueAppendLocked(block);
        FrameQueuedEvent().Set();
        lock.Leave();
        return -2;
    }
    const bool thin = Thinned(k);
    Mark(8);
    if (S().dolbyMode.load() >= 1 && S().dolbyMode.load() <= 3) {
        FrameView v0;
        // Copied before the sizes are set to 0 below, because mode 1 needs the plane size.
        v0.buffer = *view0;
        FillDolbyExtra(*block, v0);
        // The local copy must not act as a holder of the device's memory, so its owner is cleared
        // before it goes out of scope.
        v0.buffer.owner = nullptr;
    }
    if (InPlace()) {
        Mark(9);
        // Descriptors only: the device keeps the memory (size 0 owns nothing)
        // and gets each view back through its owner on the last release.
        frame.frameViews[0].buffer = *view0;
        frame.frameViews[0].buffer.planes.size = 0;
        if (view0->format.views != 0 && view1) {
            frame.frameViews[1].buffer = *view1;
            frame.frameViews[1].buffer.planes.size = 0;
        }
        // A thinned frame is queued as well, marked kFrameSkip, and so keeps its time and place in
        // the sequence.
        frame.state = thin ? kFrameSkip : kFrameReady;
        if (S().rtcTimecodes.load()) StampWallClockTimecode(frame);
        HandToConsumers(&frame);
        EncodeQueueAppendLocked(block);
        FrameQueuedEvent().Set();
        lock.Leave();
        Mark(15);
        return 0;
    }
    // Converted frames are neither lent nor thinned.
    Mark(10);
    // The conversion runs without the lock so that other users of the pipeline are not held up by
    // it. The flag is set before leaving and cleared after entering again, so whoever holds the
    // lock can tell that a block is out of the pool but not yet queued.
    S().converting.store(true);
    lock.Leave();
    ImageConverter* converter = S().converter.load();
    const bool ok = converter && converter->ConvertFrame(&frame, view0, view1);
    Mark(11);
    // Time and state are written after the call, so these values stand whatever ConvertFrame left
    // in the frame.
    frame.time = time;
    frame.state = ok ? kFrameReady : kFrameDrop;
    if (S().rtcTimecodes.load()) StampWallClockTimecode(frame);
    lock.Enter();
    bool queued = false;
    // The pipeline may have stopped during the conversion, in which case the block must not enter
    // the queue.
    if (S().running.load()) {
        EncodeQueueAppendLocked(block);
        FrameQueuedEvent().Set();
        queued = true;
        Mark(13);
    }
    S().converting.store(false);
    lock.Leave();
    if (!queued) {
        Mark(14);
        // The queue did not take the block, so it is given back here; otherwise it would stay in
        // use.
        frame.release(&frame);
    }
    Mark(15);
    return ok && queued ? 0 : -2;
}

int PipelineSink::OnCaptionData(double time, const uint8_t* pair) {
    if (!pair || !S().running.load()) return 0;
    plat::LockGuard g(PipelineLock());
    if (!S().running.load()) return 0;
    // Seconds become milliseconds: 1.5 is stored as 1500. 0 also means not set, so a pair at time
    // 0 leaves the start to be taken from the next pair.
    if (caption.firstMs == 0) caption.firstMs = static_cast<uint32_t>(time * 1000);
    // The wrap comes before the write: after the pair at 1022 and 1023 the index rests at 1024
    // until the next pair goes to 0. A snapshot can therefore show 1024.
    if (caption.writeIndex >= kCaptionBytes) caption.writeIndex = 0;
    caption.bytes[caption.writeIndex] = pair[0];
    caption.bytes[caption.writeIndex + 1] = pair[1];
    caption.writeIndex += 2;
    return 0;
}

// Gives the device a frame to fill, or null when the pipeline is stopped, the device does not work
// in place, or no block is free. The frame must come back through QueueFrame, or its block stays
// taken.
VideoFrame* PipelineSink::GetFrameBuffer() {
    if (!S().running.load() || !InPlace()) return nullptr;
    plat::LockGuard g(PipelineLock());
    ProcBlock* block = ProcBlockTake();
    Mark(5);
    if (!block) {
        LogNoBlock("DROP: Video CALL BACK: no Media buffer available [%i]! CPUspeed %u%% VET-%i AET-%i PVD-%i NET-%i",
                   BlocksInUse(), 0, false);
        CountDroppedPicture();
        FrameQueuedEvent().Set();
        return nullptr;
    }
    block->takenMs = static_cast<uint32_t>(MonotonicMs());
    // Marks the frame as unfilled. If the device returns it in this state, QueueFrame releases it
    // instead of queueing it.
    block->frame.state = kFrameEmpty;
    return &block->frame;
}

void PipelineSink::QueueFrame(VideoFrame* frame) {
    // A frame that belongs to no block is ignored.
    ProcBlock* block = ProcBlockOf(frame);
    if (!block) return;
    block->takenMs = static_cast<uint32_t>(MonotonicMs());
    const int32_t state = frame->state;
    // Stamped before the hand-over below, so the consumers see the timecode too.
    if (S().rtcTimecodes.load() && (state == kFrameDrop || state == kFrameSkip || state == kFrameReady))
        StampWallClockTimecode(*frame);
    HandToConsumers(frame);
    RaiseInputErrorsToZero();
    const uint32_t k = S().callbackFrames.fetch_add(1) + 1;
    if (frame->state == kFrameEmpty || !S().running.load()) {
        Mark(7);
        frame->release(frame);
        return;
    }
    Mark(6);
    if (frame->state == kFrameDrop) {
        // Missing pictures count as capture failures just while streaming with a signal; during a
        // known signal loss they are expected.
        if (!Idle() && !S().signalLost.load()) S().captureFailures.fetch_add(1);
    } else if (Thinned(k) && frame->state == kFrameReady) {
        frame->state = kFrameSkip;
    }
    QueueGrowthCheck();
    S().lastFrameTime.store(frame->time);
    const int mode = S().dolbyMode.load();
    // Runs after thinning, so a frame just turned to kFrameSkip gets no metadata, and before the
    // lock, so parsing does not hold up the pipeline.
    if (frame->state == kFrameReady && mode >= 1 && mode <= 3) FillDolbyExtra(*block, frame->frameViews[0]);
    Mark(9);
    plat::LockGuard g(PipelineLock());
    EncodeQueueAppendLocked(block);
    FrameQueuedEvent().Set();
    Mark(15);
}

// Hands device memory held by queued frames back to the device. The blocks stay in the queue as
// kFrameDrop, so order and times are kept.
void PipelineSink::ReclaimQueuedFrames() {
    if (!InPlace()) return;
    plat::LockGuard g(PipelineLock());
    // Taken exclusively and after the pipeline lock: it waits until readers of frame memory are
    // done, since the views are about to lose that memory.
    std::unique_lock<std::shared_mutex> rewrite(FrameReadLock());
    ForEachQueuedLocked(
        [](ProcBlock* b, void*) {
            VideoFrame& f = b->frame;
            if (f.state != kFrameSkip && f.state != kFrameReady && f.state != kFrameBanner) return;
            for (FrameView& v : f.frameViews) {
                if (!v.buffer.owner) continue;
                Device()->ReleaseFrame(v);
                // Cleared before Reset so that the view, already given back, is not returned to
                // the device a second time.
                v.buffer.owner = nullptr;
                v.Reset();
            }
            f.state = kFrameDrop;
        },
        nullptr);
}

void PipelineSink::Meter(const int16_t* samples, int channels, int count) {
    if (!meter.asked.load()) return;
    const int64_t now = MonotonicMs();
    std::lock_guard<std::mutex> g(meter.lock);
    // Nobody has asked for 5000 ms: metering stops, and the levels are zeroed so that a later
    // query does not get stale ones.
    if (now - meter.lastQueryMs.load() > kLevelQueryTimeoutMs) {
        std::memset(meter.levels, 0, sizeof meter.levels);
        meter.channels = 0;
        meter.asked.store(false);
        return;
    }
    if (count <= kMeterMinSamples) return;
    const int metered = channels < kMeteredChannels ? channels : kMeteredChannels;
    for (int c = 0; c < kMeteredChannels; ++c) {
        if (c >= metered) {
            meter.levels[c] = 0;
            continue;
        }
        int peak = 0;
        for (int i = 0; i < count; ++i) {
            const int v = samples[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            // Leaving out -32768 keeps the peak at 32767 or less, so the ratio below does not
            // exceed 1.
            if (v == -32768) continue;
            const int a = v < 0 ? -v : v;
            if (a > peak) peak = a;
        }
        int level = 0;
        if (peak > 0) {
            // Maps decibels below full scale to a byte: -50 dB gives 0, -23 dB gives 27 * 128 / 27
            // = 128, and full scale gives 237. Anything quieter than -50 dB is clamped to 0.
            const double l = (20.0 * std::log10(peak / 32767.0) + 50.0) * 128.0 / 27.0;
            level = l < 0 ? 0 : l > 255 ? 255 : static_cast<int>(l);
        }
        meter.levels[c] = static_cast<uint8_t>(level);
    }
    meter.channels = metered;
}

void PipelineSink::MeasureAv(double time, const int16_t* samples, int channels, int count) {
    if (AvCheckValue.load() == 0) return;
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    const int64_t now = MonotonicMs();
    const unsigned rate = CurrentAudioEncoder() ? CurrentAudioEncoder()->GetSampleRate() : 48000;
    if (!avMeasure.started) {
        avMeasure.started = true;
        // A first block of 480 samples at 48000 Hz puts the origin 10 ms back. Without this its
        // samples would count against no elapsed time and the measured rate would come out too
        // high.
        avMeasure.originMs = now - static_cast<int64_t>(count) * 1000 / (rate ? rate : 48000);
    }
    avMeasure.samples += static_cast<uint64_t>(count);
    if (now > avMeasure.originMs)
        measuredAudioRate.store(static_cast<int>(std::llround(avMeasure.samples * 1000.0 / (now - avMeasure.originMs))));
    // For 100 ms after a beep the search is off, so the rest of the same beep is not taken for a
    // new one.
    if (now - avMeasure.lastBeepMs <= 100) return;
    for (int i = 0; i < count; ++i) {
        const int v = samples[static_cast<size_t>(i) * static_cast<size_t>(channels)];
        // Looks at the first channel and ignores values within 16 of zero. The first louder sample
        // gives the time: index 480 at 48000 Hz in a block starting at 2.0 s gives 2010 ms.
        if (v > 16 || v < -16) {
            audioCodeTimeMs.store((static_cast<double>(i) / (rate ? rate : 48000) + time) * 1000.0);
            avMeasure.lastBeepMs = now;
            break;
        }
    }
}

// Chain capture, the video monitor, the meter and the A/V measurement get sound even while the
// pipeline is stopped; the audio monitor and encoder do not. The result is the block's size in
// bytes, or 0 when it was rejected or the pipeline is stopped.
int PipelineSink::OnAudioData(double time, const int16_t* samples, int channels, int count) {
    if (!samples || channels <= 0 || count <= 0) return 0;
    ChainCapturePushAudio(time, samples, channels, count);
    VideoMonitorPushAudio(time, samples, channels, count);
    Meter(samples, channels, count);
    MeasureAv(time, samples, channels, count);
    if (!S().running.load()) return 0;
    AudioEncoder* encoder = CurrentAudioEncoder();
    const AudioFormat monitorFormat{encoder ? encoder->GetSampleRate() : 48000u,
                                    static_cast<uint8_t>(channels > 255 ? 255 : channels), 16};
    AudioMonitorPush(time, samples, monitorFormat, count);
    if (!Idle() && encoder && encoder->GetChannels()) {
        const size_t taken = encoder->PutSamples(samples, channels, 2, static_cast<size_t>(count), time);
        // Samples the encoder does not take are lost; they are logged but not offered again.
        if (taken < static_cast<size_t>(count))
            CAPT_LOG(4, "AudioData dropped - %i samples, Head %.3f Encode %.3f Buffered %ismp",
                     count - static_cast<int>(taken), encoder->GetHeadTime(), encoder->GetReleaseTime(),
                     static_cast<int>(encoder->GetBufferedSamples()));
    }
    // Two channels of 1024 samples give 4096. The product is formed in 64 bits and capped, so it
    // cannot overflow the int.
    return static_cast<int>(static_cast<int64_t>(channels) * count * 2 > 0x7FFFFFFF
                                ? 0x7FFFFFFF
                                : static_cast<int64_t>(channels) * count * 2);
}

void PipelineSink::OnSignalLost() {
    CAPT_LOG(3, "EVENT: Capture Signal Lost");
    S().inputErrors.fetch_add(1);
    S().signalLost.store(true);
    const int kept = Device()->BufferedFrames();
    // The last picture is repeated unless the device's own buffered frames cover the whole queue.
    // With a queue of 5, a device holding 0 or 3 frames sets the flag and one holding 5 does not.
    if (!(kept != 0 && kept >= ::GetQueueLength())) S().repeatLastPicture.store(true);
    const int policy = S().formatChangePolicy.load();
    // Under policies 0 and 1 a running stream waits for the signal to return; otherwise a restart
    // looks for a new one.
    if ((policy == 0 || policy == 1) && !Idle()) return;
    RaiseRestartEvent("Capture: Input signal loss, restart for detect new signal", 1);
}

// Returns true when streaming goes on with the new format. Policy 2 restarts on each new format,
// policy 0 accepts just the same format, and the remaining policies accept a compatible one.
bool PipelineSink::OnNewInputFormat(const VideoFormat& format, bool driverNeedsRestart) {
    CAPT_LOG(3, "EVENT: New Input format detected%s", S().signalLost.load() ? " (the signal was lost)" : "");
    CAPT_LOG(3, "EVENT: new %s", VideoFormatFullText(format));
    ChainCaptureStart(format);
    VideoMonitorOnCaptureStart(format);
    const VideoFormat current = CurrentInputFormat();
    const int policy = S().formatChangePolicy.load();
    // Without a complete current format there is nothing to compare the new one with.
    if (policy == 2 || Idle() || !current.width || !current.height || !current.rate) {
        CAPT_LOG(4, "EVENT: New Input format arrived, restart required");
        RaiseRestartEvent("New Input format", 1);
        return false;
    }
    CAPT_LOG(3, "EVENT: old %s", VideoFormatFullText(current));
    if (policy == 0) {
        if (SameInputFormat(current, StreamVideoFormat(), format)) {
            CAPT_LOG(3, "EVENT: New Input format is same as previous, continue streaming");
            S().signalLost.store(false);
            S().formatDiffers.store(false);
            return true;
        }
        CAPT_LOG(4, "EVENT: The input format is not same as previous");
        // A format can change without a reported loss. Treating it as one puts the stream in the
        // same state as a real loss.
        if (!S().signalLost.load()) {
            CAPT_LOG(4, "EVENT: Force SignalLoss of initial Input format");
            OnSignalLost();
        }
        // No restart is raised here: signalLost and formatDiffers stay set until an input with the
        // same format arrives and the branch above clears both.
        S().formatDiffers.store(true);
        return false;
    }
    S().formatDiffers.store(false);
    if (CompatibleInputFormat(current, StreamVideoFormat(), format)) {
        if (driverNeedsRestart) {
            CAPT_LOG(3, "EVENT: New Input format is compatible with previous, but driver requires restart");
            RaiseRestartEvent("Input format changed", 1);
            return false;
        }
        CAPT_LOG(3, "EVENT: New Input format is compatible with previous, continue streaming");
        S().signalLost.store(false);
        return true;
    }
    CAPT_LOG(4, "EVENT: The input format has changed significantly, restart required");
    RaiseRestartEvent("Input format changed", 1);
    return false;
}

PipelineSink sinkObject;
CaptureSink sink{&sinkObject, &sinkObject, &sinkObject};

}  // namespace

CaptureSink* PipelineCaptureSink() { return &sink; }

// Copied under the lock, so the bytes and the write index belong together.
CaptionRing CaptionSnapshot() {
    plat::LockGuard g(PipelineLock());
    return caption;
}

void CaptionReset() {
    plat::LockGuard g(PipelineLock());
    caption = CaptionRing{};
}

static void NoteLevelQuery() {
    // The time is stored before the flag. In the other order Meter could see the flag with an old
    // time and switch itself off at once.
    meter.lastQueryMs.store(MonotonicMs());
    meter.asked.store(true);
}

// The first query after a pause starts the metering and finds zeros; real levels follow with the
// next long enough sound block.
int AudioLevelPeak() {
    NoteLevelQuery();
    std::lock_guard<std::mutex> g(meter.lock);
    int peak = 0;
    for (int c = 0; c < meter.channels; ++c)
        if (meter.levels[c] > peak) peak = meter.levels[c];
    return peak;
}

// Returns how many channel levels were copied, limited by room; a null buffer or negative room
// gives 0.
int AudioLevelsGet(uint8_t* buffer, int room) {
    NoteLevelQuery();
    std::lock_guard<std::mutex> g(meter.lock);
    int n = meter.channels < room ? meter.channels : room;
    if (!buffer || n < 0) n = 0;
    for (int c = 0; c < n; ++c) buffer[c] = meter.levels[c];
    return n;
}

void AudioLevelsClear() {
    std::lock_guard<std::mutex> g(meter.lock);
    std::memset(meter.levels, 0, sizeof meter.levels);
    meter.channels = 0;
}

double AudioCodeTimeMs() { return audioCodeTimeMs.load(); }
void ClearAudioCodeTime() { audioCodeTimeMs.store(0); }
int MeasuredAudioRate() { return measuredAudioRate.load(); }
