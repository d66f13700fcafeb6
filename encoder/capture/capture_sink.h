#pragma once
// What a capture device may call between StartCapture and StopCapture, from
// its worker thread: the pipeline's sink, one object with three interfaces
// for pictures, sound and events.
#include <cstdint>

struct FrameBuffer;
struct VideoFormat;
struct VideoFrame;

class CaptureFrameSink {
public:
    // A picture the device owns, as one or two views (the second for the
    // second eye). 0 queued with a picture; -1 encoder not running; -2 a
    // frame without picture was queued, or conversion failed; -3 no free
    // block (refused).
    virtual int OnVideoFrame(double time, const FrameBuffer* view0, const FrameBuffer* view1) = 0;
    virtual int OnCaptionData(double time, const uint8_t* pair) = 0;
    // A frame of a free block to fill in place, or null.
    virtual VideoFrame* GetFrameBuffer() = 0;
    // Hands back a frame from GetFrameBuffer, filled and with its state set.
    virtual void QueueFrame(VideoFrame* frame) = 0;
    virtual int GetBlockCount() = 0;
    virtual int LimitBlockCount(int count) = 0;
    virtual int GetQueueLength() = 0;
    // Gives every lent view of the queued frames back to the device (which
    // calls this before it takes back the buffers it lent).
    virtual void ReclaimQueuedFrames() = 0;
    virtual bool IsStreaming() = 0;
    // Whether the encoder restarts when the input's sync is lost or its
    // format changes ("encoder_restart_sync_loss" non-zero).
    virtual bool RestartOnSyncLoss() = 0;
    virtual bool AllowsFormatChange() = 0;
    virtual void ShowPanelText(const char* text) = 0;

protected:
    ~CaptureFrameSink() = default;
};

class CaptureSoundSink {
public:
    // Interleaved signed 16-bit samples, count per channel, time of the first
    // sample. Bytes taken (channels x count x 2) while encoding runs, else 0.
    virtual int OnAudioData(double time, const int16_t* samples, int channels, int count) = 0;

protected:
    ~CaptureSoundSink() = default;
};

// Events of a device; the default does nothing and refuses format changes.
class CaptureEventSink {
public:
    virtual void OnStart() {}
    virtual void OnStop() {}
    virtual void OnInputErrors(int count) {}
    virtual void Reserved4() {}
    virtual void Reserved5() {}
    virtual void OnDeviceEjected() {}
    virtual void OnFramesDropped(int count) {}
    virtual void OnSignalLost() {}
    // true: streaming continues with the new format.
    virtual bool OnNewInputFormat(const VideoFormat& format, bool driverNeedsRestart) { return false; }

protected:
    ~CaptureEventSink() = default;
};

struct CaptureSink {
    CaptureFrameSink* frames;
    CaptureSoundSink* sound;
    CaptureEventSink* events;
};
