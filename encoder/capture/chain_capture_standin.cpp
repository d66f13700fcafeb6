// Stand-in for chain capture until its module is built: off, hooks that do
// nothing, and a test switch that holds pushed frames.
#include <atomic>
#include <mutex>
#include <vector>

#include "encoder/capture/chain_capture.h"
#include "encoder/video/video_frame.h"

namespace {
// Holds 0xFFFF until the first SetAvSyncCode, so an earlier reader gets the unknown code.
std::atomic<int> avSyncCode{0xFFFF};
std::atomic<bool> holdFrames{false};
std::mutex heldLock;
// One entry per reference taken: a frame pushed twice is listed twice and released twice. Guarded
// by heldLock.
std::vector<VideoFrame*> held;
}  // namespace

bool ChainCaptureIsEnabled() { return false; }

void ChainCapturePushFrame(VideoFrame* frame) {
    // A frame without a hold operation is not kept, since no reference could be taken for the
    // later release to give back.
    if (!frame || !holdFrames.load() || !frame->hold) return;
    frame->hold(frame);
    std::lock_guard<std::mutex> g(heldLock);
    held.push_back(frame);
}

void ChainCapturePushAudio(double, const int16_t*, int, int) {}
void ChainCaptureStart(const VideoFormat&) {}
void ChainCaptureStop() {}
void ChainCaptureSetAudioFormat(const AudioFormat&) {}
bool ChainCaptureRaiseBits(unsigned*) { return false; }
void SetAvSyncCode(int code) { avSyncCode.store(code); }
int AvSyncCode() { return avSyncCode.load(); }

void ChainCaptureStandInHoldFrames(bool on) { holdFrames.store(on); }

int ChainCaptureStandInReleaseHeld() {
    std::vector<VideoFrame*> frames;
    {
        std::lock_guard<std::mutex> g(heldLock);
        // Swapping under the lock lets the release callbacks run without it, so they cannot block
        // a concurrent push.
        frames.swap(held);
    }
    for (VideoFrame* f : frames)
        if (f->release) f->release(f);
    return static_cast<int>(frames.size());
}
