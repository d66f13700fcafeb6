/*
 * Maps the pixels of a frame through a 3D table, in place. RGB rows go straight through the cube;
 * YCbCr rows are converted piece by piece to 12-bit RGB, mapped and converted back. Prepare builds
 * the kernels and contexts for a pair of formats and keeps them until the formats change. Loading
 * tables and preparing take the lock exclusively, while rows are mapped under a shared lock, so
 * stripes run in parallel but a table or context cannot change beneath them.
 */
#include "encoder/video/colour_lut.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "encoder/core/log.h"
#include "encoder/core/smp.h"
#include "encoder/core/sysutil.h"
#include "encoder/video/colour_kernel_select.h"

namespace {

constexpr int kMaxLutTasks = 16;

// Space 0 (unknown) is read as Rec.709.
uint32_t MatrixSpace(uint32_t space) { return space == 0 ? 1 : space; }

// A kernel's context: built in an aligned block when the kernel asks for
// one, else the matrix record itself.
const void* BuildContext(PlaneMatrixFn kernel, const ColourConversionDesc* matrix, void** block) {
    *block = nullptr;
    // Null means the conversion cannot run. A block that is handed out belongs to the caller;
    // without one the context is the matrix itself, which must then live as long as the context.
    if (!kernel) return nullptr;
    const int size = ColourKernelStateSize(kernel);
    if (size <= 0) return matrix;
    *block = AlignedAlloc(size_t(size), 32);
    if (!*block) return nullptr;
    const void* context = SetUpColourKernel(kernel, *block, size, matrix);
    if (!context) {
        AlignedFree(*block);
        *block = nullptr;
    }
    return context;
}

// Unpacks the task arguments. The one buffer serves as both source and destination.
int ApplyRowsTask(intptr_t lut, intptr_t buffer, intptr_t first, intptr_t end, intptr_t, intptr_t, intptr_t,
                  intptr_t) {
    auto* b = reinterpret_cast<FrameBuffer*>(buffer);
    reinterpret_cast<ColourLut*>(lut)->ApplyRows(*b, *b, int(first), int(end));
    return 0;
}

}  // namespace

ColourLut::~ColourLut() { FreeContexts(); }

// The result tells whether a cube is loaded, not whether this one was accepted: a null or empty
// cube still returns true if an earlier one is in place.
bool ColourLut::SetRgbCube(const Lut3D* cube) {
    {
        std::unique_lock hold(lock_);
        // An empty cube leaves the one loaded.
        if (cube && cube->data && cube->size > 0) rgbCube_.Assign(*cube);
    }
    return HasRgbCube();
}

void ColourLut::ClearRgbCube() {
    std::unique_lock hold(lock_);
    rgbCube_.Clear();
}

// Takes no lock of its own, because Prepare and ApplyRows call it while they already hold the
// lock.
bool ColourLut::HasRgbCube() const { return rgbCube_.data && rgbCube_.size != 0; }

bool ColourLut::SetSecondCube(const Lut3D* cube) {
    {
        std::unique_lock hold(lock_);
        if (cube && cube->data && cube->size > 0) secondCube_.Assign(*cube);
    }
    return HasSecondCube();
}

void ColourLut::ClearSecondCube() {
    std::unique_lock hold(lock_);
    secondCube_.Clear();
}

bool ColourLut::HasSecondCube() const { return secondCube_.data && secondCube_.size != 0; }

// A null set keeps the current curves, whereas a null table given to SetCurve clears them.
bool ColourLut::SetCurveSet(const Lut1DSet* set) {
    {
        std::unique_lock hold(lock_);
        if (set) curves_.Assign(*set);
    }
    return HasCurves();
}

bool ColourLut::SetCurve(const Lut1D* table) {
    {
        std::unique_lock hold(lock_);
        if (table) {
            curves_.Assign(*table);
            // A single table is given the domain 0 to 1 explicitly, so that the domain of an
            // earlier set cannot carry over.
            curves_.domainMin = 0.0f;
            curves_.domainMax = 1.0f;
        } else {
            curves_.Clear();
        }
    }
    return HasCurves();
}

bool ColourLut::SetCurveData(const uint16_t* data, int count, intptr_t) {
    Lut1D table;
    // Entries are 16-bit, so 1024 of them copy 2048 bytes. Unusable input skips the copy and
    // passes on a table that is empty, not null.
    if (data && count > 0 && table.Alloc(count, 16) > 0) std::memcpy(table.data, data, size_t(count) * 2);
    return SetCurve(&table);
}

void ColourLut::ClearCurves(intptr_t, intptr_t, intptr_t) {
    std::unique_lock hold(lock_);
    curves_.Clear();
}

bool ColourLut::HasCurves() const { return curves_.entries > 0; }

// False only for a null buffer; a frame with nothing to apply counts as done and returns true.
bool ColourLut::ApplyFrame(FrameBuffer* buffer) {
    if (!buffer) return false;
    // Prepared here, before the split, so that the stripes find the contexts ready and need only
    // the shared lock.
    if (!Prepare(*buffer, *buffer)) return true;
    const int height = int(buffer->format.height);
    const int tasks = int(std::min<unsigned>(SmpNormalThreadCount(), kMaxLutTasks));
    if (tasks < 2) {
        ApplyRows(*buffer, *buffer, 0, height);
        return true;
    }
    // Even stripes keep both rows of a 4:2:0 pair in one task, so no two tasks touch the same
    // chroma line. For 1080 rows and 8 tasks, 1087 / 8 gives 135, made even 134.
    const int stripe = ((height + tasks - 1) / tasks) & ~1;
    SmpTask work[kMaxLutTasks];
    int n = 0;
    for (int first = 0; first < height && n < tasks; ++n) {
        // The last task runs to the bottom and takes up what the rounding left: in that example
        // rows 938 to 1079. With no more rows than tasks the stripe is 0, and the first task takes
        // the whole frame.
        const int end = (n == tasks - 1 || stripe == 0) ? height : std::min(height, first + stripe);
        work[n].cls = kSmpNormal;
        work[n].function = ApplyRowsTask;
        work[n].args[0] = reinterpret_cast<intptr_t>(this);
        work[n].args[1] = reinterpret_cast<intptr_t>(buffer);
        work[n].args[2] = first;
        work[n].args[3] = end;
        first = end;
    }
    SmpRunTasksByClass(work, n);
    return true;
}

bool ColourLut::PreparedFor(const VideoFormat& source, const VideoFormat& destination) const {
    // A remembered width of 0 stands for nothing prepared yet.
    return preparedSource_.width != 0 && VideoFormatSameKind(preparedSource_, source) &&
           preparedDestination_.width != 0 && VideoFormatSameKind(preparedDestination_, destination);
}

// Only the blocks are freed, since a context may be the matrix member itself. Apart from the
// destructor, the caller must hold the lock exclusively.
void ColourLut::FreeContexts() {
    AlignedFree(toRgbBlock_);
    AlignedFree(toYuvBlock_);
    toRgbBlock_ = toYuvBlock_ = nullptr;
    toRgbContext_ = toYuvContext_ = nullptr;
}

// Returns whether there is something to apply. Formats already prepared need just the shared lock;
// otherwise that lock is let go and the exclusive one taken, after which the check is repeated.
bool ColourLut::Prepare(const FramePlanes& sourcePlanes, const FramePlanes& destinationPlanes) {
    const VideoFormat& s = sourcePlanes.format;
    const VideoFormat& d = destinationPlanes.format;
    {
        std::shared_lock hold(lock_);
        if (PreparedFor(s, d)) return HasRgbCube();
    }
    std::unique_lock hold(lock_);
    // Another stripe may have prepared the same formats meanwhile.
    if (PreparedFor(s, d)) return HasRgbCube();
    // Dropped first, so that a failure below leaves null contexts and not those of the previous
    // formats.
    FreeContexts();
    // Mode 0 is the YCbCr case; other modes feed the cube directly and need no conversion on that
    // side.
    if (s.mode == 0) {
        toRgbKernel_ = s.sampling == 2 ? Yuv444ToRgbKernel(int(s.bits), 12) : YuvToRgbKernel(int(s.bits), 12);
        if (BuildYuvToRgbMatrix(&toRgbMatrix_, int(s.bits), int(s.bits), s.range, int(MatrixSpace(s.space)), 12, 12,
                                0, false))
            toRgbContext_ = BuildContext(toRgbKernel_, &toRgbMatrix_, &toRgbBlock_);
        else
            LogPrint(5, AppTimeMs(), "CLUT", "Err RGB %s", VideoFormatFullText(s));
    }
    if (d.mode == 0) {
        toYuvKernel_ = d.sampling == 2 ? RgbToYuv444Kernel(12, int(d.bits)) : RgbToYuvKernel(12, int(d.bits));
        if (BuildRgbToYuvMatrix(&toYuvMatrix_, 12, 12, 0, int(d.bits), int(d.bits), d.range,
                                int(MatrixSpace(d.space)), false))
            toYuvContext_ = BuildContext(toYuvKernel_, &toYuvMatrix_, &toYuvBlock_);
        else
            LogPrint(5, AppTimeMs(), "CLUT", "Err YUV %s", VideoFormatFullText(d));
    }
    // New formats may log the "not applied" message once more.
    notAppliedLogged_.store(false, std::memory_order_relaxed);
    // Remembered after a failure too, so that it is not repeated.
    preparedSource_ = s;
    preparedDestination_ = d;
    return (s.mode != 0 || toRgbContext_) && (d.mode != 0 || toYuvContext_) && HasRgbCube();
}

// The RGB path walks all three planes at full width and height, so it takes 4:4:4 only.
bool ColourLut::Applies(const VideoFormat& source) { return source.mode == 0 || source.sampling == 2; }

// Both row mappers work in place on the source planes; the destination only supplies its format to
// Prepare, and the callers here pass the same buffer twice.
void ColourLut::ApplyRows(const FramePlanes& source, const FramePlanes& destination, int first, int end) {
    if (!Prepare(source, destination)) return;
    std::shared_lock hold(lock_);
    // The lock was free between Prepare and this point, so the cube may have been cleared
    // meanwhile.
    if (!HasRgbCube()) return;
    first = std::max(first, 0);
    end = std::min<int64_t>(end, source.format.height);
    if (source.format.mode != 0) {
        // Said once per format rather than doing nothing in silence.
        if (!Applies(source.format)) {
            // The exchange lets just one of the parallel stripes write the message.
            if (!notAppliedLogged_.exchange(true, std::memory_order_relaxed))
                LogPrint(5, AppTimeMs(), "CLUT", "3D LUT not applied to %s", VideoFormatFullText(source.format));
            return;
        }
        for (int row = first; row < end; ++row) MapRgbRow(source, row);
        return;
    }
    // For formats seen before, Prepare reports only the cube, so an earlier failed set-up is
    // caught here. A context also implies its kernel, because BuildContext gives null without one.
    if (!toRgbContext_ || !toYuvContext_) return;
    for (int row = first; row < end; ++row) MapYuvRow(source, row);
}

void ColourLut::MapRgbRow(const FramePlanes& source, int row) const {
    const VideoFormat& f = source.format;
    const PlaneSet& p = source.planes;
    if (!Applies(f) || !p.plane0 || !p.plane1 || !p.plane2) return;
    const int bits = int(f.bits);
    void* const lines[3] = {p.plane0 + uint64_t(row) * p.pitch, p.plane1 + uint64_t(row) * p.chromaPitch,
                            p.plane2 + uint64_t(row) * p.chromaPitch};
    // Input and output are the same lines, so the cube overwrites the row.
    const void* const in[3] = {lines[0], lines[1], lines[2]};
    rgbCube_.ApplyLines(in, bits, int(f.width), lines, bits);
}

void ColourLut::MapYuvRow(const FramePlanes& source, int row) const {
    const VideoFormat& f = source.format;
    const PlaneSet& p = source.planes;
    if (!p.plane0 || !p.plane1 || !p.plane2) return;
    const uint64_t bps = f.bits > 8 ? 2 : 1;
    const bool is420 = f.sampling == 0, is444 = f.sampling == 2;
    // Rows 4 and 5 of a 4:2:0 picture both read chroma row 2.
    const uint64_t chromaRow = is420 ? uint64_t(row) / 2 : uint64_t(row);
    // 4:2:0 chroma belongs to the even row of its pair; an odd row maps
    // luma only (the 4:2:x kernels take null chroma lines as luma only).
    const bool writeChroma = !(is420 && (row & 1));
    uint8_t* y = p.plane0 + uint64_t(row) * p.pitch;
    uint8_t* cb = p.plane1 + chromaRow * p.chromaPitch;
    uint8_t* cr = p.plane2 + chromaRow * p.chromaPitch;
    // Scratch for one piece of 12-bit RGB, on the stack so that parallel stripes share nothing.
    alignas(32) uint16_t rgb[3][kPieceWidth];
    void* const lines[3] = {rgb[0], rgb[1], rgb[2]};
    const void* const in[3] = {rgb[0], rgb[1], rgb[2]};
    for (int x = 0; x < int(f.width); x += kPieceWidth) {
        const int n = std::min(kPieceWidth, int(f.width) - x);
        // Byte offsets of the piece: at x = 64 in 10-bit 4:2:2, luma starts at byte 128 and chroma
        // at 64. Halving x needs pieces of even width when chroma is subsampled.
        const uint64_t lumaAt = uint64_t(x) * bps, chromaAt = uint64_t(is444 ? x : x / 2) * bps;
        toRgbKernel_(y + lumaAt, cb + chromaAt, cr + chromaAt, n, rgb[0], rgb[1], rgb[2], toRgbContext_);
        rgbCube_.ApplyLines(in, 12, n, lines, 12);
        toYuvKernel_(rgb[0], rgb[1], rgb[2], n, y + lumaAt, writeChroma ? cb + chromaAt : nullptr,
                     writeChroma ? cr + chromaAt : nullptr, toYuvContext_);
    }
}
