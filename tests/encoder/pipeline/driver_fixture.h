#pragma once
// One driver for the pipeline tests, opened per test on a fresh profile,
// with a millisecond test clock and a packet sink in place of the send
// layer's queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "encoder/codec/common/generation.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/stream_cipher.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block_internal.h"
#include "encoder/pipeline/send_port.h"
#include "encoder/pipeline/video_encoder.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/codec/raw_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace drivertest {

struct SentPacket {
    uint32_t ts;
    uint8_t kind;
    std::vector<uint8_t> bytes;
};

// Slice threads may move it too.
inline std::atomic<int64_t>& ClockMs() {
    static std::atomic<int64_t> now{1000000};
    return now;
}
inline int64_t TestClock() { return ClockMs().load(); }

inline VideoFormat Format(uint32_t w, uint32_t h, uint32_t sampling = 0, int32_t rate = 25000, int views = 0,
                          int interlaced = 0) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.sampling = sampling;
    f.rate = rate;
    f.views = views;
    f.interlaced = static_cast<uint8_t>(interlaced);
    return f;
}

// Picture i of the moving test sequence in the format's size.
inline qvtest::RawPicture TestPicture(const VideoFormat& f, int i) {
    return qvtest::SyntheticPicture(static_cast<int>(f.width), static_cast<int>(f.height), static_cast<int>(f.sampling),
                                    i, 2, 1, 2);
}

// A planar picture of the format: the moving test sequence, picture i.
inline void FillPicture(VideoFrame* frame, const VideoFormat& f, int i) {
    ASSERT_TRUE(frame->Alloc(f, fourcc::PLAN, false));
    qvtest::CopyRawToFrame(TestPicture(f, i), frame);
    frame->state = kFrameReady;
}

// The encode queue's figures the driver reads, with real blocks: `blocks`
// in circulation, `queueLength` of them queued as dropped frames.
inline void SetQueueFigures(int queueLength, int blocks, int ready) {
    ProcBlockPoolInit();
    EncoderQueueFlush();
    ProcBlockPoolOpen(blocks > queueLength ? blocks : queueLength);
    SetMinReady(ready);
    for (int i = 0; i < queueLength; ++i) {
        ProcBlock* b = ProcBlockTake();
        if (!b) break;
        b->frame.state = kFrameDrop;
        plat::LockGuard g(PipelineLock());
        EncodeQueueAppendLocked(b);
    }
}

class DriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterBuildCodec(&qvel3::GenerationDescriptor());
        ApplyCodecGeneration();
        VideoEncoder::SetClockForTest(&TestClock);
        ASSERT_EQ(TheVideoEncoder().Init(), 0);
    }

    void SetUp() override {
        current_ = this;
        SetSendPortForTest(Port());
        SetTargetBitrateInEffect(10000);
        SetEncoderBufferTimeForTest(0.8);
        PacketPayloadSize = 1392;
        LowDelayFlag = 0;
        OfflineFlag = 0;
        KeyFrameRequest = 0;
        SetQueueFigures(0, 6, 1);
        for (auto& d : dropCounts) d = 0;
    }

    void TearDown() override {
        TheVideoEncoder().Close();
        SetSendPortForTest(nullptr);
        current_ = nullptr;
        SetStreamCipherFactoryForTest(nullptr);
        OfflineFlag = 1;
    }

    // The send layer as the tests see it: every packet collected, the
    // queue figures as the test sets them.
    struct QueueFigures {
        int bytesInBuffer = 0, bufferDelayMs = 0, currentKbps = 0, windowKbps = 0;
        bool streaming = true;
        bool simulation = false;  // a console network test is running
    };
    static inline DriverTest* current_ = nullptr;
    static void Collect(uint32_t ts, uint8_t kind, const void* payload, int length) {
        const auto* b = static_cast<const uint8_t*>(payload);
        current_->sent_.push_back({ts, kind, std::vector<uint8_t>(b, b + length)});
    }
    static int PortPack(uint32_t ts, uint8_t kind, const void* payload, int length) {
        if (!current_->sink_.streaming) return 0;
        Collect(ts, kind, payload, length);
        return 1;
    }
    static int PortGroup(uint32_t ts, uint8_t kind, const void* const* payloads, const int* lengths, int count) {
        if (!current_->sink_.streaming) return 0;
        for (int i = 0; i < count; ++i) Collect(ts, kind, payloads[i], lengths[i]);
        return count;
    }
    static void PortMeta(uint32_t ts) {
        static const uint8_t meta[1] = {0};
        PortPack(ts, 253, meta, 1);
    }
    static int PortBytes() { return current_->sink_.bytesInBuffer; }
    static int PortDelay() { return current_->sink_.bufferDelayMs; }
    static bool PortStreaming() { return current_->sink_.streaming; }
    static void PortAccelerate(int ms) { current_->accelerations_.push_back(ms); }
    static bool PortSimulation() { return current_->sink_.simulation; }
    static int PortCurrent() { return current_->sink_.currentKbps; }
    static int PortWindow() { return current_->sink_.windowKbps; }
    static const VideoSendPort* Port() {
        static const VideoSendPort port = {&PortPack,       &PortGroup,      &PortMeta,    &PortBytes,
                                           &PortDelay,      &PortStreaming,  &PortAccelerate, &PortSimulation,
                                           &PortCurrent,    &PortWindow};
        return &port;
    }

    VideoEncoder& venc() { return TheVideoEncoder(); }

    // Codes and sends one picture; the packets EncodeFrame reported.
    int Picture(VideoFrame* frame, uint32_t ts, int repeat = 0) {
        const int n = venc().EncodeFrame(ts, frame, repeat);
        venc().SendFrame(ts);
        ClockMs() += 40;
        return n;
    }

    std::vector<SentPacket> Sent(int kind) const {
        std::vector<SentPacket> out;
        for (const auto& p : sent_)
            if (p.kind == kind) out.push_back(p);
        return out;
    }

    ScopedProfile profile_;
    LogCapture log_;
    QueueFigures sink_;
    std::vector<SentPacket> sent_;
    std::vector<int> accelerations_;  // the ms of every acceleration asked for
};

}  // namespace drivertest
