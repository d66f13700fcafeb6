// Bytes of a sound file to the WAV and AIFF reader.
#include <cstddef>
#include <cstdint>

#include "encoder/capture/audio_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AudioFileReader reader;
    reader.consoleMessages = false;
    if (reader.LoadBytes(data, size)) {
        volatile int16_t sink = 0;
        for (const auto& channel : reader.samples)
            if (!channel.empty()) sink = static_cast<int16_t>(sink + channel.back());
    }
    return 0;
}
