/*
 * Wraps one encoder context per slice and divides a picture among up to eight of them.
 * Qvel5Compressor forwards its calls to the CodecEnc functions on its own context.
 * FullCompressor::Init picks the slice count, initialises the slices from top to bottom, then
 * links them as neighbours. The contexts need their memory from Open first, and Slice gives them
 * out only once Init has succeeded.
 */
#include "encoder/codec/gen5/compressor.h"

#include <algorithm>

#include "encoder/codec/gen5/encode_slice.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/core/log.h"

namespace qvel5 {

namespace {

constexpr int kMaxViews = 2;
constexpr int kMaxSliceHeight = 576;
constexpr int kMaxSliceSamples = 557056;

// Gives 1 for any n up to 1; 5 gives 8.
int PowerOfTwoAtLeast(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

}  // namespace

int32_t Qvel5Compressor::MemSize() { return CodecEncMemSize(); }
// The pool pointer doubles as the open flag.
bool Qvel5Compressor::IsOpen() { return s_.pool != nullptr; }
int Qvel5Compressor::Open(void* block, int32_t size) {
    if (block == nullptr || size < CodecEncMemSize()) return -1;
    return CodecEncOpen(&s_, block, size);
}
int Qvel5Compressor::InitSlice(int width, int height, int chromaFormat, int formatFlag, int bitDepth, int keepSettings,
                               qvcodec::SliceEventSink* driverObject) {
    return CodecEncInitSlice(&s_, width, height, chromaFormat, formatFlag, bitDepth, keepSettings, driverObject);
}
int Qvel5Compressor::BeginFrame(int skip, int forceI) { return CodecEncBeginFrame(&s_, skip, forceI); }
int32_t Qvel5Compressor::Encode() { return CodecEncodeSlice(&s_); }
void Qvel5Compressor::EndFrame() { CodecEncEndFrame(&s_); }
int Qvel5Compressor::SkipFrame() { return CodecEncSkipFrame(&s_); }
void Qvel5Compressor::ResetMotion() { ResetMotionFields(&s_); }
void Qvel5Compressor::Abort() { CodecEncAbort(&s_); }
int32_t Qvel5Compressor::FrameBudget() { return s_.targetSize; }
char Qvel5Compressor::FrameTypeLetter() { return CodecFrameTypeLetter(&s_); }

// The bound is count_, not the array size, so nothing is handed out before a successful Init.
qvcodec::SliceCompressor* FullCompressor::Slice(int index) {
    return index >= 0 && index < count_ ? &slices_[index] : nullptr;
}

int FullCompressor::Init(int width, int height, int extraPlanes, int chromaFormat, int formatFlag, int bitDepth) {
    // Cleared first, so that each failing return below leaves no slice reachable, even after an
    // earlier successful Init.
    count_ = 0;
    if (extraPlanes >= kMaxViews) {
        LogPrint(5, AppTimeMs(), "QVEL", "Required Stereo planes (%i) more than QVEL limit (%i)", extraPlanes + 1,
                 kMaxViews);
        return 0;
    }
    // Too high a chroma format or bit depth is lowered to the limit with a warning; too many views
    // or slices make Init fail.
    if (chromaFormat > kMaxChromaFormat) {
        LogPrint(4, AppTimeMs(), "QVEL", "Color Sampling %s unsupported by QvelCodecLib, %s selected", "N/A", "4:4:4");
        chromaFormat = kMaxChromaFormat;
    }
    if (bitDepth > kMaxBitDepth) {
        LogPrint(4, AppTimeMs(), "QVEL", "%ubit precision unsupported by QvelCodecLib, %ubit selected",
                 static_cast<unsigned>(bitDepth), static_cast<unsigned>(kMaxBitDepth));
        bitDepth = kMaxBitDepth;
    }
    // Widened before multiplying so that the product cannot overflow an int.
    const int64_t samples = static_cast<int64_t>(width) * height;
    // The stricter of the height and area limits decides. For 1920x1080 the height needs 2 slices
    // and the 2073600 samples need 4, so n is 4; a need of 5 would become 8.
    const int n = PowerOfTwoAtLeast(static_cast<int>(
        std::max<int64_t>((height + kMaxSliceHeight - 1) / kMaxSliceHeight, (samples + kMaxSliceSamples - 1) / kMaxSliceSamples)));
    const int views = extraPlanes + 1;
    // Both views are cut alike, so a stereo pair at n = 4 just fills the eight slices and n = 8 is
    // open to a single view only.
    const unsigned slices = static_cast<unsigned>(views * n);
    if (slices > kSliceLimit) {
        LogPrint(5, AppTimeMs(), "QVEL", "Required number of slices (%u) more than QVEL limit (%i)", slices, kSliceLimit);
        return 0;
    }
    LogPrint(3, AppTimeMs(), "QVEL", "Requested %dx%d -> %d Slices", width, height, n);
    const int sliceHeight = RoundDimensionUp(height / n), sliceWidth = RoundDimensionDown(width);
    if (sliceWidth > kMaxSliceWidth || sliceHeight > kMaxSliceHeight ||
        static_cast<int64_t>(sliceWidth) * sliceHeight > kMaxSliceSamples || sliceWidth <= 0 || sliceHeight <= 0) {
        LogPrint(5, AppTimeMs(), "QVEL",
                 "The resolution is incompatible with current build (%dx%dx%d) limit is (%dx%dx%d)", sliceWidth,
                 sliceHeight, n, kMaxSliceWidth, kMaxSliceHeight, kSliceLimit);
        return 0;
    }
    int heights[kSliceLimit] = {};
    int given = 0;
    for (int i = 0; i < n; ++i) {
        // The last slice takes the lines that are left, because rounding the others means that
        // height - given need not equal height / n.
        const int h = i + 1 < n ? sliceHeight : RoundDimensionUp(height - given);
        heights[i] = h;
        given += h;
        // Slices are stored view by view: with n = 4, the second view occupies indices 4 to 7.
        for (int view = 0; view < views; ++view)
            if (slices_[view * n + i].InitSlice(sliceWidth, h, chromaFormat, formatFlag, bitDepth, 0, nullptr) != 0) {
                LogPrint(5, AppTimeMs(), "QVEL", "Err init slice %i for res %ix%i", i, sliceWidth, h);
                return 0;
            }
    }
    for (int view = 0; view < views; ++view) {
        // Line positions restart for each view, and the neighbour links below stop at its first
        // and last slice, so the views never link to each other.
        int firstLine = 0;
        for (int i = 0; i < n; ++i) {
            CSlice* s = slices_[view * n + i].Context();
            s->viewIndex = view;
            s->sliceIndex = view * n + i;
            s->firstLine = firstLine;
            firstLine += heights[i];
            s->sliceAbove = i > 0 ? slices_[view * n + i - 1].Context() : nullptr;
            s->sliceBelow = i + 1 < n ? slices_[view * n + i + 1].Context() : nullptr;
        }
    }
    // Set only after the links are in place, which is what makes the slices visible through Slice.
    count_ = static_cast<int32_t>(slices);
    return count_;
}

}  // namespace qvel5
