#pragma once
// The video encoder driver: cuts every picture of the stream into at most
// eight horizontal slices, plans the rate and the drops, runs one codec
// slice context per slice on its own thread and hands the packets to the
// send layer.
#include <atomic>
#include <cstdint>
#include <memory>

#include "encoder/codec/common/codec_descriptor.h"
#include "encoder/pipeline/slice_workers.h"
#include "encoder/video/video_frame.h"
#include "platform/sync.h"

class StreamCipher;
class VideoEncoder;

// Figures the driver publishes for the send layer, the control port and
// the diagnostics (written by the encoder thread, read without a lock).
extern std::atomic<int> PlanPayloadRate;   // kbit/s
extern std::atomic<int> SentRate;          // kbit/s
extern std::atomic<double> BufferFreePercent;
extern std::atomic<int> PacketsSent;
extern std::atomic<int> FramesCoded;
extern std::atomic<int> dropCounts[9];
extern std::atomic<int> DroppedPictures;
extern std::atomic<uint32_t> FirstFrameMs;
extern std::atomic<int> imitateDrops, imitateSkips;
extern std::atomic<int> testValue1, testValue2;
extern std::atomic<int> PVD;

// Drop kinds: the first number of every drop line and the counter index.
enum DropKind {
    kDropNoPicture = 0,
    kDropNetworkStall = 2,
    kDropInputQueue = 3,
    kDropTotalDelay = 4,
    kDropShaping = 5,
    kDropBitrateControl = 6,
    kDropQuality = 7,
    kDropCodec = 8,
};

int CpuSliceShare(int cpus, int slices);
int CpuShareRemaining(int cpus, int remaining);
double FrameRateFromMilli(int32_t rate);

// Sends one packet that is not a video slice (sound, extra data), sealed
// with the cipher when one is given. 1 queued, 0 refused.
int SendPackCiphered(const uint8_t* bytes, int length, int kind, uint32_t ts, StreamCipher* cipher);
int SendAudioData(const uint8_t* bytes, int length, int kind, uint32_t ts);
int SendExtraData(const uint8_t* bytes, int length, int kind, uint32_t ts);

class VideoEncoderSlice : public SliceThread {
public:
    VideoEncoderSlice(VideoEncoder* owner, SliceWorkers* workers, int index);
    ~VideoEncoderSlice() override;
    int Job() override { return Encode(); }
    int Encode();
    void SealPackets();

    qvcodec::SliceCore* codec = nullptr;
    VideoEncoder* owner;
    StreamCipher* cipher = nullptr;
    uint8_t kindByte = 0;
    uint64_t runMsTotal = 0;  // period sum of the slice's run times

private:
    void PointAtPicture(const VideoFrame& frame);
    int PacketizeEqualSizes(int n);
    void CopyToMeasurement();
    // Rows a slice reads past what the picture holds come from here.
    std::unique_ptr<uint8_t[]> edge_[3];
    size_t edgeBytes_[3] = {};
};

class VideoEncoder {
public:
    static constexpr int kMaxSlices = 8;
    static constexpr int kMaxViews = 8;
    static constexpr int kMaxSliceWidth = 4096;
    static constexpr int kMaxSliceLines = 576;
    static constexpr int kMaxSliceArea = 2359296;

    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    int Init();
    int Open(const VideoFormat& format, int bits, int audioBitrate);
    int Close();
    void Exit();
    int EncodeFrame(uint32_t ts, VideoFrame* picture, int repeat);
    int SendFrame(uint32_t ts);
    int SwitchFormat(const VideoFormat& format);

    void UpdateStats();
    void WriteFrameStats(double seconds);
    void CollectSliceStats();
    void ClearStats();
    void ResetStats();

    // An idle picture wakes no slice thread.
    int RunSlices(int repeat, int suppress, bool idle);
    void PrepareSlices(int skip);
    void SetupSliceRate();
    int ChooseSliceCount(int width, int height, int views, int wholeFps, int target, bool atSwitch);

    // Read by the encoder thread and the reports.
    int NumSlices() const { return numSlices_; }
    // The task-pool workers the driver codes with (0: on its own thread).
    int CpuCount() const { return cpuCount_; }
    int CodedWidth() const { return codedWidth_; }
    int CodedHeight() const { return codedHeight_; }
    int PictureHeight() const { return pictureHeight_; }
    const VideoFormat& CodedFormat() const { return codedFormat_; }
    const VideoFormat& InputFormat() const { return inputFormat_; }
    double Fps() const { return fps_; }
    int PlanBitrate() const { return planBitrate_; }
    int VideoBitrate() const { return videoBitrate_; }
    double RateTrim() const { return rateTrim_; }
    int FrameBudget() const { return frameBudget_; }
    int MaxRounds() const { return maxRounds_; }
    int SearchLevel() const { return searchLevel_; }
    double SliceBufferSeconds() const { return sliceBufferSeconds_; }
    uint32_t SliceCounter() const { return sliceCounter_; }
    VideoEncoderSlice* Slice(int i) const { return slices_[i].get(); }
    const qvcodec::CodecDescriptor* Codec() const { return codec_; }
    StreamCipher* AudioCipher() const { return audioCipher_; }
    StreamCipher* ExtraCipher() const { return extraCipher_; }
    const VideoFrame* CurrentFrame() const { return currentFrame_; }
    bool StreamIdle() const;
    // The slices' decoded pictures of the last coded picture, joined in the
    // coded format (with the "psnr" option).
    const VideoFrame& MeasurementFrame() const { return measure_; }
    int PacketSize() const;

    // Statistics.
    std::atomic<int> MeanQuant{0}, MeanMinQuant{0};
    std::atomic<double> QuantAverage{0};
    std::atomic<int64_t> mainThreadMs{0};
    int64_t quantTotal = 0, loopCounters[2] = {};
    char frameTypes[kMaxSlices + 1] = {};
    int64_t searchHistogram[13] = {}, searchMv8x8Count = 0;
    int64_t longestSum = 0, shortestSum = 0, spreadSum = 0;
    uint32_t longestMax = 0, shortestMin = 0xFFFFFFFFu;
    int64_t MotionCounters[23] = {};
    double lastProcessSeconds = 0;
    int splitInterlaced = 0;

    // Test hook: the millisecond clock the driver times with.
    static void SetClockForTest(int64_t (*clock)());
    static int64_t NowMs();

private:
    friend class VideoEncoderSlice;
    struct Callbacks;

    int InitSlice(int s, int width, int height, int sampling, int rgb, int bits);
    void LinkSlices(int first, int end, int view);
    int LayoutSlices(const VideoFormat& f, int views, int height, int bits, bool atSwitch, int* sliceHeight,
                     int* width);
    void StoreLayout(const VideoFormat& f, int views, int height, int width, int n);
    void ResetRefreshBand();
    double RefreshDistance() const;
    int FrameNumber() const;
    bool CarryReferences(const VideoFormat& next, VideoFrame* a);
    void RestoreReferences(const VideoFrame& b);
    void DropAllSlices();
    void LogDrop(const char* format, ...);

    std::unique_ptr<Callbacks> callbacks_;
    SliceWorkers workers_{kMaxSlices};
    std::unique_ptr<VideoEncoderSlice> slices_[kMaxSlices];
    const qvcodec::CodecDescriptor* codec_ = nullptr;
    plat::CriticalSection lock_;
    bool initialised_ = false;

    int numSlices_ = 0;
    int cpuCount_ = 0, shareSliceCpu_ = 0, debugMode_ = 0, logDrops_ = 0, disableBitrateControl_ = 0,
        maxSearchComplexity_ = 12;
    int searchLevel_ = 9;
    uint8_t searchOn_ = 1, interlaceMode_ = 0;
    uint32_t sliceCounter_ = 0;
    uint32_t lastMetaMs_ = 0;
    int netOverBuffer_ = 0;
    int prevDropped_ = 0;
    uint8_t anyDrop_ = 0;
    int refreshActive_ = 0;
    uint8_t intraRequested_ = 0;
    double refreshStep_ = 0, refreshEnd_ = 0, refreshStart_ = 0, refreshPrev_ = 0;
    int refreshLatch_ = 50;
    int maxRounds_ = 3;
    int planBitrate_ = 0, videoBitrate_ = 0, frameBudget_ = 0;
    double sliceBufferSeconds_ = 0;
    double payloadShare_ = 1;
    int audioKbps_ = 0;
    double sentRateAverage_ = 0;
    int sentRateLast_ = 0;
    // The share of the plan's video rate the slices are asked for: lowered
    // while their packets run over the ask.
    double rateTrim_ = 1;
    double askedBytesAverage_ = 0, packetBytesAverage_ = 0;  // per P picture
    void CountPacketBytes();
    int64_t windowBytes_ = 0;
    int64_t windowStartMs_ = -1;
    VideoFormat inputFormat_, codedFormat_;
    int codedWidth_ = 0, codedHeight_ = 0, pictureHeight_ = 0;
    double fps_ = 25;
    int64_t framePeriodMs_ = 40;
    VideoFrame* currentFrame_ = nullptr;
    StreamCipher* audioCipher_ = nullptr;
    StreamCipher* extraCipher_ = nullptr;
    VideoFrame workA_, workB_;
    VideoFrame measure_;
    bool measureReady_ = false;
    bool PrepareMeasurement();
    int dynamicIntraFlags_ = 0;
    int statsHeaderPending_ = 1;
};

// The driver of this process.
VideoEncoder& TheVideoEncoder();
