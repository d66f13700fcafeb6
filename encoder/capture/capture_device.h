#pragma once
// The capture framework: every source of pictures and sound is a driver
// (one static object per kind) with a list of devices. The pipeline keeps
// the drivers in a registry, selects one device per stream, opens it and
// starts it with a sink that receives what the device captures.
#include <cstddef>
#include <cstdint>

#include "encoder/core/audio_format.h"
#include "encoder/video/frame_buffer.h"

class CaptureDevice;
class ProfileSection;
struct CaptureSink;
struct VideoFrame;
struct FrameView;

class CaptureDriver {
public:
    // 2 for capture drivers (output drivers answer 1).
    virtual int DriverKind() { return 2; }
    // Short tag of settings, the priority list and input setting names.
    virtual const char* DriverTag() = 0;
    virtual const char* DriverName() = 0;
    virtual bool IsActive() { return DeviceCount() > 0; }
    // Once, by the capture system (or at registration when it is up); non-zero
    // when usable; builds the first device list.
    virtual int Probe(ProfileSection* settings) = 0;
    virtual void UpdateDevices() {}
    virtual int DeviceCount() = 0;
    // Callers pass only 0 .. DeviceCount() - 1.
    virtual CaptureDevice* GetDevice(int index) = 0;
    // Destroys every device (through its CaptureTask base) and frees the rest.
    virtual void Shutdown() = 0;

protected:
    ~CaptureDriver() = default;
};

// Detection answers of GetDetectedFormat and StartCapture's status codes.
enum CaptureStatus : int {
    kCaptureValid = 0,
    kCaptureUnsupported = 1,
    kCaptureDetecting = 3,
    kCaptureNoSignal = 4,
    kCaptureChanged = 5,
};

// StartCapture flags.
enum CaptureStartFlag : int {
    kStartLine21 = 1,
    kStartVanc = 2,
    kStartTimecode = 4,
    kStartSwapFields = 8,
    kStartEpochTime = 16,
};

// A device: a concrete class derives from CaptureDevice first and
// CaptureTask second, and is destroyed through its CaptureTask base. Views a
// device lends to frames name the device as their owner, so the last release
// of a frame gives them back through ReleaseFrame.
class CaptureDevice : public FrameOwner {
public:
    virtual void ReleaseFrame(FrameView& view) {}
    virtual CaptureDriver* GetDriver() = 0;
    virtual int GetIndex() { return 0; }
    virtual const char* GetName() { return "N/A"; }
    virtual const char* GetDescription() { return "N/A"; }
    virtual const char* GetFwVersion() { return "N/A"; }
    virtual const char* GetHwVersion() { return "N/A"; }
    virtual const char* GetSwVersion() { return "N/A"; }
    // Writes the status text; the base writes an empty one. Returns 0.
    virtual int GetStatus(char* buffer, size_t size);
    virtual int NeedsReopen() { return 0; }
    // Non-zero: the device fills frames it takes from the sink
    // (GetFrameBuffer, QueueFrame); zero: it hands its own to OnVideoFrame.
    virtual int UsesSinkBuffers() { return 0; }
    virtual int BufferedFrames() { return 0; }
    virtual int IsAvailable() { return 1; }
    virtual int InputCount() { return 1; }
    virtual const char* InputName(int index) { return "DEFAULT"; }
    // Non-zero on success; the pipeline passes -1.
    virtual int OpenDevice(int input) { return 0; }
    virtual void CloseDevice() {}
    virtual void Reset() {}
    // -1 automatic; the base takes only 0 and -1.
    virtual int SelectInput(int index) { return index == 0 || index == -1; }
    virtual int GetInput() { return 0; }
    virtual int SetRequiredFormat(const VideoFormat& format) { return 0; }
    // Each out may be null. A CaptureStatus; the base: input 0, detecting.
    virtual int GetDetectedFormat(int* input, VideoFormat* video, AudioFormat* audio);
    virtual int GetVideoSource(int height, int rateMilli) { return 0; }
    virtual int AcceptFormat(const VideoFormat& requested) { return 0; }
    virtual int SupportsStartFlag(int flag) { return 0; }
    // 0 started, else a CaptureStatus or another capture error; the base: 1.
    virtual int StartCapture(CaptureSink* sink, VideoFormat* video, AudioFormat* audio, int flags) { return 1; }
    virtual void StopCapture() {}

    void Release(FrameView& view) override { ReleaseFrame(view); }

protected:
    ~CaptureDevice() = default;
};

// The device that stands for "no device open": the defaults everywhere, with
// a placeholder driver of its own that is never registered.
CaptureDevice& PlaceholderCaptureDevice();

// Registry of at most 32 drivers in registration order. Drivers register
// from their static initialisers; 1, or 0 when the table is full. Once the
// capture system is up, a new driver is probed at once and, when usable, its
// devices are rescanned.
constexpr int kMaxCaptureDrivers = 32;
int RegisterCaptureDriver(CaptureDriver* driver);
int CaptureDriverCount();
CaptureDriver* CaptureDriverAt(int index);  // null outside the table

// Used by the capture system's start-up and shutdown: the profile probes
// use, the "up" state, probing with its log lines (non-zero when usable),
// rescanning with the device-count lines, and emptying the table.
void CaptureRegistrySetUp(ProfileSection* settings, bool up);
bool CaptureRegistryIsUp();
ProfileSection* CaptureRegistrySettings();
int CaptureProbeDriver(CaptureDriver* driver);
void CaptureRescanDriver(CaptureDriver* driver);
void CaptureRegistryClear();
