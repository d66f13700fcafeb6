#pragma once
// The shared-memory source: capture driver "VARN" whose devices (one per
// link channel 0..15) create the link's mappings (link_format.h), accept a
// sending client and deliver its pictures and sound to the pipeline's sink.
// The worker step is in varnock_worker.cpp.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/capture/capture_device.h"
#include "encoder/capture/capture_sink.h"
#include "encoder/capture/capture_task.h"
#include "encoder/capture/device_list_driver.h"
#include "encoder/capture/link_format.h"
#include "encoder/video/timecode.h"
#include "encoder/video/video_format.h"
#include "platform/shm.h"
#include "platform/sync.h"

class VarnockDriver;
struct VideoFrame;

// A reference-counted picture shared by the cached picture and the frames
// that carry it; the last release frees it.
struct LinkPictureStore {
    std::atomic<int> references{1};
    uint8_t* data = nullptr;
    uint64_t size = 0;

    static LinkPictureStore* Create(uint64_t size);
    // The store whose data a view's block names.
    static LinkPictureStore* OfData(void* data);
    void Hold() { references.fetch_add(1); }
    void Release();
};

struct LinkMapping {
    plat::SharedMemory shm;
    void* view = nullptr;
    size_t size = 0;
};

struct LinkTransport {
    bool open = false;
    bool unlink = true;
    int channel = 0;
    int pictureCount = 0;
    int soundCount = 0;
    LinkMapping command;
    LinkMapping pictures[kLinkMaxPictureBlocks];
    LinkMapping sounds[kLinkMaxSoundBlocks];
    char prefix[64] = {};
    char channelText[64] = {};
    char displayName[64] = {};

    LinkCommandBlock* Cmd() const { return static_cast<LinkCommandBlock*>(command.view); }
};

// Access the mappings are made with: owner only, or 0660 and a group.
struct LinkAccess {
    unsigned mode = 0600;
    int group = -1;
};

class VarnockSource : public CaptureDevice, public CaptureTask {
public:
    VarnockSource(VarnockDriver* driver, int channel, int index);
    ~VarnockSource() override;

    // CaptureDevice.
    void ReleaseFrame(FrameView& view) override;
    CaptureDriver* GetDriver() override;
    int GetIndex() override { return index_; }
    const char* GetName() override { return name_; }
    const char* GetDescription() override { return transport_.displayName; }
    int GetStatus(char* buffer, size_t size) override;
    int NeedsReopen() override;
    int UsesSinkBuffers() override { return 1; }
    int InputCount() override { return selectFormat_ ? 21 : 1; }
    const char* InputName(int index) override;
    int SelectInput(int index) override;
    int GetInput() override { return selectFormat_ ? preset_ : 0; }
    int SetRequiredFormat(const VideoFormat& format) override;
    int GetDetectedFormat(int* input, VideoFormat* video, AudioFormat* audio) override;
    int OpenDevice(int input) override;
    void CloseDevice() override;
    int StartCapture(CaptureSink* sink, VideoFormat* video, AudioFormat* audio, int flags) override;
    void StopCapture() override;

    // CaptureTask (varnock_worker.cpp).
    int TaskInit() override;
    int TaskStep() override;
    int TaskFinish(int last) override;

    // The mappings: creates picture blocks (as many as /dev/shm has room
    // for, at least one), sound blocks and the command block; true when open.
    bool TransportCreate(int pictures, int sounds, bool unlink);
    void TransportDestroy();
    // At program exit: stops the worker briefly and removes the link.
    void EmergencyTeardown();

    int Channel() const { return transport_.channel; }
    const LinkTransport& Transport() const { return transport_; }
    bool IsOpen() const { return transport_.open; }
    // For tests and the fuzz target: a clock in seconds in place of the
    // monotonic one; a sink without StartCapture's checks; plain memory in
    // place of the mappings (blocks of any size, nothing created or removed).
    void SetClockForTest(double (*now)()) { now_ = now; }
    void SetSinkForTest(CaptureSink* sink);
    void AttachMemoryForTest(void* command, void** pictures, int pictureCount, size_t pictureSize, void** sounds,
                             int soundCount, size_t soundSize);
    void DetachMemoryForTest();
    bool Confirmed() const { return confirmed_; }
    bool Active() const { return active_; }
    const VideoFormat& CurrentFormat() const { return current_; }
    LinkPictureStore* CacheForTest() const { return cache_; }

private:
    friend class VarnockWorker;
    double Now() const;
    // The current format with the colour of the required one.
    VideoFormat Delivered() const;
    bool CreateLinkMapping(LinkMapping& m, const char* name, size_t size);
    void CloseLinkMapping(LinkMapping& m, bool keepName);
    void ResetConnection();
    void PublishEncoderState();
    void ReleaseCache();
    uint32_t FormatUpdate(const LinkFrameDescriptor& d);
    bool AttachStore(VideoFrame& frame, const VideoFormat& format, uint32_t fourcc, LinkPictureStore* store);
    bool CopyPicture(VideoFrame& frame, const LinkFrameDescriptor& d);
    void FreeBlock(uint32_t index);
    void FreeNamedBlock(const LinkFrameDescriptor& d);
    void DrainLogRing();
    void HandleSound(const LinkSoundDescriptor& s, bool* delivered, double* soundTime);
    void HandleFrame(const LinkFrameDescriptor& d, double now, bool soundDelivered, double soundTime);
    void HandleSilence(double now);
    void DeliverFake(double now, double gap, bool warned);

    VarnockDriver* driver_;
    int index_;
    char name_[32] = {};
    LinkTransport transport_;
    bool testMemory_ = false;
    plat::CriticalSection lock_;

    CaptureSink sink_{};
    bool haveSink_ = false;
    bool started_ = false;
    bool timecodes_ = false;
    bool streaming_ = false;
    // As the sink last answered; the pipeline holds the setting's default.
    bool restartOnSyncLoss_ = false;

    VideoFormat required_{};
    VideoFormat detected_{};
    bool known_ = false;
    VideoFormat current_{};
    bool active_ = false;
    bool confirmed_ = false;
    uint32_t pack_ = 0;
    bool line480_ = false;
    uint32_t descriptorSizeWord_ = 0;
    bool selectFormat_ = false;
    int preset_ = 0;

    double dur_ = 1.0 / 29.97;
    int durMs_ = 33;
    double measDur_ = 0, measFps_ = 0;
    double lastDesc_ = 0, lastWarn_ = 0, lastSync_ = 0, lastTs_ = 0, fakeTs_ = 0;
    double prevArrival_ = 0, resetMark_ = 0;
    int syncPeriod_ = 1;

    uint32_t soundRate_ = 48000;
    uint32_t soundChannels_ = 0;
    uint32_t soundBits_ = 16;
    // The sound format the pipeline was started with (what GetDetectedFormat
    // gave it then); a client announces its own only with its first sound.
    uint32_t startedSoundRate_ = 0;
    uint32_t startedSoundChannels_ = 0;
    // The sound format GetDetectedFormat last reported, which the pipeline
    // sets its sound up from before it starts the capture: a client's first
    // sound can arrive in between, so the start compares with this one.
    bool soundReported_ = false;
    uint32_t reportedSoundRate_ = 0;
    uint32_t reportedSoundChannels_ = 0;
    std::vector<uint8_t> soundBuffer_;

    LinkPictureStore* cache_ = nullptr;
    Timecode timecode2_{}, timecode0_{};
    bool haveTimecodes_ = false;

    double (*now_)() = nullptr;
};

class VarnockDriver final : public DeviceListDriver<VarnockSource> {
public:
    const char* DriverTag() override { return "VARN"; }
    const char* DriverName() override { return "Varnock"; }
    int Probe(ProfileSection* settings) override;

    ProfileSection* Settings() const { return settings_; }
    VarnockSource* Device(int index) { return static_cast<VarnockSource*>(GetDevice(index)); }
    // The access of new mappings, from "VarnGroup" (read at each use).
    LinkAccess Access() const;
    // For tests: the settings without a probe.
    void SetSettingsForTest(ProfileSection* settings) { settings_ = settings; }

private:
    ProfileSection* settings_ = nullptr;
};

// The one registered instance.
VarnockDriver& VarnockDriverInstance();

// "3", "3-7", "*" (0 .. the largest int); false for text that does not parse.
bool ParseChannelRange(const char* text, int* first, int* last);

// The 20 formats a client with the select-format capability can be asked
// for (index 1..20; 0 is "DEFAULT").
struct LinkPresetFormat {
    const char* name;
    uint32_t sizeWord;
    uint32_t rate;
    uint32_t interlaced;
};
const LinkPresetFormat& LinkPreset(int index);
