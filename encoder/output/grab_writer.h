#pragma once
// The preview picture writers: a base (GrabWriter) that keeps the published
// image, the picture being built and the flags the preview module drives,
// and the kinds the module installs (BMP, JPEG) or never installs (TIFF).
//
// Locks: the frame lock guards the picture being built (shared for stripe
// grabs, each writing its own rows; exclusive for configuration, fillers and
// encode-and-publish); the image lock guards the published image (send,
// store, publish). The frame lock is taken before the image lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "encoder/video/frame_buffer.h"
#include "encoder/video/line_scaler.h"

namespace plat {
class Event;
}

// Where a stripe window lies in its frame: the parent's size and the
// window's origin.
struct StripePlace {
    uint32_t parentWidth = 0;
    uint32_t parentHeight = 0;
    uint32_t x = 0;
    uint32_t y = 0;
};

class GrabWriter {
public:
    explicit GrabWriter(const char* name);
    virtual ~GrabWriter();
    GrabWriter(const GrabWriter&) = delete;
    GrabWriter& operator=(const GrabWriter&) = delete;

    // Bytes written; 0 when nothing is published or the file could not be
    // written.
    virtual long SaveToFile(const char* path);
    virtual void SetQuality(int) {}
    virtual int GetQuality() const { return 0; }
    virtual int Init() = 0;
    virtual int Configure() = 0;
    virtual void FillBlack() = 0;
    virtual void FillStatus() = 0;
    // 1 when the window's rows were taken into the picture.
    virtual int GrabStripe(int index, const FramePlanes& window, const StripePlace& place) = 0;
    // The part of a stripe grab that reads the window's source rows from
    // `from` up to `to` (rows counted from the window's first; a `to` at or
    // past the window's end takes everything below `from`). Bands in order
    // make up the whole stripe, so several writers can take one band after
    // the other while its rows are still in the cache.
    virtual int GrabRows(const FramePlanes& window, const StripePlace& place, uint32_t from, uint32_t to) {
        return from == 0 ? GrabStripe(0, window, place) : 1;
    }
    // 1 when a picture is ready to publish.
    virtual int Encode() = 0;
    // Under the image lock: the encoded picture becomes the published image.
    virtual void Publish() = 0;
    // Under the image lock, just before a send.
    virtual void PrepareSend() {}

    const char* Name() const { return name_; }

    // Flags the module reads without a lock.
    std::atomic<int> ready{0};
    std::atomic<int> initialised{0};
    std::atomic<int> configured{0};
    std::atomic<int> filler{0};
    std::atomic<int> wanted{0};
    std::atomic<uint64_t> stripeMask{0};
    std::atomic<uint32_t> lastFetch{0};

    uint32_t largestWidth = 0, largestHeight = 0;
    uint32_t pictureWidth = 0, pictureHeight = 0;
    // The configured input; its height is the frame's times (views + 1).
    VideoFormat inputFormat;
    int stripeCount = 1;
    plat::Event* wakeEvent = nullptr;

    std::mutex imageLock;
    const uint8_t* publishedImage = nullptr;
    uint32_t publishedLength = 0;
    std::shared_mutex frameLock;

protected:
    const char* name_;
};

// Where output row r of a picture of outHeight rows reads its input row
// when inHeight rows are scaled to it by point sampling (16.16 steps).
inline uint64_t GrabStep(uint32_t inHeight, uint32_t outHeight) {
    return outHeight ? (static_cast<uint64_t>(inHeight) << 16) / outHeight : 0;
}

// The first output offset t whose source row (t x step) >> 16 is at least
// `row`, at most `limit`.
inline uint64_t FirstOutputFrom(uint64_t row, uint64_t step, uint64_t limit) {
    if (row == 0) return 0;
    if (step == 0) return limit;
    const uint64_t t = ((row << 16) + step - 1) / step;
    return t < limit ? t : limit;
}

// The first row of a window in the stacked input: the window's origin in
// its view plus the rows of the views above it (the window's views field
// carries its view).
inline uint64_t StackedOrigin(const FramePlanes& window, const StripePlace& place) {
    return place.y + static_cast<uint64_t>(place.parentHeight) * static_cast<uint32_t>(window.format.views);
}

// Line buffers of the writers: the widest picture plus the slack the depth
// kernels write in whole groups of 8 samples.
inline constexpr int kGrabLineSamples = 2048 + 16;

class BmpGrabWriter : public GrabWriter {
public:
    BmpGrabWriter() : GrabWriter("BMP") {}
    ~BmpGrabWriter() override;
    int Init() override;
    int Configure() override;
    void FillBlack() override;
    void FillStatus() override;
    int GrabStripe(int index, const FramePlanes& window, const StripePlace& place) override;
    int GrabRows(const FramePlanes& window, const StripePlace& place, uint32_t from, uint32_t to) override;
    int Encode() override;
    void Publish() override;

private:
    uint8_t* Pixels() const { return backBuffer_ + 54; }
    // Plane p of output row j as sampled from the input, before the colour
    // step and the packing.
    uint8_t* Samples(uint64_t j, int p) const { return samples_ + (j * 3 + static_cast<uint64_t>(p)) * sampleStride_; }
    // Turns the rows sampled since the last fill into pixels.
    void ConvertSampledRows();
    uint8_t* bufferA_ = nullptr;
    uint8_t* bufferB_ = nullptr;
    uint8_t* backBuffer_ = nullptr;
    uint32_t bmpSize_ = 0;
    uint8_t* samples_ = nullptr;
    uint64_t sampleStride_ = 0;
    // Per output row: 0 pixels up to date, 1 sampled 8-bit, 2 sampled words.
    std::vector<uint8_t> sampled_;
    NearestLineScaler luma_;
    NearestLineScaler chroma_;
};

// Writes the 54-byte header of a bottom-up 24-bit BMP of the size in front
// of its pixels; the file's size.
uint32_t BuildBmpHeader(uint8_t* file, uint32_t width, uint32_t height);

class TiffGrabWriter : public GrabWriter {
public:
    TiffGrabWriter(const char* path, int start, int count);
    // No TIFF library is part of this build: the writer never starts.
    int Init() override { return 0; }
    int Configure() override { return 0; }
    void FillBlack() override {}
    void FillStatus() override {}
    int GrabStripe(int, const FramePlanes&, const StripePlace&) override { return 0; }
    int Encode() override { return 0; }
    void Publish() override {}

private:
    char path_[260] = {};
    int start_ = 0;
    int count_ = 0;
};

// The colour row of the fixed-point matrix kernels for an input space.
// Every space uses row 0: the tables have rows 0 to 11 only, so the row 12
// once named for native XYZ input would be read past their end.
inline int GrabMatrixRow(uint32_t) { return 0; }

// Planar bits as the line scalers take them: 8, or 12 for 16-bit words.
inline int GrabScalerBits(uint32_t bits) { return bits > 8 ? 12 : 8; }
