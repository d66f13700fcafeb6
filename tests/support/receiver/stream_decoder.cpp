#include "tests/support/receiver/stream_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "encoder/codec/gen3/frame_format.h"
#include "encoder/net/packet_header.h"

namespace {

struct Run {
    int first, last, slices, sampling;
};
constexpr Run kRuns[] = {{50, 50, 1, 0},  {51, 51, 1, 1},  {52, 52, 1, 2},  {72, 73, 2, 0},  {74, 75, 2, 1},
                         {76, 77, 2, 2},  {64, 67, 4, 0},  {68, 71, 4, 1},  {96, 99, 4, 2},  {80, 87, 8, 0},
                         {88, 95, 8, 1},  {100, 107, 8, 2}};

// Sequence order from the first packet, across the wrap.
int SequenceDistance(uint16_t from, uint16_t to) { return static_cast<int16_t>(static_cast<uint16_t>(to - from)); }

}  // namespace

bool SliceOfKind(int kind, int* slices, int* index, int* sampling) {
    for (const Run& r : kRuns)
        if (kind >= r.first && kind <= r.last) {
            *slices = r.slices;
            *index = kind - r.first;
            *sampling = r.sampling;
            return true;
        }
    return false;
}

bool IsAudioKind(int kind) { return kind >= 160 && kind <= 180; }

bool StreamDecoder::DecodePicture(uint32_t ts, const std::map<int, std::vector<std::vector<uint8_t>>>& slices,
                                  bool* skip) {
    *skip = false;
    if (static_cast<int>(slices.size()) != slices_) return false;
    if (decoders_.empty())
        for (int i = 0; i < slices_; ++i) decoders_.push_back(std::make_unique<qvtest::DecoderHarness>(sampling_));
    frame_.resize(qvel3::kFrameBufferBytes);
    int firstLine = 0;
    bool all = true, anySkip = false;
    for (int i = 0; i < slices_; ++i) {
        const auto it = slices.find(i);
        if (it == slices.end()) return false;
        std::vector<const uint8_t*> ptrs;
        std::vector<int32_t> sizes;
        for (const auto& p : it->second) {
            ptrs.push_back(p.data());
            sizes.push_back(static_cast<int32_t>(p.size()));
        }
        if (qvel3::DepacketizeFrame(frame_.data(), static_cast<int32_t>(frame_.size()), static_cast<int>(ptrs.size()),
                                    ptrs.data(), sizes.data()) <= 0) {
            all = false;
            continue;
        }
        qvel3::Qvel3Decompress* d = decoders_[static_cast<size_t>(i)]->decoder();
        if (d->Context()->width == 0 && d->Setup(frame_.data(), sampling_, 0, 0) != 0) return false;
        d->SetSlicePosition(i, firstLine, 0, i > 0 ? decoders_[static_cast<size_t>(i - 1)]->decoder() : nullptr,
                            i + 1 < slices_ && decoders_[static_cast<size_t>(i + 1)]->decoder()->Context()->width
                                ? decoders_[static_cast<size_t>(i + 1)]->decoder()
                                : nullptr);
        firstLine += d->Context()->height;
        const int used = d->Decode(frame_.data());
        if (used == 7) anySkip = true;
        else if (used != qvel3::ReadLe32(frame_.data()) + 4) all = false;
    }
    if (!all) return false;
    // The slices' current pictures, joined; then each becomes a reference.
    qvtest::RawPicture whole;
    const qvel3::CSlice* s0 = decoders_[0]->decoder()->Context();
    int height = 0;
    for (auto& d : decoders_) height += d->decoder()->Context()->height;
    whole.Allocate(s0->width, height, sampling_);
    int row = 0;
    for (auto& d : decoders_) {
        const qvtest::RawPicture part = qvtest::CurrentPicture(d->decoder()->Context());
        for (int c = 0; c < 3; ++c) {
            const int rows = part.PlaneHeight(c);
            const int chromaRow = c == 0 || sampling_ != 0 ? row : row / 2;
            std::memcpy(whole.planes[c].data() + static_cast<size_t>(chromaRow) * whole.PlaneWidth(c), part.planes[c].data(),
                        static_cast<size_t>(rows) * part.PlaneWidth(c));
        }
        row += part.height;
    }
    for (auto& d : decoders_) d->SwapReferences();
    pictures_[ts] = std::move(whole);
    *skip = anySkip;
    return true;
}

StreamReport StreamDecoder::Decode(const std::vector<ReceivedPacket>& received) {
    StreamReport r;
    r.packets = static_cast<int>(received.size());
    if (received.empty()) return r;
    const FecRecovery fec = RecoverFec(received);
    r.recovered = static_cast<int>(fec.rebuilt.size());
    r.groupsLost = fec.groupsLeft;
    std::map<int, std::vector<uint8_t>> ordered;  // sequence distance from the first packet
    const uint16_t origin = received.front().header.sequence;
    for (const ReceivedPacket& p : received) ordered.emplace(SequenceDistance(origin, p.header.sequence), p.bytes);
    for (const auto& [seq, bytes] : fec.rebuilt) ordered.emplace(SequenceDistance(origin, seq), bytes);
    r.metaFirst = !ordered.empty() && ordered.begin()->second.size() > kNetHeaderBytes &&
                  ordered.begin()->second[3] == 253;
    std::vector<uint32_t> order;
    std::map<uint32_t, std::map<int, std::vector<std::vector<uint8_t>>>> video;
    bool haveAudio = false;
    uint32_t lastAudio = 0;
    for (const auto& [seq, bytes] : ordered) {
        if (bytes.size() < kNetHeaderBytes) continue;
        const NetPacketHeader h = NetPacketHeader::Read(bytes.data());
        int slices = 0, index = 0, sampling = 0;
        if (SliceOfKind(h.kind, &slices, &index, &sampling)) {
            slices_ = slices;
            sampling_ = sampling;
            if (!video.count(h.timeStamp)) order.push_back(h.timeStamp);
            video[h.timeStamp][index].emplace_back(bytes.begin() + kNetHeaderBytes, bytes.end());
        } else if (IsAudioKind(h.kind)) {
            ++r.audioPackets;
            if (haveAudio && static_cast<int32_t>(h.timeStamp - lastAudio) < 0) r.audioStampsOrdered = false;
            haveAudio = true;
            lastAudio = h.timeStamp;
        }
    }
    r.slices = slices_;
    r.sampling = slices_ ? sampling_ : -1;
    r.pictures = static_cast<int>(order.size());
    for (uint32_t ts : order) {
        bool skip = false;
        if (DecodePicture(ts, video[ts], &skip)) {
            ++r.decoded;
            if (skip) ++r.skipped;
        } else if (!r.firstUndecoded) {
            r.firstUndecoded = ts;
        }
    }
    return r;
}

bool RawClip::Load(const std::string& path, int maxFrames) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t header[16];
    bool ok = std::fread(header, 1, sizeof header, f) == sizeof header;
    auto le = [&](int at) {
        return static_cast<int>(header[at] | header[at + 1] << 8 | header[at + 2] << 16 | header[at + 3] << 24);
    };
    if (ok) {
        width = le(0);
        height = le(4);
        sampling = le(8);
        rate = le(12);
        ok = width > 0 && height > 0 && width <= 8192 && height <= 8192 && (sampling == 0 || sampling == 1);
    }
    while (ok && static_cast<int>(frames.size()) < maxFrames) {
        qvtest::RawPicture p;
        p.Allocate(width, height, sampling);
        bool whole = true;
        for (auto& plane : p.planes) whole = whole && std::fread(plane.data(), 1, plane.size(), f) == plane.size();
        if (!whole) break;
        frames.push_back(std::move(p));
    }
    std::fclose(f);
    return ok && !frames.empty();
}

std::vector<double> PicturePsnrsAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& pictures,
                                            const RawClip& clip) {
    std::vector<double> values;
    if (pictures.empty() || clip.frames.empty()) return values;
    const int n = static_cast<int>(clip.frames.size());
    auto fits = [&](const qvtest::RawPicture& p) {
        return p.width == clip.width && p.height == clip.height && p.chromaFormat == clip.sampling;
    };
    const double periodMs = clip.rate > 0 ? 1000000.0 / clip.rate : 40.0;
    // A picture that matches no frame near the guess (a stand-in picture
    // of the encoder, or one after a jump the time stamps do not show) is
    // looked up in the whole clip, and only a good match moves the anchor:
    // one stray picture must not send the following ones to the wrong
    // frames.
    constexpr double kGoodMatchDb = 30.0;
    int anchor = -1;
    uint32_t anchorTs = 0;
    auto search = [&](const qvtest::RawPicture& picture, int guess, int span, int* best) {
        double bestPsnr = -1;
        for (int k = -span; k <= span; ++k) {
            const int index = ((guess + k) % n + n) % n;
            const double v = qvtest::Psnr(picture, clip.frames[static_cast<size_t>(index)]);
            if (v > bestPsnr) {
                bestPsnr = v;
                *best = index;
            }
        }
        return bestPsnr;
    };
    for (const auto& [ts, picture] : pictures) {
        if (!fits(picture)) continue;
        int best = 0;
        double bestPsnr = -1;
        if (anchor >= 0)
            bestPsnr = search(picture, anchor + static_cast<int>(std::lround((ts - anchorTs) / periodMs)), 3, &best);
        if (bestPsnr < kGoodMatchDb) {
            int whole = 0;
            const double v = search(picture, 0, n / 2, &whole);
            if (v > bestPsnr) {
                bestPsnr = v;
                best = whole;
            }
        }
        if (anchor < 0 || bestPsnr >= kGoodMatchDb) {
            anchor = best;
            anchorTs = ts;
        }
        values.push_back(bestPsnr);
    }
    return values;
}

double PsnrAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& pictures, const RawClip& clip) {
    const std::vector<double> values = PicturePsnrsAgainstClip(pictures, clip);
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}
