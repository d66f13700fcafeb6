/*
 * Turns the packets of a received stream back into pictures and sound, and measures the pictures
 * against a source clip. StreamDecoder::Decode adds the FEC-rebuilt packets, sorts everything by
 * unwrapped sequence number, groups video payloads by time stamp and slice, and then decodes
 * picture by picture through SliceDecoders. The decoders hold the references between pictures, so
 * pictures must go through them in stream order. Joined pictures reach the sink, the kept map or
 * both, and ClipMatcher looks up the frame of a RawClip that fits each one best.
 */
#include "tests/support/receiver/stream_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "encoder/codec/common/generation.h"
#include "encoder/codec/common/picture_record.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen5/codec_descriptor.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/core/sysutil.h"
#include "encoder/net/packet_header.h"

namespace {

struct Run {
    int first, last, slices, sampling;
};
// Each run covers the consecutive kinds of one slice count and sampling, the kind's offset in the
// run being the slice index. Kind 69 lies in 68 to 71, so it is slice 1 of 4 with sampling 1.
constexpr Run kRuns[] = {{50, 50, 1, 0},  {51, 51, 1, 1},  {52, 52, 1, 2},  {72, 73, 2, 0},  {74, 75, 2, 1},
                         {76, 77, 2, 2},  {64, 67, 4, 0},  {68, 71, 4, 1},  {96, 99, 4, 2},  {80, 87, 8, 0},
                         {88, 95, 8, 1},  {100, 107, 8, 2}};

// Wrap-aware step from one 16-bit sequence number to another: the nearer
// way round.
int SequenceDistance(uint16_t from, uint16_t to) { return static_cast<int16_t>(static_cast<uint16_t>(to - from)); }

// Sequence numbers made continuous in arrival order: each packet's number
// is taken as the one nearest the packet before it, so the order holds over
// any number of wraps (a distance from the first packet turned negative
// once the stream passed 32,768 packets, and those packets sorted first).
class SequenceUnwrap {
public:
    // The first packet gets position 0 and the others count from there, below zero too when one
    // arrives late. With arrivals 65534, 65535, 0 the positions are 0, 1, 2, as the step from
    // 65535 to 0 is 1.
    int64_t Next(uint16_t sequence) {
        at_ = started_ ? at_ + SequenceDistance(last_, sequence) : 0;
        started_ = true;
        last_ = sequence;
        // A number that comes round again overwrites its older position, so Place works from the
        // latest one.
        lastAt_[sequence] = at_;
        return at_;
    }
    // A number rebuilt later: placed by its nearest neighbour received (the
    // latest of that number; FEC groups span a few packets).
    int64_t Place(uint16_t sequence) const {
        // Looks outwards one step at a time, the lower neighbour first. If 65534 was received at
        // position 0, a rebuilt 65535 finds it at d = 1 and side -1, and gets 0 + 1 = 1. The cast
        // lets the search itself cross the wrap.
        for (int d = 1; d < 1024; ++d)
            for (int side : {-1, 1}) {
                const auto it = lastAt_.find(static_cast<uint16_t>(sequence + side * d));
                if (it != lastAt_.end()) return it->second - side * d;
            }
        // With no neighbour within 1,023 numbers, the place is reckoned from the last packet
        // received.
        return at_ + SequenceDistance(last_, sequence);
    }

private:
    bool started_ = false;
    uint16_t last_ = 0;
    int64_t at_ = 0;
    std::map<uint16_t, int64_t> lastAt_;
};

// Bytes of the frame's header, length word included: what a skip frame is.
int SliceHeight(qvcodec::QvelDecompress* d) {
    qvcodec::CodecPictureRecord r{};
    // Index 0 is the current picture, the same one that SliceDecoders::Current reads.
    d->GetPicture(&r, 0);
    return static_cast<int>(r.height);
}

// Decode compares this with the bytes a decoder consumed. Generation 3 has a header of fixed size,
// while generation 5 must parse the frame to learn it.
int HeaderBytes(int generation, const uint8_t* frame) {
    if (generation == 3) return qvel3::kFrameHeaderBytes;
    return qvel5::kCodecDescriptor.parseFrameHeader(frame, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void PasteRows(qvtest::RawPicture* whole, const qvtest::RawPicture& part, int firstRow) {
    const bool wide = whole->bits > 8;
    for (int c = 0; c < 3; ++c) {
        // With chroma format 0 the chroma planes have half the rows, so luma row 272 is chroma row
        // 136. The other formats keep the luma row.
        const int first = c == 0 || whole->chromaFormat != 0 ? firstRow : firstRow / 2;
        // Rows that would run past the end of the whole picture are cut off. A plane of another
        // width or bit depth is left out altogether.
        const int rows = std::min(part.PlaneHeight(c), whole->PlaneHeight(c) - first);
        if (rows <= 0 || part.PlaneWidth(c) != whole->PlaneWidth(c) || part.bits != whole->bits) continue;
        const size_t at = static_cast<size_t>(first) * whole->PlaneWidth(c);
        const size_t n = static_cast<size_t>(rows) * whole->PlaneWidth(c);
        if (wide) std::copy_n(part.wide[c].begin(), n, whole->wide[c].begin() + static_cast<ptrdiff_t>(at));
        else std::copy_n(part.planes[c].begin(), n, whole->planes[c].begin() + static_cast<ptrdiff_t>(at));
    }
}

qvtest::RawPicture To8Bit(const qvtest::RawPicture& picture) {
    if (picture.bits <= 8) return picture;
    qvtest::RawPicture r;
    r.Allocate(picture.width, picture.height, picture.chromaFormat);
    // Adds half a step before the shift, to round to nearest. From 10 bits the shift is 2: 514
    // becomes 516 >> 2 = 129, while 1023 becomes 1025 >> 2 = 256, which is why the result is
    // capped at 255.
    const int shift = picture.bits - 8;
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < picture.wide[p].size(); ++i)
            r.planes[p][i] = static_cast<uint8_t>(std::min((picture.wide[p][i] + (1 << (shift - 1))) >> shift, 255));
    return r;
}

// Copies the samples out, so the result stays valid when the codec reuses its planes. A record
// without a size or a luma plane gives an empty picture.
qvtest::RawPicture PictureFromRecord(const void* record) {
    qvcodec::CodecPictureRecord r;
    std::memcpy(&r, record, sizeof r);
    qvtest::RawPicture p;
    if (r.width == 0 || r.height == 0 || !r.planes[0]) return p;
    const bool wide = r.bits > 8;
    p.Allocate(static_cast<int>(r.width), static_cast<int>(r.height), static_cast<int>(r.sampling),
               wide ? static_cast<int>(r.bits) : 8);
    const uint64_t pitches[3] = {r.pitch, r.chromaPitch, r.chromaPitch};
    for (int c = 0; c < 3; ++c) {
        // Samples above 8 bits take two bytes each. Rows are copied one by one because the pitch,
        // counted in bytes, can be larger than the row.
        const size_t rowBytes = static_cast<size_t>(p.PlaneWidth(c)) * (wide ? 2 : 1);
        for (int y = 0; y < p.PlaneHeight(c); ++y) {
            const uint8_t* row = r.planes[c] + y * pitches[c];
            const size_t at = static_cast<size_t>(y) * p.PlaneWidth(c);
            if (wide) std::memcpy(p.wide[c].data() + at, row, rowBytes);
            else std::memcpy(p.planes[c].data() + at, row, rowBytes);
        }
    }
    return p;
}

qvtest::RawPicture SlicePictureOf(const qvcodec::CodecDescriptor& codec, const qvcodec::SliceCore* s, int slot) {
    alignas(8) unsigned char record[sizeof(qvcodec::CodecPictureRecord)];
    codec.encoder.getPicture(record, s, slot);
    return PictureFromRecord(record);
}

struct SliceDecoders::Slot {
    struct Free {
        void operator()(void* p) const { AlignedFree(p); }
    };
    std::unique_ptr<qvcodec::QvelDecompress> decoder;
    std::unique_ptr<void, Free> block;
    bool setUp = false;
    int height = 0;
};

// ok_ is set only after every slot has its decoder, its memory and a successful Open. An early
// return leaves it false, and Decode then refuses all work.
SliceDecoders::SliceDecoders(const qvtest::GenerationCodec* codec, int slices, int sampling)
    : codec_(codec), sampling_(sampling) {
    if (!codec_ || !codec_->descriptor->createDecoder) return;
    for (int i = 0; i < slices; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->decoder.reset(codec_->descriptor->createDecoder());
        if (!slot->decoder) return;
        const int32_t size = slot->decoder->MemSize();
        // The decoder works inside this block, so the slot owns both and the block must outlive
        // the decoder.
        slot->block.reset(AlignedAlloc(static_cast<size_t>(size), 64));
        if (!slot->block || slot->decoder->Open(slot->block.get(), size) != 0) return;
        slots_.push_back(std::move(slot));
    }
    ok_ = true;
}

// The decoders go before the memory they live in.
SliceDecoders::~SliceDecoders() {
    // Members are destroyed in reverse order of declaration, which would free the block before the
    // decoder, so the decoders are reset here by hand.
    for (auto& slot : slots_) slot->decoder.reset();
}

SliceDecoders::Result SliceDecoders::Decode(int i, const std::vector<std::vector<uint8_t>>& packets, int firstLine,
                                            int view, int above, int below) {
    if (!ok_ || i < 0 || i >= Count()) return kFailed;
    // frame_ is one buffer shared by all slices; each call replaces the frame of the call before.
    if (qvtest::DepacketizePackets(*codec_, packets, &frame_) <= 0) return kFailed;
    Slot& slot = *slots_[static_cast<size_t>(i)];
    qvcodec::QvelDecompress* d = slot.decoder.get();
    // The first frame of a slice sets its decoder up, and the height read then serves for all
    // later frames.
    if (!slot.setUp) {
        if (d->Setup(frame_.data(), sampling_, 0, 0) != 0) return kFailed;
        slot.setUp = true;
        slot.height = SliceHeight(d);
    }
    // During the first picture the slice below is not set up yet and is passed as null. From the
    // second picture on, both neighbours are linked.
    auto linked = [&](int k) -> qvcodec::QvelDecompress* {
        return k >= 0 && k < Count() && slots_[static_cast<size_t>(k)]->setUp ? slots_[static_cast<size_t>(k)]->decoder.get()
                                                                              : nullptr;
    };
    d->SetSlicePosition(i, firstLine, view, linked(above), linked(below));
    const int used = d->Decode(frame_.data());
    // A skip frame is nothing but its header, so consuming exactly the header's bytes marks one.
    // This test has to come before the length check below, which would report such a frame as an
    // ordinary decoded one.
    if (used > 0 && used == HeaderBytes(codec_->generation, frame_.data())) return kSkipped;
    // The length word at the front does not count its own four bytes: a value of 1000 means that
    // 1004 bytes must have been consumed. Any other count is a failure.
    return used == qvcodec::ReadLe32(frame_.data()) + 4 ? kDecoded : kFailed;
}

int SliceDecoders::Height(int i) const {
    return i >= 0 && i < Count() && slots_[static_cast<size_t>(i)]->setUp ? slots_[static_cast<size_t>(i)]->height : 0;
}

qvtest::RawPicture SliceDecoders::Current(int i) const {
    if (i < 0 || i >= Count()) return {};
    alignas(8) unsigned char record[sizeof(qvcodec::CodecPictureRecord)];
    return PictureFromRecord(slots_[static_cast<size_t>(i)]->decoder->GetPicture(record, 0));
}

void SliceDecoders::SwapReferences() {
    for (auto& slot : slots_) slot->decoder->SwapReferences();
}

StreamDecoder::StreamDecoder(int generation, int views)
    : codec_(qvtest::GenerationCodecFor(generation)), views_(views > 0 ? views : 1) {}
StreamDecoder::~StreamDecoder() = default;

// The outputs are written only when the kind is found, so callers give them starting values.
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
    // A picture with a slice missing altogether is turned down before any decoder sees it.
    if (static_cast<int>(slices.size()) != slices_) return false;
    // Made at the first picture and kept afterwards, since the decoders carry the references from
    // one picture to the next.
    if (!decoders_) decoders_ = std::make_unique<SliceDecoders>(codec_, slices_, sampling_);
    if (!decoders_->ok()) return false;
    // With 4 slices and 2 views, slices 0 and 1 are view 0, and slices 2 and 3 are view 1, whose
    // lines start at 0 again. When the views do not divide the slices evenly, all slices count as
    // one view.
    const int perView = slices_ % views_ == 0 ? slices_ / views_ : slices_;
    int firstLine = 0;
    bool all = true, anySkip = false;
    for (int i = 0; i < slices_; ++i) {
        const auto it = slices.find(i);
        if (it == slices.end()) return false;
        const int j = i % perView;
        if (j == 0) firstLine = 0;
        const SliceDecoders::Result r = decoders_->Decode(i, it->second, firstLine, i / perView, j > 0 ? i - 1 : -1,
                                                          j + 1 < perView ? i + 1 : -1);
        // A failed slice does not end the loop: the remaining slices still go through their
        // decoders.
        if (r == SliceDecoders::kFailed) all = false;
        if (r == SliceDecoders::kSkipped) anySkip = true;
        firstLine += decoders_->Height(i);
    }
    // Leaves before the references are swapped, so a picture with a failed slice is neither
    // delivered nor made a reference by this code.
    if (!all) return false;
    // The slices' current pictures, joined; then each becomes a reference.
    std::vector<qvtest::RawPicture> parts;
    int height = 0;
    for (int i = 0; i < slices_; ++i) {
        parts.push_back(decoders_->Current(i));
        height += parts.back().height;
    }
    qvtest::RawPicture whole;
    whole.Allocate(parts[0].width, height, sampling_, parts[0].bits);
    int row = 0;
    for (const qvtest::RawPicture& part : parts) {
        PasteRows(&whole, part, row);
        row += part.height;
    }
    // Has to follow the copying above, because Current reads the current picture and the swap
    // changes which one that is. All slices swap together.
    decoders_->SwapReferences();
    // The sink gets the picture before it is moved into the map, which would leave it empty.
    if (sink_) sink_(ts, whole);
    if (keep_) pictures_[ts] = std::move(whole);
    *skip = anySkip;
    return true;
}

double CodedKbps(const StreamReport& r) {
    if (r.pictures < 2) return 0;
    // The unsigned difference stays right when the time stamps wrap between the first and last
    // picture.
    const double span = static_cast<uint32_t>(r.lastVideoTs - r.firstVideoTs);
    // The span reaches only from the first stamp to the last, so one mean period is added for the
    // last picture. For 26 pictures over 1000 ms that is 1000 + 1000 / 25 = 1040 ms; 130,000 bytes
    // are 1,040,000 bits, hence 1000 kbit/s.
    const double ms = span + span / (r.pictures - 1);
    return ms > 0 ? static_cast<double>(r.videoBytes) * 8 / ms : 0;
}

// Sound packets and the report start afresh with each call, while the decoders and the kept
// pictures carry over from earlier calls.
StreamReport StreamDecoder::Decode(const std::vector<ReceivedPacket>& received) {
    StreamReport r;
    pcm_.clear();
    r.packets = static_cast<int>(received.size());
    if (received.empty()) return r;
    const FecRecovery fec = RecoverFec(received);
    r.recovered = static_cast<int>(fec.rebuilt.size());
    r.groupsLost = fec.groupsLeft;
    std::map<int64_t, std::vector<uint8_t>> ordered;  // by continuous sequence number
    SequenceUnwrap unwrap;
    // emplace keeps the first entry for a position, so a repeated packet is dropped. Received
    // packets go in before rebuilt ones and win over them; Place also needs all received positions
    // to be known.
    for (const ReceivedPacket& p : received) ordered.emplace(unwrap.Next(p.header.sequence), p.bytes);
    for (const auto& [seq, bytes] : fec.rebuilt) ordered.emplace(unwrap.Place(seq), bytes);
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
            r.videoBytes += static_cast<int64_t>(bytes.size());
            // order lists the time stamps as they first appear in sequence. The map sorts by plain
            // number, which would go wrong where the stamps wrap.
            if (!video.count(h.timeStamp)) order.push_back(h.timeStamp);
            video[h.timeStamp][index].emplace_back(bytes.begin() + kNetHeaderBytes, bytes.end());
        } else if (IsAudioKind(h.kind)) {
            ++r.audioPackets;
            // The signed difference allows for a wrap: from 0xFFFFFFF0 to 0x10 it is +32, which is
            // in order. Equal stamps pass too.
            if (haveAudio && static_cast<int32_t>(h.timeStamp - lastAudio) < 0) r.audioStampsOrdered = false;
            haveAudio = true;
            lastAudio = h.timeStamp;
            // PCM (164 at 44.1 kHz, 180 at 48 kHz): the channel count less
            // one, then whole frames of little-endian samples.
            if ((h.kind == 164 || h.kind == 180) && bytes.size() > kNetHeaderBytes + 1) {
                const uint8_t* p = bytes.data() + kNetHeaderBytes;
                const size_t n = bytes.size() - kNetHeaderBytes - 1;
                const int channels = (p[0] & 15) + 1;
                // A payload that does not divide into whole frames is left out of the PCM list,
                // though still counted. Two channels need a multiple of 4 bytes.
                if (n % (static_cast<size_t>(channels) * 2) == 0) {
                    PcmPacket packet{h.timeStamp, channels, std::vector<int16_t>(n / 2)};
                    for (size_t i = 0; i < n / 2; ++i)
                        packet.samples[i] = static_cast<int16_t>(p[1 + 2 * i] | (p[2 + 2 * i] << 8));
                    pcm_.push_back(std::move(packet));
                }
            }
        }
    }
    r.slices = slices_;
    r.sampling = slices_ ? sampling_ : -1;
    r.pictures = static_cast<int>(order.size());
    if (!order.empty()) {
        r.firstVideoTs = r.lastVideoTs = order.front();
        // The pictures come in sequence order, which need not be stamp order, so the earliest and
        // latest stamps are searched for.
        for (uint32_t ts : order) {
            if (TimeStampLater(r.firstVideoTs, ts)) r.firstVideoTs = ts;
            if (TimeStampLater(ts, r.lastVideoTs)) r.lastVideoTs = ts;
        }
    }
    for (uint32_t ts : order) {
        bool skip = false;
        // Each picture's packets go once decoded.
        const auto pictureVideo = video.extract(ts);
        if (DecodePicture(ts, pictureVideo.mapped(), &skip)) {
            ++r.decoded;
            if (skip) ++r.skipped;
        } else if (!r.firstUndecoded) {
            r.firstUndecoded = ts;
        }
    }
    return r;
}

RawClip::~RawClip() {
    if (file_) std::fclose(file_);
}

// A clip object can be loaded again: the old file is closed, and the kept frames go with it, which
// ends any reference Frame gave out.
bool RawClip::Load(const std::string& path, int maxFrames) {
    if (file_) std::fclose(file_);
    kept_.clear();
    count_ = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return false;
    uint8_t header[16];
    bool ok = std::fread(header, 1, sizeof header, file_) == sizeof header;
    auto le = [&](int at) {
        return static_cast<int>(header[at] | header[at + 1] << 8 | header[at + 2] << 16 | header[at + 3] << 24);
    };
    if (ok) {
        width = le(0);
        height = le(4);
        sampling = le(8);
        rate = le(12);
        // The bounds are checked before Allocate uses them, so a damaged header cannot ask for a
        // picture of absurd size.
        ok = width > 0 && height > 0 && width <= 8192 && height <= 8192 && (sampling == 0 || sampling == 1);
    }
    if (ok && std::fseek(file_, 0, SEEK_END) == 0) {
        // Allocated only to learn the bytes per frame from its planes. The division below drops a
        // cut-off last frame: 16 bytes and two and a half frames count as 2.
        qvtest::RawPicture p;
        p.Allocate(width, height, sampling);
        const long long frameBytes = static_cast<long long>(p.planes[0].size() + p.planes[1].size() + p.planes[2].size());
        const long long frames = (static_cast<long long>(std::ftell(file_)) - 16) / frameBytes;
        count_ = static_cast<int>(std::min<long long>(std::max(frames, 0LL), maxFrames > 0 ? maxFrames : 1 << 30));
    }
    return ok && count_ > 0;
}

// Keeps the frames read last, the newest in front. The returned reference holds only while its
// frame stays in the list, so it should not be stored across many further calls. Despite being
// const, it moves the file position and changes the list.
const qvtest::RawPicture& RawClip::Frame(int i) const {
    static const qvtest::RawPicture none;
    if (!file_ || i < 0 || i >= count_) return none;
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->first == i) {
            // splice relinks the node without copying the picture, so references to it remain
            // valid.
            kept_.splice(kept_.begin(), kept_, it);
            return kept_.front().second;
        }
    qvtest::RawPicture p;
    p.Allocate(width, height, sampling);
    const long long frameBytes = static_cast<long long>(p.planes[0].size() + p.planes[1].size() + p.planes[2].size());
    bool whole = std::fseek(file_, static_cast<long>(16 + frameBytes * i), SEEK_SET) == 0;
    // After the first short read the remaining planes are not read, and the incomplete frame is
    // never kept.
    for (auto& plane : p.planes) whole = whole && std::fread(plane.data(), 1, plane.size(), file_) == plane.size();
    if (!whole) return none;
    // The search near a guess reads seven frames around it.
    constexpr size_t kKept = 16;
    kept_.emplace_front(i, std::move(p));
    if (kept_.size() > kKept) kept_.pop_back();
    return kept_.front().second;
}

qvtest::RawPicture ComparablePicture(const qvtest::RawPicture& decoded, const RawClip& clip) {
    // Allows up to 15 extra columns or rows, the padding up to a multiple of 16: 1088 lines fit a
    // clip of 1080, but 1096 do not. A picture smaller than the clip does not fit either.
    const bool fits = decoded.chromaFormat == clip.sampling && decoded.width >= clip.width &&
                      decoded.width < clip.width + 16 && decoded.height >= clip.height &&
                      decoded.height < clip.height + 16;
    if (!fits) return {};
    const qvtest::RawPicture eight = To8Bit(decoded);
    if (eight.width == clip.width && eight.height == clip.height) return eight;
    qvtest::RawPicture cut;
    cut.Allocate(clip.width, clip.height, clip.sampling);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < cut.PlaneHeight(c); ++y)
            std::memcpy(cut.planes[c].data() + static_cast<size_t>(y) * cut.PlaneWidth(c),
                        eight.planes[c].data() + static_cast<size_t>(y) * eight.PlaneWidth(c),
                        static_cast<size_t>(cut.PlaneWidth(c)));
    return cut;
}

namespace {

// The luma difference on every eighth row: the whole clip is searched for
// the first picture, and a full comparison of each frame of a long
// high-definition clip took most of a minute.
double CoarseLumaMse(const qvtest::RawPicture& a, const qvtest::RawPicture& b) {
    // Both pictures must be 8-bit and of the same size, which Search checks before calling. Of
    // 1080 rows it reads 135.
    double sum = 0;
    int64_t n = 0;
    for (int y = 0; y < a.height; y += 8) {
        const uint8_t* pa = a.planes[0].data() + static_cast<size_t>(y) * a.width;
        const uint8_t* pb = b.planes[0].data() + static_cast<size_t>(y) * b.width;
        for (int x = 0; x < a.width; ++x) {
            const int d = pa[x] - pb[x];
            sum += d * d;
        }
        n += a.width;
    }
    return n ? sum / static_cast<double>(n) : 0;
}

}  // namespace

// Returns -1 and leaves *best alone when no frame could be compared. Between equal values the
// earlier candidate stays, as only a higher PSNR replaces it.
double ClipMatcher::Search(const qvtest::RawPicture& picture, int guess, int span, int* best) const {
    const int n = clip_.Count();
    // The few frames nearest by the coarse measure, then the full PSNR of
    // each: the best of those.
    constexpr size_t kFinalists = 4;
    std::vector<std::pair<double, int>> near;
    for (int k = -span; k <= span; ++k) {
        // Indexes run round the end of the clip, as if it played in a loop. In a clip of 10 frames
        // a guess of -2 gives (-2 + 10) % 10 = 8.
        const int index = ((guess + k) % n + n) % n;
        const qvtest::RawPicture& frame = clip_.Frame(index);
        if (frame.width != picture.width || frame.height != picture.height) continue;
        // A narrow search has at most seven candidates, so each goes straight to the full PSNR.
        // They all score 0 here, and the stable sort leaves them in order.
        near.emplace_back(span > 3 ? CoarseLumaMse(picture, frame) : 0, index);
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (span > 3 && near.size() > kFinalists) near.resize(kFinalists);
    double bestPsnr = -1;
    for (const auto& [coarse, index] : near) {
        // The frame is asked for again by index instead of by a kept reference, as a wide search
        // may have pushed it out of the clip's list by now.
        const double v = qvtest::Psnr(picture, clip_.Frame(index));
        if (v > bestPsnr) {
            bestPsnr = v;
            *best = index;
        }
    }
    return bestPsnr;
}

double ClipMatcher::Next(uint32_t ts, const qvtest::RawPicture& decoded, int* frame) {
    if (clip_.Count() == 0) return -1;
    const qvtest::RawPicture picture = ComparablePicture(decoded, clip_);
    if (picture.width == 0) return -1;
    const int n = clip_.Count();
    // The clip's rate is in thousandths of a frame per second: 25000 gives 40 ms, which is also
    // taken when the rate is missing.
    const double periodMs = clip_.rate > 0 ? 1000000.0 / clip_.rate : 40.0;
    // A picture that matches no frame near the guess (a stand-in picture
    // of the encoder, or one after a jump the time stamps do not show) is
    // looked up in the whole clip, and only a good match moves the anchor:
    // one stray picture must not send the following ones to the wrong
    // frames.
    constexpr double kGoodMatchDb = 30.0;
    int best = 0;
    double bestPsnr = -1;
    // With the anchor at frame 10 and stamp 1000, a picture at 1080 in a 25000 clip is guessed at
    // 10 + 80 / 40 = 12, and frames 9 to 15 are tried. The signed difference also serves stamps
    // that wrapped or lie before the anchor.
    if (anchor_ >= 0)
        bestPsnr = Search(picture, anchor_ + static_cast<int>(std::lround(static_cast<int32_t>(ts - anchorTs_) / periodMs)),
                          3, &best);
    if (bestPsnr < kGoodMatchDb) {
        int whole = 0;
        // Half the clip to either side of frame 0 reaches every frame. With an even count the
        // middle one comes up twice: for 10 frames, k = -5 and k = 5 both give frame 5.
        const double v = Search(picture, 0, n / 2, &whole);
        if (v > bestPsnr) {
            bestPsnr = v;
            best = whole;
        }
    }
    // The first picture sets the anchor however poor its match, since the next one needs a place
    // to start from.
    if (anchor_ < 0 || bestPsnr >= kGoodMatchDb) {
        anchor_ = best;
        anchorTs_ = ts;
    }
    if (frame) *frame = best;
    return bestPsnr;
}

std::vector<double> PicturePsnrsAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& decoded,
                                            const RawClip& clip) {
    std::vector<double> values;
    ClipMatcher matcher(clip);
    // The map runs in plain numeric order of the stamps. Pictures that do not compare leave no
    // value, so positions in the result need not line up with those in the map.
    for (const auto& [ts, picture] : decoded) {
        const double v = matcher.Next(ts, picture);
        if (v >= 0) values.push_back(v);
    }
    return values;
}

// This is the mean of the decibel values, not the PSNR of the mean error.
double PsnrAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& pictures, const RawClip& clip) {
    const std::vector<double> values = PicturePsnrsAgainstClip(pictures, clip);
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}
