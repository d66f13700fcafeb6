/*
 * Manages the pictures and side data of a frame's views: allocation, clearing, handing external
 * memory back, and turning frame-packed 3D into separate views or the reverse. The views field in
 * view 0's format tells how many slots are in use; a split raises it from 0 to 1 or from 1 to 3,
 * and a merge lowers it again. Both rewrite sizes and plane pointers, so two views can lie in one
 * block. Memory goes back in two ways: Free drops the frame's own blocks, ReleaseExternal calls
 * the owner set on a view.
 */
#include "encoder/video/video_frame.h"

#include <utility>

#include "encoder/core/log.h"

// ---- FrameView --------------------------------------------------------------------

FrameView::~FrameView() { ReleaseAncPackets(); }

void FrameView::Reset() {
    buffer.Reset();
    timecodes.clear();
    ReleaseAncPackets();
}

void FrameView::AddAncPacket(const VancPacket& packet) { packets.push_back(AncPacketTake(packet)); }

void FrameView::ReleaseAncPackets() {
    // The list is emptied once its nodes are given back, so a repeated call, such as Reset
    // followed by the destructor, returns no node twice.
    for (AncPacket* node : packets) AncPacketGive(node);
    packets.clear();
}

void FrameView::CopySideData(FrameView* other) const {
    // Copying a view onto itself would insert a vector's range into that same vector and grow
    // packets while looping over it.
    if (!other || other == this) return;
    other->timecodes.insert(other->timecodes.end(), timecodes.begin(), timecodes.end());
    for (const AncPacket* node : packets) other->AddAncPacket(node->packet);
}

Timecode FrameView::GetTimecode(int kind) const {
    for (const Timecode& t : timecodes)
        if (t.Kind() == kind) return t;
    return Timecode{};
}

bool FrameView::HasTimecode(int kind) const {
    for (const Timecode& t : timecodes)
        if (t.Kind() == kind) return true;
    return false;
}

int32_t FrameView::TimecodeBcd() const {
    // A VITC1 in the list settles the result whatever its ToBcd gives; LTC counts only when there
    // is no VITC1.
    if (HasTimecode(Timecode::kVitc1)) return GetTimecode(Timecode::kVitc1).ToBcd();
    if (HasTimecode(Timecode::kLtc)) return GetTimecode(Timecode::kLtc).ToBcd();
    return -1;
}

const char* FrameStateName(int state) {
    switch (state) {
    case -1: return "EMPTY";
    case 0: return "DROP";
    case 1: return "SKIP";
    case 2: return "READY";
    case 3: return "BANNER";
    default: return "INVALID";
    }
}

// ---- VideoFrame ---------------------------------------------------------------------

VideoFrame::VideoFrame() {
    hdr.Reset();
    Reset();
}

// Frees what the frame owns; external memory is its owner's to give back.
VideoFrame::~VideoFrame() { Free(); }

// The hold and release pointers keep their values, so a reused frame stays tied to its processing
// block.
void VideoFrame::Reset() {
    state = kFrameEmpty;
    time = 0;
    for (FrameView& v : frameViews) v.Reset();
    hdr.Reset();
}

namespace {

// Moves a view's picture, block and side data; the source is left empty
// with no block and nothing returned to the pool.
void MoveView(FrameView& to, FrameView& from) {
    // The target's blocks and packet nodes have to go first, because the assignments below
    // overwrite the pointers to them.
    to.buffer.planes.Free();
    to.buffer.secondField.Free();
    to.ReleaseAncPackets();
    to.buffer = from.buffer;
    to.timecodes = std::move(from.timecodes);
    to.packets = std::move(from.packets);
    // The assignment above copied the block pointers as well; the source must forget them, or both
    // views would free the same block.
    from.buffer = FrameBuffer{};
    from.buffer.Reset();
    from.timecodes.clear();
    from.packets.clear();
}

// A view's buffer takes shared memory: an owned block it had goes first.
void InitShared(FrameView& view, const VideoFormat& format, PixelFormat code, const PlaneSet& set) {
    view.buffer.planes.Free();
    view.buffer.secondField.Free();
    view.buffer.InitWithPlanes(format, code, set, nullptr, 0);
}

// Cuts a's picture in two: a keeps the first half and b is set up over the second with a's new
// format and pixel code.
bool SplitView(FrameView& a, FrameView& b, int kind) {
    FrameBuffer& A = a.buffer;
    const int v = A.format.views;
    PlaneSet bp;
    switch (kind) {
    case 1: {
        A.format.interlaced = 1;
        if (!A.SplitInterleavedFields()) {
            LogPrint(5, AppTimeMs(), "CMED", "BADD");
            return false;
        }
        // Each field becomes a progressive view of half the height: 1080 lines give two views of
        // 540.
        A.format.height /= 2;
        A.format.interlaced = 0;
        bp = A.secondField;
        A.secondField = PlaneSet{};
        break;
    }
    case 2: {
        const uint32_t h = A.format.height / 2;
        A.format.height = h;
        A.planes.rows /= 2;
        A.format.interlaced = 0;
        bp.pitch = A.planes.pitch;
        bp.chromaPitch = A.planes.chromaPitch;
        bp.lineBytes = A.planes.lineBytes;
        bp.rows = A.planes.rows;
        bp.plane0 = A.Plane0Line(h);
        bp.plane1 = A.Plane1Line(h);
        bp.plane2 = A.Plane2Line(h);
        bp.plane3 = A.Plane3Line(h);
        break;
    }
    case 3: {
        const PixelFormat code = A.fourcc;
        // The pitch stays that of the full line, so stepping down one half skips over the other.
        bp.pitch = A.planes.pitch;
        bp.chromaPitch = A.planes.chromaPitch;
        bp.rows = A.planes.rows;
        if (PixelFormatIsPacked(code)) {
            uint32_t pixels = 0;
            // The packing decides where a line can be cut, so the width comes from the pixel count
            // returned here, not from plain halving.
            const uint64_t offset = PackedBytesForPixels(code, A.format.width / 2, false, &pixels);
            A.format.width = pixels;
            A.planes.lineBytes = PackedLineBytes(code, pixels);
            bp.lineBytes = A.planes.lineBytes;
            bp.plane0 = A.planes.plane0 ? A.planes.plane0 + offset : nullptr;
        } else if (PixelFormatIsPlanar(code)) {
            A.planes.lineBytes /= 2;
            A.format.width /= 2;
            const uint64_t d = A.format.width, bps = A.BytesPerSample();
            // For 1920 pixels of 4:2:2 at 2 bytes per sample, d is 960 and cd 480: b's luma starts
            // 1920 bytes into the line, its chroma 960.
            const uint64_t cd = A.format.sampling == 2 ? d : d / 2;
            bp.lineBytes = A.planes.lineBytes;
            auto shift = [](uint8_t* p, uint64_t by) { return p ? p + by : nullptr; };
            bp.plane0 = shift(A.planes.plane0, d * bps);
            bp.plane3 = shift(A.planes.plane3, d * bps);
            bp.plane1 = shift(A.planes.plane1, cd * bps);
            bp.plane2 = shift(A.planes.plane2, cd * bps);
        } else {
            return false;
        }
        break;
    }
    default:
        return false;
    }
    // A single picture (0) becomes a pair (1), a pair becomes four views (3).
    A.format.views = 2 * v + 1;
    InitShared(b, A.format, A.fourcc, bp);
    return true;
}

// Widens a over both halves. Kinds 2 and 3 don't look at b's pointers, so b's half must lie
// directly below or beside a's in the same memory, as SplitView leaves it.
bool MergePair(FrameView& a, FrameView& b, int kind) {
    FrameBuffer& A = a.buffer;
    switch (kind) {
    case 1:
        A.format.interlaced = 1;
        A.format.height *= 2;
        A.secondField = b.buffer.planes;
        // b still holds this block; without clearing the copy, two plane sets would free it.
        A.secondField.block = nullptr;
        A.secondField.size = 0;
        // Counts as merged whether or not the fields join.
        A.JoinInterleavedFields();
        break;
    case 2:
        A.format.height *= 2;
        A.planes.rows *= 2;
        break;
    case 3:
        if (PixelFormatIsPacked(A.fourcc)) {
            A.format.width *= 2;
            A.planes.lineBytes = PackedLineBytes(A.fourcc, A.format.width);
        } else if (PixelFormatIsPlanar(A.fourcc)) {
            A.format.width *= 2;
            A.planes.lineBytes *= 2;
        } else {
            return false;
        }
        break;
    default:
        return false;
    }
    A.format.views = (A.format.views + 1) / 2 - 1;
    b.buffer.Reset();
    return true;
}

}  // namespace

bool VideoFrame::Alloc(const VideoFormat& format, PixelFormat code, bool clear) {
    Reset();
    if (format.views > kMaxViews - 1 || format.views < 0) return false;
    for (int i = format.views; i >= 0; --i) {
        FrameBuffer& b = frameViews[i].buffer;
        // The clear flag reaches planar buffers only; packed ones are allocated without it.
        const bool ok = code == fourcc::PLAN ? b.AllocPlanar16(format, clear) : b.AllocPacked(format, code);
        if (!ok) {
            Free();
            return false;
        }
    }
    return true;
}

bool VideoFrame::AllocPlanarAligned(const VideoFormat& format, uint32_t alignedWidth, uint32_t alignedHeight,
                                    bool clear) {
    Reset();
    if (format.views > kMaxViews - 1 || format.views < 0) return false;
    for (int i = format.views; i >= 0; --i) {
        if (!frameViews[i].buffer.AllocPlanarAligned(format, alignedWidth, alignedHeight, clear)) {
            Free();
            return false;
        }
    }
    return true;
}

void VideoFrame::Free() {
    for (FrameView& v : frameViews) {
        // Blocks are freed before the view's Reset, which keeps them.
        v.buffer.planes.Free();
        v.buffer.secondField.Free();
        v.Reset();
    }
}

void VideoFrame::ClearSideData() {
    for (FrameView& v : frameViews) {
        v.timecodes.clear();
        v.ReleaseAncPackets();
    }
}

void VideoFrame::SetOwner(FrameOwner* owner) {
    // Unused views get the owner too, so ReleaseExternal then calls it once for each of the four
    // slots.
    for (FrameView& v : frameViews) v.buffer.owner = owner;
}

bool VideoFrame::HasOwner() const {
    for (const FrameView& v : frameViews)
        if (v.buffer.owner) return true;
    return false;
}

bool VideoFrame::ReleaseExternal() {
    bool any = false;
    for (FrameView& v : frameViews) {
        FrameOwner* owner = v.buffer.owner;
        if (!owner) continue;
        any = true;
        // The owner gets the view with its buffer still filled in; resetting first would leave it
        // nothing to identify the memory by.
        owner->Release(v);
        v.buffer.owner = nullptr;
        v.Reset();
    }
    return any;
}

bool VideoFrame::Split3D(int kind, bool* interlaced) {
    const int v = frameViews[0].buffer.format.views;
    if (interlaced) *interlaced = frameViews[0].buffer.format.interlaced != 0;
    if (v == 0) return SplitView(frameViews[0], frameViews[1], kind);
    if (v != 1) return false;
    // View 1 moves to slot 2 first, since splitting view 0 writes its second half into slot 1. The
    // final order is both halves of the old view 0, then both of the old view 1.
    MoveView(frameViews[2], frameViews[1]);
    if (!SplitView(frameViews[2], frameViews[3], kind)) return false;
    return SplitView(frameViews[0], frameViews[1], kind);
}

bool VideoFrame::Merge3D(int kind, std::optional<int> interlace) {
    const int v = frameViews[0].buffer.format.views;
    if (v % 2 == 0 || v < 1 || v > kMaxViews - 1) return false;
    const int pairs = (v + 1) / 2;
    for (int p = 0; p < pairs; ++p) {
        if (!MergePair(frameViews[2 * p], frameViews[2 * p + 1], kind)) return false;
        // Set after the merge, because kind 1 marks the result interlaced itself.
        if (interlace) frameViews[2 * p].buffer.format.interlaced = static_cast<uint8_t>(*interlace);
    }
    // With four views the merged pictures sit in slots 0 and 2; the second moves down so that the
    // pair fills slots 0 and 1.
    if (pairs > 1) MoveView(frameViews[1], frameViews[2]);
    return true;
}
