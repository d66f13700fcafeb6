/*
 * Builds timecodes from fields or from a time in seconds and writes them as BCD or wire bytes. The
 * setters mark the value valid, and ToBcd and Pack give nothing useful until one of them has run.
 * The source kind shares the flags word with the validity, drop-frame and field marks.
 */
#include "encoder/video/timecode.h"

#include <cmath>

void Timecode::Clear() { *this = Timecode{}; }

// Leaves the user bits and the other flags alone. The fields are cut to 8 bits without a range
// check.
void Timecode::SetHMSF(int h, int m, int s, int f) {
    hours = static_cast<uint8_t>(h);
    minutes = static_cast<uint8_t>(m);
    seconds = static_cast<uint8_t>(s);
    frames = static_cast<uint8_t>(f);
    flags |= kValid;
}

void Timecode::Set(int h, int m, int s, int f, int kind) {
    // Clearing comes first because the kind is ORed in below and would mix with the bits of an
    // older one.
    Clear();
    SetHMSF(h, m, s, f);
    flags |= static_cast<uint32_t>(kind & 3) << kKindShift;
}

namespace {

// trunc() into a 64-bit integer without overflow on absurd inputs.
int64_t Trunc64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.0e18) return INT64_C(9000000000000000000);
    if (v <= -9.0e18) return -INT64_C(9000000000000000000);
    return static_cast<int64_t>(v);
}

}  // namespace

void Timecode::FromSeconds(double t, double fps, bool dropFrameWanted, int kind) {
    Clear();
    t = std::fmod(t, 86400.0);
    const int64_t r = Trunc64(fps * 100.0);
    // Drop-frame counting applies at 29.97 and 59.94 only; for other rates the request is ignored
    // and the flag stays off.
    const bool drop = dropFrameWanted && (r == 2997 || r == 5994);
    flags = kValid | (drop ? kDropFrame : 0u) | (static_cast<uint32_t>(kind & 3) << kKindShift);
    bool fieldMark = false;
    int64_t h, m, s, f;
    if (drop) {
        const int64_t scaled = Trunc64(static_cast<double>(r) * t);
        int64_t n = scaled / 100;
        if (r == 5994) {
            fieldMark = n & 1;
            // At 59.94 two pictures share one frame number: the odd one gets the field mark, and
            // the count goes on at half rate.
            n = scaled / 200;
        }
        const int64_t q = n % 107892;  // frames per hour
        const int64_t l = q % 17982;   // frames per ten minutes
        int64_t minuteUnits;
        // The first minute of each ten keeps all 1800 frames; the other nine skip numbers 00 and
        // 01 and have 1798. Frame 1799 is 00:00:59:29, and frame 1800 gives u = 0, so f = 2 and
        // the result is 00:01:00:02.
        if (l > 1799) {
            const int64_t u = (l - 1800) % 1798;
            minuteUnits = (l - 1800) / 1798 + 1;
            if (u > 27) {
                f = (u - 28) % 30;
                s = (u - 28) / 30 + 1;
            } else {
                f = u + 2;
                s = 0;
            }
        } else {
            f = l % 30;
            s = l / 30;
            minuteUnits = 0;
        }
        m = minuteUnits + (q / 17982) * 10;
        h = n / 107892;
    } else {
        const double g = std::ceil(fps);
        const double p = t - std::trunc(t);
        const int64_t v = Trunc64(p * g);
        if (g < 31) {
            f = v;
        } else {
            // Above 30 fps the frame number is halved as well: at 50 fps a time of 1.5 s gives v =
            // 25, so frame 12 with the field mark.
            fieldMark = v & 1;
            f = v / 2;
        }
        const int64_t whole = Trunc64(t);
        s = whole % 60;
        h = whole / 3600;
        m = whole / 60 - h * 60;
    }
    hours = static_cast<uint8_t>(h);
    minutes = static_cast<uint8_t>(m);
    seconds = static_cast<uint8_t>(s);
    frames = static_cast<uint8_t>(f);
    if (fieldMark) flags |= kSecondField;
}

int32_t Timecode::ToBcd() const {
    if (!Valid()) return -1;
    // Each field becomes two decimal digits, so 10:20:30:15 gives 0x10203015.
    auto bcd = [](uint32_t v) { return ((v / 10 % 16) << 4 | v % 10) & 0xFF; };
    return static_cast<int32_t>(bcd(hours) << 24 | bcd(minutes) << 16 | bcd(seconds) << 8 | bcd(frames));
}

int Timecode::Pack(uint8_t* out, size_t room) const {
    if (!Valid()) return 0;
    const bool user = flags & kUserBits;
    const int bytes = user ? 8 : 4;
    if (!out || room < static_cast<size_t>(bytes)) return 0;
    const int kind = Kind();
    // Hours have only bits 0 to 4, so they must stay below 32. Hour 10 of kind 2 with the field
    // mark gives 0x0A + 0x40 + 0x80 = 0xCA.
    out[0] = static_cast<uint8_t>(hours | (kind & 1) << 5 | ((flags & kSecondField) ? 1 : 0) << 6 | ((kind >> 1) & 1) << 7);
    out[1] = static_cast<uint8_t>(minutes | (user ? 0x80 : 0));
    out[2] = static_cast<uint8_t>(seconds | ((flags & kDropFrame) ? 0x80 : 0));
    out[3] = frames;
    if (user) {
        for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(userBits >> (8 * i));
    }
    return bytes;
}

const char* TimecodeKindName(int kind) {
    static const char* const kNames[] = {"VITC1", "VITC2", "LTC", "VHFR"};
    return kNames[kind & 3];
}
