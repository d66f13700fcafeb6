#pragma once
// One frame of a video output's pool: the picture with its state and time,
// the ancillary word buffer, and the layout saved at allocation so that a
// consumer that changed a view's format or planes cannot leave it changed.
#include <cstdint>

#include "encoder/output/pooled_frame.h"
#include "encoder/video/video_frame.h"

class OutputFrame {
public:
    OutputFrame();
    // Members go in reverse order: the word buffer first, then the picture
    // with its views (last view first), whose planes it frees.
    virtual ~OutputFrame() = default;
    OutputFrame(const OutputFrame&) = delete;
    OutputFrame& operator=(const OutputFrame&) = delete;

    // The slot order is fixed: a query that the base answers false, then
    // Reset, then the destructor.
    virtual bool IsDeviceFrame() { return false; }
    // State EMPTY, time 0, the picture reset (its saved layout written
    // back, so the frame stays usable), the word buffer emptied; the index
    // stays.
    virtual void Reset();

    // Allocates the picture in format (planar "PLAN") and saves its layout.
    bool Allocate(const VideoFormat& format);
    void SaveLayout();
    void RestoreLayout();

    int index = 0;
    VideoFrame frame;
    uint32_t ancWords[PooledFrame::kWords];
    PooledFrame anc{ancWords, PooledFrame::kWords};
    uint32_t holdCount = 0;
    OutputFrame* next = nullptr;  // free list or ready queue link

private:
    struct SavedView {
        FramePlanes layout;
        PixelFormat fourcc = 0;
    };
    SavedView saved_[VideoFrame::kMaxViews];
};
