#pragma once
// The plug-in's system-sound capture as the sender thread drives it: an
// abstract capture, the sink it hands samples to, and the factory of the
// real capture (the default output device's mix, through the Core Audio-like
// layer).
#include <cstdint>

// Sample types of the capture: 0 = 16-bit integer, 1 = 32-bit integer,
// 2 = 32-bit float, 3 = 64-bit float.
enum SoundSampleType : int32_t {
    kSoundInt16 = 0,
    kSoundInt32 = 1,
    kSoundFloat32 = 2,
    kSoundFloat64 = 3,
};

// Bytes of one sample of a type (2, 4, 4 or 8); 0 for an unknown type.
int SoundSampleBytes(int sampleType);

// The sink the capture calls, on the thread that polls it.
class CSoundCapCallback {
public:
    // samples null: silence of byteCount bytes.
    virtual void OnSound(const void* samples, uint32_t byteCount, int channels, int rate, int sampleType) = 0;
    virtual void Reset() = 0;
    // Wall-clock seconds.
    virtual double Now() = 0;
    virtual void FormatChanged() = 0;

protected:
    ~CSoundCapCallback() = default;
};

class CSoundCap {
public:
    virtual int GetNativeRate() = 0;
    virtual int GetNativeChannels() = 0;
    virtual int GetNativeSampleType() = 0;
    virtual int GetLatencyMs() = 0;
    // The capture always delivers the device's mix format: channels and rate
    // are not used; option is kept.
    virtual bool SetFormat(int channels, int rate, int option) = 0;
    virtual int GetRate() = 0;
    virtual int GetChannels() = 0;
    virtual int GetSampleType() = 0;
    virtual bool Start(CSoundCapCallback* callback) = 0;
    virtual void Stop() = 0;
    // Called between frames; true when it read the device's packets.
    virtual bool Poll() = 0;
    virtual ~CSoundCap() = default;
};

// Makes the capture of the default output device and runs its format test:
// null (the log says why) when there is no device or its mix format is not
// one the link carries.
CSoundCap* SoundCapCreate();

// Where the capture's lines go until the plug-in's log takes them: the
// plug-in log's own signature (level, millisecond timer, tag, format, ...).
// Null (the start) drops them.
using SoundLogSink = int (*)(int level, uint32_t milliseconds, const char* tag, const char* format, ...);
void SoundCapSetLogSink(SoundLogSink sink);
