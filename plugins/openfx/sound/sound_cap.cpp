/*
 * Creates the system-sound capture and carries its log lines to an installed sink. The sink and
 * the enumerator factory are process-wide atomics that can be replaced at run time.
 */
#include "plugins/openfx/sound/sound_cap.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"
#include "plugins/openfx/sound/sound_log.h"
#include "plugins/openfx/sound/win_sound_cap.h"

namespace {

std::atomic<SoundLogSink> gSink{nullptr};
std::atomic<CWinSoundCap::EnumeratorFactory> gFactory{nullptr};

}  // namespace

int SoundSampleBytes(int sampleType) {
    switch (sampleType) {
        case kSoundInt16: return 2;
        case kSoundInt32:
        case kSoundFloat32: return 4;
        case kSoundFloat64: return 8;
        default: return 0;
    }
}

void SoundCapSetLogSink(SoundLogSink sink) { gSink.store(sink, std::memory_order_relaxed); }

int SoundLog(int level, const char* format, ...) {
    const SoundLogSink sink = gSink.load(std::memory_order_relaxed);
    // The sink was loaded once, so the pointer tested here is the one called below.
    if (!sink) return 0;
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s" so that a percent sign in it is not formatted again;
    // lines are cut at 4095 characters.
    return sink(level, plat::MultimediaTimeMs(), "SCAP", "%s", text);
}

void SoundCapSetEnumeratorFactory(CWinSoundCap::EnumeratorFactory factory) {
    gFactory.store(factory, std::memory_order_relaxed);
}

CSoundCap* SoundCapCreate() {
    CWinSoundCap::EnumeratorFactory factory = gFactory.load(std::memory_order_relaxed);
    auto* cap = new CWinSoundCap(factory ? factory : CoreAudioCreateEnumerator);
    // Only a capture that passed the test is handed out; the caller owns it and ends it with
    // delete.
    if (!cap->TestFormat()) {
        delete cap;
        return nullptr;
    }
    return cap;
}
