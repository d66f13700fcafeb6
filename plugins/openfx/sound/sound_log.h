#pragma once
// The capture's lines, tag "SCAP", through the sink the plug-in installs.
#include "plugins/openfx/sound/sound_cap.h"

#if defined(__GNUC__)
#define QV_SOUND_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QV_SOUND_PRINTF(f, a)
#endif

// The line's length as the sink reports it; 0 without a sink.
int SoundLog(int level, const char* format, ...) QV_SOUND_PRINTF(2, 3);
