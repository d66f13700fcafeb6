// Every picture: the rate plan, the drop decisions, the slices' parameters,
// and the run of the slice threads within the picture's time budget.
#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "encoder/core/cpu_control.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/send_port.h"
#include "encoder/pipeline/stream_kinds.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/pipeline/video_encoder_inputs.h"

namespace {

// Reads the setting anew on each call, so a change in the profile counts from the next picture;
// without a global profile the default holds.
int Setting(const char* key, int def) {
    ProfileSection* p = ProfileGlobal();
    return p ? p->GetInt(key, def) : def;
}

// The kind indexes dropCounts directly, so it has to stay within 0 to 8.
void CountDrop(int kind) { dropCounts[kind].fetch_add(1, std::memory_order_relaxed); }

}  // namespace

// Writes only when logDrops_ is set. Callers count the drop separately, so the counters run
// whether or not the line is printed.
void VideoEncoder::LogDrop(const char* format, ...) {
    if (!logDrops_) return;
    va_list args;
    va_start(args, format);
    LogPrintV(4, AppTimeMs(), "VENC", format, args);
    va_end(args);
}

// Codes, repeats or drops one picture and returns the number of packets its slices hold. R asks
// for a repeat. A drop decision (netDrop) doesn't leave early: the later steps still refresh the
// plan and budget, and RunSlices then takes the slices through a skipped picture. Returns 0 before
// any slice is set up and for an idle stream.
int VideoEncoder::EncodeFrame(uint32_t ts, VideoFrame* P, int R) {
    (void)ts;
    // Held for the whole picture, including the wait for the slice threads, so another taker of
    // this lock waits as long.
    plat::LockGuard hold(lock_);
    PVD = 1;
    if (numSlices_ == 0) return 0;
    currentFrame_ = P;
    const double fps = fps_;
    const int MV = MinReady();
    const int MB = BlocksInUse();
    const int Q = GetQueueLength();
    const double X = GetEncoderBufferTime();
    const int T = GetTargetBitrate();
    const bool wide = LowDelayFlag.load() != 0;
    const bool idle = StreamIdle();
    const bool stuffing = StuffingEnabled.load() != 0;
    // The encoder buffer expressed in pictures: 0.4 s at 25 fps gives 10. The drop limit below is
    // at least that, at least MV + 2 and at least 4.
    const int Bf = static_cast<int>(std::lround(fps * X));
    const int dropLimit = std::max({Bf, MV + 2, 4});
    const int queueCap = std::min(MB, std::max(dropLimit, MV + 3));
    const VideoSendPort& net = SendPort();
    const int cur = net.currentKbps();
    const int win = net.windowKbps();
    // The short window can pull the rate down, but not below half of the longer one, and can't
    // lift it above: cur 4000 with win 1500 gives 2000, with win 5000 it gives 4000.
    const int measured = idle ? T : std::min(cur, std::max(win, cur / 2));
    // Without stuffing this is the larger of target and measured rate; with stuffing it is the
    // measured rate, even when that is below the target.
    const int statRate = stuffing || T < measured ? measured : T;
    const int D1 = net.bufferDelayMs() + 1;
    const int bufMs = static_cast<int>(1000 * X);
    // The measured rate says little at the start, so the target stands in for it until half a
    // second of pictures, or one buffer if shorter, is coded: 15 pictures at 30 fps with a 1 s
    // buffer.
    int effRate = std::min(0.5, X) * fps > FramesCoded.load() ? T : statRate;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // doesn't allow.
    effRate = std::clamp(effRate, 0, std::max(T, 0));
    const int queued = net.bytesInBuffer();
    // A rate in kbit/s times 128 is bytes per second, so 51200 queued bytes at a target of 1000
    // are 0.4 s. The test for T <= 0 also keeps the division from a zero target.
    const double netDelay = wide || T <= 0 ? 0 : queued / (T * 128.0);
    // Pictures waiting in the send queue and the input queue together, less the MV that are meant
    // to wait. With 0.4 s at 25 fps, Q = 3 and MV = 2 this is 10 + 3 - 2 = 11, which reaches a
    // limit of 10 and drops the picture.
    const int delayFrames = std::max(0, static_cast<int>(std::lround(netDelay * fps)) + Q - MV);
    int netDrop = 0;
    const int frameNo = FrameNumber();
    PVD = 2;

    // With neither a picture nor a repeat asked for there is nothing to code, so the call becomes
    // a repeat; from here on P may be null only together with a set R.
    if (!P && !R) {
        CountDrop(kDropNoPicture);
        LogDrop("DROP: (%i) frame#%i drop caused by CAPTURE fail", kDropNoPicture, frameNo);
        R = 1;
    }
    if (!wide && delayFrames >= dropLimit) {
        netDrop = 1;
        // All three causes below count under index 4; the kinds 2 and 3 appear only as the number
        // in the log line.
        CountDrop(4);
        const double VB = Q / fps;
        if (netDelay >= X && netDelay > VB)
            LogDrop("DROP: (%i) frame#%i Network stall NetDelay(%2.3fs) >= CodecBUFF(%2.3fs), StatBitrate(%iK)",
                    kDropNetworkStall, frameNo, netDelay, X, statRate);
        else if (X <= VB && netDelay < VB)
            LogDrop("DROP: (%i) frame#%i Input queue overflow VBUFF(%2.3fs) >= CodecBUFF(%2.3fs), CPUspeed %u%%",
                    kDropInputQueue, frameNo, VB, X, static_cast<unsigned>(CpuFastSpeedPercent()));
        else
            LogDrop("DROP: (%i) frame#%i Total delay NetDelay(%2.3fs (%iKB)) + VBUFF(%2.3fs) - MIN_VID(%2.3fs) >= "
                    "CodecBUFF(%2.3fs)",
                    kDropTotalDelay, frameNo, netDelay, queued / 1024, VB, MV / fps, X);
    }
    PVD = 24;

    if (wide) {
        maxRounds_ = 3;
    } else {
        // More room in the input queue buys more rounds. With Bf = 10, MB = 12 and MV = 2, G is 9:
        // at Q = 3 the occupancy is 2 and the result 1 + 7 * 100 / 70 = 11, while at Q = 7 it is
        // 6, over half of G, and one round is left.
        const int G = std::max(0, std::min(Bf, MB) - (MV - 1));
        const int occ = std::max(0, Q - (MV - 1));
        maxRounds_ = occ > G / 2 ? 1 : 1 + (G - occ) * 100 / 70;
    }
    const int mv8 = CpuFastLoad() <= 0.8 ? 1 : 0;
    for (int i = 0; i < numSlices_; ++i) slices_[i]->codec->allowMv8x8 = mv8;

    // The fuller the input queue, the lower the search level. The tests run from empty to full and
    // a later one overrides an earlier one, so their order matters. With Gc = 8: E below 2 gives
    // 12, 2 and 3 give 9, 4 and 5 give 7, and 6 or more gives 2.
    const int E = Q - (MV - 1);
    const int Gc = std::max(0, queueCap - (MV - 1));
    int level = 9;
    if (E < Gc - Gc * 75 / 100) level = 12;
    if (E >= Gc / 2 - Gc / 10) level = 7;
    if (E >= Gc * 3 / 4 || E >= Gc - Gc / 8) level = 2;
    searchLevel_ = std::min(level, maxSearchComplexity_);
    // A cap of zero or less can't be passed on as a level: the level becomes 1 and searchOn_ goes
    // to 0, which SetupSliceRate hands to the slices as field transform and field search off.
    if (searchLevel_ <= 0) {
        searchLevel_ = 1;
        searchOn_ = 0;
    } else {
        searchOn_ = 1;
    }
    PVD = 6;

    // The previous plan has to be read before planBitrate_ is overwritten below; it carries the
    // smoothing from picture to picture.
    const int prev = planBitrate_;
    int plan;
    // With nothing streaming, with control disabled or during the run that AbnState reports, the
    // queue figures don't steer the plan and it is simply the target.
    if (!net.isStreaming() || disableBitrateControl_ || AbnState().running.load()) {
        plan = T;
    } else {
        int M;
        // A send queue that still holds a picture before the newest one when
        // the next picture is planned is standing (the stamps in it are a
        // frame period apart, so its delay passes half a period): a coder
        // above its plan would otherwise keep it up to a third of the buffer
        // (hundreds of milliseconds of delay) before the plan's first step
        // down, so that step starts there. A cap of two periods let the
        // queue stand at two pictures, which alone is the whole delay a
        // low-delay stream allows.
        const int standingMs = fps > 0 ? std::min(bufMs / 3, static_cast<int>(500 / fps)) : bufMs / 3;
        // Each step takes a quarter of the old plan and three quarters of the allowed rate, cut by
        // how long the queue is. With a 1000 ms buffer, prev and effRate both 1000: a delay of 800
        // ms gives 775, 600 ms gives 850, 100 ms gives 925, and up to 20 ms at 25 fps leaves 1000.
        // The higher threshold is tested first, as it also meets the lower one.
        if (bufMs > 100 && queued > 0) {
            if (D1 > bufMs * 3 / 4) M = (prev + 3 * (effRate * 7 / 10)) / 4;
            else if (D1 > bufMs / 2) M = (prev + 3 * (effRate * 8 / 10)) / 4;
            else if (D1 <= standingMs) M = (prev + 3 * effRate) / 4;
            else M = (prev + 3 * (effRate * 9 / 10)) / 4;
        } else {
            M = queued > 0 ? (prev + 3 * effRate) / 4 : effRate;
        }
        // Less than one packet waiting lets the plan grow by a third per picture; more than one
        // keeps it from falling under three quarters of effRate. So prev 700 and effRate 1000 at
        // the deepest cut give 700, lifted to 750.
        const int packet = PacketSize();
        if (queued < packet) M = std::max(M, prev * 4 / 3);
        else if (queued > packet) M = std::max(M, effRate * 3 / 4);
        if (stuffing) M = std::min(M, statRate * 4 / 3);
        // The floors above can exceed the target, so the cap comes last.
        plan = std::min(M, T);
    }
    planBitrate_ = plan;
    PlanPayloadRate = static_cast<int>(plan * payloadShare_);
    // The share of the plan left after overhead, less the sound. It can fall to zero or below,
    // which the 32 kbit/s test further down deals with.
    videoBitrate_ = static_cast<int>(plan * payloadShare_ - audioKbps_);
    // Bytes that the pictures waiting beyond MV will still add at the average sent rate: 3
    // pictures at 1000 kbit/s and 25 fps are 15360 bytes.
    const int captureDelayBytes = std::max(0, static_cast<int>((Q - MV) * sentRateAverage_ / fps * 128));
    PVD = 7;

    // Low-delay and idle streams are lifted to 32 kbit/s instead of losing the picture; other
    // streams drop it below that rate.
    if (wide || idle) {
        videoBitrate_ = std::max(videoBitrate_, 32);
    } else if (videoBitrate_ < 32) {
        CountDrop(kDropBitrateControl);
        // Only the first cause of a drop is logged, but each cause that applies is counted, so the
        // counters can add up to more than the dropped pictures.
        if (!netDrop)
            LogDrop("DROP: (%i) Drop frame#%i forced by BitrateControl due PlanBitrate(%dKbps)<32K",
                    kDropBitrateControl, frameNo, videoBitrate_);
        netDrop = 1;
    }

    // With no buffer to fill, the budget is three pictures' bytes less the queue, but at least one
    // picture. At 1000 kbit/s and 25 fps a picture is 5120 bytes: 2048 queued leave 13312, 12000
    // queued leave the floor of 5120.
    if (wide || X == 0) {
        sliceBufferSeconds_ = 2 / fps;
        const int R1 = static_cast<int>(std::max(videoBitrate_, T) * 128 / fps);
        frameBudget_ = std::max(R1, 3 * R1 - queued);
    } else {
        // Room in the buffer: its full size less the sound due in the remaining time, the waiting
        // input pictures and the send queue. At T = 1000, X = 1, 64 kbit/s of sound, D1 = 200, no
        // input waiting and 25600 bytes queued this is 128000 - 6553 - 25600 = 95847 bytes, then
        // scaled by the payload share.
        const int64_t full = static_cast<int64_t>(T * X * 128);
        const int64_t audioBytes = static_cast<int64_t>((bufMs - D1) * static_cast<double>(audioKbps_) * 128 * 0.001);
        const int64_t free =
            static_cast<int64_t>(static_cast<double>(full - audioBytes - captureDelayBytes - queued) * payloadShare_);
        const int oneFrame = static_cast<int>(videoBitrate_ * 128 / fps);
        sliceBufferSeconds_ = X;
        if (free < 128) {
            CountDrop(kDropShaping);
            if (!netDrop)
                LogDrop("DROP: (%i) frame#%i forced by PacketShaping due pci->FreeSpace(%d)<OneFrame(%d)  "
                        "prevWasDropFrame=%d",
                        kDropShaping, frameNo, static_cast<int>(free), oneFrame, prevDropped_);
            netDrop = 1;
        }
        // Half the queue is taken off once more, so the budget shrinks before the buffer is full,
        // yet it stays at one picture's share of the rate or above.
        frameBudget_ = static_cast<int>(std::max<int64_t>(free - queued / 2, oneFrame));
    }
    PVD = 10;

    if (wide || D1 <= bufMs + 10) {
        // The send layer is asked to speed up only from the second picture in a row over the
        // buffer; a single late one resets nothing and triggers nothing. The request lasts one
        // picture period and needs the short-window rate to be above nine tenths of the target.
        netOverBuffer_ = 0;
    } else if (++netOverBuffer_ >= 2) {
        if (Setting("EnableShaping", 1) && T * 9 / 10 < win) net.accelerateFor(static_cast<int>(1000 / fps));
        if (!netDrop && !R)
            VENC_LOG(4, "NETW: frame#%i NetStampVolume(%dms)>10ms+VBR(%dms) BR[T:%u P:%u PV:%u CA:%u CF:%u N:%u/1s %u/100ms]",
                     frameNo, D1, bufMs, T, PlanPayloadRate.load(), videoBitrate_,
                     static_cast<unsigned>(sentRateAverage_), sentRateLast_, cur, win);
    }

    // While a console network test (outage, stall, loss) runs, every
    // picture's plan is logged with the figures it came from.
    if (net.simulationActive && net.simulationActive())
        VENC_LOG(6, "NETW: frame#%i test impairment: Delay %dms of %dms Queued %dB Budget %dB BR[T:%d P:%d PV:%d N:%d/1s "
                    "%d/100ms]%s",
                 frameNo, D1, bufMs, queued, frameBudget_, T, PlanPayloadRate.load(), videoBitrate_, cur, win,
                 netDrop ? " DROP" : "");
    // Placed after the budget is worked out so that it overrides it: each picture becomes a repeat
    // with no bytes to spend.
    if (Setting("codecAudioOnly", 0)) {
        frameBudget_ = 0;
        R = 1;
    }
    // Zero means not yet set, so only the first picture to get here stores its time.
    if (FirstFrameMs.load() == 0) FirstFrameMs = static_cast<uint32_t>(NowMs());
    // One pending test event is used up per picture, drops before skips. A drop runs as a repeat,
    // which still advances the slice counter; a skip runs as a suppressed picture, which doesn't
    // and leaves no packets.
    if (imitateDrops.load() > 0) {
        --imitateDrops;
        VENC_LOG(6, "Imitation DROP inserted");
        R = 1;
    } else if (imitateSkips.load() > 0) {
        --imitateSkips;
        VENC_LOG(6, "Imitation SKIP inserted");
        netDrop = 1;
    }
    PVD = 20;

    // Cleared for each picture and set again before the slices run, so a failed preparation can't
    // leave the previous picture's flag standing.
    measureReady_ = false;
    if (PsnrEnabled.load()) {
        measureReady_ = PrepareMeasurement();
        if (!measureReady_ && !R && !netDrop && !idle)
            VENC_LOG(5, "ERRRRRRRRRRRRRRRRRRRRRR VideoProcess incomaptible w FullCombine");
    }
    anyDrop_ = R || idle || netDrop;
    // An idle picture is passed as suppressed, so it takes no slice numbers and leaves no packets.
    const int result = RunSlices(R, idle ? 1 : netDrop, idle);
    prevDropped_ = result;
    // Only a picture that was really coded says how the packets compare with the ask.
    if (result == 0 && !idle) CountPacketBytes();
    PVD = 30;

    if (idle) {
        SentRate = 0;
        ClearStats();
        return 0;
    }
    // A missing input picture isn't counted here; it already has its own drop kind.
    if (result != 0 && P) DroppedPictures.fetch_add(1, std::memory_order_relaxed);
    // Zero after a suppressed picture, as RunSlices clears the counts; a picture dropped after
    // coding still counts the packets of its skip slices.
    int packets = 0;
    for (int i = 0; i < numSlices_; ++i) packets += slices_[i]->codec->packetCount;
    UpdateStats();
    return packets;
}

// The slices' rate control counts their coded bytes against the bit rate
// they are asked for. Their packets carry more: the codec's packet and
// fragment headers, and whatever a coder runs over its ask (generation 5 by
// several per cent at 60 fps). The plan's payload share counts only the send
// layer's header and the transport, so such a stream runs over its target on
// the wire: the shaping bucket then stays full, every picture waits for it,
// and the pacer's acceleration is refused because the stream is over its
// target. So the P pictures' packet bytes and asks, averaged over about two
// seconds of them (starting from a second that met its ask), give the share
// the packets run over, and the next asks are divided by it: never lifted
// above the plan (a coder below its ask banks nothing), never taken below
// four fifths of it. A ratio of averages, not a sum of per-picture excesses:
// a coder that meets its ask on average moves the trim only by the average's
// noise. I pictures are left out: the codec plans their size itself and pays
// it back in the P pictures that follow; so are skip and refresh pictures.
void VideoEncoder::CountPacketBytes() {
    // c->bitrate already has the trim in it. A coder that runs a tenth over whatever it is asked
    // therefore shows the same ratio before and after trimming, and the correction doesn't build
    // on itself.
    int64_t askedKbps = 0, carried = 0;
    bool predicted = true;
    for (int i = 0; i < numSlices_; ++i) {
        const qvcodec::SliceCore* c = slices_[i]->codec;
        askedKbps += c->bitrate;
        if (c->frameType != qvcodec::kFrameP) predicted = false;
        for (int k = 0; k < c->packetCount; ++k) carried += c->packetSizes[k];
    }
    // One slice that isn't a P slice leaves the averages and the trim as they were.
    if (!predicted || askedKbps <= 0 || fps_ <= 0) return;
    const double asked = static_cast<double>(askedKbps) * 128 / fps_;
    // The weight of a picture is one part in two seconds' worth: 1/60 at 30 fps.
    const double w = std::max(1.0, 2 * fps_);
    // Both averages start from the ask, so the trim starts near 1 and the divisor below is above
    // zero.
    if (askedBytesAverage_ <= 0) askedBytesAverage_ = packetBytesAverage_ = asked;
    askedBytesAverage_ += (asked - askedBytesAverage_) / w;
    packetBytesAverage_ += (static_cast<double>(carried) - packetBytesAverage_) / w;
    // Averages of 1000 asked and 1100 carried bytes give about 0.91; an overrun of more than a
    // quarter stops at 0.8.
    rateTrim_ = packetBytesAverage_ > askedBytesAverage_ ? std::max(0.8, askedBytesAverage_ / packetBytesAverage_) : 1.0;
}

// The joined picture has the coded format, in planar 8-bit views.
bool VideoEncoder::PrepareMeasurement() {
    // views holds the number of views less one, hence the + 1 against the frame's limit.
    if (codedFormat_.views + 1 > VideoFrame::kMaxViews || codedFormat_.bits > 8) return false;
    // The frame is kept while size, sampling and views match, which saves an allocation per
    // picture; a change in one of them allocates anew.
    const VideoFormat& have = measure_.frameViews[0].buffer.format;
    if (measure_.frameViews[0].buffer.planes.plane0 && have.width == codedFormat_.width &&
        have.height == codedFormat_.height && have.sampling == codedFormat_.sampling &&
        have.views == codedFormat_.views)
        return true;
    return measure_.Alloc(codedFormat_, fourcc::PLAN, true);
}

// Replaces what the slices coded with skip slices, packed and sealed like coded ones. It has to
// run while sliceCounter_ still holds this picture's first number, before RunSlices advances it.
void VideoEncoder::DropAllSlices() {
    const qvcodec::CodecEncoderEntries& e = codec_->encoder;
    for (int i = 0; i < numSlices_; ++i) {
        VideoEncoderSlice* s = slices_[i].get();
        e.skipFrame(s->codec);
        e.packetize(s->codec, PacketSize(), static_cast<int>(sliceCounter_) + i);
        s->kindByte = static_cast<uint8_t>(SliceKindByte(numSlices_, i, static_cast<int>(codedFormat_.sampling)));
        s->SealPackets();
    }
}

// Runs one picture through the slices. R repeats and S suppresses the picture; either one skips
// the coding. Returns 0 when the picture was coded and kept, 1 when it was skipped or dropped. It
// doesn't return before each woken slice has reported.
int VideoEncoder::RunSlices(int R, int S, bool idle) {
    const qvcodec::CodecEncoderEntries& e = codec_->encoder;
    const int skip = R || S;
    // Leaves 15 per cent of the picture period for the other work: 34 ms at 25 fps.
    const int64_t budget = static_cast<int64_t>(1000 / fps_ * 0.85);
    const int64_t start = NowMs();
    // Must come before the threads are woken, as they code with the parameters it writes.
    PrepareSlices(skip);
    PVD = 11;
    // While the stream is idle a slice's job codes nothing (it would only
    // point the slice at the picture, and an idle picture is not converted,
    // so at the edge rows it fills), so no slice thread is woken. The next
    // coded picture's job points the slice anew.
    if (!idle) workers_.RunAll();
    int done = idle ? numSlices_ : 0;
    bool aborted = false;
    int64_t lastLog = start;
    PVD = 13;
    while (done < numSlices_) {
        const int64_t elapsed = NowMs() - start;
        // Waits out the rest of the budget first; once it is spent, polls every 2 ms, so each
        // further timeout can ask for more speed.
        const int64_t timeout = elapsed < budget ? budget - elapsed : 2;
        if (workers_.DoneSemaphore().Wait(static_cast<uint32_t>(timeout)) != plat::kWaitTimeout) {
            ++done;
            if (!skip && !aborted) {
                // One slice that ended as a skip or without packets costs the whole picture. The
                // result is looked at only after Finished, as a running slice is still changing
                // it.
                for (int i = 0; i < numSlices_; ++i) {
                    const qvcodec::SliceCore* c = slices_[i]->codec;
                    if (workers_.Finished(i) &&
                        (c->frameType == qvcodec::kFrameS || c->packetCount <= 0)) {
                        aborted = true;
                        break;
                    }
                }
                // The picture will be dropped: the slices still coding stop.
                if (aborted)
                    for (int i = 0; i < numSlices_; ++i) e.abort(slices_[i]->codec);
            }
            // When one or two slices are left, the workers are divided among those alone. The
            // count is written to finished slices as well, and SetupSliceRate sets it back for the
            // next coded picture.
            if (!aborted && shareSliceCpu_ && (numSlices_ - done == 1 || numSlices_ - done == 2))
                for (int i = 0; i < numSlices_; ++i)
                    slices_[i]->codec->workerCount = CpuShareRemaining(cpuCount_, numSlices_ - done);
            continue;
        }
        const int64_t now = NowMs();
        const int64_t total = now - start;
        // Reached only on a timeout. With 8 slices, none ready asks for the strongest step, 1 to 3
        // ready for a smaller one, and 4 or more for nothing.
        if (!IsCpuFastFullSpeed()) {
            if (done == 0) WarpSpeed("Frame time");
            else if (done < numSlices_ / 2) MoreSpeed("Slice time");
        }
        // Logs a long wait, over 136 ms at 25 fps, at most about every 100 ms; the wait itself has
        // no end other than the slices finishing.
        if (total > 4 * budget && now > lastLog + 100) {
            lastLog = now;
            VENC_LOG(4, "Wait timed out FR#%i Wait %ums Total %ums Slices ready %i of %i", FrameNumber(),
                     static_cast<unsigned>(timeout), static_cast<unsigned>(total), done, numSlices_);
            // Each slice adds three characters, so eight add 24 to the heading and the array holds
            // them with the closing zero. A single digit is enough for the index.
            char mask[8 * 4 + 64] = "Slice Ready mask (W-wait, R-runned, s-sleep or ready):";
            size_t at = std::char_traits<char>::length(mask);
            for (int i = 0; i < numSlices_; ++i) {
                const uint32_t f = workers_.Flag(i);
                mask[at++] = ' ';
                mask[at++] = f == SliceWorkers::kToldToRun ? 'W' : f == SliceWorkers::kRunning ? 'R' : 's';
                mask[at++] = static_cast<char>('0' + i);
            }
            mask[at] = 0;
            VENC_LOG(4, "%s", mask);
        }
    }
    PVD = 14;
    mainThreadMs.fetch_add(NowMs() - start, std::memory_order_relaxed);

    int dropped = 0;
    if (!skip) {
        int64_t bytes = 0, quantSum = 0;
        bool codecDrop = false;
        for (int i = 0; i < numSlices_; ++i) {
            const qvcodec::SliceCore* c = slices_[i]->codec;
            if (c->frameType == qvcodec::kFrameS || c->packetCount <= 0) codecDrop = true;
            bytes += c->resultSize;
            quantSum += c->quant;
        }
        const int avgQuant = static_cast<int>(quantSum / numSlices_);
        // Read again after coding, since the send queue may have moved while the slices ran.
        const int T = GetTargetBitrate();
        const double X = GetEncoderBufferTime();
        const int queued = SendPort().bytesInBuffer();
        const int frameNo = FrameNumber();
        const bool wide = LowDelayFlag.load() != 0;
        if (codecDrop) {
            dropped = 1;
            CountDrop(kDropCodec);
            LogDrop("DROP: (%i) Drop frame#%i selected by codec, VBUFFER=%d", kDropCodec, frameNo, GetQueueLength());
        } else if (!wide && T > 0 && X < bytes / (T * 128.0) + queued / (T * 128.0)) {
            // The coded picture and the queue together would take longer to send than the buffer
            // lasts. At 1000 kbit/s, 32000 coded and 25600 queued bytes are 0.25 + 0.2 s, too much
            // for a 0.4 s buffer.
            dropped = 1;
            CountDrop(kDropTotalDelay);
            const int Q = GetQueueLength(), MV = MinReady();
            const int VD = Q > MV ? Q - MV - 1 : 0;
            LogDrop("DROP: (%i) Compressed frame#%i will overflow VBR, Drop selected, VDelay(%ifr) %2.3fs + NDelay "
                    "%2.3fs + Frame %2.3fs(%i) > %2.3fs",
                    kDropTotalDelay, frameNo, VD, VD / fps_, queued / (T * 128.0), bytes / (T * 128.0),
                    static_cast<int>(bytes), X);
        } else if (Setting("codecPreferQuality", 0) &&
                   avgQuant > Setting("codecPreferQualityP", Setting("codecPreferQuality", 0) ? 40 : 300)) {
            dropped = 1;
            CountDrop(kDropQuality);
            LogDrop("DROP: (%i) frame#%i codecPreferQuality: Average quality (%i) > required (%i)", kDropQuality,
                    frameNo, avgQuant, Setting("codecPreferQualityP", 40));
        } else {
            // The refresh band moves on only with a picture that is kept; after a skip or drop the
            // next picture gets the same band again.
            refreshPrev_ = refreshStart_;
            refreshStart_ = refreshEnd_;
        }
        if (dropped) DropAllSlices();
    }
    PVD = 16;
    // Closes the beginFrame of PrepareSlices on each path, skipped and dropped pictures included,
    // and comes after DropAllSlices has packed its skip slices.
    for (int i = 0; i < numSlices_; ++i) e.endFrame(slices_[i]->codec);
    // Repeats and pictures dropped after coding use up their slice numbers too; with 4 slices, a
    // picture at 40 is followed by one at 44. A suppressed picture uses none, and its results are
    // cleared so that nothing of it counts as sent.
    if (S == 0) {
        sliceCounter_ += static_cast<uint32_t>(numSlices_);
    } else {
        for (int i = 0; i < numSlices_; ++i) {
            slices_[i]->codec->resultSize = 0;
            slices_[i]->codec->packetCount = 0;
        }
    }
    PVD = 17;
    if (skip || dropped) return 1;
    // A key frame request is used up only by a coded picture, so a skipped or dropped one leaves
    // it for the next.
    if (KeyFrameRequest.load() > 0) KeyFrameRequest.fetch_sub(1);
    return 0;
}

// Readies the slices for one picture: key frame request, refresh band, rate parameters, then
// beginFrame. The order matters, as each step uses what the earlier ones set.
void VideoEncoder::PrepareSlices(int skip) {
    const int D = Setting("codecMAXIFrameDistance", 300);
    // A distance below 2 makes each picture ask for a key frame; with the refresh active, 2 does
    // as well.
    if (D < 2 || (refreshActive_ && D <= 2)) {
        KeyFrameRequest = 1;
        intraRequested_ = 1;
    }
    // Whole 16-pixel columns; the division is an integer one, so a remainder of the width is left
    // out.
    const double cols = codedWidth_ / 16;
    refreshEnd_ = std::min(cols, refreshStart_ + refreshStep_);
    // Both edges at the right border mean that the last band has been kept, and the sweep starts
    // over. With 120 columns and a distance of 30 the step is 4: the bands run 0 to 4, 4 to 8 and
    // on to 120.
    if (refreshPrev_ >= cols && refreshStart_ >= cols) {
        refreshStep_ = refreshEnd_ = cols / RefreshDistance();
        refreshStart_ = 0;
        if (!intraRequested_) {
            KeyFrameRequest = 1;
            intraRequested_ = 1;
        }
    }
    // A skipped picture keeps the slices' previous rate parameters.
    if (!skip) SetupSliceRate();
    const qvcodec::CodecEncoderEntries& e = codec_->encoder;
    for (int i = 0; i < numSlices_; ++i) {
        e.beginFrame(slices_[i]->codec, skip, KeyFrameRequest.load());
        slices_[i]->kindByte =
            static_cast<uint8_t>(SliceKindByte(numSlices_, i, static_cast<int>(codedFormat_.sampling)));
    }
}

// Evens out the rate control history of the slices and gives each its share of the bytes. The sums
// are complete before the first slice is written; merging the two loops would mix new means into
// the sums.
void VideoEncoder::SetupSliceRate() {
    const int V = codedFormat_.views + 1;
    const int L = codedHeight_;
    const int n = numSlices_;
    auto mean = [n](int64_t sum) { return std::lround(static_cast<double>(sum) / n); };
    int64_t skipRun = 0, quantWindowIntra = 0, quantWindowCount = 0, frameCount = 0, intraCount = 0,
            interCount = 0, sumQuant = 0, sumQuantI = 0, sumQuantP = 0, totalBits = 0, sumSizeI = 0, sumSizeP = 0;
    uint64_t quantSum = 0;
    int32_t quantFloorI = 0, framesSinceIntra = 0;
    for (int i = 0; i < n; ++i) {
        const qvcodec::SliceCore* c = slices_[i]->codec;
        skipRun += c->skipRun;
        quantSum += c->quantSum;
        quantWindowIntra += c->quantWindowIntra;
        quantWindowCount += c->quantWindowCount;
        frameCount += c->frameCount;
        intraCount += c->intraCount;
        interCount += c->interCount;
        sumQuant += c->sumQuant;
        sumQuantI += c->sumQuantI;
        sumQuantP += c->sumQuantP;
        totalBits += c->totalBits;
        sumSizeI += c->sumSizeI;
        sumSizeP += c->sumSizeP;
        // The quant floor and the distance from the last intra picture take the largest value, not
        // the mean; the first slice seeds them so that negative values aren't lost to the starting
        // zero.
        quantFloorI = i == 0 ? c->quantFloorI : std::max(quantFloorI, c->quantFloorI);
        framesSinceIntra = i == 0 ? c->framesSinceIntra : std::max(framesSinceIntra, c->framesSinceIntra);
    }
    ProfileSection* p = ProfileGlobal();
    auto setting = [p](const char* key, int def) { return p ? p->GetInt(key, def) : def; };
    const int preferQuality = setting("codecPreferQuality", 0);
    // The 128 bit is set only when a single slice codes the picture.
    const int toolFlags = (setting("codecEnableMinMaxF", 0) ? 16 : 0) + (setting("codecEnableSoftF", 0) ? 32 : 0) +
                          (n == 1 && setting("codecEnableOdctF", 0) ? 128 : 0);
    const int maxQuantI = setting("codecPreferQualityI", preferQuality ? 40 : 300);
    const int maxQuantP = setting("codecPreferQualityP", preferQuality ? 40 : 300);
    const int gop = setting("codecMAXIFrameDistance", 300);
    const int psnr = PsnrEnabled.load();
    const qvcodec::CodecEncoderEntries& e = codec_->encoder;
    const int64_t asked = static_cast<int64_t>(videoBitrate_ * rateTrim_);
    for (int i = 0; i < n; ++i) {
        qvcodec::SliceCore* c = slices_[i]->codec;
        // Shares go by slice height and are then split between the views: 6000 kbit/s with 272 of
        // 1080 lines is 1511 for one view and 755 for two. The 64-bit height keeps the product
        // from overflowing 32 bits.
        const int64_t h = c->height;
        c->bufferRoom = static_cast<int32_t>(static_cast<int64_t>(frameBudget_) * h / L / V);
        c->bitrate = static_cast<int32_t>(asked * h / L / V);
        c->bufferSeconds = sliceBufferSeconds_;
        c->skipRun = static_cast<int32_t>(mean(skipRun));
        c->quantSum = static_cast<uint64_t>(std::lround(static_cast<double>(quantSum) / n));
        c->quantWindowIntra = static_cast<int32_t>(mean(quantWindowIntra));
        c->quantWindowCount = static_cast<int32_t>(mean(quantWindowCount));
        c->frameCount = static_cast<int32_t>(mean(frameCount));
        c->intraCount = static_cast<int32_t>(mean(intraCount));
        c->interCount = static_cast<int32_t>(mean(interCount));
        c->sumQuant = mean(sumQuant);
        c->sumQuantI = mean(sumQuantI);
        c->sumQuantP = mean(sumQuantP);
        c->totalBits = mean(totalBits);
        c->sumSizeI = mean(sumSizeI);
        c->sumSizeP = mean(sumSizeP);
        c->quantFloorI = quantFloorI;
        c->framesSinceIntra = framesSinceIntra;
        c->packetSize = PacketSize();
        c->threadMode = static_cast<uint8_t>(cpuCount_ != 0);
        c->workerCount = CpuSliceShare(cpuCount_, n);
        c->motionModeLevel = searchLevel_;
        c->maxRounds = maxRounds_;
        c->toolFlags = toolFlags;
        c->maxQuantI = maxQuantI;
        c->maxQuantP = maxQuantP;
        c->gopLength = gop;
        c->minQuantLevel = 0;
        c->fps = fps_;
        c->interlaced = codedFormat_.interlaced;
        c->allowFieldTransform = searchOn_;
        c->allowFieldSearch = searchOn_;
        c->forceFieldTransform = interlaceMode_;
        c->alwaysTestField = interlaceMode_;
        c->rateDrops = 1;
        c->refreshActive = refreshActive_;
        e.setRefreshBand(c, refreshEnd_, refreshStart_, refreshPrev_);
        c->debugMode = debugMode_;
        c->testValue1 = testValue1.load();
        c->testValue2 = testValue2.load();
        c->psnrEnable = psnr;
    }
}
