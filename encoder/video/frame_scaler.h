#pragma once
// The filtering scaler of the encoding path: resizes planar frames (luma,
// optional alpha, two chroma planes) from the input to the encoding format,
// one row stripe per task, and repairs the rows around the inner stripe
// edges afterwards on one thread.
#include <cstdint>

#include "encoder/video/frame_buffer.h"
#include "encoder/video/line_scaler.h"

struct VideoFrame;

class PlaneScaler {
public:
    virtual ~PlaneScaler() = default;
    virtual bool Setup(int inputWidth, int inputHeight, int outputWidth, int outputHeight, int bits) = 0;
    virtual int Kind() const = 0;
    // source: the first source row of the stripe; destination: the top of
    // the destination plane. Pitches in bytes.
    virtual void ScaleRows(const uint8_t* source, int64_t sourcePitch, int firstRow, int rowCount,
                           uint8_t* destination, int64_t destinationPitch) = 0;
    // Repairs the destination rows around the top edge of the stripe that
    // starts at source row firstRow (nothing for row 0).
    virtual void FixEdge(int firstRow, uint8_t* destination, int64_t destinationPitch) = 0;
    void ScaleAll(const uint8_t* source, int64_t sourcePitch, uint8_t* destination, int64_t destinationPitch) {
        ScaleRows(source, sourcePitch, 0, inputHeight_, destination, destinationPitch);
    }

protected:
    int inputWidth_ = 0, inputHeight_ = 0, outputWidth_ = 0, outputHeight_ = 0, bits_ = 8;
};

// Vertical linear interpolation, exact doubling with the 4-line filter, or
// nearest row; horizontal through a two-stage line scaler.
class FilterPlaneScaler : public PlaneScaler {
public:
    // The two lines of the linear path (stack lines).
    static constexpr int kTempLineBytes = 8192;

    bool Setup(int inputWidth, int inputHeight, int outputWidth, int outputHeight, int bits) override;
    int Kind() const override { return 2; }
    void ScaleRows(const uint8_t* source, int64_t sourcePitch, int firstRow, int rowCount, uint8_t* destination,
                   int64_t destinationPitch) override;
    void FixEdge(int firstRow, uint8_t* destination, int64_t destinationPitch) override;
    TwoStageLineScaler& Line() { return line_; }

private:
    enum class Vertical { Linear, Doubling, Nearest };
    Vertical Mode() const;
    bool ResampleRow(const uint8_t* source, uint8_t* destination);
    void Interpolate(uint8_t* destination, int64_t pitch, int row, int a, int b, int c, int d);

    TwoStageLineScaler line_;
};

class FrameScaler {
public:
    virtual ~FrameScaler() = default;

    // False when one side is 8-bit and the other deeper, or the colour
    // models differ.
    bool Setup(const VideoFormat& source, const FrameBuffer& destination, bool filter);
    void ScaleStripe(const FrameWindow& stripe, FrameBuffer& destination);
    void FixStripeEdges(const FrameWindow& stripe, FrameBuffer& destination);

    // Whole frames: the view at once (task count negative or at most 1; 0 is
    // one stripe per normal pool thread), else stripes on the pool, then the
    // edge repair per stripe on this thread.
    void ScaleBuffer(const FrameBuffer& source, FrameBuffer& destination, int taskCount);
    void ScaleFrame(const VideoFrame& source, VideoFrame& destination, int taskCount);

    FilterPlaneScaler& Luma() { return luma_; }
    FilterPlaneScaler& Chroma() { return chroma_; }

private:
    enum class Plane { Luma, Alpha, Cb, Cr };
    template <class Op>
    void ForEachPlane(const FrameWindow& stripe, FrameBuffer& destination, Op op);

    FilterPlaneScaler luma_;
    FilterPlaneScaler chroma_;
};
