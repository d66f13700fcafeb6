// The encoder thread: takes the block at the head of the encode queue in
// place, converts its picture to the process format when needed, opens the
// audio gate, codes the picture, sends its ancillary and extra data, and
// only then releases the block. Also the dynamic resolution steps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <shared_mutex>

#include "encoder/capture/capture_device.h"
#include "encoder/core/cpu_control.h"
#include "encoder/core/log.h"
#include "encoder/core/smp.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/net/net_layer.h"
#include "encoder/output/file_overlay.h"
#include "encoder/output/preview.h"
#include "encoder/pipeline/audio_encoder.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/encoder_control.h"
#include "encoder/pipeline/encoder_driver_api.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/pipeline/proc_block_internal.h"
#include "encoder/pipeline/stream_kinds.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/video/image_converter.h"

// Takes captured blocks from the encode queue one at a time and turns each into a coded, sent
// picture. The thread loop waits for enough blocks, serves exit and stop requests, and otherwise
// hands the head block to the per-frame steps: time stamp, resolution step, conversion, coding,
// sending, measurement. Conversion works in stripes on the common task queue and writes
// alternately into two pictures kept in the shared control state, so the last good one can be
// repeated. A block leaves the queue only after its steps are done, because the picture may be
// used in place.
std::atomic<int> VET{0};

namespace {

#define CAPT_LOG(level, ...) LogPrint(level, AppTimeMs(), "CAPT", __VA_ARGS__)
#define MAIN_LOG(level, ...) LogPrint(level, AppTimeMs(), "MAIN", __VA_ARGS__)

constexpr int kMaxStripes = 16;
// Bytes before the data in an extra-data packet: the kind, then total, offset and length as 16-bit
// values, low byte first.
constexpr int kExtraHeader = 7;
constexpr int kMaxPacketBytes = 65535;

void Mark(int v) { VET.store(v, std::memory_order_relaxed); }
bool Idle() { return OfflineFlag.load(std::memory_order_relaxed) != 0; }

EncodedPictureHook pictureHook = nullptr;
void* pictureHookContext = nullptr;

// One stripe of rows of one view. The jobs live on the stack of ConvertInputFrame and the tasks
// carry plain pointers to them, so that function must not return while a stripe still runs.
struct StripeJob {
    ImageConverter* converter;
    FrameBuffer* output;
    const FrameBuffer* input;
    int first, end;
    PreparedOverlay* overlay;
    bool preview, previewAfterOverlay;
    int view;         // the preview places the rows of view v below those of the views above it
    int previewIndex; // the stripe's number over all views
};

void GiveStripeToPreview(const StripeJob& job) {
    FrameWindow w;
    MakeWindow(w, *job.output, job.output->format.width, static_cast<uint32_t>(job.end - job.first), 0,
               static_cast<uint32_t>(job.first));
    w.format.views = job.view;
    PreviewGrabStripe(job.previewIndex, w);
}

// The first argument carries the StripeJob pointer. The overlay is blended into the output itself,
// so whether the preview shows it depends solely on which side of the blend the stripe is handed
// over. A failed conversion returns 0 before preview and overlay.
int RunStripe(intptr_t a, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    const StripeJob& job = *reinterpret_cast<const StripeJob*>(a);
    if (!job.converter->ConvertRows(job.output, job.first, job.end, job.input)) return 0;
    if (job.preview && !job.previewAfterOverlay) GiveStripeToPreview(job);
    if (job.overlay) {
        FrameWindow w;
        MakeWindow(w, *job.output, job.output->format.width, static_cast<uint32_t>(job.end - job.first), 0,
                   static_cast<uint32_t>(job.first));
        w.BlendOverlay(&job.overlay->picture);
    }
    if (job.preview && job.previewAfterOverlay) GiveStripeToPreview(job);
    return 1;
}

// Decides whether the driver can read the captured picture directly. Overlay and preview force a
// conversion even when the formats match: both work on the output stripes, and the captured
// picture stays untouched.
bool NeedsConversion(const VideoFrame& frame, const VideoFormat& process, bool overlay, bool preview, bool copy3d) {
    if (Options().lutActive.load() || overlay || preview || copy3d) return true;
    const FrameBuffer& v = frame.frameViews[0].buffer;
    if (v.fourcc != MakeFourcc("PLAN")) return true;
    return v.format.sampling != process.sampling || v.format.bits != process.bits || v.format.space != process.space ||
           v.format.width != process.width || v.format.height != process.height;
}

// The last good conversion when repeating is enabled and there is one, otherwise what the caller
// offers.
VideoFrame* RepeatOr(VideoFrame* fallback) {
    VideoFrame* last = Control().lastConverted;
    return PipelineInputs().repeatLastPicture.load() && last ? last : fallback;
}

double DisplayRatio() {
    const VideoFormat& s = Formats().stream;
    // Sizes with index 0 take their shape from the sd169 option, not from their pixel counts.
    // Other sizes use width over height, so 1920 by 1080 gives 1.78.
    if (ResolutionIndex(s.width, s.height) == 0) return Options().sd169 ? 16.0 / 9.0 : 4.0 / 3.0;
    return s.height ? static_cast<double>(s.width) / s.height : 16.0 / 9.0;
}

// The frame-packed copy that force_3d splits; descriptors only, the
// pictures stay in the captured frame.
VideoFrame& PackedCopy() {
    static VideoFrame* copy = new VideoFrame;
    return *copy;
}

// Returns a split view of a frame-packed picture, or null when the split is refused. The result is
// one static object that the next call overwrites, so use it within the same frame.
VideoFrame* SplitCopy(VideoFrame* frame, int kind) {
    VideoFrame& c = PackedCopy();
    c.Reset();
    c.state = frame->state;
    c.time = frame->time;
    for (int v = 0; v < VideoFrame::kMaxViews; ++v) {
        c.frameViews[v].buffer = frame->frameViews[v].buffer;
        c.frameViews[v].buffer.planes = frame->frameViews[v].buffer.planes.View();
        c.frameViews[v].buffer.secondField = frame->frameViews[v].buffer.secondField.View();
        // The copy refers to planes it does not own; the captured frame must stay alive while the
        // copy is used.
        c.frameViews[v].buffer.owner = nullptr;
        frame->frameViews[v].CopySideData(&c.frameViews[v]);
    }
    return c.Split3D(kind) ? &c : nullptr;
}

}  // namespace

// Changes the remembered stamp, so call it once per picture. A time of 10.00 s with an offset of
// -9.96 gives 40; a second picture that also rounds to 40 gets 41.
uint32_t EncoderTimeStamp(double time, double offset) {
    EncoderControl& c = Control();
    const double ms = std::round((time + offset) * 1000.0);
    // Going through a signed 64-bit integer makes a negative time wrap modulo 2^32, -1 ms becoming
    // 4294967295. A direct conversion of a negative double to unsigned would be undefined.
    const uint32_t ts = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(ms)));
    const uint32_t out = c.haveTs && ts == c.lastTs ? ts + 1 : ts;
    c.lastTs = out;
    c.haveTs = true;
    return out;
}

// Plain variables read by the encoder thread, so set the hook before that thread codes.
void SetEncodedPictureHookForTest(EncodedPictureHook hook, void* context) {
    pictureHookContext = context;
    pictureHook = hook;
}

// Makes both conversion pictures or neither: if one fails, the other is freed too. The old ones go
// first, and with them the picture that could have been repeated.
bool AllocConversionFrames(const VideoFormat& format) {
    EncoderControl& c = Control();
    FreeConversionFrames();
    for (VideoFrame& f : c.conversion) {
        if (!f.Alloc(format, MakeFourcc("PLAN"), true)) {
            FreeConversionFrames();
            return false;
        }
        f.state = kFrameReady;
    }
    c.convertTarget = &c.conversion[0];
    c.lastConverted = nullptr;
    return true;
}

void FreeConversionFrames() {
    EncoderControl& c = Control();
    for (VideoFrame& f : c.conversion) {
        f.Free();
        f.Reset();
    }
    c.convertTarget = nullptr;
    c.lastConverted = nullptr;
}

// Gives the driver the picture to code: the captured frame itself, a conversion picture, an
// earlier conversion, or null. The caller does not own the result. A conversion picture stays
// intact through the next conversion at most, and a reallocation ends it at once.
VideoFrame* ConvertInputFrame(VideoFrame* frame) {
    EncoderControl& c = Control();
    if (!frame) return nullptr;
    // Other states bring no new picture: the last conversion is repeated if that is enabled,
    // otherwise the result is null.
    if (frame->state != kFrameReady && frame->state != kFrameBanner) return RepeatOr(nullptr);
    const bool preview = CodecSettingsInEffect().livePreview && PreviewIsFrameWanted();
    // While the stream is idle the driver codes nothing and reads no
    // picture: a conversion only it would use is not made (at 1080p it is
    // most of an idle encoder's processor time), and no picture from before
    // the idle time is repeated once the stream starts.
    if (Idle() && !preview && !AvCheckValue.load()) {
        c.lastConverted = nullptr;
        return frame;
    }
    VideoFrame* source = frame;
    const int packing = Options().packing3d;
    if (packing >= 1 && packing <= 5) {
        if (VideoFrame* split = SplitCopy(frame, packing)) source = split;
    }
    const VideoFormat& process = Formats().process;
    PreparedOverlay* overlay = FileOverlayGet(process);
    // No overlay has to be released on this path, because a non-null overlay makes NeedsConversion
    // return true.
    if (!NeedsConversion(*source, process, overlay != nullptr, preview, source != frame)) return frame;
    if (!c.conversion[0].frameViews[0].buffer.planes.plane0) {
        if (overlay) FileOverlayReleaseItem(overlay);
        return RepeatOr(frame);
    }
    // Writes into the picture that is not the last good one. If a stripe fails, the earlier result
    // is still whole and RepeatOr can return it.
    c.convertTarget = c.lastConverted == &c.conversion[0] ? &c.conversion[1] : &c.conversion[0];
    VideoFrame* target = c.convertTarget;
    ImageConverter& converter = EncoderImageConverter();
    const FrameBuffer& in0 = source->frameViews[0].buffer;
    const int stripes = std::clamp(converter.TaskCount(in0.format), 2, kMaxStripes);
    // The views field of a format counts the views beyond the first, so a process format with 0
    // takes one view even from a two-view source.
    const int views = std::min(source->ViewCount(), process.views + 1);
    StripeJob jobs[kMaxStripes * VideoFrame::kMaxViews];
    SmpTask tasks[kMaxStripes * VideoFrame::kMaxViews];
    // The common queue runs copies of the records: results come back through
    // the out-pointers.
    int results[kMaxStripes * VideoFrame::kMaxViews] = {};
    int n = 0;
    for (int v = 0; v < views && v < VideoFrame::kMaxViews; ++v) {
        FrameBuffer* out = &target->frameViews[v].buffer;
        const int height = static_cast<int>(out->format.height);
        // Stripe height is rounded up and then raised to a multiple of 8. For 1080 rows and 16
        // stripes this is 68, then 72, which gives 15 stripes; the last of them has the remaining
        // 72 rows. With 4 stripes it is 272, and the last has 264.
        int rows = (height + stripes - 1) / stripes;
        rows = (rows + 7) & ~7;
        for (int first = 0; first < height && n < kMaxStripes * VideoFrame::kMaxViews; first += rows) {
            jobs[n] = StripeJob{&converter, out, &source->frameViews[v].buffer, first, std::min(height, first + rows),
                                overlay, preview, PreviewOverlayLive().load() != 0, v, n};
            tasks[n] = SmpTask{};
            tasks[n].cls = kSmpCommon;
            tasks[n].function = &RunStripe;
            tasks[n].args[0] = reinterpret_cast<intptr_t>(&jobs[n]);
            tasks[n].resultOut = &results[n];
            ++n;
        }
    }
    // The writers learn how many stripes make the frame: the windows cut
    // over all views, which can be fewer than asked for.
    if (preview) PreviewSetupFrame(process, n, DisplayRatio());
    // The steps below need every stripe finished: the scan step works on whole pictures, the
    // results are read, and the overlay the stripes blended from is released.
    SmpRunTasks(tasks, n);
    converter.ApplyOutputScan(&target->frameViews[0].buffer, views > 1 ? &target->frameViews[1].buffer : nullptr);
    if (overlay) FileOverlayReleaseItem(overlay);
    const bool ok = std::all_of(results, results + n, [](int r) { return r != 0; });
    // A single failed stripe rejects the whole picture. It is not recorded as lastConverted, so a
    // half-written picture is not repeated later.
    if (ok) {
        target->state = kFrameReady;
        target->time = frame->time;
        c.lastConverted = target;
        return target;
    }
    CAPT_LOG(5, "Error with Input Conversion");
    return RepeatOr(frame);
}

// Collects the timecodes and ancillary packets of the frame into as few payloads as their order
// allows. A record is not split: if it does not fit behind the others, the payload is sent and the
// record starts the next one. With room for 1400 bytes and 1300 used, a record of 150 sends the
// 1300 first.
void SendAncillaryPackets(const VideoFrame& frame, uint32_t ts) {
    if (Idle()) return;
    static uint8_t payload[kMaxPacketBytes];
    const size_t room = static_cast<size_t>(std::clamp(PacketPayloadSize.load(), 0, kMaxPacketBytes));
    if (room <= 16) return;
    size_t used = 0;
    // Shared by all records: each Pack overwrites it, and add copies the bytes on before the next
    // one.
    uint8_t record[16 + VancPacket::kMaxBytes * 2];
    auto add = [&](int view, bool timecode, const uint8_t* bytes, int length) {
        if (length <= 0) return;
        uint8_t header[12];
        const size_t h = AncRecordHeader{view, timecode, static_cast<uint64_t>(length)}.Write(header);
        const size_t total = h + static_cast<size_t>(length);
        // Larger than an empty payload, so no flush could make room: the record is left out.
        if (total > room) return;
        if (used + total > room) {
            SendExtraData(payload, static_cast<int>(used), kKindAncPack, ts);
            used = 0;
        }
        std::memcpy(payload + used, header, h);
        std::memcpy(payload + used + h, bytes, static_cast<size_t>(length));
        used += total;
    };
    // No more views than the driver codes, even if the capture brought a second one.
    const int views = std::min(frame.ViewCount(), TheVideoEncoder().InputFormat().views + 1);
    for (int v = 0; v < views && v < VideoFrame::kMaxViews; ++v) {
        const FrameView& view = frame.frameViews[v];
        for (const Timecode& tc : view.timecodes)
            if (tc.flags & 1) add(v, true, record, tc.Pack(record, sizeof record));
        for (AncPacket* p : view.packets)
            if (p) add(v, false, record, p->packet.Pack(record, sizeof record));
    }
    if (used) SendExtraData(payload, static_cast<int>(used), kKindAncPack, ts);
}

// Cuts the extra data of a block into packets that each carry total, offset and length, so every
// piece states its own place. With packets of 1407 bytes, 3000 bytes go out as 1400 at 0, 1400 at
// 1400 and 200 at 2800. Nothing is sent when the data is empty, exceeds the buffer or cannot be
// read.
void SendExtraDataOf(ProcBlock& block, uint32_t ts) {
    // Only the encoder thread sends: one buffer each, nothing allocated per frame.
    static uint8_t all[kExtraDataBytes];
    static uint8_t out[kMaxPacketBytes];
    const int packet = std::min(PacketPayloadSize.load(), kMaxPacketBytes);
    const int chunkMax = packet - kExtraHeader;
    if (chunkMax <= 0) return;
    const uint64_t total = block.extra.Count();
    if (total == 0 || total > sizeof all || !block.extra.PeekAt(all, total, 0)) return;
    for (uint64_t offset = 0; offset < total; offset += static_cast<uint64_t>(chunkMax)) {
        const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(chunkMax), total - offset);
        out[0] = static_cast<uint8_t>(block.extraKind);
        out[1] = static_cast<uint8_t>(total & 0xFF);
        out[2] = static_cast<uint8_t>(total >> 8);
        out[3] = static_cast<uint8_t>(offset & 0xFF);
        out[4] = static_cast<uint8_t>(offset >> 8);
        out[5] = static_cast<uint8_t>(length & 0xFF);
        out[6] = static_cast<uint8_t>(length >> 8);
        std::memcpy(out + kExtraHeader, all + offset, static_cast<size_t>(length));
        SendExtraData(out, static_cast<int>(length) + kExtraHeader, kKindHdrInfo, ts);
    }
}

// Derives the new process format from the selected stream format, not from the one in use, so
// repeated steps do not shrink the picture twice. Returns 0, or the driver's error with the old
// format still in force. Call it between two pictures, as it replaces the conversion pictures.
int SwitchStreamResolution(int code, int sampling) {
    const VideoFormat& stream = Formats().stream;
    VideoFormat next = stream;
    next.width = static_cast<uint32_t>(CodecAlignWidth(WidthForCode(static_cast<int>(stream.width), code)));
    // Codes above 3 also halve the height, 1080 to 540, and drop the interlaced flag unless the
    // codec setting asks for it.
    if (code > 3) {
        next.height = stream.height / 2;
        if (!EncoderSettingInt("codecInterlaced", 0)) next.interlaced = 0;
    }
    next.rate = DecimatedRate(Options().decimation.load(), stream.rate);
    next.bits = static_cast<uint32_t>(CodecMaxBits());
    next.sampling = static_cast<uint32_t>(sampling);
    // The driver switches first because it can refuse. Only then do the process format, the
    // resolution code, the converter and the conversion pictures follow, so they keep matching
    // each other.
    const int r = TheVideoEncoder().SwitchFormat(next);
    if (r != 0) return r;
    Formats().process = next;
    Options().subResolution.store(code);
    EncoderImageConverter().SetSubRes(code);
    AllocConversionFrames(TheVideoEncoder().InputFormat());
    FileOverlayRelease(next);
    return 0;
}

// One step down the ladder: full size, then 6 (0 for interlaced streams), then 4, then 7.
// dynamicLim opens the lower steps: 1 allows 4, 2 allows 7, and 3 allows the sampling to fall once
// the size can go no further. With a limit of 1, a progressive stream goes 3, 6, 4 and stays
// there.
void ResolutionStepDown() {
    const int c = Options().subResolution.load();
    int s = static_cast<int>(Formats().process.sampling);
    const int M = Options().dynamicLim;
    int next = c;
    if (c == 0 || c == 6) next = M >= 1 ? 4 : c;
    else if (c == 4) next = M >= 2 ? 7 : c;
    else if (c == 7) next = 7;
    else next = Formats().stream.interlaced ? 0 : 6;
    const int before = s;
    if (next == c && s != 0 && M >= 3) {
        s -= 1;
        LogPrint(6, AppTimeMs(), "MAIN", "Sampling switch -> %s", VideoSamplingName(s));
    }
    if (next != c || s != before) SwitchStreamResolution(next, s);
}

// Undoes the steps in reverse order: sampling returns to that of the stream first, then the size
// climbs 7, 4, 6 (or 0), 3. At code 3 with full sampling nothing happens.
void ResolutionStepUp() {
    const int c = Options().subResolution.load();
    const int s = static_cast<int>(Formats().process.sampling);
    if (s < static_cast<int>(Formats().stream.sampling)) {
        SwitchStreamResolution(c, s + 1);
        return;
    }
    int next = 3;
    if (c == 4 || c == 5) next = Formats().stream.interlaced ? 0 : 6;
    else if (c == 7) next = 4;
    if (next != c) SwitchStreamResolution(next, s);
}

// Steps the resolution by the average quantiser, with dynamicRes as the upper limit; 0 or less
// turns it off, console requests included. Must run before the picture is converted, since a step
// changes the process format.
void DynamicResolutionStep() {
    const int L = Options().dynamicRes;
    if (L <= 0) return;
    VideoEncoder& venc = TheVideoEncoder();
    // The lower limit leaves a gap in which nothing changes, so the size does not swing to and
    // fro: 30 gives min(26, 24) = 24, and 10 gives min(6, 8) = 6.
    const int lim = std::max(0, std::min(L - 4, (8 * L) / 10));
    const double F = venc.QuantAverage.load();
    if (F > L) {
        // Puts the average just inside the band, at 29 for a limit of 30, so that one excess
        // causes one step and the next needs new evidence. The step up does the same from below.
        venc.QuantAverage.store(L - 1);
        ResolutionStepDown();
    } else if (lim > F) {
        venc.QuantAverage.store(lim + 1);
        ResolutionStepUp();
    } else if (const int manual = Control().manualResolution.exchange(0)) {
        if (manual < 0) ResolutionStepDown();
        else ResolutionStepUp();
    }
}

namespace {

// Steps 6 to 21 of one frame; the queue head stays queued throughout.
void CodeHead(ProcBlock* H) {
    // The order matters: the resolution step precedes the conversion, sending waits for the
    // coding, and the measurements come last but before the caller removes the block. The caller
    // holds the frame read lock throughout.
    EncoderControl& c = Control();
    VideoEncoder& venc = TheVideoEncoder();
    const double t0 = TimeSeconds();
    VideoFrame& frame = H->frame;
    const bool ready = frame.state == kFrameReady;
    if (PipelineInputs().firstFramePending.load() && ready) {
        PipelineInputs().firstFramePending.store(false);
        WarpSpeed("First frame in stream");
        MAIN_LOG(3, "FIRST FRAME START");
    }
    // The exchange takes the request once. The stream starts at the earlier of the picture time
    // and the oldest buffered sound, so neither begins below zero: a picture at 10.00 with sound
    // from 9.96 gets the stamp 40 ms.
    if (c.streamStartPending.exchange(false)) {
        c.streamStart = frame.time;
        if (c.audio->GetBufferedSamples() && c.audio->GetHeadTime() < c.streamStart) c.streamStart = c.audio->GetHeadTime();
        NET_UpdateMetaPacket();
    }
    // With epochTs the stamps keep the capture clock, otherwise they count from the stream start.
    // Sound gets the same offset, which keeps both on one time scale.
    const double offset = CodecSettingsInEffect().epochTs ? 0.0 : -c.streamStart;
    c.audio->SetTimeOffset(offset);
    const uint32_t ts = EncoderTimeStamp(frame.time, offset);
    if (!Idle() && ready) DynamicResolutionStep();
    Mark(25);
    VideoFrame* picture = ConvertInputFrame(&frame);
    if (AvCheckValue.load()) AvCodeMeasurement(picture && ready ? picture : nullptr, H->takenMs);
    const double fps = venc.Fps() > 0 ? venc.Fps() : 25.0;
    // Four frame periods past this picture, 160 ms at 25 fps.
    if (!Idle()) c.audio->SetReleaseTime(frame.time + 4.0 / fps);
    if (ready) {
        const int32_t bcd = frame.frameViews[0].TimecodeBcd();
        // A frame without a timecode leaves the last known one in place.
        if (bcd != -1) lastCapturedTimecode.store(bcd);
    }
    const bool skip = frame.state == kFrameSkip;
    const int coded = venc.EncodeFrame(ts, picture, skip ? 1 : 0);
    Mark(30);
    c.audio->WaitIdle();
    Mark(31);
    // Ancillary and extra data go out ahead of the picture with the same time stamp; a skipped
    // frame carries neither. When nothing was coded, nothing is sent.
    if (coded != 0) {
        Mark(32);
        if (!skip) {
            SendAncillaryPackets(frame, ts);
            if (H->extraKind != kExtraNone) SendExtraDataOf(*H, ts);
        }
        venc.SendFrame(ts);
        if (pictureHook) pictureHook(ts, pictureHookContext);
    }
    if (!Idle() && LowDelayFlag.load()) NET_FlushFecGroup();
    // Needs this block still at the head of the queue, as the source of the comparison.
    QualityMeasurement();
    Mark(33);
    PipelineInputs().framesHandled.fetch_add(1);
    DiagnosticsAfterFrame(TimeSeconds() - t0);
}

}  // namespace

// The loop tests exit first, then stop, then whether the encoder runs, and codes a block only
// after these. Each turn starts again from the top, so a request waits for at most one picture or
// one wait of a second.
void* EncoderThreadMain(void*) {
    EncoderControl& c = Control();
    c.encoderTid = plat::CurrentThreadId();
    Mark(1);
    MAIN_LOG(3, "%s started TID=%u", "Encoder_Thread", c.encoderTid.load());
    FrameTimeRingReset(300);
    while (true) {
        Mark(2);
        if (GetQueueLength() < MinReady() || !c.opened.load()) {
            // A timeout alone is normal without a signal. The warning is for a device that reports
            // a valid or changed format while no frames arrive.
            if (FrameQueuedEvent().Wait(1000) == plat::kWaitTimeout && CurrentDeviceIsOpen()) {
                const int state = CurrentDevice()->GetDetectedFormat(nullptr, nullptr, nullptr);
                if (state == kCaptureValid || state == kCaptureChanged)
                    MAIN_LOG(4, "VideoInput stall? Still no new frames (VCB %i)",
                             static_cast<int>(PipelineInputs().VCB.load()));
            }
        }
        if (c.encoderExit.load()) break;
        if (c.stopRequest.load()) {
            Mark(3);
            {
                plat::LockGuard hold(PipelineLock());
                // The inputs' flag goes down under the lock before the queue is flushed; the
                // control's own flags follow after the flush.
                PipelineInputs().running.store(false);
            }
            Mark(4);
            // Encoder_Stop returns once the flags are clear, so the queue is
            // emptied first: a stop leaves no block queued behind it.
            EncoderQueueFlush();
            {
                plat::LockGuard hold(PipelineLock());
                c.running = false;
                c.stopRequest = false;
            }
            Mark(5);
            if (c.stopped) c.stopped->Set();
            continue;
        }
        // Not running: blocks still queued are dropped one per turn, so the queue drains without
        // being coded.
        if (!c.running.load()) {
            EncoderQueuePop();
            continue;
        }
        Mark(9);
        // Tested again because the wait above also ends by timeout, or by an event that came
        // before enough blocks were queued.
        if (GetQueueLength() < MinReady()) continue;
        ProcBlock* H = EncoderQueueHead();
        if (!H) continue;
        Mark(10);
        {
            // Held across the coding so that the capture sink cannot take
            // back the lent pictures of the head meanwhile; no pipeline lock
            // is taken while it is held.
            std::shared_lock<std::shared_mutex> reading(FrameReadLock());
            CodeHead(H);
        }
        Mark(36);
        // Runs after the read lock has been released by the scope above, and only now may the
        // block and its picture be reused.
        EncoderQueuePop();
    }
    Mark(38);
    c.encoderTid = 0;
    {
        // An exit can overtake a stop request. Clearing the flags and setting the event here
        // releases a caller that still waits for the stop.
        plat::LockGuard hold(PipelineLock());
        c.running = false;
        PipelineInputs().running.store(false);
        if (c.stopped) c.stopped->Set();
    }
    Mark(40);
    MAIN_LOG(3, "Video encoding thread exit.");
    return nullptr;
}
