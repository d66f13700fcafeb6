#pragma once
// A capture driver with scripted devices for the capture system and sink
// tests: tag, display name, probe answer and devices are set by the test;
// devices can fill frames in place and keep lent views they get back.
#include <memory>
#include <string>
#include <vector>

#include "encoder/capture/capture_device.h"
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

    std::vector<std::string> inputs = {"DEFAULT"};
    int inPlace = 0;
    int buffered = 0;
    int available = 1;
    int returned = 0;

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
