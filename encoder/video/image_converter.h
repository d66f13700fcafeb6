#pragma once
// The image converter: turns every captured picture into the encoder's
// working picture. It picks a conversion routine by the input's pixel
// format, cuts the picture into row stripes for the task pool, applies the
// sub-resolution reduction and the UHD halving, and finishes stripes with
// the colour look-up stage.
//
// Settings fields are written by the settings and control threads between
// frames and read when each routine starts; they are relaxed atomics.
#include <atomic>
#include <cstdint>
#include <memory>

#include "encoder/kernels/kernel_types.h"
#include "encoder/video/colour_kernel_select.h"
#include "encoder/video/colour_lut.h"
#include "encoder/video/frame_buffer.h"
#include "encoder/video/video_frame.h"

class ImageConverter;

// The tables of the P3 to Rec.709 test conversion. A set is built whole and
// never changed afterwards; stripes keep the set they started with alive.
struct P3TestTables {
    float P3To709Matrix[9] = {};  // linear P3 D65 RGB to linear Rec.709 RGB, R, G, B order
    float PlaneMatrix[9] = {};    // the same for planes in the order G, B, R
    PreparedLutConverter LinearTable;  // 12-bit codes of curve 5 to half-float linear
    PreparedLutConverter EncodeTable;  // and back
};

// Converts the input rows behind output rows [first, end) of one stripe.
// False when it refuses the combination of input and output (a missing
// kernel, a size or sampling it does not serve): the stripe's rows are then
// left as they were.
using ConversionRoutine = bool (*)(ImageConverter* converter, FrameBuffer* output, int first, int end,
                                   const FrameBuffer* input);

// Stripes of one picture.
struct StripePlan {
    int tasks = 1;  // per view
    int rows = 0;   // rows of every stripe but the last, which ends at the height
};

class ImageConverter {
public:
    ImageConverter() = default;
    ImageConverter(const ImageConverter&) = delete;
    ImageConverter& operator=(const ImageConverter&) = delete;
    ~ImageConverter();

    // False when a picture is missing, the input has no routine or a stripe's
    // routine refused the formats (logged once per change of formats): the
    // output then holds no new picture.
    bool ConvertFrame(VideoFrame* output, const FrameBuffer* input, const FrameBuffer* second);
    // Stripes for callers that build their own tasks: not limited to 16.
    int TaskCount(const VideoFormat& input) const;
    // One stripe on the calling thread; false as the routine's result. The
    // output's scan flag is reported, not written (ApplyOutputScan).
    bool ConvertRows(FrameBuffer* output, int first, int end, const FrameBuffer* input);
    ConversionRoutine RoutineFor(const FrameBuffer* input) const;

    bool EnableDownconvert(bool on);
    // Builds a new set of test tables and sets P3TestOn. Stripes that are
    // running keep the set they took; the new set is taken by the next
    // frame (ConvertFrame or TaskCount).
    bool InitTestP3709();
    // The set the current frame's stripes use, or null.
    std::shared_ptr<const P3TestTables> P3Tables() const;
    void SetSubRes(int code) { SubRes.store(code, std::memory_order_relaxed); }
    ColourLut* CreateColourLut();
    bool LoadLutFile(const char* path);
    void Release();

    // The stripes a picture is cut into for a number of normal pool
    // threads, before ConvertFrame's limit of 16 per view.
    int StripeCap(unsigned threads, const VideoFormat& input) const;
    // The stripe split of ConvertFrame for a number of normal pool threads.
    StripePlan PlanStripes(unsigned threads, const VideoFormat& input, int outputHeight, bool twoViews) const;
    // Whether Downconvert applies the HD to SD conversion to this input.
    bool HdDownconvert(const VideoFormat& input) const;
    // Whether it halves this input (UHD to HD).
    bool UhdHalving(const VideoFormat& input) const;
    // The fixed-ratio horizontal kernel of the code, or null (copy, or a
    // code that has none).
    static ReduceLineFn SubResKernelSd(int code, bool deep, bool allowCopy);
    static ReduceLineFn SubResKernelHd(int code, bool deep, bool allowCopy);
    static ReduceLineFn SubResKernel(const VideoFormat& input, int code, bool deep, bool allowCopy);

    // The scan flag a routine gives its output. Stripes side by side read
    // the output's format, so none writes it: each reports the flag here
    // (all report the same) and whoever ran the stripes writes it once they
    // are all done (ApplyOutputScan).
    void ReportOutputScan(bool interlaced) { outputScan_.store(interlaced ? 1 : 0, std::memory_order_relaxed); }
    // Writes the reported flag into the outputs (second may be null) and
    // forgets it; nothing when no stripe reported one.
    void ApplyOutputScan(FrameBuffer* output, FrameBuffer* second = nullptr);

    // The colour look-up stage over output rows [first, end). With
    // perField, each field of a 4:2:0 output is mapped on its own; the
    // overrides of range and space apply where asked.
    void LookupStage(FrameBuffer* output, int first, int end, bool perField, bool withRange = true,
                     bool withSpace = true);

    std::atomic<bool> Downconvert{false};
    std::atomic<int> SubRes{3};
    std::atomic<bool> TunnelledYcc{false};
    std::unique_ptr<ColourLut> Lut;
    std::atomic<int> RangeOverride{-1};
    std::atomic<int> SpaceOverride{0};
    std::atomic<bool> P3TestOn{false};
    FrameBuffer WorkBufferA;
    FrameBuffer WorkBufferB;

private:
    // Between frames the newest built set replaces the one in use.
    void TakeNewP3Tables() const;
    mutable std::atomic<std::shared_ptr<const P3TestTables>> p3Tables_;
    mutable std::atomic<std::shared_ptr<const P3TestTables>> p3Pending_;
    // The pair of formats whose refusal was logged last (0: none since the
    // last conversion that ran): a refused input is logged once, not per
    // frame.
    std::atomic<uint64_t> refusedKey_{0};
    std::atomic<int> outputScan_{-1};  // -1: none reported
    void ReportResult(bool converted, const VideoFormat& output, const FrameBuffer& input);
};

// The routines (image_convert_yuv.cpp).
bool ConvertPackedYuv(ImageConverter* converter, FrameBuffer* output, int first, int end, const FrameBuffer* input);
bool ConvertBufferPlanar(ImageConverter* converter, FrameBuffer* output, int first, int end,
                         const FrameBuffer* input);
// image_convert_semiplanar.cpp
bool ConvertSemiPlanar(ImageConverter* converter, FrameBuffer* output, int first, int end, const FrameBuffer* input);
bool ConvertSemiPlanarSplit(ImageConverter* converter, FrameBuffer* output, int first, int end,
                            const FrameBuffer* input);
// image_convert_rgb.cpp
bool ConvertRgb(ImageConverter* converter, FrameBuffer* output, int first, int end, const FrameBuffer* input);

// Samples a row loop's scratch holds; wider inputs are refused with a log
// line.
inline constexpr int kConvertScratchSamples = 8192;
