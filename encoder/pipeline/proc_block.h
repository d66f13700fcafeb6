#pragma once
// Processing blocks: every captured picture travels through the encoder in
// a pooled block holding one frame with a reference count and an extra-data
// buffer. The pool, its free list and the encode queue are process-wide and
// guarded by the pipeline lock; capture sources deliver through the capture
// sink (PipelineCaptureSink), which fills, thins and queues blocks and wakes
// the encoder thread.
#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "encoder/capture/capture_sink.h"
#include "encoder/core/byte_fifo.h"
#include "encoder/video/video_frame.h"
#include "platform/sync.h"

class CaptureDevice;
class ImageConverter;

constexpr uint64_t kExtraDataBytes = 49152;

// What the extra-data buffer holds.
enum ExtraKind : uint32_t { kExtraNone = 0, kExtraAncillary = 1, kExtraDolbyParsed = 2, kExtraDolbyRows = 3 };

struct ProcBlock {
    ProcBlock* next = nullptr;
    uint32_t reserved = 0;
    VideoFrame frame;
    std::atomic<int32_t> refs{0};
    uint32_t takenMs = 0;
    ByteFifoStorage<kExtraDataBytes> extra;
    uint32_t extraKind = kExtraNone;

    void ResetExtra() {
        extra.Clear();
        extraKind = kExtraNone;
    }
};

// Blocks per second of the maximum encoder buffer time.
constexpr int kBlocksPerSecond = 30;
// The pool's size: 300 before the pool is built, then 30 per second of
// MaxBufferTime.
int PoolCount();
// The maximum encoder buffer time in seconds, from which the pool follows.
double MaxBufferTime();
// The fewest blocks an encoder runs with.
constexpr int kMinPoolBlocks = 6;
// The blocks the encoder's open puts in circulation: a buffer's worth of
// pictures at fps less the one being coded, at least minReady, within the
// pool, and never fewer than kMinPoolBlocks.
int PoolBlocksFor(double fps, double bufferSeconds, int minReady);

// Pool life cycle (called by the encoder's init, open and close): build the
// pool once; put `blocks` of it in the free list (fewer when the pool is
// smaller), both lists emptied first; empty both lists and free every
// block's pictures.
void ProcBlockPoolInit();
// picture: the process format every block's frame is allocated in, for
// devices whose pictures are converted (null: descriptors only). Returns the
// blocks in circulation; fewer when pictures cannot be allocated.
int ProcBlockPoolOpen(int blocks, const VideoFormat* picture = nullptr);
void ProcBlockPoolClose();
// Test hook: picture allocations of the blocks from this index on fail (-1:
// none fails).
void ProcBlockFailAllocAfterForTest(int blocks);
// The block around a frame of the pool, null for any other frame.
ProcBlock* ProcBlockOf(VideoFrame* frame);

ProcBlock* ProcBlockTake();
void ProcBlockAddRef(VideoFrame* frame);
void ProcBlockRelease(VideoFrame* frame);
// The encode queue: its head (read in place by the encoder thread), pop
// (releasing the popped frame outside the lock) and flush.
ProcBlock* EncoderQueueHead();
void EncoderQueuePop();
void EncoderQueueFlush();
int FreeBlockCount();

// Figures the encoder thread, the driver and the diagnostics read.
int GetQueueLength();
int BlocksInUse();
int MinReady();
void SetMinReady(int frames);  // at least 1
int CaptureQueueDepth();
int CaptureDroppedFrames();

// State the rest of the pipeline sets (encoder start and stop, format
// decisions, the open device) and reads.
struct PipelineInputState {
    std::atomic<bool> running{false};
    std::atomic<bool> converting{false};
    std::atomic<bool> signalLost{false};
    std::atomic<bool> formatDiffers{false};
    std::atomic<bool> repeatLastPicture{false};
    std::atomic<bool> firstFramePending{false};
    std::atomic<int> decimation{0};
    std::atomic<int> formatChangePolicy{1};  // "encoder_restart_sync_loss"
    std::atomic<bool> rtcTimecodes{false};   // "RtcTimeCodes"
    std::atomic<int> dolbyMode{0};           // "CaptureDolbyRaw"
    std::atomic<uint32_t> callbackFrames{0};
    std::atomic<int32_t> inputErrors{-1};
    std::atomic<int32_t> captureFailures{0};
    std::atomic<uint64_t> framesHandled{0};
    std::atomic<int> lastQueueLength{0};
    std::atomic<double> lastFrameTime{0};
    std::atomic<uint32_t> VCB{0};
    std::atomic<CaptureDevice*> device{nullptr};
    std::atomic<ImageConverter*> converter{nullptr};
};
PipelineInputState& PipelineInputs();
// Auto-reset: set for every queued block, refused frame and empty lend.
plat::Event& FrameQueuedEvent();
// Exclusive while queued frames are rewritten, shared while the encoder
// thread reads the queue head for the quality measurement.
std::shared_mutex& FrameReadLock();

// The capture sink handed to devices by StartCapture.
CaptureSink* PipelineCaptureSink();

// Caption byte pairs (1024 bytes, wrapping) and the time of the first pair.
struct CaptionRing {
    uint8_t bytes[1024];
    int writeIndex;
    uint32_t firstMs;
};
CaptionRing CaptionSnapshot();
void CaptionReset();

// Sound levels of the last metered block: one byte per channel (0 dBFS 237,
// -50 dBFS 0), at most 16. Both note the time of the request, which keeps
// metering on for 5000 ms.
int AudioLevelPeak();
int AudioLevelsGet(uint8_t* buffer, int room);
void AudioLevelsClear();

// The sound side of the A/V check: the time of the last beep (ms, 0 when
// none), clearing it, and the measured sample rate.
double AudioCodeTimeMs();
void ClearAudioCodeTime();
int MeasuredAudioRate();
