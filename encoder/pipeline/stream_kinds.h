#pragma once
// The packet kinds of the stream (the kind byte of every send-layer
// packet), the numbering of a video slice's and an audio stream's packets,
// and the header before each timecode or ancillary record of a kind-36
// packet.
#include <cstddef>
#include <cstdint>

enum PacketKind : uint8_t {
    kKindVancRaw = 34,
    kKindHdrInfo = 35,
    kKindAncPack = 36,
    kKindVideoEncrypted = 236,
    kKindAudioEncrypted = 237,
    kKindExtraEncrypted = 238,
    kKindMeta = 253,
};

// "v-s40-420", "a-aac48", ...; "unknown" for a value without a name.
const char* PacketKindName(int kind);

// slices, slice index, sampling (0 4:2:0, 1 4:2:2, 2 4:4:4).
int SliceKindByte(int slices, int index, int sampling);
// codec kind 0 AAC, 1 GSM, 2 Speex, 3 PCM; 0 for any other.
int AudioKindByte(int codec, unsigned sampleRate, int lowRate);

struct AncRecordHeader {
    int view;
    bool timecode;
    uint64_t length;
    // Type byte and varint length; the bytes written (2 to 10).
    size_t Write(uint8_t* out) const;
};
