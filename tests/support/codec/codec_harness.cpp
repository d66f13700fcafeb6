/*
 * Drives the encoder and decoder contexts of codec generations 3 and 5 through the calls one frame
 * needs, and makes, compares and measures the raw pictures that go in and come out. On the
 * encoding side a template runs one fixed call sequence over a small adapter per generation, then
 * copies the frame, packets and reconstruction out of the context. On the decoding side packets
 * are joined into a frame buffer, decoded, and read back before the references are swapped. Both
 * harnesses run their codec in an aligned block they own, so that block has to outlive the codec's
 * use of it.
 */
#include "tests/support/codec/codec_harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "encoder/codec/gen3/encode_slice.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/common/generation.h"
#include "encoder/codec/common/rate_control.h"
#include "encoder/codec/gen5/encode_slice.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/core/sysutil.h"

namespace qvtest {

// Fills each plane with mid grey: 128 for 8 bits, 1 << 11 = 2048 for 12. The sample set not in use
// is cleared, so a picture allocated again at another depth keeps no old samples. The fields are
// set first because PlaneWidth and PlaneHeight read them.
void RawPicture::Allocate(int w, int h, int format, int sampleBits) {
    width = w;
    height = h;
    chromaFormat = format;
    bits = sampleBits;
    for (int p = 0; p < 3; ++p) {
        const size_t n = static_cast<size_t>(PlaneWidth(p)) * PlaneHeight(p);
        if (bits > 8) {
            planes[p].clear();
            wide[p].assign(n, static_cast<uint16_t>(1u << (bits - 1)));
        } else {
            wide[p].clear();
            planes[p].assign(n, 128);
        }
    }
}

// The result depends on the arguments alone, so any frame of a sequence can be made without the
// ones before it. No plane may have a zero side, since the subsampling factors are found by
// dividing by it.
RawPicture SyntheticPicture(int width, int height, int chromaFormat, int frame, int dx, int dy, int noise,
                            uint32_t seed, int bits) {
    RawPicture r;
    r.Allocate(width, height, chromaFormat, bits);
    std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(frame));
    for (int p = 0; p < 3; ++p) {
        const int w = r.PlaneWidth(p), h = r.PlaneHeight(p);
        // Chroma positions are scaled back to luma coordinates, so texture and square line up
        // across planes: format 0 gives factors 2 and 2, format 1 gives 2 and 1, format 2 gives 1
        // and 1.
        const int sx = width / w, sy = height / h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double X = x * sx - frame * dx, Y = y * sy - frame * dy;
                double v = p == 0 ? 110 + 50 * std::sin(X * 0.07) * std::cos(Y * 0.05) + 20 * std::sin((X + Y) * 0.23)
                                  : 128 + (p == 1 ? 30 : -25) * std::sin(X * 0.03 + Y * 0.02);
                // The 40x24 square moves three times as fast as the background sideways but
                // equally fast vertically. With dx = 2, frame 4 has it at x = 16 + 24 = 40, while
                // the background has moved by 8.
                const int bx = 16 + frame * 3 * dx, by = 8 + frame * dy;
                if (x * sx >= bx && x * sx < bx + 40 && y * sy >= by && y * sy < by + 24) v = p == 0 ? 230 : 90;
                // The remainder is cast to int before the subtraction, which would otherwise be
                // unsigned. Noise 3 draws 0 to 6 and so adds -3 to 3.
                if (noise) v += static_cast<int>(rng() % (2 * noise + 1)) - noise;
                const size_t at = static_cast<size_t>(y) * w + x;
                if (bits > 8) {
                    // At 12 bits one 8-bit step is 16 units, so this texture of at most 5 units
                    // stays below a third of such a step.
                    const double fine = v * (1 << (bits - 8)) + 5 * std::sin((X - Y) * 0.9);
                    const double top = (1 << bits) - 1;
                    // Clamping comes before the narrowing cast, because a value past the top would
                    // wrap: the square's 230 plus strong noise can exceed the range.
                    r.wide[p][at] = static_cast<uint16_t>(std::lround(std::fmin(top, std::fmax(0, fine))));
                } else {
                    r.planes[p][at] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
                }
            }
    }
    return r;
}

namespace {

template <class T>
std::string FirstDifferenceIn(const std::vector<T>& a, const std::vector<T>& b, int plane, size_t width) {
    // Unequal sizes end the comparison here, which keeps b[i] in range below.
    if (a.size() != b.size()) return "plane " + std::to_string(plane) + " size";
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "plane " + std::to_string(plane) + " at (" + std::to_string(i % width) + ", " +
                   std::to_string(i / width) + "): " + std::to_string(a[i]) + " != " + std::to_string(b[i]);
    return "";
}

}  // namespace

// Both sample sets are compared, so an 8-bit picture against a 12-bit one shows up as a size
// difference. The position is in the plane's own samples: with a width of 10, index 23 is (3, 2).
std::string FirstDifference(const RawPicture& a, const RawPicture& b) {
    for (int p = 0; p < 3; ++p) {
        const size_t w = static_cast<size_t>(std::max(a.PlaneWidth(p), 1));
        std::string d = FirstDifferenceIn(a.planes[p], b.planes[p], p, w);
        if (d.empty()) d = FirstDifferenceIn(a.wide[p], b.wide[p], p, w);
        if (!d.empty()) return d;
    }
    return "";
}

// The three planes weigh the same however few samples chroma has. Depth and sample counts come
// from a, so b must have the same layout. A mean squared error of 1 at 8 bits gives 10 *
// log10(65025), about 48.1 dB; identical pictures give 99 in place of infinity.
double Psnr(const RawPicture& a, const RawPicture& b) {
    double mse = 0;
    const bool wide = a.bits > 8;
    for (int p = 0; p < 3; ++p) {
        const size_t n = wide ? a.wide[p].size() : a.planes[p].size();
        double sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const double d = wide ? static_cast<double>(a.wide[p][i]) - b.wide[p][i]
                                  : static_cast<double>(a.planes[p][i]) - b.planes[p][i];
            sum += d * d;
        }
        mse += n == 0 ? 0 : sum / n;
    }
    mse /= 3;
    const double peak = (1 << a.bits) - 1;
    return mse == 0 ? 99.0 : 10.0 * std::log10(peak * peak / mse);
}

// Each plane is copied in one piece, which relies on the context storing its rows back to back
// without padding.
RawPicture CurrentPicture(const qvel3::CSlice* s) {
    RawPicture r;
    r.Allocate(s->width, s->height, s->chromaFormat);
    const qvel3::PictureSet& p = s->pictures[qvel3::kSlotCurrent];
    const uint8_t* src[3] = {p.y, p.u, p.v};
    for (int c = 0; c < 3; ++c) std::memcpy(r.planes[c].data(), src[c], r.planes[c].size());
    return r;
}

RawPicture CurrentPicture(const qvel5::CSlice* s) {
    RawPicture r;
    // The depth of 12 makes Allocate size the wide planes that the copy below fills.
    r.Allocate(s->width, s->height, s->chromaFormat, 12);
    const qvel5::PictureSet& p = s->pictureA;
    const uint16_t* src[3] = {p.y, p.u, p.v};
    for (int c = 0; c < 3; ++c) std::memcpy(r.wide[c].data(), src[c], r.wide[c].size() * sizeof(uint16_t));
    return r;
}

// The blocks come from AlignedAlloc, so they have to go back through AlignedFree rather than
// delete.
void EncoderHarness::Free::operator()(void* p) const { AlignedFree(p); }
void DecoderHarness::Free::operator()(void* p) const { AlignedFree(p); }

// Failure is not thrown but left in ok_, which callers check before encoding. Any generation other
// than 5 is treated as 3.
EncoderHarness::EncoderHarness(int width, int height, int chromaFormat, int generation, int fill) {
    const auto allocate = [this, fill](int32_t bytes) {
        block_.reset(AlignedAlloc(static_cast<size_t>(bytes), 64));
        // The fill has to happen before the codec opens the block, or it would overwrite the
        // context's state.
        if (block_ && fill >= 0) std::memset(block_.get(), fill, static_cast<size_t>(bytes));
    };
    if (generation == 5) {
        qvel5::CodecInitOnce(qvel5::CodecExtendedMode());
        allocate(qvel5::CodecEncMemSize());
        slice5_ = std::make_unique<qvel5::CSlice>();
        ok_ = block_ && qvel5::CodecEncOpen(slice5_.get(), block_.get(), qvel5::CodecEncMemSize()) == 0 &&
              qvel5::CodecEncInitSlice(slice5_.get(), width, height, chromaFormat, 0, 12, 0, nullptr) == 0;
        return;
    }
    qvel3::CodecInitOnce();
    allocate(qvel3::CodecEncMemSize());
    slice_ = std::make_unique<qvel3::CSlice>();
    ok_ = block_ && qvel3::CodecEncOpen(slice_.get(), block_.get(), qvel3::CodecEncMemSize()) == 0 &&
          qvel3::CodecEncInitSlice(slice_.get(), width, height, chromaFormat, 0, 8, 0, nullptr) == 0;
}

// The body runs before the members are destroyed, so the block still exists while the context
// closes.
EncoderHarness::~EncoderHarness() {
    if (ok_ && slice_) qvel3::CodecEncClose(slice_.get());
}

namespace {

// The calls one generation's slice encoder takes.
struct Gen3Calls {
    using Slice = qvel3::CSlice;
    // Only pointers are stored, so the picture must stay alive and unchanged until the slice is
    // coded. It must be an 8-bit picture, since a deeper one has empty planes here.
    static void SetInput(Slice* s, const RawPicture& picture, int) {
        for (int p = 0; p < 3; ++p) {
            s->inputPlanes[p] = const_cast<uint8_t*>(picture.planes[p].data());
            s->inputPitches[p] = picture.PlaneWidth(p);
        }
    }
    static void BeginFrame(Slice* s, int forceI) { qvel3::CodecEncBeginFrame(s, 0, forceI); }
    static void ChooseQuant(Slice* s) { qvcodec::RateControlChooseQuant(s); }
    static int32_t EncodeSlice(Slice* s) { return qvel3::CodecEncodeSlice(s); }
    static void SkipFrame(Slice* s) { qvel3::CodecEncSkipFrame(s); }
    static int Packetize(Slice* s, int packetSize) { return qvel3::CodecEncPacketize(s, packetSize, 0); }
};

struct Gen5Calls {
    using Slice = qvel5::CSlice;
    // An R frame codes the refresh band the slice holds.
    static void SetInput(Slice* s, const RawPicture& picture, int forceType) {
        for (int p = 0; p < 3; ++p) {
            s->sourcePlanes[p] = const_cast<uint16_t*>(picture.wide[p].data());
            // The pitch counts 16-bit samples, not bytes.
            s->sourcePitches[p] = picture.PlaneWidth(p);
        }
        // Written for each frame, so the flag of an earlier R frame does not carry over to the
        // next.
        s->refreshActive = forceType == qvcodec::kFrameR ? 1 : 0;
    }
    static void BeginFrame(Slice* s, int forceI) { qvel5::CodecEncBeginFrame(s, 0, forceI); }
    static void ChooseQuant(Slice* s) { qvel5::RateControlChooseQuant(s); }
    static int32_t EncodeSlice(Slice* s) { return qvel5::CodecEncodeSlice(s); }
    static void SkipFrame(Slice* s) { qvel5::CodecEncSkipFrame(s); }
    static int Packetize(Slice* s, int packetSize) { return qvel5::CodecEncPacketize(s, packetSize, 0); }
};

// 1 coded, 0 not, -1 when packetizing failed (the frame is then not ended).
template <class Calls>
int EncodeWith(typename Calls::Slice* s, const RawPicture& picture, int forceType, EncodedFrame* out,
                int packetSize, bool dropAfterCoding) {
    Calls::SetInput(s, picture, forceType);
    Calls::BeginFrame(s, forceType == qvcodec::kFrameI ? 1 : 0);
    if (forceType >= 0 && forceType != s->frameType) {
        s->frameType = forceType;
        Calls::ChooseQuant(s);
    }
    int32_t size = Calls::EncodeSlice(s);
    if (dropAfterCoding) {
        Calls::SkipFrame(s);
        // From here on size, type, bytes and packets are those of the skip frame, not of the
        // picture coded first.
        size = s->frameSize;
    }
    s->resultSize = size;
    out->size = size;
    out->frameType = s->frameType;
    out->frame.assign(s->frameBuffer, s->frameBuffer + (size > 0 ? size : 0));
    out->packets.clear();
    if (size > 0 && packetSize > 0) {
        const int n = Calls::Packetize(s, packetSize);
        // Returns before the reconstruction is taken, so out->reconstruction keeps whatever it
        // held.
        if (n <= 0) return -1;
        for (int i = 0; i < n; ++i) out->packets.emplace_back(s->packetTable[i], s->packetTable[i] + s->packetSizes[i]);
    }
    out->reconstruction = CurrentPicture(s);
    s->frameSize = size;
    return size > 0 ? 1 : 0;
}

}  // namespace

// False covers two cases: the encoder gave no bytes, where the frame is still ended if asked, and
// packetizing failed, where it is left open.
bool EncoderHarness::Encode(const RawPicture& picture, int forceType, EncodedFrame* out, int packetSize,
                            bool dropAfterCoding, bool endFrame) {
    const int coded =
        slice5_ ? EncodeWith<Gen5Calls>(slice5_.get(), picture, forceType, out, packetSize, dropAfterCoding)
                : EncodeWith<Gen3Calls>(slice_.get(), picture, forceType, out, packetSize, dropAfterCoding);
    if (coded < 0) return false;
    if (endFrame) EndFrame();
    return coded == 1;
}

void EncoderHarness::EndFrame() {
    if (slice5_) qvel5::CodecEncEndFrame(slice5_.get());
    else qvel3::CodecEncEndFrame(slice_.get());
}

// The table is static, so the returned pointer stays valid and harnesses can keep it.
const GenerationCodec* GenerationCodecFor(int generation) {
    static const GenerationCodec kCodecs[] = {
        {3, &qvel3::GenerationDescriptor(), &qvel3::DepacketizeFrame, qvel3::kFrameBufferBytes},
        {5, &qvel5::GenerationDescriptor(), &qvel5::Depacketize, qvel5::kOutputFrameBytes},
    };
    for (const GenerationCodec& c : kCodecs)
        if (c.generation == generation) return &c;
    return nullptr;
}

int DepacketizePackets(const GenerationCodec& codec, const std::vector<std::vector<uint8_t>>& packets,
                       std::vector<uint8_t>* frame) {
    std::vector<const uint8_t*> ptrs;
    std::vector<int32_t> sizes;
    for (const auto& p : packets) {
        ptrs.push_back(p.data());
        sizes.push_back(static_cast<int32_t>(p.size()));
    }
    // The buffer keeps its full capacity afterwards; the frame's real length is only in the return
    // value.
    frame->resize(static_cast<size_t>(codec.frameBytes));
    return codec.depacketize(frame->data(), codec.frameBytes, static_cast<int>(packets.size()), ptrs.data(),
                             sizes.data());
}

DecoderHarness::DecoderHarness(int chromaFormat, int generation)
    : codec_(GenerationCodecFor(generation == 5 ? 5 : 3)), chromaFormat_(chromaFormat), generation_(generation) {
    decoder_.reset(codec_->descriptor->createDecoder());
    block_.reset(AlignedAlloc(static_cast<size_t>(decoder_->MemSize()), 64));
    ok_ = block_ && decoder_->Open(block_.get(), decoder_->MemSize()) == 0;
    frame_.assign(static_cast<size_t>(codec_->frameBytes), 0);
}

// The decoder works inside block_, so it is destroyed first.
DecoderHarness::~DecoderHarness() { decoder_.reset(); }

int DecoderHarness::DecodeFrame(const uint8_t* frame, RawPicture* picture, bool swap) {
    const qvcodec::SliceCore* s = generation_ == 5 ? static_cast<const qvcodec::SliceCore*>(decoder5()->Context())
                                                   : decoder()->Context();
    // Setup runs on the first valid frame, while the width is still 0, and again if the context's
    // chroma format differs from the stream's. A frame that fails CheckFrame goes straight to
    // Decode.
    if ((s->width == 0 || s->chromaFormat != chromaFormat_) && decoder_->CheckFrame(frame) &&
        decoder_->Setup(frame, chromaFormat_, 0, 0) != 0)
        return 0;
    const int r = decoder_->Decode(frame);
    // After a failure or a skip frame the caller's picture is left untouched and the references
    // stay as they are.
    if (r == 0 || s->frameType == qvcodec::kFrameS) return r;
    // The frame starts with a little-endian length that excludes its own 4 bytes: a stored 100
    // means a full decode returns 104.
    if (r != qvel3::ReadLe32(frame) + 4) return r;  // not rebuilt: keep the references
    // The picture is copied out before the swap, while the current slot still holds this frame.
    if (picture) *picture = generation_ == 5 ? CurrentPicture(decoder5()->Context()) : CurrentPicture(decoder()->Context());
    if (swap) decoder_->SwapReferences();
    return r;
}

int DecoderHarness::DecodePackets(const std::vector<std::vector<uint8_t>>& packets, RawPicture* picture,
                                  bool swap) {
    // A negative depacketizer result also becomes 0, so callers see a single failure value.
    if (DepacketizePackets(*codec_, packets, &frame_) <= 0) return 0;
    return DecodeFrame(frame_.data(), picture, swap);
}

}  // namespace qvtest
