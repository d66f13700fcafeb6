#pragma once
// Writer of {tag, length, value} records behind a fixed part, ended by one
// zero byte. Records without a room check are written while the buffer has
// room at all (the caller's capacity may be passed; the length then shows it).
#include <cstdint>
#include <cstring>

class TlvBuffer {
public:
    // room: the bytes the buffer really has; capacity: what the caller asked
    // to stay within (room checks use it).
    TlvBuffer(uint8_t* buffer, int capacity, int start, int room = 4096)
        : b_(buffer), capacity_(capacity), room_(room), pos_(start) {}
    int Position() const { return pos_; }
    void Append(uint8_t tag, const void* value, int length);
    void Put8(uint8_t tag, uint32_t v) {
        uint8_t x = static_cast<uint8_t>(v);
        Append(tag, &x, 1);
    }
    void Put16(uint8_t tag, uint32_t v) {
        uint8_t x[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        Append(tag, x, 2);
    }
    void Put32(uint8_t tag, uint32_t v) {
        uint8_t x[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
        Append(tag, x, 4);
    }
    // A text record when the text is not empty and fits within the capacity.
    void AppendText(uint8_t tag, const char* text);
    // The setting's text (at most 255 characters, empty by default) as a
    // text record.
    void AppendSetting(uint8_t tag, const char* key);
    // Writes the end byte; the payload length.
    int Finish();

    // Reads a text setting of at most 255 characters; false when empty.
    static bool ReadSetting(const char* key, char (&out)[256]);

private:
    uint8_t* b_;
    int capacity_, room_, pos_;
};
