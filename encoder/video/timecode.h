#pragma once
// SMPTE timecode as frames carry it, with its conversion from a time in
// seconds (drop-frame rule included) and its wire form.
#include <cstddef>
#include <cstdint>

struct Timecode {
    enum Flag : uint32_t {
        kValid = 1u << 0,
        kUserBits = 1u << 1,
        kDropFrame = 1u << 2,
        kSecondField = 1u << 3,  // field mark
    };
    static constexpr int kKindShift = 5;  // bits 5-6: 0 VITC1, 1 VITC2, 2 LTC, 3 VHFR
    enum Kind : int { kVitc1 = 0, kVitc2 = 1, kLtc = 2, kVhfr = 3 };

    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t frames = 0;
    uint32_t userBits = 0;
    uint32_t flags = 0;

    bool Valid() const { return flags & kValid; }
    int Kind() const { return static_cast<int>((flags >> kKindShift) & 3); }

    // Everything 0: invalid, source kind 0.
    void Clear();
    void SetHMSF(int h, int m, int s, int f);
    void Set(int h, int m, int s, int f, int kind);
    void FromSeconds(double seconds, double fps, bool dropFrameWanted, int kind);
    // Packed BCD hhmmssff (hours in the top byte); -1 when invalid.
    int32_t ToBcd() const;
    // Wire form: 0 (invalid), 4 or 8 bytes (8 with user bits); 0 as well when
    // the room is short.
    int Pack(uint8_t* out, size_t room) const;
};

// Name of a source kind: "VITC1", "VITC2", "LTC", "VHFR".
const char* TimecodeKindName(int kind);
