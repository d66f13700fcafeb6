// The slice job (code, packetize, seal) and the senders: a picture's
// packets, the META re-send, and single sound and extra-data packets.
#include <algorithm>
#include <cstring>

#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/stream_cipher.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/send_port.h"
#include "encoder/pipeline/stream_kinds.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/pipeline/video_encoder_inputs.h"

namespace {

constexpr int kSealBufferBytes = 2000;

void UpdateBufferFree() {
    const double X = GetEncoderBufferTime();
    if (X == 0) return;
    const int64_t bufferBytes = static_cast<int64_t>(GetTargetBitrate() * 128.0 * X);
    if (bufferBytes <= 0) return;
    double percent = static_cast<double>(bufferBytes - SendPort().bytesInBuffer()) * 100 / bufferBytes;
    if (LowDelayFlag.load() && percent > -400 && percent < 0) percent = 0;
    BufferFreePercent.store(percent, std::memory_order_relaxed);
}

// Paced at exactly the target, an encoder that codes near its target sends
// each picture over a whole frame period, and a picture above the average
// stands in the queue, which then drains only by what the coded rate falls
// short of the target: a standing queue of hundreds of milliseconds. So once
// a picture is queued its burst gets the accelerated rate ("ShapingLimit")
// for one frame period, under the condition the pacer's acceleration has
// (shaping on, the 0.1-second rate above 9/10 of the target), and only while
// the rate sent over the last second is within the target plus one
// picture's share of it: the headroom moves a burst at most a picture ahead
// and never lifts the stream's average above what the decoder's buffer is
// sized for (a coder above its target still queues, and the rate plan
// answers the standing queue). An average picture leaves within two thirds
// of a period; the send thread ends the acceleration when the queue runs
// empty, and the peak bucket still bounds every burst.
void AccelerateQueuedPicture(int64_t bytes, double fps) {
    if (bytes <= 0 || fps <= 0) return;
    ProfileSection* p = ProfileGlobal();
    if (p && !p->GetInt("EnableShaping", 1)) return;
    const int T = GetTargetBitrate();
    if (T * 9 / 10 >= SendPort().windowKbps()) return;
    if (SendPort().currentKbps() > T + T / fps) return;
    SendPort().accelerateFor(static_cast<int>(1000 / fps));
}

}  // namespace

VideoEncoderSlice::VideoEncoderSlice(VideoEncoder* o, SliceWorkers* workers, int index)
    : SliceThread(workers, index), owner(o) {}

VideoEncoderSlice::~VideoEncoderSlice() {
    // The thread reads the context: it ends before the context goes.
    SliceThreadStop();
    if (codec && owner->codec_) owner->codec_->encoder.deleteContext(codec);
    delete cipher;
}

// Rows the slice needs that the picture does not hold (a picture smaller
// than the aligned slice layout, or one without the view) are read from a
// scratch copy: the rows that exist, then the last one repeated.
namespace {

struct PlaneWindow {
    uint8_t* base;     // row 0 of the plane, null when absent
    int64_t pitch;     // bytes from one source row to the next
    int64_t rows;      // rows of the plane
    int64_t lineBytes; // bytes of a row that exist
};

uint8_t* ServeRows(const PlaneWindow& w, int64_t first, int64_t step, int rows, int samples, int sampleBytes,
                   int32_t* pitch, std::unique_ptr<uint8_t[]>& scratch, size_t& scratchBytes) {
    const int bytes = samples * sampleBytes;
    const int64_t last = first + step * (rows - 1);
    if (w.base && first >= 0 && last < w.rows && w.lineBytes >= bytes) {
        *pitch = static_cast<int32_t>(w.pitch * step);
        return w.base + first * w.pitch;
    }
    const size_t need = static_cast<size_t>(rows) * static_cast<size_t>(bytes);
    if (scratchBytes < need) {
        scratch.reset(new uint8_t[need]);
        scratchBytes = need;
    }
    // Repeats the sample at like, or mid-grey of the samples' range (128,
    // or 2048 for 12-bit samples in 16-bit cells), from byte from on.
    auto fill = [&](uint8_t* out, int64_t from, const uint8_t* like) {
        if (sampleBytes == 1) {
            std::memset(out + from, like ? *like : 128, static_cast<size_t>(bytes - from));
            return;
        }
        uint16_t v = 2048;
        if (like) std::memcpy(&v, like, 2);
        for (int64_t i = from; i + 2 <= bytes; i += 2) std::memcpy(out + i, &v, 2);
    };
    const uint8_t* prevRow = nullptr;
    for (int r = 0; r < rows; ++r) {
        uint8_t* out = scratch.get() + static_cast<size_t>(r) * bytes;
        const int64_t y = first + step * r;
        if (w.base && y >= 0 && y < w.rows) {
            const int64_t n = std::min<int64_t>(w.lineBytes, bytes) / sampleBytes * sampleBytes;
            std::memcpy(out, w.base + y * w.pitch, static_cast<size_t>(n));
            if (n < bytes) fill(out, n, n ? out + n - sampleBytes : nullptr);
            prevRow = out;
        } else if (prevRow) {
            std::memcpy(out, prevRow, static_cast<size_t>(bytes));
        } else {
            fill(out, 0, nullptr);
        }
    }
    *pitch = bytes;
    return scratch.get();
}

}  // namespace

void VideoEncoderSlice::PointAtPicture(const VideoFrame& frame) {
    qvcodec::SliceCore* c = codec;
    const int v = c->viewIndex, f = c->firstLine;
    const bool split = owner->splitInterlaced != 0;
    const int view = split ? v / 2 : v;
    const int parity = split ? v % 2 : 0;
    const int sampling = c->chromaFormat;
    const int64_t step = split ? 2 : 1;
    const int64_t lumaLine = split ? 2 * f + parity : f;
    const int64_t chromaLine = sampling == 0 ? (split ? parity + f : f / 2) : (split ? parity + 2 * f : f);

    PlaneWindow planes[3] = {};
    // The codec's sample cells; a picture of another depth is served, not
    // read past.
    const int sampleBytes = owner->codec_->maxBits > 8 ? 2 : 1;
    if (view < VideoFrame::kMaxViews && view < frame.ViewCount()) {
        const FrameBuffer& b = frame.frameViews[view].buffer;
        const int64_t frameSampleBytes = b.format.bits > 8 ? 2 : 1;
        // The picture's rows, not the plane's: an aligned allocation holds
        // rows below the picture that nobody wrote, which are served as the
        // last picture row repeated like any other row the picture lacks.
        const int64_t rows = std::min<int64_t>(static_cast<int64_t>(b.planes.rows), b.format.height);
        const int64_t chromaRows = sampling == 0 ? rows / 2 : rows;
        const int64_t lumaBytes = static_cast<int64_t>(b.format.width) * frameSampleBytes;
        const int64_t chromaBytes = b.format.sampling == 2 ? lumaBytes : lumaBytes / 2;
        planes[0] = {b.planes.plane0, static_cast<int64_t>(b.planes.pitch), rows, lumaBytes};
        planes[1] = {b.planes.plane1, static_cast<int64_t>(b.planes.chromaPitch), chromaRows, chromaBytes};
        planes[2] = {b.planes.plane2, static_cast<int64_t>(b.planes.chromaPitch), chromaRows, chromaBytes};
        // Only the planar layout of the coded sampling can be read directly.
        if (b.format.sampling != static_cast<uint32_t>(sampling) || b.planes.chromaPitch == 0)
            planes[1].base = planes[2].base = nullptr;
    }
    uint8_t* in[3];
    int32_t pitches[3];
    in[0] = ServeRows(planes[0], lumaLine, step, c->height, c->width, sampleBytes, &pitches[0], edge_[0],
                      edgeBytes_[0]);
    for (int p = 1; p < 3; ++p)
        in[p] = ServeRows(planes[p], chromaLine, step, c->chromaHeight, c->chromaWidth, sampleBytes, &pitches[p],
                          edge_[p], edgeBytes_[p]);
    // The codec reads both chroma planes with one pitch.
    if (pitches[1] != pitches[2]) {
        in[1] = ServeRows({}, 0, 1, c->chromaHeight, c->chromaWidth, sampleBytes, &pitches[1], edge_[1],
                          edgeBytes_[1]);
        in[2] = ServeRows({}, 0, 1, c->chromaHeight, c->chromaWidth, sampleBytes, &pitches[2], edge_[2],
                          edgeBytes_[2]);
    }
    owner->codec_->encoder.setInput(c, in, pitches);
}

int VideoEncoderSlice::PacketizeEqualSizes(int n) {
    const qvcodec::CodecEncoderEntries& e = owner->codec_->encoder;
    const int tag = static_cast<int>(owner->sliceCounter_) + Index();
    int lo = 200, hi = owner->PacketSize();
    bool found = true;
    while (lo + 1 < hi) {
        const int mid = lo + (hi - lo) / 2;
        // A size far below the frame would need too many packets to try.
        const int d = codec->resultSize / lo > 200 ? 2 * n + 1 : e.packetize(codec, lo, tag);
        if (d > n) {
            lo = mid;
            found = false;
        } else {
            found = true;
            hi = mid;
            n = d;
        }
    }
    if (!found) n = e.packetize(codec, hi, tag);
    return n;
}

int VideoEncoderSlice::Encode() {
    const qvcodec::CodecEncoderEntries& e = owner->codec_->encoder;
    if (owner->currentFrame_) PointAtPicture(*owner->currentFrame_);
    if (owner->StreamIdle()) return 0;
    codec->resultSize = e.encodeSlice(codec);
    const int tag = static_cast<int>(owner->sliceCounter_) + Index();
    int n = e.packetize(codec, owner->PacketSize(), tag);
    if (n <= 0) {
        VENC_LOG(5, "Packetizer FAIL!");
    } else if (FecSettings().on && !cipher && n >= 2 && n <= 63) {
        n = PacketizeEqualSizes(n);
    }
    if (n > CodecMaxPackets() || n <= 0) {
        VENC_LOG(5, "Packetizer %i!", n);
        return 0;
    }
    SealPackets();
    if (owner->measureReady_) CopyToMeasurement();
    return 0;
}

// Each slice writes only its own rows of the joined picture.
void VideoEncoderSlice::CopyToMeasurement() {
    const qvcodec::SliceCore* c = codec;
    if (c->viewIndex >= VideoFrame::kMaxViews) return;
    const FrameBuffer& b = owner->measure_.frameViews[c->viewIndex].buffer;
    const FramePlanes p = SlicePicture(*owner->codec_, c, 0);
    const int64_t rows = std::min<int64_t>(c->height, static_cast<int64_t>(b.planes.rows) - c->firstLine);
    const int64_t width = std::min<int64_t>(c->width, b.format.width);
    const bool half = c->chromaFormat == 0;
    const int64_t chromaFirst = half ? c->firstLine / 2 : c->firstLine;
    const int64_t chromaRows = half ? rows / 2 : rows;
    const int64_t chromaWidth = std::min<int64_t>(c->chromaWidth, static_cast<int64_t>(b.planes.chromaPitch));
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(b.Plane0Line(static_cast<uint64_t>(c->firstLine + r)), p.planes.plane0 + r * p.planes.pitch,
                    static_cast<size_t>(width));
    for (int64_t r = 0; r < chromaRows; ++r) {
        std::memcpy(b.planes.plane1 + (chromaFirst + r) * b.planes.chromaPitch, p.planes.plane1 + r * p.planes.chromaPitch,
                    static_cast<size_t>(chromaWidth));
        std::memcpy(b.planes.plane2 + (chromaFirst + r) * b.planes.chromaPitch, p.planes.plane2 + r * p.planes.chromaPitch,
                    static_cast<size_t>(chromaWidth));
    }
}

void VideoEncoderSlice::SealPackets() {
    if (!cipher || codec->packetCount <= 0) return;
    for (int i = 0; i < codec->packetCount; ++i) {
        uint8_t* packet = codec->packetTable[i];
        const int size = codec->packetSizes[i];
        // The slice kind travels inside the sealed payload.
        packet[size] = kindByte;
        codec->packetSizes[i] = cipher->SealInPlace(packet, size + 1);
    }
    kindByte = kKindVideoEncrypted;
}

int VideoEncoder::SendFrame(uint32_t ts) {
    PVD = 42;
    const int64_t now = NowMs();
    const int P = PlanPayloadRate.load();
    const int64_t e = static_cast<uint32_t>(now) - lastMetaMs_;
    const bool due = P > 50000 || (P >= 25001 && e > 100) || (P >= 10001 && e > 300) || (P > 4000 && e > 500) ||
                     (P > 3000 && e > 1000) || (P > 2000 && e > 2000) || e >= 10001;
    if (due) {
        lastMetaMs_ = static_cast<uint32_t>(now);
        SendPort().sendMeta(ts);
    }
    PVD = 43;
    int64_t B = 0;
    const int perPacket = NET_GetPacketOverhead() + CipherGetTrailerSize();
    for (int i = 0; i < numSlices_; ++i) {
        qvcodec::SliceCore* c = slices_[i]->codec;
        const int n = std::max(0, c->packetCount);
        if (n > 0) {
            const void* packets[256];
            for (int k = 0; k < n && k < 256; ++k) packets[k] = c->packetTable[k];
            PacketsSent.fetch_add(SendPort().sendGroup(ts, slices_[i]->kindByte, packets, c->packetSizes, std::min(n, 256)),
                                  std::memory_order_relaxed);
        }
        for (int k = 0; k < n; ++k) B += c->packetSizes[k];
        B += static_cast<int64_t>(perPacket) * n;
    }
    if (SendPort().isStreaming()) AccelerateQueuedPicture(B, fps_);
    PVD = 33;
    const double X = GetEncoderBufferTime();
    if (X != 0) {
        const double m = static_cast<double>(B) * 8 * fps_ / 1024;
        const double w = fps_ * X;
        if (w > 0) sentRateAverage_ = ((w - 1) * sentRateAverage_ + m) / w;
        sentRateLast_ = static_cast<int>(m);
    }
    PVD = 38;
    windowBytes_ += B;
    if (windowStartMs_ < 0) {
        windowStartMs_ = now;
    } else if (now - windowStartMs_ > 300) {
        SentRate = static_cast<int>(windowBytes_ / 128.0 / ((now - windowStartMs_) / 1000.0));
        windowBytes_ = 0;
        windowStartMs_ = now;
    }
    PVD = 40;
    UpdateBufferFree();
    PVD = 50;
    return 1;
}

int SendPackCiphered(const uint8_t* bytes, int length, int kind, uint32_t ts, StreamCipher* cipher) {
    uint8_t sealed[kSealBufferBytes];
    const uint8_t* out = bytes;
    int outLength = length;
    if (cipher) {
        // The sealed form must fit the buffer it is sealed into.
        if (length < 0 || length + cipher->Growth() > kSealBufferBytes) {
            VENC_LOG(5, "Packet of %iB too large to seal (buffer %iB)", length, kSealBufferBytes);
            return 0;
        }
        const uint8_t kindByte = static_cast<uint8_t>(kind);
        outLength = cipher->SealJoined(sealed, bytes, length, &kindByte, 1);
        out = sealed;
        kind = kind >= 160 && kind <= 191 ? kKindAudioEncrypted : kKindExtraEncrypted;
    }
    if (!SendPort().sendPack(ts, static_cast<uint8_t>(kind), out, outLength)) return 0;
    PacketsSent.fetch_add(1, std::memory_order_relaxed);
    UpdateBufferFree();
    return 1;
}

namespace {

// Sound and extra data go out as one packet each: longer chunks are the
// caller's to split.
int SendOnePacket(const uint8_t* bytes, int length, int kind, uint32_t ts, StreamCipher* cipher, const char* what) {
    const int size = PacketPayloadSize.load();
    if (length > size) {
        VENC_LOG(5, "Was try to send %iB %s (PacketSize=%uB)", length, what, static_cast<unsigned>(size));
        return 0;
    }
    return SendPackCiphered(bytes, length, kind, ts, cipher);
}

}  // namespace

int SendAudioData(const uint8_t* bytes, int length, int kind, uint32_t ts) {
    return SendOnePacket(bytes, length, kind, ts, TheVideoEncoder().AudioCipher(), "AudioData");
}

int SendExtraData(const uint8_t* bytes, int length, int kind, uint32_t ts) {
    return SendOnePacket(bytes, length, kind, ts, TheVideoEncoder().ExtraCipher(), "ExtraData");
}
