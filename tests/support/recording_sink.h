/*
 * Stands in for the consumer of a capture device and keeps a record of every call that carries
 * data. Sink() hands the object out in all three of its roles; the device then asks for a buffer
 * with GetFrameBuffer, fills it and passes it to QueueFrame, which notes it and releases it or
 * holds it for ReleaseKept. One mutex guards the recorded lists, while the switches and event
 * counters are plain members.
 */
#pragma once
// A capture sink that records what a device delivers: the frames it queues
// (their time, state, format, first bytes and plane address) and the sound
// it hands on, with the events. Frames come from a small pool of its own
// and are given back to the device at once, as the pipeline would after
// encoding.
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "encoder/capture/capture_sink.h"
#include "encoder/video/video_frame.h"

class RecordingSink : public CaptureFrameSink, public CaptureSoundSink, public CaptureEventSink {
public:
    struct Frame {
        double time;
        int state;
        VideoFormat format;
        const uint8_t* plane0;
        // A copy, so it can still be checked after the frame was released; plane0 above is only
        // the address the plane had when the frame was queued.
        std::vector<uint8_t> head;  // the first bytes of view 0
        size_t timecodes;
    };

    int OnVideoFrame(double time, const FrameBuffer* view0, const FrameBuffer*) override {
        std::lock_guard<std::mutex> g(lock);
        // Only the time is recorded here; such calls do not add to frames and so do not count in
        // FrameCount.
        idle.push_back(time);
        (void)view0;
        return -2;
    }
    int OnCaptionData(double, const uint8_t*) override { return 0; }
    VideoFrame* GetFrameBuffer() override {
        if (!giveFrames) return nullptr;
        std::lock_guard<std::mutex> g(lock);
        // Each call adds a new frame and none is reused or dropped before the sink goes, so
        // pointers handed out earlier stay valid, those in kept included.
        pool.push_back(std::make_unique<VideoFrame>());
        return pool.back().get();
    }
    void QueueFrame(VideoFrame* frame) override {
        {
            std::lock_guard<std::mutex> g(lock);
            const FrameBuffer& b = frame->frameViews[0].buffer;
            Frame f{frame->time, frame->state, b.format, b.planes.plane0, {}, frame->frameViews[0].timecodes.size()};
            // Takes no more than the plane holds: with headBytes 16, a plane of pitch 4 and 2 rows
            // gives 8 bytes, a larger one 16. A frame without a plane leaves head empty.
            if (b.planes.plane0) f.head.assign(b.planes.plane0, b.planes.plane0 + std::min<uint64_t>(headBytes, b.planes.pitch * b.planes.rows));
            frames.push_back(std::move(f));
        }
        // The record above is already complete here, and its lock is released. With keepFrames
        // set, frames therefore grows a moment before kept does, so a FrameCount of n does not yet
        // mean that the nth frame is in kept.
        if (keepFrames) {
            std::lock_guard<std::mutex> g(lock);
            kept.push_back(frame);
        } else {
            // Called without the lock, since the mutex is not recursive and a release that called
            // back into this sink would deadlock.
            frame->ReleaseExternal();
        }
    }
    int GetBlockCount() override { return 4; }
    int LimitBlockCount(int count) override { return count; }
    int GetQueueLength() override { return 0; }
    void ReclaimQueuedFrames() override {}
    bool IsStreaming() override { return streaming; }
    bool RestartOnSyncLoss() override { return restartOnSyncLoss; }
    bool AllowsFormatChange() override { return true; }
    void ShowPanelText(const char*) override {}

    int OnAudioData(double time, const int16_t* samples, int channels, int count) override {
        std::lock_guard<std::mutex> g(lock);
        soundTimes.push_back(time);
        // count is per channel: 2 channels with a count of 480 store 960 samples, and the return
        // value is their size in bytes, 1920.
        sound.emplace_back(samples, samples + static_cast<size_t>(channels) * static_cast<size_t>(count));
        soundChannels.push_back(channels);
        return channels * count * 2;
    }

    void OnStop() override { ++stops; }
    void OnSignalLost() override { ++signalLost; }
    bool OnNewInputFormat(const VideoFormat& format, bool) override {
        ++newFormats;
        lastFormat = format;
        return acceptFormats;
    }

    size_t FrameCount() {
        std::lock_guard<std::mutex> g(lock);
        return frames.size();
    }
    void ReleaseKept() {
        std::vector<VideoFrame*> all;
        {
            std::lock_guard<std::mutex> g(lock);
            // The swap empties kept under the lock, so each frame is released once, and the
            // releases then run with the lock free.
            all.swap(kept);
        }
        for (VideoFrame* f : all) f->ReleaseExternal();
    }

    CaptureSink Sink() { return CaptureSink{this, this, this}; }

    std::mutex lock;
    std::deque<std::unique_ptr<VideoFrame>> pool;
    std::vector<Frame> frames;
    std::vector<VideoFrame*> kept;
    std::vector<double> idle;
    std::vector<double> soundTimes;
    std::vector<std::vector<int16_t>> sound;
    std::vector<int> soundChannels;
    bool giveFrames = true;
    bool keepFrames = false;
    bool streaming = true;
    bool restartOnSyncLoss = true;
    bool acceptFormats = true;
    size_t headBytes = 16;
    int stops = 0, signalLost = 0, newFormats = 0;
    VideoFormat lastFormat{};
};
