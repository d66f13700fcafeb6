#pragma once
// What the pipeline calls of the preview writers (the live preview, the
// snapshot and grab images): whether they run and want a picture, the
// striped hand-over of converted pictures, whole pictures such as the
// status picture, and storing an image.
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

// Until the preview writers exist: the last whole picture handed over, its
// display ratio and how many were handed over (for tests).
const FrameBuffer& PreviewLastGrab();
double PreviewLastGrabRatio();
int PreviewGrabCount();
