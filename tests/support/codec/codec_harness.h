#pragma once
// Test harness of the codec, generation 3 or 5: raw planar frames in,
// compressed frames and packets out, and a decoder that rebuilds pictures
// from the packets. Generation 3 takes 8-bit pictures, generation 5 16-bit
// ones of 12-bit samples. Pipeline and network tests reuse it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoder/codec/common/codec_descriptor.h"
#include "encoder/codec/gen3/decoder.h"
#include "encoder/codec/gen3/slice.h"
#include "encoder/codec/gen5/decoder.h"
#include "encoder/codec/gen5/slice.h"

namespace qvtest {

struct RawPicture {
    int width = 0, height = 0, chromaFormat = 0;
    int bits = 8;                  // above 8: the samples are in wide
    std::vector<uint8_t> planes[3];
    std::vector<uint16_t> wide[3];
    int PlaneWidth(int p) const { return p == 0 || chromaFormat == 2 ? width : width / 2; }
    int PlaneHeight(int p) const { return p == 0 || chromaFormat != 0 ? height : height / 2; }
    void Allocate(int w, int h, int format, int sampleBits = 8);
};

// A moving test picture: a textured background drifting by (dx, dy) per
// frame, a bright square moving faster, noise of the given amplitude (in
// 8-bit steps). With 12 bits the same picture at 16 times the scale, plus
// a fine texture in the low bits.
RawPicture SyntheticPicture(int width, int height, int chromaFormat, int frame, int dx, int dy, int noise,
                            uint32_t seed = 1, int bits = 8);
double Psnr(const RawPicture& a, const RawPicture& b);
// Where two pictures first differ (bytes or wide samples), "" when they
// agree.
std::string FirstDifference(const RawPicture& a, const RawPicture& b);

struct EncodedFrame {
    int frameType = -1;  // 0 I, 1 P, 2 R, 3 S
    int32_t size = 0;    // the encoder's result (length word included)
    std::vector<uint8_t> frame;
    std::vector<std::vector<uint8_t>> packets;
    RawPicture reconstruction;  // the encoder's own local decoding
};

class EncoderHarness {
public:
    // fill 0-255: the context's memory block holds that byte in every place
    // before the codec opens, as a block the heap reuses holds what it held
    // before; -1 leaves the block as the allocator gives it.
    EncoderHarness(int width, int height, int chromaFormat, int generation = 3, int fill = -1);
    ~EncoderHarness();
    bool ok() const { return ok_; }
    qvel3::CSlice* slice() { return slice_.get(); }
    qvel5::CSlice* slice5() { return slice5_.get(); }
    // Codes one picture: forceType -1 lets the rate control choose, else
    // the frame is coded as that type (I, P or R; generation 5 codes R with
    // the refresh band the slice holds). packetSize 0: no packets.
    // dropAfterCoding: the driver then drops the coded picture and sends a
    // skip frame instead.
    // endFrame false: the caller ends the frame (EndFrame) once the other
    // slices of the picture are coded too, as the driver does, so that they
    // pad from this slice's old reference.
    bool Encode(const RawPicture& picture, int forceType, EncodedFrame* out, int packetSize = 1316,
                bool dropAfterCoding = false, bool endFrame = true);
    void EndFrame();

private:
    struct Free {
        void operator()(void* p) const;
    };
    std::unique_ptr<void, Free> block_;
    std::unique_ptr<qvel3::CSlice> slice_;
    std::unique_ptr<qvel5::CSlice> slice5_;
    bool ok_ = false;
};

// What the decoder side needs of a codec generation: the descriptor (its
// decoder factory), the generation's depacketizer and its frame buffer size.
struct GenerationCodec {
    int generation;
    const qvcodec::CodecDescriptor* descriptor;
    int (*depacketize)(uint8_t* frame, int32_t capacity, int count, const uint8_t* const* packets,
                       const int32_t* lengths);
    int32_t frameBytes;
};
// Generation 3 or 5; null for any other.
const GenerationCodec* GenerationCodecFor(int generation);
// Rebuilds one frame from its packets into frame (sized to the codec's
// frame bytes); the depacketizer's result, 0 or less when they form none.
int DepacketizePackets(const GenerationCodec& codec, const std::vector<std::vector<uint8_t>>& packets,
                       std::vector<uint8_t>* frame);

class DecoderHarness {
public:
    // chromaFormat: the stream's (frames do not carry it).
    explicit DecoderHarness(int chromaFormat = 0, int generation = 3);
    ~DecoderHarness();
    bool ok() const { return ok_; }
    qvcodec::QvelDecompress* object() { return decoder_.get(); }
    qvel3::Qvel3Decompress* decoder() { return static_cast<qvel3::Qvel3Decompress*>(decoder_.get()); }
    qvel5::Qvel5Decompress* decoder5() { return static_cast<qvel5::Qvel5Decompress*>(decoder_.get()); }
    // Rebuilds the frame from its packets and decodes it; the result of
    // Decode (0 on failure, also when the packets do not form a frame).
    // References are swapped after a frame that decoded in full.
    // swap false: the caller swaps (SwapReferences) once every slice of the
    // picture is decoded.
    int DecodePackets(const std::vector<std::vector<uint8_t>>& packets, RawPicture* picture, bool swap = true);
    int DecodeFrame(const uint8_t* frame, RawPicture* picture, bool swap = true);
    void SwapReferences() { decoder_->SwapReferences(); }

private:
    struct Free {
        void operator()(void* p) const;
    };
    std::unique_ptr<void, Free> block_;
    std::unique_ptr<qvcodec::QvelDecompress> decoder_;
    const GenerationCodec* codec_;
    std::vector<uint8_t> frame_;
    int chromaFormat_ = 0;
    int generation_ = 3;
    bool ok_ = false;
};

// A progressive sequence at the full search level: fps pictures a second
// at bitrate, with half a second of buffer holding 64 bytes a unit of it.
template <class Slice>
void SetSequenceRate(Slice* s, int fps, int bitrate) {
    s->fps = fps;
    s->interlaced = 0;
    s->motionModeLevel = 12;
    s->bitrate = bitrate;
    s->bufferSeconds = 0.5;
    s->bufferRoom = bitrate * 64;
}

// Slot 0 (picture set A) of a context as a raw picture.
RawPicture CurrentPicture(const qvel3::CSlice* s);
RawPicture CurrentPicture(const qvel5::CSlice* s);

}  // namespace qvtest
