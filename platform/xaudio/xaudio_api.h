#pragma once
// A small XAudio2-like sound engine: the engine, mastering and source voices
// and callbacks the local sound output calls, over ALSA's "default" PCM, with
// a null device (a clock that consumes the submitted buffers, optionally
// writing them to a WAV file) for machines without sound. Written from what
// the local sound output expects; only that subset exists.
#include <cstdint>

#include "platform/com_types.h"

constexpr uint32_t XAUDIO2_DEFAULT_PROCESSOR = 1;
constexpr uint32_t XAUDIO2_VOICE_NOSAMPLESPLAYED = 0x100;
constexpr uint32_t XAUDIO2_COMMIT_NOW = 0;
constexpr int AudioCategory_GameEffects = 6;

struct XAUDIO2_BUFFER {
    uint32_t Flags;
    uint32_t AudioBytes;
    const uint8_t* pAudioData;
    uint32_t PlayBegin, PlayLength, LoopBegin, LoopLength, LoopCount;
    void* pContext;
};

struct XAUDIO2_VOICE_STATE {
    void* pCurrentBufferContext;
    uint32_t BuffersQueued;
    uint64_t SamplesPlayed;
};

class IXAudio2VoiceCallback {
public:
    virtual void OnVoiceProcessingPassStart(uint32_t bytesRequired) = 0;
    virtual void OnVoiceProcessingPassEnd() = 0;
    virtual void OnStreamEnd() = 0;
    virtual void OnBufferStart(void* context) = 0;
    virtual void OnBufferEnd(void* context) = 0;
    virtual void OnLoopEnd(void* context) = 0;
    virtual void OnVoiceError(void* context, HRESULT error) = 0;

protected:
    ~IXAudio2VoiceCallback() = default;
};

class IXAudio2EngineCallback {
public:
    virtual void OnProcessingPassStart() = 0;
    virtual void OnProcessingPassEnd() = 0;
    virtual void OnCriticalError(HRESULT error) = 0;

protected:
    ~IXAudio2EngineCallback() = default;
};

class IXAudio2Voice {
public:
    virtual void DestroyVoice() = 0;

protected:
    ~IXAudio2Voice() = default;
};

class IXAudio2MasteringVoice : public IXAudio2Voice {
protected:
    ~IXAudio2MasteringVoice() = default;
};

class IXAudio2SourceVoice : public IXAudio2Voice {
public:
    virtual HRESULT Start(uint32_t flags = 0, uint32_t operationSet = XAUDIO2_COMMIT_NOW) = 0;
    virtual HRESULT Stop(uint32_t flags = 0, uint32_t operationSet = XAUDIO2_COMMIT_NOW) = 0;
    virtual HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const void* wma = nullptr) = 0;
    virtual HRESULT FlushSourceBuffers() = 0;
    virtual HRESULT Discontinuity() = 0;
    virtual void GetState(XAUDIO2_VOICE_STATE* state, uint32_t flags = 0) = 0;

protected:
    ~IXAudio2SourceVoice() = default;
};

class IXAudio2 {
public:
    virtual HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, uint32_t flags,
                                      float maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                      const void* sendList, const void* effectChain) = 0;
    virtual HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t channels, uint32_t rate,
                                         uint32_t flags, const char* deviceId, const void* effectChain,
                                         int category) = 0;
    virtual HRESULT RegisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
    virtual void UnregisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
    virtual HRESULT StartEngine() = 0;
    virtual void StopEngine() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IXAudio2() = default;
};

using XAudio2CreateFn = HRESULT (*)(IXAudio2** engine, uint32_t flags, uint32_t processor);
using XAudio2CreateWithVersionInfoFn = HRESULT (*)(IXAudio2** engine, uint32_t flags, uint32_t processor,
                                                   uint32_t version);

// The layer as a loaded library: its entry points by name ("XAudio2Create",
// "XAudio2CreateWithVersionInfo"), null when hidden.
void* XAudio2LayerSymbol(const char* name);

// Test hooks. The null device instead of ALSA (wavPath, when given, receives
// everything played); hiding both entry points; voices whose queued buffers
// never drain; a device loss at the next buffer.
void XAudio2LayerUseNullDevice(bool on, const char* wavPath = nullptr);
void XAudio2LayerHideEntryPoints(bool hide);
void XAudio2LayerNeverDrain(bool on);
void XAudio2LayerLoseDevice();
// Buffers the null device consumed since the process started.
uint64_t XAudio2LayerBuffersPlayed();
