#pragma once
// One picture in memory: its format, its layout code and up to four planes,
// in a block it owns or in memory somebody else owns; interlaced pictures
// with their fields interleaved, stacked or in separate blocks; and windows
// (row stripes) on a larger buffer that tasks process in parallel.
//
// Sizes are 64-bit throughout. An allocation never leaves a buffer whose
// layout reaches past its block: a size that cannot be laid out or does not
// fit the frame allocator fails like a zero size.
#include <cstddef>
#include <cstdint>

#include "encoder/video/pixel_format.h"
#include "encoder/video/video_format.h"

// The planes of one picture or field.
struct PlaneSet {
    uint64_t lineBytes = 0;    // picture bytes in one line of plane 0
    uint64_t pitch = 0;        // line to line in planes 0 and 3
    uint64_t rows = 0;         // lines of plane 0
    uint64_t chromaPitch = 0;  // line to line in planes 1 and 2; 0 for packed formats
    uint8_t* plane0 = nullptr;  // luma, or the whole packed picture
    uint8_t* plane1 = nullptr;  // U, or the interleaved chroma of a semi-planar format
    uint8_t* plane2 = nullptr;  // V
    uint8_t* plane3 = nullptr;  // alpha (luma geometry)
    void* block = nullptr;      // the memory block the planes lie in
    uint64_t size = 0;          // its bytes; owned when block and size are both set

    bool Owns() const { return block && size; }
    // The same planes in the same block, without owning it: what views,
    // windows and field views hold, so that only the buffer that allocated
    // the block frees it.
    PlaneSet View() const {
        PlaneSet v = *this;
        v.size = 0;
        return v;
    }
    // Keeps an owned block of at least `bytes`, else frees it and allocates
    // a new one (4096-byte aligned). False when allocation fails.
    bool Reserve(uint64_t bytes);
    // Releases an owned block and clears block, size and the planes in it.
    void Free();
    // Clears the layout, keeps block and size.
    void ClearLayout();
};

// The largest block the frame allocator hands out. A DCI 8K picture of
// 64-bit pixels takes 283 MB; a size beyond this comes from a broken or
// hostile format.
inline constexpr uint64_t kMaxFrameBlockBytes = 0xFFFFF000u;
inline constexpr uint64_t kFrameGranule = 4096;

// What frame buffers and windows share: every operation that reads only the
// format and the planes takes either.
struct FramePlanes {
    VideoFormat format;
    PlaneSet planes;

    int BytesPerSample() const { return format.bits > 8 ? 2 : 1; }
};

struct FrameView;
// Gives external memory back (a capture device, the shared-memory link).
class FrameOwner {
public:
    virtual void Release(FrameView& view) = 0;

protected:
    ~FrameOwner() = default;
};

struct FrameBuffer : FramePlanes {
    PlaneSet secondField;     // a separate or split-off second field; zero otherwise
    PixelFormat fourcc = 0;   // "PLAN" for planar allocations
    FrameOwner* owner = nullptr;

    // Format to its reset value; code, owner and layouts cleared; blocks kept
    // for the next allocation.
    void Reset();

    // Allocation (true on success: the buffer owns its block).
    bool AllocPacked(const VideoFormat& format, PixelFormat code);
    bool AllocPlanar(const VideoFormat& format, bool clear);
    bool AllocPlanar16(const VideoFormat& format, bool clear);
    bool AllocPlanarAligned(const VideoFormat& format, uint32_t alignedWidth, uint32_t alignedHeight, bool clear);
    bool Realloc(const VideoFormat& format, bool clear);
    bool AllocForFormat(bool clear);

    // Attaching memory the caller owns; pitches of 0 are derived. A block
    // and size, when given, bound the layout: one that does not fit fails.
    bool AttachPacked(const VideoFormat& format, PixelFormat code, uint8_t* memory, uint64_t pitch,
                      uint64_t lineBytes, void* block, uint64_t size);
    bool AttachSemiPlanar(const VideoFormat& format, PixelFormat code, uint8_t* memory, uint64_t pitch,
                          uint64_t lineBytes, uint64_t chromaPitch, void* block, uint64_t size);
    bool AttachPlanar(const VideoFormat& format, PixelFormat code, uint8_t* memory, uint64_t pitch,
                      uint64_t chromaPitch, void* block, uint64_t size);
    bool AttachSecondField(uint8_t* memory, uint64_t pitch, uint64_t lineBytes, uint64_t chromaPitch, void* block,
                           uint64_t size);
    bool SetSecondFieldPlanes(uint8_t* plane0, uint64_t pitch, uint64_t lineBytes, void* block, uint64_t size);
    void InitWithPlanes(const VideoFormat& format, PixelFormat code, const PlaneSet& set, void* block,
                        uint64_t size);

    // Fields.
    bool IsFieldSplit() const { return format.interlaced && secondField.rows != 0; }
    bool HasSecondBlock() const { return secondField.block != nullptr; }
    bool SplitInterleavedFields();
    bool JoinInterleavedFields();
    bool SplitSequentialFields();
    void GetFieldView(FrameBuffer& out, bool second, bool split420Chroma) const;
    bool InterlaceTwoPictures();
    uint64_t FieldLinePitch() const;

    // Address of the first byte of frame line y.
    uint8_t* Plane0Line(uint64_t y) const;
    uint8_t* Plane1Line(uint64_t y) const;
    uint8_t* Plane2Line(uint64_t y) const;
    uint8_t* Plane3Line(uint64_t y) const;

    // Converts the common area into a destination of another packed or
    // semi-planar format, allocated by the caller (frame_convert.h).
    bool ConvertTo(FrameBuffer& destination) const;

    // Every plane to full-range black (chroma to its midpoint).
    void ClearPlanes();
    // Copies the rectangle (cut to the picture) into the top-left corner of
    // the destination planes.
    void CopyRegionTo(const PlaneSet& destination, uint32_t width, uint32_t height, uint32_t x, uint32_t y) const;

    // Cuts the buffer into full-width row stripes of a multiple of rowMultiple
    // rows (at least 2 for 4:2:0) and writes them to out when given; each
    // window's format carries the view number in `views`. Returns the count.
    static int SplitStripes(const FrameBuffer* source, struct FrameWindow* out, int count, int rowMultiple,
                            int view);
};

// A window (row stripe) on a larger buffer, sharing its memory.
struct FrameWindow : FramePlanes {
    uint32_t parentWidth = 0;
    uint32_t parentHeight = 0;
    uint32_t x = 0;
    uint32_t y = 0;

    // Cuts the height to the parent's rows below y.
    void ClampWindowRows();
    // Blends a full-frame overlay with an opacity plane into the window's
    // rows (blend.h); 0, or -1 when the overlay does not fit the window.
    int BlendOverlay(const FrameBuffer* overlay);
    // "[%ux%u/%u:%u]-" and the short format name.
    int PrintWindow(char* buffer, size_t size) const;
};

// A window of width x height at (x, y) on the source, cut to the source.
void MakeWindow(FrameWindow& window, const FramePlanes& source, uint32_t width, uint32_t height, uint32_t x,
                uint32_t y);

// Bytes a planar layout of the format needs (the sizes the allocator is
// asked for at least).
uint64_t PlanarSize(const VideoFormat& format);
uint64_t PlanarAlignedSize(const VideoFormat& format);
