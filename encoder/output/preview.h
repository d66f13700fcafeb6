#pragma once
// What the pipeline and the control port call of the preview writers (the
// live preview, the snapshot and grab images): whether they run and want a
// picture, the striped hand-over of converted pictures, whole pictures such
// as the status picture, storing an image, the images served and their
// JPEG qualities.
#include "encoder/core/byte_sink.h"

struct FrameBuffer;
struct FrameWindow;
struct VideoFormat;
struct VideoFrame;

bool PreviewIsEnabled();
bool PreviewIsFrameWanted();
void PreviewSetupFrame(const VideoFormat& format, int stripes, double displayRatio);
void PreviewGrabStripe(const FrameWindow& stripe);
void PreviewGrabFrame(const VideoFrame& frame, double displayRatio);
void PreviewStopAll();
// 0 when the writer took the request; -1 when the writer is absent.
int PreviewSaveImage(int writer, const char* fileName);

// Writes the current picture of kind 0 (BMP), 1 (JPEG) or 2 (full-size
// JPEG) to the sink; the bytes written (none when no picture is there).
long PreviewSendImage(int kind, ByteSink& sink);
// How many picture requests came in lately (the control program's preview
// watch): the number the control port answers for "jpegisactive".
int PreviewRecentRequests();
// Quality of writer 1 (small JPEG) or 2 (full-size JPEG).
void PreviewSetQuality(int writer, int quality);

// Until the preview writers exist: the last whole picture handed over, its
// display ratio and how many were handed over (for tests).
const FrameBuffer& PreviewLastGrab();
double PreviewLastGrabRatio();
int PreviewGrabCount();
