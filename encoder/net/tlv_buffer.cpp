/*
 * Appends tagged records to a caller's buffer; each goes through Append, which moves pos_ only
 * when the record is stored, so a refused one leaves those before it intact.
 */
#include "encoder/net/tlv_buffer.h"

#include "encoder/core/profile.h"

void TlvBuffer::Append(uint8_t tag, const void* value, int length) {
    // The length must fit its one byte, and the - 1 keeps a byte free for the end mark Finish
    // writes.
    if (length < 0 || length > 255 || pos_ + 2 + length > room_ - 1) return;
    b_[pos_] = tag;
    b_[pos_ + 1] = static_cast<uint8_t>(length);
    if (length) std::memcpy(b_ + pos_ + 2, value, static_cast<size_t>(length));
    pos_ += 2 + length;
}

void TlvBuffer::AppendText(uint8_t tag, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    if (n == 0 || pos_ + n + 2 >= capacity_) return;
    Append(tag, text, n);
}

bool TlvBuffer::ReadSetting(const char* key, char (&out)[256]) {
    out[0] = 0;
    if (ProfileSection* s = ProfileGlobal()) s->GetString(key, out, "", sizeof out);
    return out[0] != 0;
}

void TlvBuffer::AppendSetting(uint8_t tag, const char* key) {
    char text[256];
    if (ReadSetting(key, text)) AppendText(tag, text);
}

int TlvBuffer::Finish() {
    if (pos_ < room_) b_[pos_] = 0;
    return pos_ + 1;
}
