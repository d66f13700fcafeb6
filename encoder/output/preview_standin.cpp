// Stand-in for the preview writers until their issue lands: the module
// counts as present (so the live preview is on by default), no writer ever
// wants a striped picture, no image is stored or served, and the last whole
// picture is kept so that tests can look at the status pictures.
#include <atomic>
#include <mutex>

#include "encoder/output/preview.h"
#include "encoder/video/video_frame.h"

namespace {

struct LastGrab {
    std::mutex lock;
    FrameBuffer picture;
    double ratio = 0;
    std::atomic<int> count{0};
};

LastGrab& Last() {
    static LastGrab* last = new LastGrab;  // kept to the end of the process
    return *last;
}

}  // namespace

bool PreviewIsEnabled() { return true; }
bool PreviewIsFrameWanted() { return false; }
void PreviewSetupFrame(const VideoFormat&, int, double) {}
void PreviewGrabStripe(const FrameWindow&) {}
void PreviewStopAll() {}
int PreviewSaveImage(int, const char*) { return -1; }
long PreviewSendImage(int, ByteSink&) { return 0; }
int PreviewRecentRequests() { return 0; }
void PreviewSetQuality(int, int) {}

void PreviewGrabFrame(const VideoFrame& frame, double displayRatio) {
    const FrameBuffer& from = frame.frameViews[0].buffer;
    LastGrab& last = Last();
    std::lock_guard<std::mutex> g(last.lock);
    last.ratio = displayRatio;
    last.count.fetch_add(1);
    if (!from.planes.plane0 || !last.picture.AllocPlanar(from.format, false)) return;
    from.CopyRegionTo(last.picture.planes, from.format.width, from.format.height, 0, 0);
}

const FrameBuffer& PreviewLastGrab() { return Last().picture; }
double PreviewLastGrabRatio() { return Last().ratio; }
int PreviewGrabCount() { return Last().count.load(); }
