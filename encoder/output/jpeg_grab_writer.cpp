/*
 * Turns captured frames into JPEG previews in four steps that share one picture. Configure settles
 * the picture size, the line scalers and the quality; the grab calls then write scaled rows into
 * the picture's planes; Encode compresses whatever the planes hold at that moment; Publish copies
 * the result into a separate buffer for readers. Configure gives up without the compressor that
 * Init creates, so Init comes first, and a new Configure is needed whenever the input format or
 * the wanted size changes.
 */
#include "encoder/output/jpeg_grab_writer.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/kernels/kernel_slots.h"

#define PRVW_LOG(level, ...) LogPrint(level, AppTimeMs(), "PRVW", __VA_ARGS__)

namespace {

// 512 x 288: the small writer's largest picture.
constexpr uint64_t kSmallArea = 147456;

// Zero and negative values become 1, and 250 becomes 100.
int ClampQuality(int q) { return q <= 0 ? 1 : q > 100 ? 100 : q; }

}  // namespace

// compressed_ was allocated by TurboJPEG and must go back through tjFree, while copy_ comes from
// realloc and goes to free.
JpegGrabWriter::~JpegGrabWriter() {
    if (compressed_) tjFree(compressed_);
    if (compressor_) tjDestroy(static_cast<tjhandle>(compressor_));
    std::free(copy_);
    picture_.planes.Free();
}

// The atomic lets the value change between pictures: Encode loads it once per call. It holds until
// the next Configure, which stores the profile's quality over it.
void JpegGrabWriter::SetQuality(int quality) { quality_.store(quality <= 0 ? 1 : quality); }

// Returns 1 only when both the picture memory, allocated at the largest size, and the compressor
// are there.
int JpegGrabWriter::Init() {
    PRVW_LOG(3, "JPEG Init %ux%u", largestWidth, largestHeight);
    VideoFormat f;
    f.width = largestWidth;
    f.height = largestHeight;
    f.sampling = 0;
    f.bits = 8;
    f.mode = 0;
    f.range = 0;
    picture_.format = f;
    quality_.store(70);
    compressor_ = tjInitCompress();
    const bool memory = picture_.AllocForFormat(true);
    return memory && compressor_ ? 1 : 0;
}

int JpegGrabWriter::Configure() {
    const ProfileSection* settings = ProfileGlobal();
    // The largest size decides which profile key applies, not the size asked for now. Exactly 512
    // x 288 still counts as small, while 528 x 288 gives 152064 and counts as full. The cast keeps
    // the product from wrapping at 32 bits.
    const bool full = static_cast<uint64_t>(largestWidth) * largestHeight > kSmallArea;
    const char* key = full ? "JpegFullQ" : "JpegSmallQ";
    const int stored = settings ? settings->GetInt(key, full ? 80 : 70) : (full ? 80 : 70);
    // TurboJPEG refuses qualities outside 1..100: a stored value out of range
    // takes the nearest one rather than leaving the writer without pictures.
    quality_.store(ClampQuality(stored));
    // Rounds the width down to a multiple of 16: 500 becomes 496, and anything below 16 becomes 0.
    pictureWidth &= ~15u;
    if (pictureWidth > largestWidth || pictureHeight > largestHeight) {
        PRVW_LOG(5, "JPEG error: W: %i > %i || H %i > %i", pictureWidth, largestWidth, pictureHeight, largestHeight);
        return 0;
    }
    const VideoFormat& in = inputFormat;
    const bool rgb = in.mode == 1;
    const int bits = GrabScalerBits(in.bits);
    const int inWidth = static_cast<int>(in.width);
    if (!luma_.Setup(inWidth, static_cast<int>(pictureWidth), bits)) return 0;
    // The scaler has the last word on the output width, so the chroma scaler and the planes below
    // are sized from what it reports and not from what was asked.
    pictureWidth = static_cast<uint32_t>(luma_.OutputFor(inWidth));
    // Chroma lines are as wide as luma only for sampling 2, otherwise half. For RGB the output
    // stays at full width, because GrabRgbRows scales all three components alike and leaves the
    // halving to the colour conversion.
    const int chromaIn = in.sampling == 2 ? inWidth : inWidth / 2;
    const int chromaOut = rgb ? static_cast<int>(pictureWidth) : static_cast<int>(pictureWidth / 2);
    if (!chroma_.Setup(chromaIn, chromaOut, bits) || pictureWidth == 0 || pictureHeight == 0) return 0;
    VideoFormat own = picture_.format;
    own.width = pictureWidth;
    own.height = pictureHeight;
    if (!picture_.Realloc(own, false)) return 0;
    // Cleared each time so that a converter prepared for an earlier RGB input is not used with the
    // new one; GrabRgbRows then falls back to its fixed kernels.
    kernelInUse_ = false;
    if (rgb) {
        // Full-range Rec.601, as JPEG's own YCbCr is.
        kernelInUse_ = PrepareRgbToYuvConverter(&rgbConverter_, 2, bits, in.range == 1 ? 1 : 0, 8, 0, 0);
    }
    if (!compressor_) {
        PRVW_LOG(4, "JPEG preview disabled");
        return 0;
    }
    PRVW_LOG(3, "JPEG %s Initialized to %ux%u input %ux%u %s %ibits", full ? "Full" : "Small", pictureWidth,
             pictureHeight, in.width, in.height, VideoSamplingName(static_cast<int>(in.sampling)),
             static_cast<int>(in.bits));
    return 1;
}

void JpegGrabWriter::Fill(uint8_t y, uint8_t cb, uint8_t cr) {
    const PlaneSet& p = picture_.planes;
    if (!p.plane0) return;
    // Goes row by row because the pitch can be larger than the width.
    for (uint32_t r = 0; r < pictureHeight; ++r) std::memset(p.plane0 + r * p.pitch, y, pictureWidth);
    // Half sizes round up so that an odd last row or column is covered too: height 181 has 91
    // chroma rows.
    for (uint32_t r = 0; r < (pictureHeight + 1) / 2; ++r) {
        std::memset(p.plane1 + r * p.chromaPitch, cb, (pictureWidth + 1) / 2);
        std::memset(p.plane2 + r * p.chromaPitch, cr, (pictureWidth + 1) / 2);
    }
}

// In full range black is luma 0, and 128 is chroma without colour.
void JpegGrabWriter::FillBlack() { Fill(0, 128, 128); }
// Comes out as a strong blue, roughly R 2, G 0, B 214 in full-range Rec.601.
void JpegGrabWriter::FillStatus() { Fill(16, 240, 118); }

// Writes one pair of output rows, r and r + 1, from source rows k and k2. Chroma is taken from row
// k alone, as both rows share it, and r must be even for r / 2 to name the right chroma row.
void JpegGrabWriter::GrabYuvRows(const FramePlanes& w, uint64_t k, uint64_t k2, uint64_t r, bool second) {
    const PlaneSet& in = w.planes;
    const PlaneSet& out = picture_.planes;
    const bool wide = w.format.bits > 8;
    const int inWidth = static_cast<int>(inputFormat.width);
    const int chromaIn = inputFormat.sampling == 2 ? inWidth : inWidth / 2;
    const int width = static_cast<int>(pictureWidth), half = width / 2;
    // With 4:2:0 input two luma rows share a chroma row, so luma row 101 reads chroma row 50.
    // Other samplings have one chroma row for each luma row.
    const uint64_t kc = w.format.sampling == 0 ? k / 2 : k;
    alignas(32) uint16_t line[kGrabLineSamples];
    auto scale = [&](NearestLineScaler& s, const uint8_t* from, int inLength, uint8_t* to, int outLength) {
        if (!wide) {
            s.Resample(from, inLength, to, outLength);
            return;
        }
        s.Resample(from, inLength, line, outLength);
        Kernel(line::Words12To8)(to, line, outLength);
    };
    scale(luma_, in.plane0 + k * in.pitch, inWidth, out.plane0 + r * out.pitch, width);
    scale(chroma_, in.plane1 + kc * in.chromaPitch, chromaIn, out.plane1 + (r / 2) * out.chromaPitch, half);
    scale(chroma_, in.plane2 + kc * in.chromaPitch, chromaIn, out.plane2 + (r / 2) * out.chromaPitch, half);
    if (second) scale(luma_, in.plane0 + k2 * in.pitch, inWidth, out.plane0 + (r + 1) * out.pitch, width);
}

// Scales the three components to full output width in 16-bit lines, whatever the input depth, then
// converts them. The pair's chroma comes from row k; row k2 passes null chroma pointers and adds
// luma only.
void JpegGrabWriter::GrabRgbRows(const FramePlanes& w, uint64_t k, uint64_t k2, uint64_t r, bool second) {
    const PlaneSet& in = w.planes;
    const PlaneSet& out = picture_.planes;
    const bool wide = w.format.bits > 8;
    const int inWidth = static_cast<int>(inputFormat.width);
    const int width = static_cast<int>(pictureWidth);
    alignas(32) uint16_t line[3][kGrabLineSamples];
    const FixedMatrixFn fixed = wide ? Kernel(line::RgbToYuv422In16Out8) : Kernel(line::RgbToYuv422In8Out8);
    auto convert = [&](uint64_t row, uint8_t* y, uint8_t* cb, uint8_t* cr) {
        luma_.Resample(in.plane0 + row * in.pitch, inWidth, line[0], width);
        chroma_.Resample(in.plane1 + row * in.chromaPitch, inWidth, line[1], width);
        chroma_.Resample(in.plane2 + row * in.chromaPitch, inWidth, line[2], width);
        if (kernelInUse_) rgbConverter_.Convert(line[0], line[1], line[2], width, y, cb, cr);
        else fixed(line[0], line[1], line[2], width, y, cb, cr, GrabMatrixRow(inputFormat.space));
    };
    convert(k, out.plane0 + r * out.pitch, out.plane1 + (r / 2) * out.chromaPitch, out.plane2 + (r / 2) * out.chromaPitch);
    if (second) convert(k2, out.plane0 + (r + 1) * out.pitch, nullptr, nullptr);
}

// UINT32_MAX is never below the window's row count, so GrabRows takes the whole window as its last
// band.
int JpegGrabWriter::GrabStripe(int, const FramePlanes& window, const StripePlace& place) {
    return GrabRows(window, place, 0, UINT32_MAX);
}

// Handles the output pairs that belong to source rows from..to of the window. Adjoining bands
// share no pair, because the end of one and the beginning of the next come from the same
// calculation. An empty input or missing planes count as done and return 1.
int JpegGrabWriter::GrabRows(const FramePlanes& window, const StripePlace& place, uint32_t from, uint32_t to) {
    const uint64_t inH = inputFormat.height, outH = pictureHeight;
    const uint64_t rows = window.format.height;
    if (inH == 0 || outH == 0 || rows == 0 || !window.planes.plane0 || !picture_.planes.plane0) return 1;
    const uint64_t o = StackedOrigin(window, place);
    // Maps the window to output rows. With 1080 rows scaled to 270, a window of 270 rows at 540
    // starts at 135, rounded down to 134, and ends at 202. The next window computes its start as
    // 202 too, so stripes meet without a gap.
    const uint64_t first = (outH * o / inH) & ~uint64_t{1};
    const uint64_t last = std::min<uint64_t>((outH * (o + rows) / inH) & ~uint64_t{1}, outH);
    // Source rows per output row with 16 fractional bits, which the shifts below remove.
    const uint64_t step = GrabStep(static_cast<uint32_t>(inH), static_cast<uint32_t>(outH));
    const bool rgb = inputFormat.mode == 1;
    // A pair belongs to the band of its first row's source row; offsets past
    // the window's last source row read that row and go with the last band.
    const uint64_t span = last > first ? last - first : 0;
    // Rounds up to even, 7 to 8 and 8 to 8, so that no pair is split between two bands.
    auto even = [](uint64_t t) { return (t + 1) & ~uint64_t{1}; };
    const uint64_t begin = first + even(FirstOutputFrom(from, step, span));
    const uint64_t end = to >= rows ? last : std::min<uint64_t>(first + even(FirstOutputFrom(to, step, span)), last);
    for (uint64_t r = begin; r < end; r += 2) {
        // Rounding the first row down to even can reach one source row past
        // the window: stay on its last row.
        const uint64_t k = std::min<uint64_t>(((r - first) * step) >> 16, rows - 1);
        const uint64_t k2 = std::min<uint64_t>(((r + 1 - first) * step) >> 16, rows - 1);
        const bool second = r + 1 < outH;
        if (rgb) GrabRgbRows(window, k, k2, r, second);
        else GrabYuvRows(window, k, k2, r, second);
    }
    return 1;
}

int JpegGrabWriter::Encode() {
    // Cleared first, so that after a failure Publish finds no result and withdraws the old image.
    result_ = nullptr;
    resultSize_ = 0;
    if (!compressor_ || !picture_.planes.plane0) return 0;
    const PlaneSet& p = picture_.planes;
    const unsigned char* planes[3] = {p.plane0, p.plane1, p.plane2};
    const int strides[3] = {static_cast<int>(p.pitch), static_cast<int>(p.chromaPitch), static_cast<int>(p.chromaPitch)};
    // TurboJPEG reads this as the size of the buffer passed in and returns the image's length in
    // it. The first call passes null and 0, and the library allocates.
    unsigned long size = compressedSize_;
    if (tjCompressFromYUVPlanes(static_cast<tjhandle>(compressor_), planes, static_cast<int>(pictureWidth), strides,
                                static_cast<int>(pictureHeight), TJSAMP_420, &compressed_, &size, quality_.load(),
                                0) != 0) {
        PRVW_LOG(5, "JPEG error: %s", tjGetErrorStr2(static_cast<tjhandle>(compressor_)));
        return 0;
    }
    compressedSize_ = size;
    result_ = compressed_;
    resultSize_ = static_cast<uint32_t>(size);
    return resultSize_ != 0 ? 1 : 0;
}

// Readers get a copy because the next Encode writes into TurboJPEG's buffer again. The published
// pointer holds until the next Publish, which may overwrite or move the block.
void JpegGrabWriter::Publish() {
    // The copy only grows: a 40000-byte image after one of 50000 reuses the block.
    if (copyCapacity_ < resultSize_) {
        void* grown = std::realloc(copy_, resultSize_);
        if (grown) {
            copy_ = static_cast<uint8_t*>(grown);
            copyCapacity_ = resultSize_;
        } else {
            // A failed realloc leaves the old block allocated, so it is freed here, and the check
            // below then publishes nothing.
            std::free(copy_);
            copy_ = nullptr;
            copyCapacity_ = 0;
        }
    }
    if (!copy_ || !result_) {
        publishedImage = nullptr;
        publishedLength = 0;
        return;
    }
    std::memcpy(copy_, result_, resultSize_);
    publishedImage = copy_;
    publishedLength = resultSize_;
}
