#pragma once
// Test harness of the generation-3 codec: raw planar frames in, compressed
// frames and packets out, and a decoder that rebuilds pictures from the
// packets. Pipeline and network tests reuse it.
#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/codec/gen3/decoder.h"
#include "encoder/codec/gen3/slice.h"

namespace qvtest {

struct RawPicture {
    int width = 0, height = 0, chromaFormat = 0;
    std::vector<uint8_t> planes[3];
    int PlaneWidth(int p) const { return p == 0 || chromaFormat == 2 ? width : width / 2; }
    int PlaneHeight(int p) const { return p == 0 || chromaFormat != 0 ? height : height / 2; }
    void Allocate(int w, int h, int format);
};

// A moving test picture: a textured background drifting by (dx, dy) per
// frame, a bright square moving faster, noise of the given amplitude.
RawPicture SyntheticPicture(int width, int height, int chromaFormat, int frame, int dx, int dy, int noise,
                            uint32_t seed = 1);
double Psnr(const RawPicture& a, const RawPicture& b);

struct EncodedFrame {
    int frameType = -1;  // 0 I, 1 P, 2 R, 3 S
    int32_t size = 0;    // the encoder's result (length word included)
    std::vector<uint8_t> frame;
    std::vector<std::vector<uint8_t>> packets;
    RawPicture reconstruction;  // the encoder's own local decoding
};

class EncoderHarness {
public:
    EncoderHarness(int width, int height, int chromaFormat);
    ~EncoderHarness();
    bool ok() const { return ok_; }
    qvel3::CSlice* slice() { return slice_.get(); }
    // Codes one picture: forceType -1 lets the rate control choose, else
    // the frame is coded as that type (I, P or R). packetSize 0: no packets.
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
    bool ok_ = false;
};

class DecoderHarness {
public:
    // chromaFormat: the stream's (frames do not carry it).
    explicit DecoderHarness(int chromaFormat = 0);
    ~DecoderHarness();
    bool ok() const { return ok_; }
    qvel3::Qvel3Decompress* decoder() { return decoder_.get(); }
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
    std::unique_ptr<qvel3::Qvel3Decompress> decoder_;
    std::vector<uint8_t> frame_;
    int chromaFormat_ = 0;
    bool ok_ = false;
};

// Slot 0 of a context as a raw picture.
RawPicture CurrentPicture(const qvel3::CSlice* s);

}  // namespace qvtest
