#pragma once
// A capture driver with scripted devices for the capture system, sink,
// encoder-control and stream-control tests: tag, display name, probe answer
// and devices are set by the test; devices answer the detection the test
// scripts, count their opens, starts, stops and closes, keep the sink they
// were started with (the test delivers pictures and sound through it), can
// fill frames in place and keep lent views they get back.
#include <memory>
#include <string>
#include <vector>

#include "encoder/capture/capture_device.h"
#include "encoder/capture/capture_sink.h"
#include "encoder/capture/capture_task.h"
#include "encoder/video/video_frame.h"

class FakeCaptureDriver;

class FakeCaptureDevice : public CaptureDevice, public CaptureTask {
public:
    FakeCaptureDevice(FakeCaptureDriver* driver, std::string name, std::string description)
        : driver_(driver), name_(std::move(name)), description_(std::move(description)) {}
    CaptureDriver* GetDriver() override;
    const char* GetName() override { return name_.c_str(); }
    const char* GetDescription() override { return description_.c_str(); }
    int UsesSinkBuffers() override { return inPlace; }
    int BufferedFrames() override { return buffered; }
    int IsAvailable() override { return available; }
    int InputCount() override { return static_cast<int>(inputs.size()); }
    const char* InputName(int i) override { return inputs[static_cast<size_t>(i)].c_str(); }
    void ReleaseFrame(FrameView& view) override { ++returned; }
    int NeedsReopen() override { return needsReopen; }
    int OpenDevice(int input) override {
        ++opens;
        open = openResult != 0;
        return openResult;
    }
    void CloseDevice() override {
        ++closes;
        open = false;
    }
    int SelectInput(int index) override {
        selectedInput = index;
        return index == -1 || (index >= 0 && index < InputCount());
    }
    int GetInput() override { return selectedInput < 0 ? 0 : selectedInput; }
    int GetDetectedFormat(int* input, VideoFormat* video, AudioFormat* audio) override {
        if (input) *input = 0;
        if (video) *video = detected;
        if (audio) *audio = detectedAudio;
        return detectState;
    }
    int AcceptFormat(const VideoFormat& requested) override {
        ++offers;
        return acceptFormats;
    }
    int SupportsStartFlag(int flag) override { return supportedFlags & flag; }
    int StartCapture(CaptureSink* s, VideoFormat* video, AudioFormat* audio, int flags) override {
        ++starts;
        startFlags = flags;
        if (startResult != 0) return startResult;
        sink = s;
        if (video) started = *video;
        return 0;
    }
    void StopCapture() override {
        ++stops;
        sink = nullptr;
    }

    void ResetScript() {
        inputs = {"DEFAULT"};
        inPlace = buffered = returned = needsReopen = 0;
        available = 1;
        openResult = 1;
        startResult = acceptFormats = supportedFlags = 0;
        detectState = kCaptureDetecting;
        detected = VideoFormat{};
        detectedAudio = AudioFormat{0x40, 2, 16};
        opens = closes = starts = stops = offers = startFlags = 0;
        selectedInput = -1;
        open = false;
        sink = nullptr;
    }

    // Detection answer: a capture status, the input format and the sound
    // (its sample rate field holds the rate flags, 0x40 for 48 kHz).
    void Detect(int state, uint32_t width = 0, uint32_t height = 0, int32_t rate = 0, uint32_t sampling = 1,
                uint32_t bits = 8, int interlaced = 0) {
        detectState = state;
        detected = VideoFormat{};
        detected.width = width;
        detected.height = height;
        detected.rate = rate;
        detected.sampling = sampling;
        detected.bits = bits;
        detected.interlaced = static_cast<uint8_t>(interlaced);
        detected.space = 1;
    }

    std::vector<std::string> inputs = {"DEFAULT"};
    int inPlace = 0;
    int buffered = 0;
    int available = 1;
    int returned = 0;
    int needsReopen = 0;
    int openResult = 1, startResult = 0, acceptFormats = 0, supportedFlags = 0;
    int detectState = kCaptureDetecting;
    VideoFormat detected;
    AudioFormat detectedAudio{0x40, 2, 16};
    int opens = 0, closes = 0, starts = 0, stops = 0, offers = 0, startFlags = 0, selectedInput = -1;
    bool open = false;
    VideoFormat started;
    CaptureSink* sink = nullptr;

private:
    FakeCaptureDriver* driver_;
    std::string name_, description_;
};

class FakeCaptureDriver final : public CaptureDriver {
public:
    FakeCaptureDriver(std::string tag, std::string name, int probeResult = 1)
        : tag_(std::move(tag)), name_(std::move(name)), probe_(probeResult) {}
    const char* DriverTag() override { return tag_.c_str(); }
    const char* DriverName() override { return name_.c_str(); }
    int Probe(ProfileSection*) override {
        ++probes;
        return probe_;
    }
    void UpdateDevices() override { ++rescans; }
    int DeviceCount() override { return static_cast<int>(devices.size()); }
    CaptureDevice* GetDevice(int i) override { return devices[static_cast<size_t>(i)].get(); }
    void Shutdown() override { devices.clear(); }

    FakeCaptureDevice* Add(const std::string& name, const std::string& description = "desc") {
        devices.push_back(std::make_unique<FakeCaptureDevice>(this, name, description));
        return devices.back().get();
    }

    std::vector<std::unique_ptr<FakeCaptureDevice>> devices;
    int probes = 0, rescans = 0;

private:
    std::string tag_, name_;
    int probe_;
};

inline CaptureDriver* FakeCaptureDevice::GetDriver() { return driver_; }

// The registered source the encoder and stream-control tests select with
// "CaptureDriver" = "FAKE": one driver with one device, registered once per
// process (the registry keeps it); reset true sets the device's script back.
inline FakeCaptureDevice& TestCaptureSource(bool reset = true) {
    static FakeCaptureDriver* driver = [] {
        auto* d = new FakeCaptureDriver("FAKE", "Fake capture");
        d->Add("Fake 0", "Fake capture device");
        RegisterCaptureDriver(d);
        return d;
    }();
    bool registered = false;
    for (int i = 0; i < CaptureDriverCount(); ++i) registered = registered || CaptureDriverAt(i) == driver;
    if (!registered) RegisterCaptureDriver(driver);
    if (driver->devices.empty()) driver->Add("Fake 0", "Fake capture device");
    FakeCaptureDevice* device = driver->devices[0].get();
    if (reset) device->ResetScript();
    return *device;
}
