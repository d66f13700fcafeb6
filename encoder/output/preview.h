#pragma once
// What the pipeline, the control port and the console call of the preview
// module ("Preview"): whether it runs and wants a picture, the striped
// hand-over of converted pictures, whole pictures such as the status
// picture, storing and serving the images and their JPEG qualities.
//
// Slots: 0 BMP (512 x 288 at most), 1 small JPEG (512 x 288), 2 full-size
// JPEG (2048 x 1080), 3 TIFF grab (never created).
#include <cstdint>

#include "encoder/core/byte_sink.h"

class Module;
struct FrameWindow;
struct VideoFormat;
struct VideoFrame;

Module& PreviewModuleInstance();

// The wake event exists (the module was created).
bool PreviewIsEnabled();
// Some writer wants the next frame.
bool PreviewIsFrameWanted();
// Prepares the writers for a frame of the format that comes in `stripes`
// windows over all its views.
void PreviewSetupFrame(const VideoFormat& format, int stripes, double displayRatio);
// Window `index` of the frame prepared last; its format's views field
// carries the view it belongs to. Returns 1.
int PreviewGrabStripe(int index, const FrameWindow& stripe);
// A whole picture (the status pictures), cut into stripes on the task pool.
void PreviewGrabFrame(const VideoFrame& frame, double displayRatio);
// Every view of a multi-view frame, stacked one below the other.
void PreviewGrabViews(const VideoFrame& frame, double displayRatio);
// Capture stopped: every writer not busy shows the status blue.
void PreviewStopAll();
void PreviewShowBlackAll();
void PreviewResetStripes();
// Bytes written, -1 when the slot is empty.
long PreviewSaveImage(int slot, const char* path);
// Writes the published picture of the slot to the sink: the bytes taken, 0
// when there is no picture, -1 on a sink error.
long PreviewSendImage(int slot, ByteSink& sink);
// Bit 0: slot 1 was sent within the last 10000 ms; bit 1: slot 2 was.
int PreviewRecentRequests();
void PreviewSetQuality(int slot, int quality);
int PreviewGetQuality(int slot);

// Test hooks: the millisecond clock of the last-fetch times (null restores
// the monotonic clock); one pass of the preview thread's encode-and-publish
// loop on the caller's thread (returns the writers published); the passes
// the preview thread has finished since the module was created, and a wait
// until it has finished at least `count` (false on time-out).
void PreviewSetClockForTest(uint32_t (*clock)());
int PreviewRunPassForTest();
uint64_t PreviewThreadPassesForTest();
bool PreviewWaitThreadPassesForTest(uint64_t count, uint32_t timeoutMs);
