/*
 * Turns one captured picture into the encoder's working picture by running a routine, chosen from
 * the input's pixel format, over row stripes. ConvertFrame is the full path: choose the routine,
 * take new P3 tables, plan the stripes, run them inline or on the pool, write the scan flag they
 * reported, and log a refusal once. Callers with their own tasks use TaskCount first, then
 * ConvertRows for each stripe, then ApplyOutputScan. Stripes share the converter while they run,
 * so the scan flag and the table sets pass through atomics and take effect outside the stripes.
 */
#include "encoder/video/image_converter.h"

#include <algorithm>
#include <climits>

#include "encoder/core/log.h"
#include "encoder/core/smp.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/stripe_tasks.h"

using namespace fourcc;

namespace {

// PlanStripes stays within this: up to 16 stripes for one view, or 8 for each of two.
constexpr int kMaxTasks = 32;
constexpr int kMaxStripesPerView = 16;

// Stripes by input height; the tallest pictures take every thread.
int HeightCap(uint32_t height, int threads) {
    // For example 720 rows give 2, 1080 give 4 and 2160 give 8. From 2500 rows on the thread count
    // itself comes back, so the callers still limit it.
    return height < 800 ? 2 : height < 1200 ? 4 : height < 2500 ? 8 : threads;
}

// One code can mean different kernels: the 3:2 and 4:3 ratios are filtered for SD input but use
// the pick kernels for HD. The result can be null, so callers have to test it.
ReduceLineFn Pick(int code, bool deep, bool allowCopy, bool sd) {
    using namespace convert;
    switch (code) {
    case 0:
    case 4:
        return sd ? NarrowOrWide(deep, Down2To1Mean8, Down2To1Mean16)
                  : NarrowOrWide(deep, Down2To1Filtered8, Down2To1Filtered16);
    case 1:
        return sd ? NarrowOrWide(deep, Down3To2Filtered8, Down3To2Filtered16)
                  : NarrowOrWide(deep, Down3To2Pick8, Down3To2Pick16);
    case 2:
        return sd ? NarrowOrWide(deep, Down4To3Filtered8, Down4To3Filtered16)
                  : NarrowOrWide(deep, Down4To3Pick8, Down4To3Pick16);
    case 3:
    case 6:
        // Null is a normal answer here and skips the log line below, unlike an unknown code.
        return allowCopy ? NarrowOrWide(deep, Copy1To1_8, Copy1To1_16) : nullptr;
    case 5:
        // The 9:4 ratio has kernels for SD only; for HD the break leads to the log line and null.
        if (sd) return NarrowOrWide(deep, Down9To4Filtered8, Down9To4Filtered16);
        break;
    case 7: return NarrowOrWide(deep, Down4To1Filtered8, Down4To1Filtered16);
    default: break;
    }
    LogPrint(5, AppTimeMs(), "ICNV", "Incorrect SubRes code #%i", code);
    return nullptr;
}

// Unpacks a pool task's integer arguments. Their order must match the StripeTask call in
// ConvertFrame, because the casts would accept swapped pointers without a compile error.
int RunStripe(intptr_t converter, intptr_t output, intptr_t first, intptr_t end, intptr_t input, intptr_t routine,
              intptr_t, intptr_t) {
    return reinterpret_cast<ConversionRoutine>(routine)(reinterpret_cast<ImageConverter*>(converter),
                                                        reinterpret_cast<FrameBuffer*>(output), int(first),
                                                        int(end), reinterpret_cast<const FrameBuffer*>(input))
               ? 1
               : 0;
}

// What identifies a refused pair of formats for its one log line: an
// FNV-1a hash of the fields a routine's choice depends on.
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Takes the running hash so that calls can be chained, input format first, then output. The
// multiplication after each field makes order count, so swapped values do not cancel out as in a
// plain xor.
uint64_t FormatKey(uint64_t h, const VideoFormat& f) {
    for (uint64_t v : {uint64_t(f.width), uint64_t(f.height), uint64_t(f.sampling), uint64_t(f.bits),
                       uint64_t(f.interlaced), uint64_t(f.mode)})
        h = (h ^ v) * kFnvPrime;
    return h;
}

}  // namespace

ImageConverter::~ImageConverter() { Release(); }

ReduceLineFn ImageConverter::SubResKernelSd(int code, bool deep, bool allowCopy) {
    return Pick(code, deep, allowCopy, true);
}
ReduceLineFn ImageConverter::SubResKernelHd(int code, bool deep, bool allowCopy) {
    return Pick(code, deep, allowCopy, false);
}
ReduceLineFn ImageConverter::SubResKernel(const VideoFormat& input, int code, bool deep, bool allowCopy) {
    return ResolutionIndex(input.width, input.height) == 0 ? SubResKernelSd(code, deep, allowCopy)
                                                           : SubResKernelHd(code, deep, allowCopy);
}

bool ImageConverter::HdDownconvert(const VideoFormat& input) const {
    const int cls = ResolutionIndex(input.width, input.height);
    // Classes 1 and 2 take this path and classes above 3 the halving in UhdHalving, so no input
    // gets both and class 3 gets neither.
    return Downconvert.load(std::memory_order_relaxed) && (cls == 1 || cls == 2);
}

bool ImageConverter::UhdHalving(const VideoFormat& input) const {
    return Downconvert.load(std::memory_order_relaxed) && ResolutionIndex(input.width, input.height) > 3;
}

ConversionRoutine ImageConverter::RoutineFor(const FrameBuffer* input) const {
    // A missing buffer counts as format 0, so both cases share the log line and the null result.
    const PixelFormat code = input ? input->fourcc : 0;
    if (code == 0) {
        LogPrint(4, AppTimeMs(), "ICNV", "VIDEO_EMPTY format!");
        return nullptr;
    }
    switch (code) {
    case UYVY:
    case YUY2:
    case UYV8:
    case V210:
    case P210:
    case P212:
    case P410:
    case P412: return ConvertPackedYuv;
    case NV12:
    case NV16: return ConvertSemiPlanar;
    case NV21:
    case NV61:
    case P216: return ConvertSemiPlanarSplit;
    case RGB8:
    case BGR8:
    case RGBA:
    case BGRA:
    case ARGB:
    case R10B:
    case R10L:
    case R12B:
    case R12L:
    case R210:
    case PR10:
    case AR30:
    case AB30:
    case RF16:
    case B48R:
    case L48R:
    case B64A:
    case L64A:
    case A46L: return ConvertRgb;
    case I420:
    case YV12:
    case I422:
    case YV16:
    case I444:
    case PLAN: return ConvertBufferPlanar;
    default: break;
    }
    LogPrint(4, AppTimeMs(), "ICNV", "Unsuported %s %ub", PixelFormatName(code), input->format.bits);
    return nullptr;
}

int ImageConverter::StripeCap(unsigned threads, const VideoFormat& input) const {
    if (threads < 2) return 1;
    // The clamp keeps a huge unsigned count from turning negative as an int.
    const int n = int(std::min<unsigned>(threads, INT32_MAX));
    int cap = HeightCap(input.height, n);
    if (HdDownconvert(input)) {
        const int code = SubRes.load(std::memory_order_relaxed);
        // This replaces the height cap instead of tightening it: with 8 threads, code 3 gives 4
        // stripes and code 4 gives 2, whatever the height.
        cap = code >= 4 && code <= 7 ? 2 : 4;
    }
    return std::min(n, cap);
}

StripePlan ImageConverter::PlanStripes(unsigned threads, const VideoFormat& input, int outputHeight,
                                       bool twoViews) const {
    StripePlan plan;
    plan.tasks = std::min(StripeCap(threads, input), kMaxStripesPerView);
    if (twoViews && plan.tasks > 8) plan.tasks = 8;
    // Rounding down to even makes every stripe start on an even row, which LookupStage needs when
    // it halves row numbers for fields. 1080 rows over 8 tasks give 134 each, and the last stripe
    // takes rows 938 to 1079, 142 in all. With fewer than two rows per task this is 0 and the last
    // stripe does the whole picture.
    plan.rows = (outputHeight / plan.tasks) & ~1;
    return plan;
}

int ImageConverter::TaskCount(const VideoFormat& input) const {
    // Callers that build their own tasks do not pass through ConvertFrame, so their frame gets new
    // P3 tables here. Call it before the frame's stripes start; a call between them could give
    // stripes of one picture different tables.
    TakeNewP3Tables();
    return StripeCap(SmpNormalThreadCount(), input);
}

// Does no work for the frame as a whole: it neither clears nor applies the reported scan flag and
// does not call ReportResult. The caller runs ApplyOutputScan after its last stripe.
bool ImageConverter::ConvertRows(FrameBuffer* output, int first, int end, const FrameBuffer* input) {
    if (!output || !input) return false;
    const ConversionRoutine routine = RoutineFor(input);
    if (!routine) return false;
    return routine(this, output, first, end, input);
}

void ImageConverter::ReportResult(bool converted, const VideoFormat& output, const FrameBuffer& input) {
    if (converted) {
        // Forgetting the key on success lets a later refusal of the same pair be logged again.
        refusedKey_.store(0, std::memory_order_relaxed);
        return;
    }
    uint64_t key = FormatKey(FormatKey(kFnvOffset ^ input.fourcc, input.format), output);
    if (key == 0) key = 1;  // 0 means nothing logged
    // The exchange stores the new key and returns the old one in a single step, so repeated
    // refusals of one pair end here.
    if (refusedKey_.exchange(key, std::memory_order_relaxed) == key) return;
    char in[128], out[128];
    PrintVideoFormatName(in, sizeof in, input.format);
    PrintVideoFormatName(out, sizeof out, output);
    LogPrint(5, AppTimeMs(), "ICNV", "%s %s not converted to %s", PixelFormatName(input.fourcc), in, out);
}

bool ImageConverter::ConvertFrame(VideoFrame* output, const FrameBuffer* input, const FrameBuffer* second) {
    if (!output || !input) {
        LogPrint(5, AppTimeMs(), "ICNV", "MISSED %s frame", input ? "Output" : "Input");
        return false;
    }
    const ConversionRoutine routine = RoutineFor(input);
    if (!routine) {
        LogPrint(5, AppTimeMs(), "ICNV", "UNSUPPORTED input Fmt");
        return false;
    }
    TakeNewP3Tables();
    FrameBuffer* out0 = &output->frameViews[0].buffer;
    // The routine may change the output's scan flag: the line names the
    // output as it was asked for.
    const VideoFormat asked = out0->format;
    const bool twoViews = out0->format.views != 0 && second;
    const int height = int(out0->format.height);
    const StripePlan plan = PlanStripes(SmpNormalThreadCount(), input->format, height, twoViews);
    // Drops a flag left over from earlier ConvertRows calls, which would otherwise reach this
    // output when none of its stripes reports one.
    outputScan_.store(-1, std::memory_order_relaxed);
    if (plan.tasks == 1 && !twoViews) {
        const bool converted = routine(this, out0, 0, height, input);
        ApplyOutputScan(out0);
        ReportResult(converted, asked, *input);
        return converted;
    }
    SmpTask tasks[kMaxTasks];
    int n = 0;
    auto add = [&](FrameBuffer* out, const FrameBuffer* in, int outHeight) {
        for (int i = 0; i < plan.tasks && n < kMaxTasks; ++i) {
            const int first = i * plan.rows;
            // The last stripe takes up the rounding remainder by ending at the height of its own
            // view.
            const int end = i == plan.tasks - 1 ? outHeight : (i + 1) * plan.rows;
            tasks[n++] = StripeTask(RunStripe, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(out),
                                    first, end, reinterpret_cast<intptr_t>(in),
                                    reinterpret_cast<intptr_t>(routine));
        }
    };
    add(out0, input, height);
    if (twoViews) {
        FrameBuffer* out1 = &output->frameViews[1].buffer;
        // The second view reuses the routine chosen from the first input and the row step planned
        // from the first output, so both inputs must share a pixel format.
        add(out1, second, int(out1->format.height));
    }
    // The tasks live on this stack and hold raw pointers to the pictures, and their results are
    // read below, so every stripe must be done when this returns.
    RunStripeTasks(tasks, n);
    ApplyOutputScan(out0, twoViews ? &output->frameViews[1].buffer : nullptr);
    // One refused stripe fails the whole frame, even if others have already written their rows.
    const bool converted = std::all_of(tasks, tasks + n, [](const SmpTask& t) { return t.result != 0; });
    ReportResult(converted, asked, *input);
    return converted;
}

void ImageConverter::ApplyOutputScan(FrameBuffer* output, FrameBuffer* second) {
    const int scan = outputScan_.exchange(-1, std::memory_order_relaxed);
    if (scan < 0) return;
    for (FrameBuffer* o : {output, second})
        if (o) o->format.interlaced = static_cast<uint8_t>(scan);
}

bool ImageConverter::EnableDownconvert(bool on) {
    Downconvert.store(on, std::memory_order_relaxed);
    // Switching off leaves the work buffers allocated; Release frees them.
    if (on) {
        VideoFormat work;
        work.width = 1920;
        work.height = 1080;
        work.sampling = 2;
        work.bits = 8;
        WorkBufferA.Realloc(work, false);
        WorkBufferB.Realloc(work, false);
    }
    return true;
}

ColourLut* ImageConverter::CreateColourLut() {
    // Destroys any earlier table, so pointers from previous calls end here and no stripe may be in
    // LookupStage. The returned pointer stays owned by the converter.
    Lut = std::make_unique<ColourLut>();
    return Lut.get();
}

bool ImageConverter::LoadLutFile(const char* path) {
    if (!Lut) return false;
    Lut3D cube;
    if (path && ReadLut3DFile(&cube, path, false)) return Lut->SetRgbCube(&cube);
    // A null path or an unreadable file removes the cube in use, after which LookupStage does
    // nothing.
    Lut->ClearRgbCube();
    return false;
}

void ImageConverter::Release() {
    // Settings such as Downconvert keep their values, so a converter used again needs
    // EnableDownconvert to get its work buffers back.
    Lut.reset();
    for (FrameBuffer* work : {&WorkBufferA, &WorkBufferB}) {
        work->planes.Free();
        work->format.Reset();
    }
}

void ImageConverter::LookupStage(FrameBuffer* output, int first, int end, bool perField, bool withRange,
                                 bool withSpace) {
    if (!Lut || !Lut->HasRgbCube()) return;
    const int range = withRange ? RangeOverride.load(std::memory_order_relaxed) : -1;
    const int space = withSpace ? SpaceOverride.load(std::memory_order_relaxed) : 0;
    // The mapping runs in place: source and destination are the same planes. Overrides go into a
    // temporary description of the source, so the output's own format is unchanged.
    auto describe = [&](const FramePlanes& from) {
        FramePlanes d;
        d.format = from.format;
        d.planes = from.planes.View();
        if (range != -1) d.format.range = range;
        if (space != 0) d.format.space = uint32_t(space);
        return d;
    };
    if (!perField) {
        Lut->ApplyRows(describe(*output), *output, first, end);
        return;
    }
    for (bool secondField : {false, true}) {
        FrameBuffer field;
        output->GetFieldView(field, secondField, true);
        // Each field holds half the rows, so frame rows 134 to 268 become rows 67 to 134 of both
        // fields. Even stripe starts make neighbouring stripes meet without a gap or overlap.
        Lut->ApplyRows(describe(field), field, first / 2, end / 2);
    }
}

bool ImageConverter::InitTestP3709() {
    auto tables = std::make_shared<P3TestTables>();
    RgbToRgbMatrix(PrimariesOf(5), PrimariesOf(1), tables->P3To709Matrix);
    // The kernels see the planar working order G, B, R.
    MatrixToGbrOrder(tables->P3To709Matrix, tables->PlaneMatrix);
    const bool built = PrepareLutConverter(&tables->LinearTable, 5, 12, 0, -1, 16, 0) &&
                       PrepareLutConverter(&tables->EncodeTable, -1, 16, 0, 5, 12, 0);
    if (!built) LogPrint(5, AppTimeMs(), "ICNV", "TestP3709 tables not built");
    // A set is never rebuilt in place: running stripes may be reading the
    // one in use, so the new set waits for the next frame.
    p3Pending_.store(built ? std::shared_ptr<const P3TestTables>(std::move(tables)) : nullptr);
    P3TestOn.store(built, std::memory_order_relaxed);
    return true;
}

void ImageConverter::TakeNewP3Tables() const {
    // The exchange empties the slot, so a set is taken once, and a null result keeps the current
    // one. The replaced set is freed when the last stripe holding it lets go.
    std::shared_ptr<const P3TestTables> pending = p3Pending_.exchange(nullptr);
    if (pending) p3Tables_.store(std::move(pending));
}

std::shared_ptr<const P3TestTables> ImageConverter::P3Tables() const { return p3Tables_.load(); }
