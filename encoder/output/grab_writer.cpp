/*
 * Stores published preview pictures to files and builds the BMP kind of them. Stripe grabs
 * point-sample source rows into per-row sample lines and mark those rows; Encode later converts
 * the marked rows to packed pixels in the back buffer and puts the header in front, and Publish
 * swaps that buffer with the published one. Init must come first, since it allocates for the
 * largest picture, and Configure must set up the scalers before a grab.
 */
#include "encoder/output/grab_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/regular_file.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/output/preview_clock.h"

#define PRVW_LOG(level, ...) LogPrint(level, AppTimeMs(), "PRVW", __VA_ARGS__)

GrabWriter::GrabWriter(const char* name) : name_(name) {
    inputFormat.Reset();
    inputFormat.bits = 8;
    // Starts 10000 ms in the past, so a new writer does not look as if it had just been fetched.
    lastFetch.store(PreviewNowMs() - 10000u);
}

GrabWriter::~GrabWriter() = default;

long GrabWriter::SaveToFile(const char* path) {
    if (!initialised.load() || !path) return 0;
    long written = 0;
    int error = 0;
    {
        // Held through the whole write, because Publish would otherwise hand the buffer being read
        // back for drawing.
        std::lock_guard<std::mutex> image(imageLock);
        if (!publishedImage || publishedLength == 0) return 0;
        std::FILE* f = OpenRegularFileForWrite(path, &error);
        if (f) {
            const size_t n = std::fwrite(publishedImage, 1, publishedLength, f);
            written = n == publishedLength ? static_cast<long>(n) : -1;
            if (written < 0) error = errno;
            // Buffered bytes may reach the file only at the close, so a failed close also turns
            // the result into -1; an earlier write error keeps its own errno.
            if (std::fclose(f) != 0 && written >= 0) {
                error = errno;
                written = -1;
            }
        }
        if (!wanted.load() && !ready.load()) wanted.store(1);
    }
    if (written < 0) PRVW_LOG(5, "File store err %s", std::strerror(error));
    else if (written == 0) PRVW_LOG(5, "File zero size stored");
    return written;
}

TiffGrabWriter::TiffGrabWriter(const char* path, int start, int count) : GrabWriter("TIFF"), start_(start), count_(count) {
    if (path) std::snprintf(path_, sizeof path_, "%s", path);
}

// ---- BMP ----------------------------------------------------------------------

namespace {

constexpr uint32_t kBmpHeader = 54;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

uint64_t BmpBufferBytes(uint32_t width, uint32_t height) {
    return kBmpHeader + static_cast<uint64_t>(width) * height * 3 + 1024;
}

}  // namespace

// Rows are counted without padding while BMP rows are multiples of four bytes, so the width must
// be a multiple of 4. A 320 x 240 picture has 230400 pixel bytes and gives 230454. The positive
// height is what marks the rows as bottom-up.
uint32_t BuildBmpHeader(uint8_t* file, uint32_t width, uint32_t height) {
    const uint32_t pixels = width * height * 3;
    std::memset(file, 0, kBmpHeader);
    Put16(file, 0x4D42);
    Put32(file + 2, pixels + kBmpHeader);
    Put32(file + 10, kBmpHeader);
    Put32(file + 14, 40);
    Put32(file + 18, width);
    Put32(file + 22, height);
    Put16(file + 26, 1);
    Put16(file + 28, 24);
    Put32(file + 34, pixels);
    return pixels + kBmpHeader;
}

BmpGrabWriter::~BmpGrabWriter() {
    // publishedImage and backBuffer_ only point at these two buffers, whichever way round they
    // were last swapped, so neither is freed itself.
    AlignedFree(bufferA_);
    AlignedFree(bufferB_);
    AlignedFree(samples_);
}

int BmpGrabWriter::Init() {
    const uint64_t bytes = BmpBufferBytes(largestWidth, largestHeight);
    bufferA_ = static_cast<uint8_t*>(AlignedAlloc(bytes, 32));
    bufferB_ = static_cast<uint8_t*>(AlignedAlloc(bytes, 32));
    // Words of the widest line with the kernels' slack, per plane and row.
    sampleStride_ = (static_cast<uint64_t>(largestWidth) + 16) * 2;
    samples_ = static_cast<uint8_t*>(AlignedAlloc(sampleStride_ * 3 * largestHeight, 32));
    if (!bufferA_ || !bufferB_ || !samples_) return 0;
    sampled_.assign(largestHeight, 0);
    std::memset(bufferA_, 0, bytes);
    std::memset(bufferB_, 0, bytes);
    publishedImage = bufferA_;
    // Length 0 makes SaveToFile report nothing until the first Publish.
    publishedLength = 0;
    backBuffer_ = bufferB_;
    bmpSize_ = 0;
    return 1;
}

int BmpGrabWriter::Configure() {
    bmpSize_ = 0;
    // Rows sampled under the previous settings must not be converted with the new width and colour
    // space.
    std::fill(sampled_.begin(), sampled_.end(), 0);
    const VideoFormat& f = inputFormat;
    const int bits = GrabScalerBits(f.bits);
    const int inWidth = static_cast<int>(f.width);
    const int chromaWidth = f.sampling == 2 ? inWidth : inWidth / 2;
    bool ok = luma_.Setup(inWidth, static_cast<int>(pictureWidth), bits);
    if (ok) {
        // The scaler decides the final width, so chroma is set up after it and the limits are
        // checked after both. Chroma is stretched to the same width, which gives the colour step
        // three full lines.
        pictureWidth = static_cast<uint32_t>(luma_.OutputFor(inWidth));
        ok = chroma_.Setup(chromaWidth, static_cast<int>(pictureWidth), bits);
    }
    if (pictureWidth > largestWidth || pictureHeight > largestHeight) {
        PRVW_LOG(5, "BMP error: W: %i > %i || H %i > %i", pictureWidth, largestWidth, pictureHeight, largestHeight);
        return 0;
    }
    if (!ok || pictureWidth == 0 || pictureHeight == 0) return 0;
    PRVW_LOG(3, "BMP Initialized to %ux%u input %ux%u %s %ibits", pictureWidth, pictureHeight, f.width, f.height,
             VideoSamplingName(static_cast<int>(f.sampling)), static_cast<int>(f.bits));
    return 1;
}

void BmpGrabWriter::FillBlack() {
    // Marks left standing would make the next Encode draw old samples over the fill.
    std::fill(sampled_.begin(), sampled_.end(), 0);
    std::memset(Pixels(), 0, static_cast<size_t>(pictureWidth) * pictureHeight * 3);
}

void BmpGrabWriter::FillStatus() {
    std::fill(sampled_.begin(), sampled_.end(), 0);
    uint8_t* p = Pixels();
    const size_t n = static_cast<size_t>(pictureWidth) * pictureHeight;
    for (size_t i = 0; i < n; ++i) {
        // BMP pixels are stored blue, green, red, so this is a solid blue.
        p[3 * i + 0] = 224;
        p[3 * i + 1] = 0;
        p[3 * i + 2] = 0;
    }
}

int BmpGrabWriter::GrabStripe(int, const FramePlanes& window, const StripePlace& place) {
    return GrabRows(window, place, 0, UINT32_MAX);
}

// Point-samples one band of a window. With 1080 input rows, 270 output rows and a window of 540
// rows at 540, first is 135, count 135, bottom 134 and the step 4.0: offset 0 reads row 0 into
// output row 134, offset 134 reads row 536 into output row 0.
int BmpGrabWriter::GrabRows(const FramePlanes& window, const StripePlace& place, uint32_t from, uint32_t to) {
    const VideoFormat& f = inputFormat;
    const uint64_t inH = f.height, outH = pictureHeight;
    if (inH == 0 || outH == 0 || !window.planes.plane0) return 1;
    const uint64_t o = std::min<uint64_t>(StackedOrigin(window, place), inH);
    uint64_t rows = window.format.height;
    if (o + rows > inH) rows = inH - o;
    const uint64_t first = outH * o / inH;
    // Taken as the difference of two rounded-down positions, so adjoining stripes meet without a
    // gap or a shared row.
    const uint64_t count = outH * (o + rows) / inH - first;
    const uint64_t bottom = outH > first ? outH - first - 1 : 0;
    const uint64_t step = GrabStep(static_cast<uint32_t>(inH), static_cast<uint32_t>(outH));
    const bool wide = window.format.bits > 8;
    const bool half = window.format.sampling == 0;
    const int inWidth = static_cast<int>(f.width);
    const int chromaWidth = f.sampling == 2 ? inWidth : inWidth / 2;
    const int width = static_cast<int>(pictureWidth);
    // Rows past the window's last source row read that row: they belong to
    // the last band, which is the one that starts below that row.
    if (from > 0 && from >= rows) return 1;
    // The sample lines and marks were allocated for largestHeight rows.
    if (outH > sampled_.size()) return 1;
    // One band's end is the next band's begin, so no output row is sampled twice. At a step of
    // 2.5, offsets read rows 0, 2, 5, 7, 10; a band ending at row 8 takes offsets 0 to 3 and the
    // next starts at 4.
    const uint64_t begin = FirstOutputFrom(from, step, count);
    const uint64_t end = to >= rows ? count : FirstOutputFrom(to, step, count);
    // The grab only samples; the colour step and the packing wait for the
    // encode on the preview thread, so the threads that hand over frames
    // spend only the sampling on the picture.
    for (uint64_t j = begin; j < end && rows > 0; ++j) {
        const uint64_t k = std::min<uint64_t>((j * step) >> 16, rows - 1);
        const uint64_t kc = half ? k / 2 : k;
        const PlaneSet& p = window.planes;
        const uint64_t at = bottom - j;
        // Going below row 0 wraps the unsigned value to a huge one, which this test catches too.
        if (at >= outH) continue;
        luma_.Resample(p.plane0 + k * p.pitch, inWidth, Samples(at, 0), width);
        chroma_.Resample(p.plane1 + kc * p.chromaPitch, chromaWidth, Samples(at, 1), width);
        chroma_.Resample(p.plane2 + kc * p.chromaPitch, chromaWidth, Samples(at, 2), width);
        // A byte per row lets stripes grabbed at the same time mark different rows without
        // touching each other's memory.
        sampled_[at] = wide ? 2 : 1;
    }
    return 1;
}

// Uses up the marks: each sampled row is converted once, and rows without a mark keep the pixels
// the back buffer already holds.
void BmpGrabWriter::ConvertSampledRows() {
    const VideoFormat& f = inputFormat;
    const bool rgb = f.mode == 1;
    const int width = static_cast<int>(pictureWidth);
    const uint64_t rows = std::min<uint64_t>(pictureHeight, sampled_.size());
    alignas(32) uint8_t line[3][kGrabLineSamples];
    const FixedMatrixFn toRgb8 = Kernel(line::YuvToRgb444In8Out8);
    const FixedMatrixFn toRgb16 = Kernel(line::YuvToRgb444In16Out8);
    const PackBgr24Line8Fn pack8 = Kernel(line::PackBgr24Line8);
    const PackBgr24Line16Fn pack16 = Kernel(line::PackBgr24Line16);
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t kind = sampled_[r];
        if (kind == 0) continue;
        sampled_[r] = 0;
        uint8_t* out = Pixels() + r * static_cast<uint64_t>(width) * 3;
        uint8_t* const s[3] = {Samples(r, 0), Samples(r, 1), Samples(r, 2)};
        // The matrix kernels bring both depths down to 8 bits, so one packer serves them; RGB
        // input skips the matrix, and its 16-bit words need a packer of their own.
        if (!rgb) {
            (kind == 2 ? toRgb16 : toRgb8)(s[0], s[1], s[2], width, line[0], line[1], line[2], GrabMatrixRow(f.space));
            pack8(out, line[0], line[1], line[2], width);
        } else if (kind == 2) {
            pack16(out, reinterpret_cast<const uint16_t*>(s[0]), reinterpret_cast<const uint16_t*>(s[1]),
                   reinterpret_cast<const uint16_t*>(s[2]), width);
        } else {
            pack8(out, s[0], s[1], s[2], width);
        }
    }
}

int BmpGrabWriter::Encode() {
    ConvertSampledRows();
    bmpSize_ = BuildBmpHeader(backBuffer_, pictureWidth, pictureHeight);
    return 1;
}

// Needs a finished Encode, whose size becomes the published length. Image and length change
// together under the image lock, so a reader never pairs one picture with another's size.
void BmpGrabWriter::Publish() {
    uint8_t* shown = const_cast<uint8_t*>(publishedImage);
    publishedImage = backBuffer_;
    backBuffer_ = shown;
    publishedLength = bmpSize_;
}
