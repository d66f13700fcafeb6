#pragma once
// The colour look-up engine: maps rows of a converted picture through a 3D
// cube in place. YCbCr rows go to 12-bit RGB with the picture's matrix,
// through the cube, and back into the destination's YCbCr; RGB rows are
// looked up directly.
//
// One engine serves the conversion stripes of every pool thread while the
// settings threads replace its cube: a reader/writer lock lets the stripes
// map at once and makes a replacement wait for them.
#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "encoder/kernels/kernel_types.h"
#include "encoder/video/colour_science.h"
#include "encoder/video/frame_buffer.h"
#include "encoder/video/lut.h"

// A block of LUT file bytes handed over as one argument.
struct ColourLutBlock {
    const void* data = nullptr;
    int64_t size = 0;
};

// Every operation has a default that does nothing and answers false.
class ColourLutBase {
public:
    virtual bool SetRgbCube(const Lut3D*) { return false; }
    virtual void ClearRgbCube() {}
    virtual bool HasRgbCube() const { return false; }
    virtual bool SetRgbCubeData(const void*, int64_t, intptr_t) { return false; }
    virtual bool SetRgbCubeBlock(const ColourLutBlock* block, intptr_t, intptr_t extra) {
        return SetRgbCubeData(block ? block->data : nullptr, block ? block->size : 0, extra);
    }
    virtual bool ClearRgbCubeData(intptr_t, intptr_t, intptr_t extra) { return SetRgbCubeData(nullptr, 0, extra); }
    virtual bool QueryRgbCube() { return false; }
    virtual bool SetSecondCube(const Lut3D*) { return false; }
    virtual void ClearSecondCube() {}
    virtual bool HasSecondCube() const { return false; }
    virtual bool SetCurveSet(const Lut1DSet*) { return false; }
    virtual bool SetCurve(const Lut1D*) { return false; }
    virtual bool SetCurveData(const uint16_t*, int, intptr_t) { return false; }
    virtual void ClearCurves(intptr_t, intptr_t, intptr_t extra) { SetCurveData(nullptr, 0, extra); }
    virtual bool HasCurves() const { return false; }
    virtual bool QueryCurves() { return false; }
    virtual bool ApplyFrame(FrameBuffer*) { return false; }
    virtual bool Prepare(const FramePlanes&, const FramePlanes&) { return false; }
    virtual void ApplyRows(const FramePlanes&, const FramePlanes&, int, int) {}
    virtual bool ApplyBuffer(void* target, const FrameBuffer* buffer, intptr_t extra1, intptr_t extra2) {
        if (!target || !buffer) return false;
        return ApplyRaw(target, buffer->fourcc, buffer->planes.plane0, int(buffer->format.width),
                        int(buffer->format.height), int64_t(buffer->planes.pitch), buffer->format.range,
                        int(buffer->format.space), extra1, extra2);
    }
    virtual bool ApplyRaw(void*, PixelFormat, uint8_t*, int, int, int64_t, int, int, intptr_t, intptr_t) {
        return false;
    }
    virtual ~ColourLutBase() = default;
};

class ColourLut final : public ColourLutBase {
public:
    ColourLut() = default;
    ColourLut(const ColourLut&) = delete;
    ColourLut& operator=(const ColourLut&) = delete;
    ~ColourLut() override;

    bool SetRgbCube(const Lut3D* cube) override;
    void ClearRgbCube() override;
    bool HasRgbCube() const override;
    bool SetSecondCube(const Lut3D* cube) override;
    void ClearSecondCube() override;
    bool HasSecondCube() const override;
    bool SetCurveSet(const Lut1DSet* set) override;
    bool SetCurve(const Lut1D* table) override;
    bool SetCurveData(const uint16_t* data, int count, intptr_t extra) override;
    void ClearCurves(intptr_t, intptr_t, intptr_t) override;
    bool HasCurves() const override;

    // Maps the whole buffer in stripes on the task pool; true also when its
    // format cannot be prepared (nothing is done then).
    bool ApplyFrame(FrameBuffer* buffer) override;
    // Builds the matrices and kernel contexts for reading rows as `source`
    // describes them and writing them back in `destination`'s format; true
    // when rows can be mapped. Built once per pair of formats.
    bool Prepare(const FramePlanes& source, const FramePlanes& destination) override;
    // Maps rows [first, end) in place. Rows of any width are mapped, in
    // pieces of at most kPieceWidth pixels.
    void ApplyRows(const FramePlanes& source, const FramePlanes& destination, int first, int end) override;

    static constexpr int kPieceWidth = 4096;

private:
    // Planar RGB of 4:2:x sampling has half-width B and R lines that do not
    // pair with the G line sample for sample; only 4:4:4 RGB is looked up.
    static bool Applies(const VideoFormat& source);
    bool PreparedFor(const VideoFormat& source, const VideoFormat& destination) const;
    void FreeContexts();
    void MapRgbRow(const FramePlanes& source, int row) const;
    void MapYuvRow(const FramePlanes& source, int row) const;

    Lut3D rgbCube_;
    Lut3D secondCube_;
    Lut1DSet curves_;
    ColourRecordFile colourFile_;
    mutable std::shared_mutex lock_;
    ColourConversionDesc toRgbMatrix_{};
    ColourConversionDesc toYuvMatrix_{};
    VideoFormat preparedSource_;  // width 0: nothing prepared yet
    VideoFormat preparedDestination_;
    // The prepared source is RGB the cube is not applied to, and that was logged.
    std::atomic<bool> notAppliedLogged_{false};
    PlaneMatrixFn toRgbKernel_ = nullptr;
    PlaneMatrixFn toYuvKernel_ = nullptr;
    const void* toRgbContext_ = nullptr;
    const void* toYuvContext_ = nullptr;
    void* toRgbBlock_ = nullptr;
    void* toYuvBlock_ = nullptr;
};
