/*
 * Keeps a pooled frame's plane layout tied to its allocation: Allocate records each view's format,
 * planes and fourcc, and Reset writes them back once the picture itself has been reset.
 */
#include "encoder/output/output_frame.h"

#include "encoder/video/pixel_format.h"

OutputFrame::OutputFrame() { anc.flags = 0; }

void OutputFrame::Reset() {
    frame.Reset();
    RestoreLayout();
    anc.Reset();
}

bool OutputFrame::Allocate(const VideoFormat& format) {
    if (!frame.Alloc(format, MakeFourcc("PLAN"), true)) return false;
    // Reached only on success, so a failed allocation leaves the earlier saved layout in place.
    SaveLayout();
    return true;
}

void OutputFrame::SaveLayout() {
    for (int v = 0; v < VideoFrame::kMaxViews; ++v) {
        const FrameBuffer& b = frame.frameViews[v].buffer;
        saved_[v].layout.format = b.format;
        saved_[v].layout.planes = b.planes;
        saved_[v].fourcc = b.fourcc;
    }
}

void OutputFrame::RestoreLayout() {
    for (int v = 0; v < VideoFrame::kMaxViews; ++v) {
        FrameBuffer& b = frame.frameViews[v].buffer;
        b.format = saved_[v].layout.format;
        b.planes = saved_[v].layout.planes;
        b.fourcc = saved_[v].fourcc;
    }
}
