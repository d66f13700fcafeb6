#pragma once
// A small Core Audio-like capture layer: the device enumerator, the default
// render end-point, an audio client initialised in shared loopback mode, its
// mix format and buffer size, the capture client's packets and the
// default-device notifications, as the plug-in's system-sound capture calls
// them. Written from what that capture expects; only that subset exists.
//
// The system implementation records the monitor of the PulseAudio server's
// default sink: the sink's sample spec is the mix format, a change of the
// default sink is the render/console default-device notification, and a hole
// in the recorded stream is a packet flagged silent. It never starts a server
// (no autospawn); without one the end-point look-up fails.
//
// Device identifiers are UTF-8 texts (the sink names).
#include <cstddef>
#include <cstdint>

#include "platform/com_types.h"

using REFERENCE_TIME = int64_t;  // 100-ns units

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

constexpr uint32_t CLSCTX_ALL = 0x17;
constexpr uint32_t AUDCLNT_STREAMFLAGS_LOOPBACK = 0x20000;
constexpr uint32_t AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
constexpr uint32_t AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
constexpr uint32_t AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = static_cast<HRESULT>(0x88890003u);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);
constexpr HRESULT AUDCLNT_E_NOT_STOPPED = static_cast<HRESULT>(0x88890005u);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007u);
constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = static_cast<HRESULT>(0x88890010u);
// No end-point of that kind (no server, or no default sink).
constexpr HRESULT E_NOTFOUND = HresultFromSystemError(kErrorNotFound);
constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = 0x08890001;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// The sub-format of an extensible format: its first word is the plain
// format tag (1 integer PCM, 3 IEEE float, 6 A-law, 7 mu-law).
constexpr GUID KsSubFormat(uint16_t tag) {
    return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        uint16_t wValidBitsPerSample;
        uint16_t wSamplesPerBlock;
        uint16_t wReserved;
    } Samples;
    uint32_t dwChannelMask;
    GUID SubFormat;
};
// Bytes an extensible format carries after its WAVEFORMATEX.
constexpr uint16_t kWaveFormatExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

// The task allocator that owns mix formats.
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* block);

class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IAudioCaptureClient : public IUnknown {
public:
    // The next packet: its frames, or silence (AUDCLNT_BUFFERFLAGS_SILENT,
    // data null) of that many frames. AUDCLNT_S_BUFFER_EMPTY and 0 frames
    // when nothing waits. Positions may be null.
    virtual HRESULT GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* devicePosition,
                              uint64_t* counterPosition) = 0;
    // Frames of the packet GetBuffer gave (all or 0).
    virtual HRESULT ReleaseBuffer(uint32_t frames) = 0;
    virtual HRESULT GetNextPacketSize(uint32_t* frames) = 0;

protected:
    ~IAudioCaptureClient() = default;
};

class IAudioClient : public IUnknown {
public:
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE mode, uint32_t streamFlags, REFERENCE_TIME bufferDuration,
                               REFERENCE_TIME periodicity, const WAVEFORMATEX* format, const GUID* session) = 0;
    virtual HRESULT GetBufferSize(uint32_t* frames) = 0;
    virtual HRESULT GetStreamLatency(REFERENCE_TIME* latency) = 0;
    // A block of the task allocator: WAVEFORMATEXTENSIBLE when its tag is
    // WAVE_FORMAT_EXTENSIBLE.
    virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetCaptureClient(IAudioCaptureClient** client) = 0;  // the service

protected:
    ~IAudioClient() = default;
};

class IMMDevice : public IUnknown {
public:
    virtual HRESULT Activate(uint32_t classContext, IAudioClient** client) = 0;
    // The identifier; valid while the device lives.
    virtual HRESULT GetId(const char** id) = 0;

protected:
    ~IMMDevice() = default;
};

class IMMNotificationClient : public IUnknown {
public:
    virtual HRESULT OnDeviceStateChanged(const char* deviceId, uint32_t newState) = 0;
    virtual HRESULT OnDeviceAdded(const char* deviceId) = 0;
    virtual HRESULT OnDeviceRemoved(const char* deviceId) = 0;
    virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, const char* defaultDeviceId) = 0;
    virtual HRESULT OnPropertyValueChanged(const char* deviceId, uint32_t property) = 0;

protected:
    ~IMMNotificationClient() = default;
};

class IMMDeviceEnumerator : public IUnknown {
public:
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;
    // Notifications arrive on a thread of the layer; a client must not call
    // the layer from inside one, and stays registered (the layer holds no
    // reference) until it unregisters. Unregister returns once no
    // notification to that client runs.
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

// Creates the system's device enumerator (reference count 1).
HRESULT CoreAudioCreateEnumerator(IMMDeviceEnumerator** enumerator);
// The mix format the system implementation reports for a PulseAudio
// sample-format name ("s16le", "float32le", ...), rate and channel count
// (always the extensible form); false for a name PulseAudio does not know.
// The sub-format's tag is 0 for formats no Core Audio tag describes.
bool CoreAudioMixFormatFor(const char* sampleFormat, uint32_t rate, uint16_t channels, WAVEFORMATEXTENSIBLE* out);
