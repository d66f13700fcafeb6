// The format switch with its carry-over of the reference pictures, and the
// driver's statistics and per-frame statistics file.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/text.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/pipeline/video_encoder_inputs.h"
#include "platform/fs.h"

// The intra-frame requests of the console and the setting commands.
std::atomic<int> KeyFrameRequest{0};
std::atomic<int> PsnrEnabled{0};
// Descriptor that WriteFrameStats appends its rows to; a negative value, as at start, means no
// file is written.
std::atomic<int> FrameStatsFile{-1};

// Either pointer may be null when the caller wants one figure only. The two values are loaded
// separately, so a call that overlaps UpdateStats can return them from different pictures.
void VideoEncoderQuality(int* first, int* second) {
    const VideoEncoder& v = TheVideoEncoder();
    if (first) *first = v.MeanQuant.load();
    if (second) *second = v.MeanMinQuant.load();
}

// SlicePicture copies the codec's record over a FramePlanes byte for byte, 48 + 80 = 128 bytes. A
// member added to either struct would shift the plane pointers, so the build stops here instead.
static_assert(sizeof(VideoFormat) == 48 && offsetof(FramePlanes, planes) == 48 && sizeof(PlaneSet) == 80,
              "the codec's picture record is a format and a plane set");

// Only the record is copied, not the samples: the returned planes point at the codec's own
// picture, which is how RestoreReferences can write into it. The format switch uses slot 1, the
// reference picture; the measurement copy uses slot 0.
FramePlanes SlicePicture(const qvcodec::CodecDescriptor& d, const qvcodec::SliceCore* s, int slot) {
    alignas(8) unsigned char record[144];
    d.encoder.getPicture(record, s, slot);
    FramePlanes p;
    std::memcpy(static_cast<void*>(&p), record, sizeof(VideoFormat) + sizeof(PlaneSet));
    return p;
}

namespace {

// Pitches are the bytes from one row to the next and may differ on the two sides, hence the
// row-by-row copy. A null plane, or a width or row count of zero or less, copies nothing.
void CopyRows(uint8_t* to, int64_t toPitch, const uint8_t* from, int64_t fromPitch, int64_t bytes, int64_t rows) {
    if (!to || !from || bytes <= 0) return;
    for (int64_t r = 0; r < rows; ++r) std::memcpy(to + r * toPitch, from + r * fromPitch, static_cast<size_t>(bytes));
}

}  // namespace

// Copies every slice's reference picture into frame a (the old layout).
bool VideoEncoder::CarryReferences(const VideoFormat& next, VideoFrame* a) {
    // Each bit of the flags forbids carrying over one kind of change: 1 a smaller area, 2 a larger
    // one, 4 a lower sampling value, 8 a higher one; 255 forbids it altogether. From 1280x720 to
    // 1920x1080 the area grows from 921600 to 2073600, so bit 2 refuses it. A refusal makes
    // SwitchFormat ask for an intra picture.
    const int f = dynamicIntraFlags_;
    if (f == 255) return false;
    const int64_t oldArea = static_cast<int64_t>(codedFormat_.width) * codedFormat_.height;
    const int64_t newArea = static_cast<int64_t>(next.width) * next.height;
    if ((newArea > oldArea && (f & 2)) || (newArea < oldArea && (f & 1)) ||
        (next.sampling > codedFormat_.sampling && (f & 8)) || (next.sampling < codedFormat_.sampling && (f & 4)))
        return false;
    // The format stores one less than the number of views, so 0 means a single view.
    const int views = codedFormat_.views + 1;
    if (views > VideoFrame::kMaxViews || numSlices_ == 0) return false;
    if (!a->Alloc(codedFormat_, fourcc::PLAN, false)) return false;
    // Slices are stored view by view, top to bottom, so slice j of view v is at v * perView + j.
    const int perView = numSlices_ / views;
    for (int v = 0; v < views; ++v) {
        const FrameBuffer& b = a->frameViews[v].buffer;
        int64_t line = 0;
        for (int j = 0; j < perView; ++j) {
            const qvcodec::SliceCore* c = slices_[v * perView + j]->codec;
            const FramePlanes ref = SlicePicture(*codec_, c, 1);
            // Slices may reach below the picture: one slice of 1088 rows over a plane of 1080
            // copies 1080. Once no rows are left, the view is done.
            const int64_t rows = std::min<int64_t>(c->height, static_cast<int64_t>(b.planes.rows) - line);
            if (rows <= 0) break;
            const int64_t width = std::min<int64_t>(c->width, b.format.width);
            const int64_t chromaWidth = std::min<int64_t>(c->chromaWidth, b.format.sampling == 2 ? width : width / 2);
            // Sampling 0 has half as many chroma rows as luma rows, so both the start line and the
            // count are halved.
            const int64_t chromaLine = codedFormat_.sampling == 0 ? line / 2 : line;
            const int64_t chromaRows = codedFormat_.sampling == 0 ? rows / 2 : rows;
            CopyRows(b.Plane0Line(static_cast<uint64_t>(line)), static_cast<int64_t>(b.planes.pitch), ref.planes.plane0,
                     static_cast<int64_t>(ref.planes.pitch), width, rows);
            CopyRows(b.planes.plane1 + chromaLine * static_cast<int64_t>(b.planes.chromaPitch),
                     static_cast<int64_t>(b.planes.chromaPitch), ref.planes.plane1,
                     static_cast<int64_t>(ref.planes.chromaPitch), chromaWidth, chromaRows);
            CopyRows(b.planes.plane2 + chromaLine * static_cast<int64_t>(b.planes.chromaPitch),
                     static_cast<int64_t>(b.planes.chromaPitch), ref.planes.plane2,
                     static_cast<int64_t>(ref.planes.chromaPitch), chromaWidth, chromaRows);
            line += rows;
        }
    }
    return true;
}

// Copies frame b (the new layout) into every slice's reference picture.
void VideoEncoder::RestoreReferences(const VideoFrame& b) {
    // Reads codedFormat_, numSlices_ and the slices as they stand after the new layout is stored,
    // so it must run after StoreLayout, with a frame allocated in that same format.
    const int views = codedFormat_.views + 1;
    const int perView = numSlices_ / views;
    const bool wide = codec_->maxBits > 8;
    for (int v = 0; v < views; ++v) {
        const FrameBuffer& src = b.frameViews[v].buffer;
        for (int j = 0; j < perView; ++j) {
            qvcodec::SliceCore* c = slices_[v * perView + j]->codec;
            const FramePlanes ref = SlicePicture(*codec_, c, 1);
            const int64_t first = c->firstLine;
            const int64_t have = std::clamp<int64_t>(static_cast<int64_t>(src.planes.rows) - first, 0, c->height);
            const int64_t width = std::min<int64_t>(c->width, src.format.width);
            const int64_t chromaWidth = std::min<int64_t>(c->chromaWidth, src.format.sampling == 2 ? width : width / 2);
            const int64_t chromaFirst = codedFormat_.sampling == 0 ? first / 2 : first;
            const int64_t chromaHave = codedFormat_.sampling == 0 ? have / 2 : have;
            CopyRows(ref.planes.plane0, static_cast<int64_t>(ref.planes.pitch), src.Plane0Line(static_cast<uint64_t>(first)),
                     static_cast<int64_t>(src.planes.pitch), width, have);
            CopyRows(ref.planes.plane1, static_cast<int64_t>(ref.planes.chromaPitch),
                     src.planes.plane1 + chromaFirst * static_cast<int64_t>(src.planes.chromaPitch),
                     static_cast<int64_t>(src.planes.chromaPitch), chromaWidth, chromaHave);
            CopyRows(ref.planes.plane2, static_cast<int64_t>(ref.planes.chromaPitch),
                     src.planes.plane2 + chromaFirst * static_cast<int64_t>(src.planes.chromaPitch),
                     static_cast<int64_t>(src.planes.chromaPitch), chromaWidth, chromaHave);
            // Rows below the carried picture: black luma, neutral chroma.
            const int chromaFill = codedFormat_.mode == 1 ? 0 : 128;
            for (int64_t r = have; r < c->height; ++r)
                std::memset(ref.planes.plane0 + r * static_cast<int64_t>(ref.planes.pitch), 0,
                            static_cast<size_t>(c->width) * (wide ? 2 : 1));
            for (int p = 1; p < 3; ++p)
                for (int64_t r = chromaHave; r < c->chromaHeight; ++r) {
                    uint8_t* row = (p == 1 ? ref.planes.plane1 : ref.planes.plane2) +
                                   r * static_cast<int64_t>(ref.planes.chromaPitch);
                    if (!wide) {
                        std::memset(row, chromaFill, static_cast<size_t>(c->chromaWidth));
                        continue;
                    }
                    // The neutral value scales with the bit depth: 128 becomes 512 for 10-bit
                    // samples and stays 128 for 8-bit samples held in 16-bit cells.
                    const uint16_t v = static_cast<uint16_t>(chromaFill << (c->bitDepth > 8 ? c->bitDepth - 8 : 0));
                    for (int x = 0; x < c->chromaWidth; ++x) std::memcpy(row + 2 * x, &v, 2);
                }
            // Handed to the codec last, once both the copied rows and the fill are in place.
            codec_->encoder.adoptReference(c);
        }
    }
}

// Returns 0 when switched, 2 when the format is refused with the old layout still in place, and 3
// when the encoder is not initialised or the layout fails. The order matters: the old references
// and rate state are saved first, then the slices are laid out anew, then the saved state is put
// back.
int VideoEncoder::SwitchFormat(const VideoFormat& N) {
    plat::LockGuard hold(lock_);
    if (!initialised_) return 3;
    int64_t V = static_cast<int64_t>(N.views) + 1;
    int64_t H = N.height;
    // Each field is coded as a view of its own: one interlaced view of 1080 lines becomes two of
    // 540.
    if (splitInterlaced && N.interlaced) {
        V *= 2;
        H /= 2;
        VENC_LOG(3, "SplitInterlaced mode will encoded as %ux%u x%u planes", N.width, static_cast<unsigned>(H),
                 static_cast<unsigned>(V));
    }
    // The rate is in thousandths of a picture per second and is rounded up: 29970 gives 30. A rate
    // of 0 gives 0, which the test below refuses.
    const int wholeFps = N.rate > 0 ? (N.rate + 999) / 1000 : 0;
    // A format the layout cannot take is refused before anything changes,
    // as Open refuses it.
    if (V > kMaxViews || V < 1 || wholeFps <= 0 || N.width == 0 || N.width > 65535 || H == 0 ||
        H > 65535) {
        VENC_LOG(5, "%s : The resolution (%dx%dx%d) exceeds built-in limit (%dx%dx%d)", "Open",
                 static_cast<int>(N.width), static_cast<int>(H), static_cast<int>(V), kMaxSliceWidth, kMaxSliceLines,
                 kMaxSlices);
        return 2;
    }
    const int n = ChooseSliceCount(static_cast<int>(N.width), static_cast<int>(H), static_cast<int>(V), wholeFps,
                                   GetTargetBitrate(), true);
    if (n > kMaxSlices) {
        VENC_LOG(5, "Required number of slices (%i) more than QVEL limit (%i)", n, kMaxSlices);
        return 2;
    }
    // Must come before numSlices_, the slices and codedFormat_ change, since it reads the old
    // picture through them.
    const bool keep = CarryReferences(N, &workA_);
    const int oldWidth = codedWidth_;
    const int oldSlices = numSlices_;
    // The slices' rate state restarts with the new layout; carried
    // references continue the sequence, so the first slice's state carries
    // over with them (its frame counters, quantisers, size history and
    // the activity level the scene-cut test compares with).
    constexpr size_t kRateFirst = offsetof(qvcodec::SliceCore, frameType);
    // The block copied runs from frameType up to, but not including, overflowCount, so it depends
    // on the member order of SliceCore: a member placed between the two is carried over as well.
    constexpr size_t kRateEnd = offsetof(qvcodec::SliceCore, overflowCount);
    unsigned char rateState[kRateEnd - kRateFirst];
    int32_t motionClass = 3, motionSizeAverage = 0, analysisLevel = 400;
    // Without slices rateState stays unset, but it is not read either: CarryReferences has then
    // returned false and the restore below is skipped.
    if (numSlices_ > 0) {
        const qvcodec::SliceCore* c = slices_[0]->codec;
        std::memcpy(rateState, reinterpret_cast<const unsigned char*>(c) + kRateFirst, sizeof rateState);
        motionClass = c->motionClass;
        motionSizeAverage = c->motionSizeAverage;
        analysisLevel = c->analysisLevel;
    }
    numSlices_ = n;
    workers_.SetActiveCount(n);
    int h = 0, W = 0;
    const int bits = std::min<int>(static_cast<int>(N.bits), CodecMaxBits());
    if (LayoutSlices(N, static_cast<int>(V), static_cast<int>(H), bits, true, &h, &W) != 0) {
        // With no slices left, UpdateStats and WriteFrameStats return at once.
        numSlices_ = 0;
        workers_.SetActiveCount(0);
        return 3;
    }
    // The refresh band keeps its place across the new width.
    const double A = W / 16, w = oldWidth / 16 > 0 ? oldWidth / 16 : 1;
    // Positions count columns of 16 samples. Going from width 1280 to 1920 (80 to 120 columns)
    // with start 40 and step 2 gives floor(60) - ceil(4.5) = 55. The old count is kept at 1 or
    // more so that it can be divided by.
    double B = std::floor(refreshStart_ / w * A) - std::ceil((1 + refreshStep_) / w * A);
    // A position outside 1 to A restarts the band at the last column.
    if (B < 1 || B > A) B = A;
    refreshStart_ = B;
    refreshStep_ = A / RefreshDistance();
    refreshPrev_ = B - refreshStep_ < 0 ? A : B - refreshStep_;
    StoreLayout(N, static_cast<int>(V), static_cast<int>(H), W, numSlices_);

    bool carried = false;
    // Scales the old picture to the new format. If the allocation or the scaling fails, carried
    // stays false and the switch falls back to an intra picture.
    if (keep && workB_.Alloc(codedFormat_, fourcc::PLAN, false) && workA_.ScaleTo(workB_, 1) == 0) {
        RestoreReferences(workB_);
        // The slice count may have changed, so old and new slices do not pair up: every new slice
        // gets the state of the first old one.
        for (int i = 0; i < numSlices_ && oldSlices > 0; ++i) {
            qvcodec::SliceCore* c = slices_[i]->codec;
            std::memcpy(reinterpret_cast<unsigned char*>(c) + kRateFirst, rateState, sizeof rateState);
            c->motionClass = motionClass;
            c->motionSizeAverage = motionSizeAverage;
            // The scene-cut test compares the picture's activity with it.
            c->analysisLevel = analysisLevel;
        }
        carried = true;
    }
    // Without carried references there is nothing valid to predict from, so the next picture is
    // requested as intra.
    if (!carried) KeyFrameRequest = 1;
    VENC_LOG(6, "%s: switched to %s %s %ib at %d Slices, %s mode", "SwitchFmt", VideoFormatName(N),
             VideoSamplingName(static_cast<int>(N.sampling)), bits, numSlices_, carried ? "P/R" : "Intra");
    return 0;
}

// Adds the picture just coded to the totals, so it is meant to run once per picture, after the
// slices have finished.
void VideoEncoder::UpdateStats() {
    if (numSlices_ == 0) return;
    int64_t q = 0, m = 0;
    uint32_t longest = 0, shortest = 0xFFFFFFFFu;
    for (int i = 0; i < numSlices_; ++i) {
        VideoEncoderSlice* s = slices_[i].get();
        const qvcodec::SliceCore* c = s->codec;
        q += c->quant;
        m += c->minQuant;
        loopCounters[0] += c->overflowCount;
        loopCounters[1] += c->rounds;
        frameTypes[i] = codec_->encoder.frameTypeLetter(c);
        const uint32_t t = s->LastRunMs();
        s->runMsTotal += t;
        longest = std::max(longest, t);
        shortest = std::min(shortest, t);
    }
    // Ends the string of one type letter per slice, so the array needs room for numSlices_ + 1
    // characters.
    frameTypes[numSlices_] = 0;
    // Adds the sum over the slices, not their mean, so the total grows with the slice count too.
    quantTotal += q;
    MeanQuant = static_cast<int>(q / numSlices_);
    MeanMinQuant = static_cast<int>(m / numSlices_);
    const double fps = fps_ > 1 ? fps_ : 1;
    // Running average weighted over about one second: at 30 pictures per second, an average of 30
    // and a new value of 36 give (36 + 29 * 30) / 30 = 30.2. The floor of 1 on fps keeps the old
    // average's weight from going negative.
    QuantAverage = (MeanQuant.load() + (fps - 1) * QuantAverage.load()) / fps;
    if (searchLevel_ > 8 && slices_[0]->codec->allowMv8x8) ++searchMv8x8Count;
    if (searchLevel_ >= 0 && searchLevel_ <= 12) ++searchHistogram[searchLevel_];
    longestSum += longest;
    shortestSum += shortest;
    spreadSum += longest - shortest;
    longestMax = std::max(longestMax, longest);
    shortestMin = std::min(shortestMin, shortest);
    FramesCoded.fetch_add(1, std::memory_order_relaxed);
}

void VideoEncoder::CollectSliceStats() {
    for (int i = 0; i < numSlices_; ++i) {
        qvcodec::SliceCore* c = slices_[i]->codec;
        // The order of this table fixes the meaning of the MotionCounters indexes: 0 to 4 general,
        // 5 and 6 for 8x8, 7 and 8 for 32x32.
        int64_t* counters[] = {&c->motionStats[0],    &c->motionStats[1],    &c->motionStats[2],
                               &c->motionStats[3],    &c->motionStats[4],    &c->motionStats8x8[0],
                               &c->motionStats8x8[1], &c->motionStats32x32[0], &c->motionStats32x32[1]};
        for (size_t k = 0; k < sizeof counters / sizeof counters[0]; ++k) {
            // Counts are moved, not copied: zeroing the slice's counter keeps the next call from
            // adding them again.
            MotionCounters[k] += *counters[k];
            *counters[k] = 0;
        }
    }
}

// Starts a new statistics period. MeanQuant, QuantAverage and FramesCoded run on, and motion
// counts still held in the slices are added to the new period by the next CollectSliceStats.
void VideoEncoder::ClearStats() {
    quantTotal = 0;
    loopCounters[0] = loopCounters[1] = 0;
    std::memset(searchHistogram, 0, sizeof searchHistogram);
    searchMv8x8Count = 0;
    longestSum = shortestSum = spreadSum = 0;
    longestMax = 0;
    // The largest value, so that the first picture's shortest time replaces it.
    shortestMin = 0xFFFFFFFFu;
    mainThreadMs = 0;
    std::memset(MotionCounters, 0, sizeof MotionCounters);
    for (auto& s : slices_)
        if (s) s->runMsTotal = 0;
}

void VideoEncoder::WriteFrameStats(double seconds) {
    lastProcessSeconds = seconds;
    // Loaded once, so the header and the row go to the same file even if the setting changes
    // meanwhile.
    const int fd = FrameStatsFile.load();
    if (fd < 0 || numSlices_ == 0) return;
    if (statsHeaderPending_) {
        static const char header[] =
            "TIME;FrNo;Type;Time;QCval;InterQ;IntraQ;MVSmode;Pass;DataSize;MvPSNR;ResPSNR;NewBl\r\n";
        // The length leaves out the string's terminating zero.
        plat::FileWrite(fd, header, sizeof header - 1);
        statsHeaderPending_ = 0;
    }
    const qvcodec::SliceCore* first = slices_[0]->codec;
    int rounds = 0, bytes = 0;
    for (int i = 0; i < numSlices_; ++i) {
        // The pass column is the highest of the slices and the data size their sum; the other
        // per-slice columns come from the first slice alone.
        rounds = std::max(rounds, slices_[i]->codec->rounds);
        bytes += slices_[i]->codec->resultSize;
    }
    const unsigned ms = AppTimeMs();
    char line[256];
    // Application time is split into seconds and milliseconds: 75250 prints as 075.250. The
    // processing time is rounded to whole milliseconds, so 0.0334 s prints as 33.
    const int n = splprintf(line, sizeof line, "%03u.%03u;%i;%c;%i;%i;%i;%i;%i;%i;%i;%.2f;%.2f;%i\r\n", ms / 1000,
                            ms % 1000, first->frameCount, codec_->encoder.frameTypeLetter(first),
                            static_cast<int>(std::lround(seconds * 1000)), first->quant, first->quantP, first->quantI,
                            first->motionModeLevel, rounds, bytes, first->psnrPrediction, first->psnrResult,
                            codec_->encoder.newBlockCount(first));
    if (n > 0) plat::FileWrite(fd, line, static_cast<size_t>(n));
}
