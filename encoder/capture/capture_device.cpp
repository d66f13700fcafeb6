#include "encoder/capture/capture_device.h"

#include "encoder/video/video_format.h"

int CaptureDevice::GetStatus(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}

// The video and audio outputs are left untouched, so callers must not read them after this answer.
int CaptureDevice::GetDetectedFormat(int* input, VideoFormat* video, AudioFormat* audio) {
    if (input) *input = 0;
    return kCaptureDetecting;
}

namespace {

class PlaceholderDriver final : public CaptureDriver {
public:
    const char* DriverTag() override { return "NONE"; }
    const char* DriverName() override { return "No device"; }
    int Probe(ProfileSection*) override { return 0; }
    int DeviceCount() override { return 0; }
    CaptureDevice* GetDevice(int) override { return nullptr; }
    void Shutdown() override {}
};

class PlaceholderDevice final : public CaptureDevice {
public:
    CaptureDriver* GetDriver() override { return &driver_; }

private:
    PlaceholderDriver driver_;
};

}  // namespace

// Built on the first call, which makes it usable during static initialisation too.
CaptureDevice& PlaceholderCaptureDevice() {
    static PlaceholderDevice device;
    return device;
}
