#pragma once
// What the pipeline inputs use of the video encoder driver: its packet
// sender for sound, the audio packet kinds and its drop counters (the
// dropped-picture total and the per-reason period counts).
#include <atomic>
#include <cstdint>

// Sends one chunk of coded sound; 1 queued, 0 refused (larger than a packet).
int SendAudioData(const uint8_t* bytes, int length, int kind, uint32_t ts);
// The packet kind of an audio stream: codec kind 0 AAC, 1 GSM, 2 Speex, 3 PCM.
int AudioKindByte(int codec, unsigned sampleRate, int lowRate);

extern std::atomic<int> dropCounts[9];
extern std::atomic<int> DroppedPictures;

// Progress markers printed by the drop lines: the encoder thread's, the
// driver's, and the send thread's (read through a call until the send layer
// publishes it).
extern std::atomic<int> VET;
extern std::atomic<int> PVD;
int SendThreadMark();
