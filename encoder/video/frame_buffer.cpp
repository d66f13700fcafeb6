/*
 * Sizes, allocates, attaches and slices the planes of a picture. The allocating calls compute a
 * byte count with saturating arithmetic, have PlaneSet::Reserve keep or replace the block, and
 * then write pitches and plane pointers into it. The Attach calls do the same over memory passed
 * in, after a bounds check when a block and size are given. The field calls rewrite pitches, row
 * counts and pointers in planes and secondField without moving a sample, so line addressing,
 * copies and windows depend on the state they leave. Fills and copies go through one replaceable
 * kernel table.
 */
#include "encoder/video/frame_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/video/plane_kernels.h"

namespace {

// A count of zero or less writes nothing, which keeps a negative int from turning into a huge
// size_t. The start of the destination comes back, whereas the copy loops below return the address
// behind the last sample.
void* FillBytesPortable(void* destination, int value, int count) {
    if (count > 0) std::memset(destination, value & 0xFF, static_cast<size_t>(count));
    return destination;
}

// The count is in 16-bit samples, not bytes, and the value is cut to its low 16 bits.
void FillWordsPortable(void* destination, int value, int count) {
    auto* d = static_cast<uint16_t*>(destination);
    for (int i = 0; i < count; ++i) d[i] = static_cast<uint16_t>(value);
}

void* CopyBytesPortable(void* destination, const void* source, int count) {
    if (count <= 0) return destination;
    std::memcpy(destination, source, static_cast<size_t>(count));
    return static_cast<uint8_t*>(destination) + count;
}

// The count is in samples, so the byte length is twice that. Source and destination must not
// overlap, as memcpy does not allow it.
void* CopyWordsPortable(void* destination, const void* source, int count) {
    if (count <= 0) return destination;
    std::memcpy(destination, source, static_cast<size_t>(count) * 2);
    return static_cast<uint16_t*>(destination) + count;
}

// Constant-initialised, so it holds the portable loops before any
// constructor runs.
constinit FramePlaneKernels planeKernels{FillBytesPortable, FillWordsPortable, CopyBytesPortable,
                                         CopyWordsPortable};

constexpr uint64_t kOverflow = UINT64_MAX;

// Saturating arithmetic: a size that passes 64 bits becomes kOverflow and
// then fails the allocator limit like any other oversized request.
uint64_t Mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? kOverflow : r;
}
// A saturated sum stays saturated: adding zero leaves UINT64_MAX, and adding more overflows again.
uint64_t Add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? kOverflow : r;
}
// Rounds up to a multiple of m, which need not be a power of two but must not be zero: 100 with m
// 32 gives 131 / 32 * 32 = 128. kOverflow is passed through, since rounding it down to a multiple
// would hide that the size had overflowed.
uint64_t RoundUp(uint64_t v, uint64_t m) {
    const uint64_t r = Add(v, m - 1);
    return r == kOverflow ? kOverflow : r / m * m;
}

uint64_t Bps(const VideoFormat& f) { return f.bits > 8 ? 2 : 1; }
// Sampling 0 halves chroma in both directions and 2 keeps it full size. Any other value fails both
// tests and is handled as half width with full height.
bool Is420(const VideoFormat& f) { return f.sampling == 0; }
bool Is444(const VideoFormat& f) { return f.sampling == 2; }
// Chroma lines of a 4:2:0 picture: an odd last luma line still has one.
uint64_t ChromaRows(const VideoFormat& f, uint64_t rows) { return Is420(f) ? (rows + 1) / 2 : rows; }

// True when separating the fields separates the chroma lines too. Packed codes have no chroma
// plane, and 4:2:0 leaves its chroma in the first plane set for both fields, so in both cases the
// chroma pitch and pointers are not touched.
bool SplitsChroma(PixelFormat code, const VideoFormat& f) {
    return (PixelFormatIsPlanar(code) || PixelFormatIsSemiPlanar(code)) && !Is420(f);
}

void LogDim(const char* operation, uint64_t width, uint64_t height) {
    LogPrint(5, AppTimeMs(), "VFRM", "ACHTUNG %s Alloc Dim %ix%i requested", operation, static_cast<int>(width),
             static_cast<int>(height));
}

// The format an attach takes over: model and sampling from the code, depth
// from the code unless the format is shallower (10 bits in a 16-bit layout
// stay 10 bits). "PLAN" takes all three from the format, which is where its
// sampling and depth live.
VideoFormat TakeOver(const VideoFormat& given, PixelFormat code) {
    VideoFormat f = given;
    if (code == fourcc::PLAN) return f;
    f.sampling = static_cast<uint32_t>(PixelFormatSampling(code));
    f.mode = PixelFormatIsRgb(code) ? 1 : 0;
    const auto codeBits = static_cast<uint32_t>(PixelFormatBits(code));
    // A depth of 0 counts as unset and takes the code's. With a 16-bit code 0 becomes 16 and 10
    // stays 10; with an 8-bit code 12 drops to 8.
    if (!(given.bits != 0 && given.bits < codeBits)) f.bits = codeBits;
    return f;
}

// Given block and size bound the layout: memory must lie inside and the
// bytes it claims must fit. Without a block or size nothing is known.
bool FitsBlock(const uint8_t* memory, uint64_t bytes, const void* block, uint64_t size) {
    if (!block || !size) return true;
    const auto* b = static_cast<const uint8_t*>(block);
    if (memory < b) return false;
    const auto offset = static_cast<uint64_t>(memory - b);
    // Comparing with size - offset instead of adding offset and bytes keeps a saturated byte count
    // from wrapping round to a small one. For a size of 4096 and an offset of 1024, 3072 bytes
    // pass and 3073 fail.
    return offset <= size && bytes <= size - offset;
}

// The kernels take an int count, so long planes go out in pieces of 1 GiB, an even size that never
// cuts a 16-bit sample in two. The length is in bytes for both sample sizes. A null plane is
// skipped, so callers can pass planes the format does not have.
void FillSamples(uint8_t* p, uint64_t bytes, int value, uint64_t bps) {
    constexpr uint64_t kChunk = uint64_t{1} << 30;
    if (!p) return;
    while (bytes) {
        const uint64_t n = std::min(bytes, kChunk);
        if (bps == 2)
            planeKernels.fillWords(p, value, static_cast<int>(n / 2));
        else
            planeKernels.fillBytes(p, value, static_cast<int>(n));
        p += n;
        bytes -= n;
    }
}

// Counts samples, not bytes. A piece holds at most 2^29 of them, so even its doubled byte length
// fits an int. Unlike FillSamples this has no null test, so the caller checks both planes first.
void CopySamples(uint8_t* d, const uint8_t* s, uint64_t samples, uint64_t bps) {
    constexpr uint64_t kChunk = uint64_t{1} << 29;
    while (samples) {
        const uint64_t n = std::min(samples, kChunk);
        if (bps == 2)
            planeKernels.copyWords(d, s, static_cast<int>(n));
        else
            planeKernels.copyBytes(d, s, static_cast<int>(n));
        d += n * bps;
        s += n * bps;
        samples -= n;
    }
}

// Scales an 8-bit level to the given depth by shifting: at 10 bits 16 becomes 64 and 128 becomes
// 512, while depths below 8 shift down.
int Level(uint32_t bits, int eightBitValue) {
    return bits >= 8 ? eightBitValue << (bits - 8) : eightBitValue >> (8 - bits);
}

// The planar layout of a format: pitches, rooms and the bytes it needs from
// the start of its block.
struct PlanarGeometry {
    uint64_t pitch = 0;
    uint64_t chromaPitch = 0;
    uint64_t rows = 0;
    uint64_t chromaRows = 0;
    // Distance from the start of the luma plane to the next plane. Padding it to a multiple of 32
    // means that planes following a 32-byte aligned start are aligned as well.
    uint64_t lumaRoom = 0;
    uint64_t chromaRoom = 0;
    uint64_t bytes = 0;  // all planes, without the alignment gap
};

// An override of 0 gives a tight pitch of width times sample size; another value is rounded up to
// even for 16-bit samples, so that each line starts on a whole sample. A 10-bit line of 5 pixels
// has a pitch of 10 bytes and, with half-width chroma, a chroma pitch of 2 * ((5 + 1) / 2) = 6.
PlanarGeometry Geometry(const VideoFormat& f, uint64_t pitchOverride) {
    PlanarGeometry g;
    const uint64_t bps = Bps(f);
    g.pitch = pitchOverride ? (bps == 2 ? RoundUp(pitchOverride, 2) : pitchOverride) : Mul(bps, f.width);
    // Half-width chroma rounds up to whole samples: the 4:2:2 line kernels
    // write one chroma sample per started pixel pair.
    g.chromaPitch = Is444(f) ? g.pitch : bps * ((g.pitch / bps + 1) / 2);
    g.rows = f.height;
    g.chromaRows = ChromaRows(f, f.height);
    g.lumaRoom = RoundUp(Mul(g.pitch, g.rows), 32);
    g.chromaRoom = RoundUp(Mul(g.chromaPitch, g.chromaRows), 32);
    // For 1920x1080 4:2:0 at 8 bits this is 2073600 + 2 * 518400 = 3110400 bytes; alpha adds a
    // second plane of luma size.
    g.bytes = Add(Add(g.lumaRoom, Mul(2, g.chromaRoom)), f.alpha ? g.lumaRoom : 0);
    return g;
}

// Bytes to reserve for a planar layout: what the size rule asks and never
// less than the layout itself takes.
uint64_t PlanarReserve(const VideoFormat& f) {
    // The two sizes differ for odd dimensions, because PlanarSize halves chroma downwards and
    // Geometry upwards: a width of 5 counts as 2 chroma samples in one and 3 in the other. Taking
    // the larger one keeps PlacePlanar from finding the block too small.
    return std::max(PlanarSize(f), RoundUp(Geometry(f, 0).bytes, kFrameGranule));
}

bool Allocatable(uint64_t bytes) { return bytes != 0 && bytes <= kMaxFrameBlockBytes; }

}  // namespace

// The table is a plain global, so it has to be replaced while no other thread fills or copies.
// Replacement kernels must keep the count units: bytes for the byte kernels, 16-bit samples for
// the word kernels.
void SetFramePlaneKernels(const FramePlaneKernels& kernels) { planeKernels = kernels; }

// ---- PlaneSet ------------------------------------------------------------------

bool PlaneSet::Reserve(uint64_t bytes) {
    // A large enough owned block is kept with its contents and full size, so going back to a
    // smaller picture does not allocate.
    if (Owns() && size >= bytes) return true;
    // The old block goes before the new one is requested, so both never exist together. If a later
    // step fails, the old picture is already gone.
    Free();
    if (!Allocatable(bytes)) return false;
    // The limit tested above is itself a multiple of the granule, so rounding up cannot pass it.
    const uint64_t rounded = RoundUp(bytes, kFrameGranule);
    void* p = AlignedAlloc(static_cast<size_t>(rounded), GetPageSize());
    if (!p) return false;
    block = p;
    size = rounded;
    return true;
}

void PlaneSet::Free() {
    // Views and borrowed memory have a size of 0 and leave here unchanged, which keeps them from
    // freeing a block that belongs to another buffer.
    if (!Owns()) return;
    const auto* begin = static_cast<uint8_t*>(block);
    const auto* end = begin + size;
    // Only pointers into this block are cleared; a plane in other memory keeps its address.
    // Pitches and row counts stay as they are, so callers that need an empty layout clear it
    // separately.
    for (uint8_t** p : {&plane0, &plane1, &plane2, &plane3})
        if (*p >= begin && *p < end) *p = nullptr;
    AlignedFree(block);
    block = nullptr;
    size = 0;
}

void PlaneSet::ClearLayout() {
    // The whole struct is reset and just the two ownership fields are put back, so a field added
    // to PlaneSet later is cleared here without further changes.
    void* b = block;
    const uint64_t s = size;
    *this = PlaneSet{};
    block = b;
    size = s;
}

// ---- sizes -----------------------------------------------------------------------

uint64_t PlanarSize(const VideoFormat& f) {
    const uint64_t bps = Bps(f), w = f.width, h = f.height;
    const uint64_t cw = Is444(f) ? w : w / 2;
    const uint64_t ch = Is420(f) ? h / 2 : h;
    const uint64_t luma = RoundUp(Mul(Mul(w, h), bps), 32);
    const uint64_t chroma = Add(RoundUp(Mul(Mul(cw, ch), bps), 32), 16);
    // Each chroma plane brings 16 spare bytes besides its rounding to 32. For 1920x1080 4:2:0 at 8
    // bits the sum is 2073600 + 2 * 518416 = 3110432, which rounds up to 3112960.
    return RoundUp(Add(Add(f.alpha ? luma : 0, Mul(2, chroma)), luma), kFrameGranule);
}

uint64_t PlanarAlignedSize(const VideoFormat& f) {
    const uint64_t bps = Bps(f);
    // With both sides a multiple of 16 the chroma halves below are exact, so no odd line or column
    // is lost.
    const uint64_t w = RoundUp(f.width, 16), h = RoundUp(f.height, 16);
    const uint64_t cw = Is444(f) ? w : w / 2;
    const uint64_t ch = Is420(f) ? h / 2 : h;
    const uint64_t luma = Mul(Mul(w, h), bps);
    // Adding 31 + 4096 before rounding down leaves at least 32 bytes beyond the planes. For
    // 1920x1080 4:2:0 at 8 bits the height counts as 1088, the planes take 3133440 bytes and the
    // result is 3137536.
    const uint64_t total = Add(Add(Add(f.alpha ? luma : 0, Mul(Mul(2, bps), Mul(cw, ch))), luma), 31 + 4096);
    return total == kOverflow ? kOverflow : total / kFrameGranule * kFrameGranule;
}

// ---- FrameBuffer: reset and allocation ----------------------------------------

void FrameBuffer::Reset() {
    format.Reset();
    planes.ClearLayout();
    secondField.ClearLayout();
    fourcc = 0;
    // Only the pointer is dropped. Release is not called here, so external memory has to be given
    // back before the reset.
    owner = nullptr;
}

namespace {

// Places the planar layout into the buffer's own block (steps shared by the
// planar allocations): fails without touching the planes when it does not
// fit the block.
bool PlacePlanar(FrameBuffer& fb, const PlanarGeometry& g, bool clear) {
    PlaneSet& p = fb.planes;
    if (!p.block) return false;
    auto* base = static_cast<uint8_t*>(p.block);
    // Distance to the next 32-byte boundary: a remainder of 8 gives 24, and the outer modulo turns
    // the 32 of an aligned block into 0.
    const uint64_t gap = (32 - reinterpret_cast<uintptr_t>(base) % 32) % 32;
    if (Add(gap, g.bytes) > p.size) return false;
    p.pitch = p.lineBytes = g.pitch;
    p.chromaPitch = g.chromaPitch;
    p.rows = g.rows;
    p.plane0 = base + gap;
    p.plane1 = p.plane0 + g.lumaRoom;
    p.plane2 = p.plane1 + g.chromaRoom;
    // fb.format must already be the format that g was computed from, since its alpha flag decides
    // whether g.bytes includes room for this plane. Both callers assign it first.
    p.plane3 = fb.format.alpha ? p.plane2 + g.chromaRoom : nullptr;
    if (clear) {
        const VideoFormat& f = fb.format;
        const uint64_t bps = Bps(f);
        // A non-zero range puts black at 16 scaled to the depth, so 64 at 10 bits; otherwise black
        // is 0. With mode 1, which TakeOver sets for RGB codes, the second and third planes are
        // colour planes and get the black level instead of the chroma midpoint.
        const int black = f.range != 0 ? Level(f.bits, 16) : 0;
        const int chroma = f.mode == 1 ? black : Level(f.bits, 128);
        FillSamples(p.plane0, g.lumaRoom, black, bps);
        FillSamples(p.plane3, p.plane3 ? g.lumaRoom : 0, black, bps);
        FillSamples(p.plane1, g.chromaRoom, chroma, bps);
        FillSamples(p.plane2, g.chromaRoom, chroma, bps);
    }
    return true;
}

}  // namespace

bool FrameBuffer::AllocPacked(const VideoFormat& given, PixelFormat code) {
    if (given.width == 0 || given.height == 0) {
        LogDim("AllocPacked", given.width, given.height);
        return false;
    }
    const VideoFormat f = TakeOver(given, code);
    uint64_t line = PackedLineBytes(code, given.width);
    uint64_t total = Mul(line, given.height);
    uint64_t chromaPitch = 0;
    if (line == 0 && PixelFormatIsSemiPlanar(code)) {
        // Sized by the code's sampling and depth, the same ones the layout
        // below takes, so the block always holds the chroma plane it claims.
        line = Mul(Bps(f), given.width);
        // In 4:2:0 and 4:2:2 the interleaved U and V are each half as wide, so a chroma line is as
        // long as a luma line; in 4:4:4 it is twice as long. 1920x1080 4:2:0 at 8 bits takes 1920
        // * 1080 + 1920 * 540 = 3110400 bytes.
        chromaPitch = Is444(f) ? Mul(2, line) : line;
        total = Add(Mul(line, given.height), Mul(chromaPitch, ChromaRows(f, given.height)));
    }
    if (total == 0) {
        LogPrint(5, AppTimeMs(), "VFRM", "ACHTUNG %s Alloc unsupported pack %s requested", "AllocPacked",
                 PixelFormatName(code));
        return false;
    }
    const uint64_t bytes = RoundUp(total, kFrameGranule);
    // Reserve would refuse this size too, but only after freeing the present block. Testing first
    // keeps the old picture intact and logs the rejected dimensions.
    if (!Allocatable(bytes)) {
        LogDim("AllocPacked", given.width, given.height);
        return false;
    }
    if (!planes.Reserve(bytes)) return false;
    // The attach calls replace planes as a whole. Handing them the block and its size lets them
    // check the layout against it and store both again, which is how the buffer remains the owner.
    void* block = planes.block;
    const uint64_t size = planes.size;
    auto* memory = static_cast<uint8_t*>(block);
    if (PixelFormatIsSemiPlanar(code))
        return AttachSemiPlanar(given, code, memory, line, line, chromaPitch, block, size);
    return AttachPacked(given, code, memory, line, line, block, size);
}

namespace {

bool AllocPlanarLayout(FrameBuffer& fb, const VideoFormat& f, uint64_t minimum, bool clear, const char* name,
                       uint64_t logWidth, uint64_t logHeight) {
    const uint64_t bytes = std::max(PlanarReserve(f), minimum);
    if (!Allocatable(bytes)) {
        LogDim(name, logWidth, logHeight);
        return false;
    }
    if (!fb.planes.Reserve(bytes)) return false;
    void* block = fb.planes.block;
    const uint64_t size = fb.planes.size;
    // A second field left from an earlier picture would make an interlaced format count as
    // field-split, so it is released and cleared before the new layout is placed.
    fb.secondField.Free();
    fb.secondField = PlaneSet{};
    fb.planes = PlaneSet{};
    fb.planes.block = block;
    fb.planes.size = size;
    fb.format = f;
    fb.fourcc = fourcc::PLAN;
    return PlacePlanar(fb, Geometry(f, 0), clear);
}

}  // namespace

bool FrameBuffer::AllocPlanar(const VideoFormat& f, bool clear) {
    if (f.width == 0 || f.height == 0) {
        LogDim("AllocPlanar", f.width, f.height);
        return false;
    }
    return AllocPlanarLayout(*this, f, 0, clear, "AllocPlanar", f.width, f.height);
}

bool FrameBuffer::AllocPlanar16(const VideoFormat& f, bool clear) {
    // The rounding runs in 64 bits and is then capped, because a width just below 2^32 would round
    // up to 2^32 and become 0 in the cast. A height of 1080 gives 1088.
    return AllocPlanarAligned(f, static_cast<uint32_t>(std::min<uint64_t>(RoundUp(f.width, 16), UINT32_MAX)),
                              static_cast<uint32_t>(std::min<uint64_t>(RoundUp(f.height, 16), UINT32_MAX)), clear);
}

bool FrameBuffer::AllocPlanarAligned(const VideoFormat& f, uint32_t alignedWidth, uint32_t alignedHeight, bool clear) {
    if (alignedWidth == 0 || alignedHeight == 0 || f.width == 0 || f.height == 0) {
        LogDim("AllocPlanarAligned", alignedWidth, alignedHeight);
        return false;
    }
    // The planes must hold the picture the format names, whatever aligned
    // size the caller passes.
    VideoFormat aligned = f;
    aligned.width = std::max(alignedWidth, f.width);
    aligned.height = std::max(alignedHeight, f.height);
    if (!AllocPlanarLayout(*this, aligned, PlanarAlignedSize(aligned), clear, "AllocPlanarAligned", alignedWidth,
                           alignedHeight))
        return false;
    // Only the format returns to the picture size. Pitches, plane starts and planes.rows keep the
    // aligned one, so a 1080-line picture allocated at 1088 has a format height of 1080 and
    // planes.rows of 1088.
    format.width = f.width;
    format.height = f.height;
    return true;
}

bool FrameBuffer::Realloc(const VideoFormat& f, bool clear) {
    if (f.width == 0 || f.height == 0) {
        LogDim("Realloc", f.width, f.height);
        return false;
    }
    // Lays the planes out for a new format and allocates only when the present block is too small.
    // In contrast to AllocPlanar, fourcc and secondField are not changed here.
    const uint64_t bytes = PlanarReserve(f);
    if (!Allocatable(bytes)) {
        LogDim("Realloc", f.width, f.height);
        return false;
    }
    if (!planes.Reserve(bytes)) return false;
    format = f;
    planes.ClearLayout();
    return PlacePlanar(*this, Geometry(f, 0), clear);
}

bool FrameBuffer::AllocForFormat(bool clear) {
    // Realloc assigns to the format member, so it is given a copy and not a reference to that same
    // member.
    const VideoFormat f = format;
    return Realloc(f, clear);
}

// ---- attaching ---------------------------------------------------------------------

bool FrameBuffer::AttachPacked(const VideoFormat& given, PixelFormat code, uint8_t* memory, uint64_t pitch,
                               uint64_t lineBytes, void* block, uint64_t size) {
    const uint64_t derived = PackedLineBytes(code, given.width);
    if (!pitch) pitch = derived;
    if (!lineBytes) lineBytes = derived;
    // The bounds are checked before a member is written, so a refused attach leaves the buffer as
    // it was.
    if (!memory || !FitsBlock(memory, Mul(pitch, given.height), block, size)) return false;
    format = TakeOver(given, code);
    fourcc = code;
    planes = PlaneSet{};
    planes.pitch = pitch;
    planes.lineBytes = lineBytes;
    planes.rows = given.height;
    planes.plane0 = memory;
    // With both block and size set the buffer counts as owner and Free releases the block. A size
    // of 0 leaves the memory borrowed, but then FitsBlock has no bound to check against.
    planes.block = block;
    planes.size = size;
    return true;
}

bool FrameBuffer::AttachSemiPlanar(const VideoFormat& given, PixelFormat code, uint8_t* memory, uint64_t pitch,
                                   uint64_t lineBytes, uint64_t chromaPitch, void* block, uint64_t size) {
    const VideoFormat f = TakeOver(given, code);
    if (!pitch) pitch = Mul(Bps(f), f.width);
    if (!lineBytes) lineBytes = pitch;
    if (!chromaPitch) chromaPitch = Is444(f) ? Mul(2, pitch) : pitch;
    const uint64_t luma = Mul(pitch, f.height);
    if (!memory || !FitsBlock(memory, Add(luma, Mul(chromaPitch, ChromaRows(f, f.height))), block, size))
        return false;
    format = f;
    fourcc = code;
    planes = PlaneSet{};
    planes.pitch = pitch;
    planes.lineBytes = lineBytes;
    planes.chromaPitch = chromaPitch;
    planes.rows = f.height;
    planes.plane0 = memory;
    // Chroma is taken to start directly behind the last luma line. Memory with a gap between the
    // planes needs InitWithPlanes, which accepts plane pointers as given.
    planes.plane1 = memory + luma;
    planes.block = block;
    planes.size = size;
    return true;
}

bool FrameBuffer::AttachPlanar(const VideoFormat& given, PixelFormat code, uint8_t* memory, uint64_t pitch,
                               uint64_t chromaPitch, void* block, uint64_t size) {
    const VideoFormat f = TakeOver(given, code);
    if (!pitch) pitch = Mul(Bps(f), f.width);
    if (!chromaPitch) chromaPitch = Is444(f) ? pitch : pitch / 2;
    const uint64_t luma = Mul(pitch, f.height);
    const uint64_t chroma = Mul(chromaPitch, Is420(f) ? f.height / 2 : f.height);
    if (!memory || !FitsBlock(memory, Add(luma, Mul(2, chroma)), block, size)) return false;
    format = f;
    fourcc = code;
    planes = PlaneSet{};
    planes.pitch = planes.lineBytes = pitch;
    planes.chromaPitch = chromaPitch;
    planes.rows = f.height;
    planes.plane0 = memory;
    planes.plane1 = memory + luma;
    planes.plane2 = planes.plane1 + chroma;
    // Swapping the pointers hides the memory order from readers: plane1 is U and plane2 is V
    // whichever comes first in the block.
    if (PixelFormatHasVFirst(code)) std::swap(planes.plane1, planes.plane2);
    planes.block = block;
    planes.size = size;
    return true;
}

bool FrameBuffer::AttachSecondField(uint8_t* memory, uint64_t pitch, uint64_t lineBytes, uint64_t chromaPitch,
                                    void* block, uint64_t size) {
    if (!memory) return false;
    const uint64_t bps = Bps(format);
    // On entry the format height counts the lines of one field, and fourcc decides which planes
    // follow, so the first field has to be attached before this call.
    const uint64_t rows = format.height;
    if (!pitch) pitch = PixelFormatIsPacked(fourcc) ? PackedLineBytes(fourcc, format.width) : Mul(bps, format.width);
    if (!lineBytes) lineBytes = pitch;
    PlaneSet s;
    s.pitch = pitch;
    s.lineBytes = lineBytes;
    s.rows = rows;
    s.plane0 = memory;
    uint64_t bytes = Mul(pitch, rows);
    if (PixelFormatIsSemiPlanar(fourcc)) {
        s.chromaPitch = chromaPitch ? chromaPitch : (Is444(format) ? Mul(2, pitch) : pitch);
        s.plane1 = memory + Mul(pitch, rows);
        bytes = Add(bytes, Mul(s.chromaPitch, ChromaRows(format, rows)));
    } else if (PixelFormatIsPlanar(fourcc)) {
        s.chromaPitch = chromaPitch ? chromaPitch : (Is444(format) ? pitch : pitch / 2);
        s.plane1 = memory + Mul(pitch, rows);
        const uint64_t chroma = Mul(s.chromaPitch, Is420(format) ? rows / 2 : rows);
        s.plane2 = s.plane1 + chroma;
        if (PixelFormatHasVFirst(fourcc)) std::swap(s.plane1, s.plane2);
        bytes = Add(bytes, Mul(2, chroma));
    }
    if (!FitsBlock(memory, bytes, block, size)) return false;
    s.block = block;
    s.size = size;
    secondField.Free();
    secondField = s;
    // The height now covers both fields, so 540 becomes 1080 while each plane set keeps its 540
    // rows. A second call would double it again.
    format.height = static_cast<uint32_t>(std::min<uint64_t>(Mul(2, rows), UINT32_MAX));
    return true;
}

bool FrameBuffer::SetSecondFieldPlanes(uint8_t* plane0, uint64_t pitch, uint64_t lineBytes, void* block,
                                       uint64_t size) {
    // Sets plane 0 only. The rows come from the format height as it stands, which is not doubled
    // afterwards, and a pitch of 0 is stored as given instead of being derived.
    if (!plane0 || !FitsBlock(plane0, Mul(pitch, format.height), block, size)) return false;
    secondField.Free();
    secondField = PlaneSet{};
    secondField.plane0 = plane0;
    secondField.pitch = pitch;
    secondField.lineBytes = lineBytes;
    secondField.rows = format.height;
    secondField.block = block;
    secondField.size = size;
    return true;
}

void FrameBuffer::InitWithPlanes(const VideoFormat& f, PixelFormat code, const PlaneSet& set, void* block,
                                 uint64_t size) {
    Reset();
    format = f;
    fourcc = code;
    planes = set;
    // The block and size arguments replace those copied with the set, so ownership follows the
    // arguments even when the set was taken from another buffer.
    planes.block = block;
    planes.size = size;
    secondField = PlaneSet{};
}

// ---- fields ------------------------------------------------------------------------

bool FrameBuffer::SplitInterleavedFields() {
    // Fields in two blocks cannot be split again. The second field made here carries no block of
    // its own, which is what tells a split frame from a two-block one and lets
    // JoinInterleavedFields accept it.
    if (!format.interlaced || HasSecondBlock() || !fourcc) return false;
    if (IsFieldSplit()) return true;
    const uint64_t pitch = planes.pitch, chroma = planes.chromaPitch, rows = planes.rows;
    secondField = PlaneSet{};
    secondField.lineBytes = planes.lineBytes;
    // The first field takes the even lines, so an odd count leaves it one more.
    planes.rows = (rows + 1) / 2;
    secondField.rows = rows / 2;
    // Doubling the pitch makes each set skip the other field's lines. A 1080-line frame with a
    // pitch of 1920 becomes two sets of 540 rows with a pitch of 3840, the second starting 1920
    // bytes later.
    planes.pitch = secondField.pitch = 2 * pitch;
    secondField.plane0 = planes.plane0 ? planes.plane0 + pitch : nullptr;
    if (SplitsChroma(fourcc, format)) {
        secondField.plane1 = planes.plane1 ? planes.plane1 + chroma : nullptr;
        if (PixelFormatIsPlanar(fourcc)) secondField.plane2 = planes.plane2 ? planes.plane2 + chroma : nullptr;
        planes.chromaPitch = secondField.chromaPitch = 2 * chroma;
    }
    if (format.alpha && planes.plane3) secondField.plane3 = planes.plane3 + pitch;
    return true;
}

bool FrameBuffer::JoinInterleavedFields() {
    if (!format.interlaced || HasSecondBlock() || !fourcc) return false;
    if (!IsFieldSplit()) return true;
    // After an interleaved split the second field starts one original line, half the doubled
    // pitch, below the first. Fields stacked one after the other fail this test and stay split.
    if (!planes.plane0 || secondField.plane0 != planes.plane0 + planes.pitch / 2) return false;
    planes.rows += secondField.rows;
    planes.pitch /= 2;
    if (SplitsChroma(fourcc, format)) planes.chromaPitch /= 2;
    secondField = PlaneSet{};
    return true;
}

bool FrameBuffer::SplitSequentialFields() {
    if (!format.interlaced || HasSecondBlock() || !fourcc) return false;
    if (IsFieldSplit()) return true;
    const uint64_t half = planes.rows / 2;
    secondField = PlaneSet{};
    planes.rows = secondField.rows = half;
    secondField.pitch = planes.pitch;
    secondField.chromaPitch = planes.chromaPitch;
    secondField.lineBytes = planes.lineBytes;
    secondField.plane0 = planes.plane0 ? planes.plane0 + planes.pitch * half : nullptr;
    if (SplitsChroma(fourcc, format)) {
        secondField.plane1 = planes.plane1 ? planes.plane1 + planes.chromaPitch * half : nullptr;
        if (PixelFormatIsPlanar(fourcc))
            secondField.plane2 = planes.plane2 ? planes.plane2 + planes.chromaPitch * half : nullptr;
    }
    if (format.alpha && planes.plane3) secondField.plane3 = planes.plane3 + planes.pitch * half;
    return true;
}

void FrameBuffer::GetFieldView(FrameBuffer& out, bool second, bool split420Chroma) const {
    // Describes one field as a progressive picture of half the height, without owning memory. The
    // target must be a different buffer, since it is reset before this one is read.
    out.Reset();
    out.format = format;
    out.format.height = format.height / 2;
    out.format.interlaced = 0;
    out.fourcc = fourcc;
    if (IsFieldSplit()) {
        out.planes = (second ? secondField : planes).View();
    } else {
        const uint64_t pitch = planes.pitch, chroma = planes.chromaPitch;
        out.planes = planes.View();
        out.planes.rows = planes.rows / 2;
        out.planes.pitch = 2 * pitch;
        if (second) {
            if (out.planes.plane0) out.planes.plane0 += pitch;
            if (out.planes.plane3) out.planes.plane3 += pitch;
        }
        if (PixelFormatIsPlanar(fourcc) || PixelFormatIsSemiPlanar(fourcc)) {
            // 4:2:0 chroma can be read in two ways. With split420Chroma its lines alternate
            // between the fields like luma. Otherwise both fields see the whole chroma plane: 540
            // chroma lines of a 1080-line frame meet 540 luma lines, which is the 4:2:2 shape,
            // hence sampling 1.
            if (!Is420(format) || split420Chroma) {
                out.planes.chromaPitch = 2 * chroma;
                if (second) {
                    if (out.planes.plane1) out.planes.plane1 += chroma;
                    if (PixelFormatIsPlanar(fourcc) && out.planes.plane2) out.planes.plane2 += chroma;
                }
            } else {
                // Each field line keeps a chroma line of its own.
                out.format.sampling = 1;
            }
        }
    }
}

bool FrameBuffer::InterlaceTwoPictures() {
    // Turns two progressive pictures in separate blocks into one interlaced frame without copying:
    // the first supplies its even lines, the second its odd ones. Two pictures of 1080 rows end up
    // as fields of 540 rows with doubled pitches.
    if (format.interlaced || !HasSecondBlock() || !secondField.rows || !fourcc) return false;
    format.interlaced = 1;
    const bool chroma = SplitsChroma(fourcc, format);
    // The step of one line has to use the pitch before the loop below doubles it.
    if (secondField.plane0) secondField.plane0 += secondField.pitch;
    if (secondField.plane3) secondField.plane3 += secondField.pitch;
    if (chroma) {
        if (secondField.plane1) secondField.plane1 += secondField.chromaPitch;
        if (secondField.plane2) secondField.plane2 += secondField.chromaPitch;
    }
    for (PlaneSet* s : {&planes, &secondField}) {
        s->rows /= 2;
        s->pitch *= 2;
        if (chroma) s->chromaPitch *= 2;
    }
    return true;
}

// Distance between two lines of the same field. A split frame already stores the doubled pitch, so
// only an unsplit interlaced one is doubled here.
uint64_t FrameBuffer::FieldLinePitch() const {
    return format.interlaced && !IsFieldSplit() ? 2 * planes.pitch : planes.pitch;
}

// ---- line addressing ---------------------------------------------------------------

namespace {

// An absent plane gives null for every line, not an offset from address zero that would look like
// a pointer.
uint8_t* At(uint8_t* base, uint64_t line, uint64_t pitch) { return base ? base + line * pitch : nullptr; }

// Frame line y of one plane: planes 0 and 3 step by the pitch, 1 and 2 by the
// chroma pitch; a 4:2:0 chroma line serves two frame lines of both fields,
// and a field-split frame keeps its odd lines in the second plane set.
uint8_t* PlaneLine(const FrameBuffer& fb, uint8_t* PlaneSet::*plane, bool chroma, uint64_t y) {
    const auto pitch = [chroma](const PlaneSet& s) { return chroma ? s.chromaPitch : s.pitch; };
    if (chroma && Is420(fb.format)) return At(fb.planes.*plane, y / 2, pitch(fb.planes));
    if (fb.IsFieldSplit()) {
        const PlaneSet& s = (y & 1) ? fb.secondField : fb.planes;
        return At(s.*plane, y / 2, pitch(s));
    }
    return At(fb.planes.*plane, y, pitch(fb.planes));
}

}  // namespace

// The line number is not checked against the rows, so the caller keeps y inside the picture.
uint8_t* FrameBuffer::Plane0Line(uint64_t y) const { return PlaneLine(*this, &PlaneSet::plane0, false, y); }
uint8_t* FrameBuffer::Plane1Line(uint64_t y) const { return PlaneLine(*this, &PlaneSet::plane1, true, y); }
uint8_t* FrameBuffer::Plane2Line(uint64_t y) const { return PlaneLine(*this, &PlaneSet::plane2, true, y); }
uint8_t* FrameBuffer::Plane3Line(uint64_t y) const { return PlaneLine(*this, &PlaneSet::plane3, false, y); }

// ---- clearing and copying ----------------------------------------------------------

void FrameBuffer::ClearPlanes() {
    const uint64_t bps = Bps(format);
    // The chroma midpoint is 128 at 8 bits and 512 at 10 bits; mode 1 has no chroma and is filled
    // with 0.
    const int chroma = format.mode == 1 ? 0 : (format.bits >= 1 ? 1 << (format.bits - 1) : 0);
    // An odd last luma line of 4:2:0 has a chroma line of its own too.
    const uint64_t chromaRows = ChromaRows(format, planes.rows);
    // The fill covers the full pitch, so bytes between the end of one line and the start of the
    // next are overwritten as well.
    FillSamples(planes.plane0, Mul(planes.pitch, planes.rows), 0, bps);
    FillSamples(planes.plane3, Mul(planes.pitch, planes.rows), 0, bps);
    FillSamples(planes.plane1, Mul(planes.chromaPitch, chromaRows), chroma, bps);
    FillSamples(planes.plane2, Mul(planes.chromaPitch, chromaRows), chroma, bps);
}

// Lines are copied without conversion, so the destination must use the same sample size and chroma
// sampling and have room for the rectangle. A plane missing on either side is skipped.
void FrameBuffer::CopyRegionTo(const PlaneSet& d, uint32_t width, uint32_t height, uint32_t x, uint32_t y) const {
    // This test also keeps the unsigned subtractions below from wrapping. In a picture 1920 wide,
    // a request for 64 pixels at x 1900 is cut to 20.
    if (x >= format.width || y >= format.height) return;
    const uint64_t w = std::min<uint64_t>(width, format.width - x);
    const uint64_t h = std::min<uint64_t>(height, format.height - y);
    const uint64_t bps = Bps(format);
    for (uint64_t r = 0; r < h; ++r) {
        if (d.plane0 && planes.plane0) CopySamples(d.plane0 + r * d.pitch, Plane0Line(y + r) + x * bps, w, bps);
        if (d.plane3 && planes.plane3) CopySamples(d.plane3 + r * d.pitch, Plane3Line(y + r) + x * bps, w, bps);
    }
    const uint64_t cx = Is444(format) ? x : x / 2;
    const uint64_t cw = Is444(format) ? w : w / 2;
    const uint64_t ch = Is420(format) ? h / 2 : h;
    for (uint64_t r = 0; r < ch; ++r) {
        const uint64_t line = Is420(format) ? (y & ~1u) + 2 * r : y + r;
        if (d.plane1 && planes.plane1) CopySamples(d.plane1 + r * d.chromaPitch, Plane1Line(line) + cx * bps, cw, bps);
        if (d.plane2 && planes.plane2) CopySamples(d.plane2 + r * d.chromaPitch, Plane2Line(line) + cx * bps, cw, bps);
    }
}

// ---- windows -------------------------------------------------------------------------

void MakeWindow(FrameWindow& window, const FramePlanes& source, uint32_t width, uint32_t height, uint32_t x,
                uint32_t y) {
    const VideoFormat& sf = source.format;
    // The window is cleared before the source planes are read, so a window cannot be cut out of
    // itself in place.
    window = FrameWindow{};
    window.format = sf;
    // Cut to the source on both axes: a window that reached past the right
    // edge would have its kernels write into the next line or past the block.
    window.format.width = x >= sf.width ? 0 : std::min(width, sf.width - x);
    window.format.height = y >= sf.height ? 0 : std::min(height, sf.height - y);
    window.parentWidth = sf.width;
    window.parentHeight = sf.height;
    window.x = x;
    window.y = y;
    const uint64_t bps = Bps(sf);
    const PlaneSet& s = source.planes;
    PlaneSet& p = window.planes;
    // Lines of the window are as far apart as in the source, so the pitches carry over and only
    // lineBytes shrinks. Block and size stay empty, so the window never frees the source's memory.
    p.pitch = s.pitch;
    p.chromaPitch = s.chromaPitch;
    p.rows = window.format.height;
    p.lineBytes = window.format.width * bps;
    const uint64_t cx = Is444(sf) ? x : x / 2;
    // An odd y in 4:2:0 lands on the chroma line shared with the line above: 5 gives 2, the same
    // as 4. Neighbouring windows share no chroma line only if they meet at an even y.
    const uint64_t cy = Is420(sf) ? y / 2 : y;
    p.plane0 = s.plane0 ? s.plane0 + y * s.pitch + x * bps : nullptr;
    p.plane1 = s.plane1 ? s.plane1 + cy * s.chromaPitch + cx * bps : nullptr;
    p.plane2 = s.plane2 ? s.plane2 + cy * s.chromaPitch + cx * bps : nullptr;
    p.plane3 = s.plane3 ? s.plane3 + y * s.pitch + x * bps : nullptr;
}

void FrameWindow::ClampWindowRows() {
    // Testing y first keeps the subtraction from wrapping when the window starts below the parent.
    // With 1080 parent rows and y 1072, a height of 16 becomes 8.
    const uint32_t room = y >= parentHeight ? 0 : parentHeight - y;
    if (format.height > room) format.height = room;
    planes.rows = format.height;
}

int FrameWindow::PrintWindow(char* buffer, size_t size) const {
    const int n = splprintf(buffer, size, "[%ux%u/%u:%u]-", parentWidth, parentHeight, x, y);
    // The format name is left out when the prefix wrote nothing or filled the buffer: 11
    // characters in 12 bytes leave room for the terminator only.
    if (n == 0 || static_cast<size_t>(n) + 1 >= size) return n;
    return n + PrintVideoFormatName(buffer + n, size - static_cast<size_t>(n), format);
}

int FrameBuffer::SplitStripes(const FrameBuffer* source, FrameWindow* out, int count, int rowMultiple, int view) {
    if (!source || count <= 0) return 0;
    uint64_t m = rowMultiple > 0 ? static_cast<uint64_t>(rowMultiple) : 1;
    // A 4:2:0 stripe needs at least two rows, since one chroma line serves two luma lines.
    if (Is420(source->format) && m < 2) m = 2;
    const uint64_t h = source->format.height;
    uint64_t s = (h + count - 1) / count;
    // A picture without rows gives 0 here. Raising it to 1 avoids dividing by zero, and the stripe
    // count then comes out as 0.
    if (s < 1) s = 1;
    // Rounding the stripe height up can lower the count but never raise it, so an array of count
    // windows is large enough. For 1080 rows in multiples of 16, a count of 8 gives 135, rounded
    // to 144, and 8 stripes, the last with 72 rows; a count of 16 gives 68, rounded to 80, and
    // only 14 stripes.
    s = RoundUp(s, m);
    const uint64_t k = (h + s - 1) / s;
    // Without an output array only the number of stripes is worked out, so a caller can ask for it
    // before providing the windows.
    if (out) {
        for (uint64_t i = 0; i < k; ++i) {
            const uint64_t y = i * s;
            const uint64_t rows = i + 1 < k ? s : h - y;
            MakeWindow(out[i], *source, source->format.width, static_cast<uint32_t>(rows), 0, static_cast<uint32_t>(y));
            out[i].format.views = view;
        }
    }
    return static_cast<int>(k);
}
