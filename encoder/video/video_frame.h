#pragma once
// The unit that travels through the encoder: one picture moment with up to
// four views, each a frame buffer with the timecodes and ancillary packets
// that came with it, plus state, time stamp and HDR description.
#include <optional>
#include <vector>

#include "encoder/video/anc_packet.h"
#include "encoder/video/frame_buffer.h"
#include "encoder/video/hdr_metadata.h"
#include "encoder/video/timecode.h"

struct FrameView {
    FrameBuffer buffer;                 // its owner marks external memory
    std::vector<Timecode> timecodes;    // in arrival order
    std::vector<AncPacket*> packets;    // pool nodes, in arrival order

    FrameView() { buffer.Reset(); }
    // Returns its packets to the pool; the buffer's block is the frame's to free.
    ~FrameView();
    FrameView(const FrameView&) = delete;
    FrameView& operator=(const FrameView&) = delete;

    // Buffer reset (blocks kept), timecodes emptied, packets to the pool.
    void Reset();
    void AddAncPacket(const VancPacket& packet);
    void ReleaseAncPackets();
    // Appends this view's timecodes and fresh copies of its packets to other.
    void CopySideData(FrameView* other) const;
    // The first timecode of a source kind, else a cleared one.
    Timecode GetTimecode(int kind) const;
    bool HasTimecode(int kind) const;
    // First VITC1, else first LTC, as BCD; -1 when neither (or invalid).
    int32_t TimecodeBcd() const;
};

// Frame states.
enum FrameState : int32_t { kFrameEmpty = -1, kFrameDrop = 0, kFrameSkip = 1, kFrameReady = 2, kFrameBanner = 3 };
const char* FrameStateName(int state);

struct VideoFrame {
    static constexpr int kMaxViews = 4;

    int32_t state = kFrameEmpty;
    double time = 0;
    FrameView frameViews[kMaxViews];
    HdrMetadata hdr;
    // Set by the frame's owner (a processing block): take and give back a
    // reference. The frame's own operations never call them.
    void (*hold)(VideoFrame*) = nullptr;
    void (*release)(VideoFrame*) = nullptr;

    VideoFrame();
    ~VideoFrame();
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    // Views in use: `views` of view 0's format, plus one.
    int ViewCount() const { return frameViews[0].buffer.format.views + 1; }

    void Reset();
    bool Alloc(const VideoFormat& format, PixelFormat code, bool clear);
    bool AllocPlanarAligned(const VideoFormat& format, uint32_t alignedWidth, uint32_t alignedHeight, bool clear);
    void Free();
    void ClearSideData();
    void SetOwner(FrameOwner* owner);
    bool HasOwner() const;
    bool ReleaseExternal();
    // Frame-packed 3D: 1 line-interleaved, 2 top-bottom, 3 side-by-side.
    bool Split3D(int kind, bool* interlaced = nullptr);
    bool Merge3D(int kind, std::optional<int> interlace = std::nullopt);
    // Nearest-row scaling of every view present in both frames into the
    // destination's size and depth (planar_scale.h); the or of the results.
    int32_t ScaleTo(VideoFrame& destination, int taskCount) const;
};
