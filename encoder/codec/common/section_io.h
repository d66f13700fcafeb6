#pragma once
// Byte sections of a coded slice frame, for every codec generation: a
// little-endian header (2 bytes in generation 3, 3 in generation 5) holding
// half the payload length and a stored bit, then the payload. Stored: the
// payload bytes as they stand (plain bytes or a symbol-coded stream). Not
// stored: a byte-coded stream that decodes into the named number of plain
// bytes and whose own length is known only by decoding it.
#include <cstdint>

#include "encoder/codec/common/arith_coder.h"

namespace qvcodec {

// Collects the plain bytes and bits of one section in the caller's staging
// buffer and, when finished, stores or byte-codes them.
struct SectionWriter {
    uint8_t* staging;
    int32_t bitPosition;
    int32_t bytePosition;
    int32_t stagingCapacity;
    ArithCoder coder;
    SectionFormat format;
};

void SectionWriterInit(SectionWriter* writer, uint8_t* output, int32_t outputSize, uint8_t* staging,
                       int32_t stagingSize, const SectionFormat& format = kGen3Sections);
// Unchecked: the writer's staging buffer is sized for the largest slice.
inline void PutByte(SectionWriter* w, uint8_t b) { w->staging[w->bytePosition++] = b; }
inline void PutBit(SectionWriter* w, int bit) {
    if (w->bitPosition == 0) w->staging[w->bytePosition] = 0;
    w->staging[w->bytePosition] |= static_cast<uint8_t>((bit & 1) << w->bitPosition);
    if (++w->bitPosition == 8) {
        w->bitPosition = 0;
        ++w->bytePosition;
    }
}
// Checked forms: store only below the staging capacity, count always, so
// that FinishSection reports the overflow.
inline void PutByteChecked(SectionWriter* w, uint8_t b) {
    if (w->bytePosition < w->stagingCapacity) w->staging[w->bytePosition] = b;
    ++w->bytePosition;
}
inline void PutBitChecked(SectionWriter* w, int bit) {
    if (w->bytePosition < w->stagingCapacity) {
        if (w->bitPosition == 0) w->staging[w->bytePosition] = 0;
        w->staging[w->bytePosition] |= static_cast<uint8_t>((bit & 1) << w->bitPosition);
    }
    if (++w->bitPosition == 8) {
        w->bitPosition = 0;
        ++w->bytePosition;
    }
}
// A value's n low bits, least significant first.
inline void PutBits(SectionWriter* w, unsigned value, int n) {
    for (int i = 0; i < n; ++i) PutBitChecked(w, (value >> i) & 1);
}
// A run of checked writes into one writer, gathered in a word and stored a
// byte at a time; Store leaves the staging bytes, the positions and the
// overflow count as the single-bit writes would.
class SectionBitRun {
public:
    explicit SectionBitRun(SectionWriter* w)
        : w_(w), byte_(w->bytePosition), pending_(w->bitPosition), capacity_(w->stagingCapacity) {
        bits_ = pending_ != 0 && byte_ < capacity_ ? w->staging[byte_] & ((1u << pending_) - 1) : 0;
    }

    // The n low bits of value (n at most 24), least significant first.
    [[gnu::always_inline]] inline void Put(uint32_t value, int n) {
        bits_ |= (value & ((1u << n) - 1)) << pending_;
        pending_ += n;
        while (pending_ >= 8) {
            if (byte_ < capacity_) w_->staging[byte_] = static_cast<uint8_t>(bits_);
            ++byte_;
            bits_ >>= 8;
            pending_ -= 8;
        }
    }

    void Store() const {
        if (pending_ != 0 && byte_ < capacity_) w_->staging[byte_] = static_cast<uint8_t>(bits_);
        w_->bytePosition = byte_;
        w_->bitPosition = pending_;
    }

private:
    SectionWriter* w_;
    int32_t byte_;
    int pending_;
    int32_t capacity_;
    uint32_t bits_;
};

// Pads, stores or byte-codes the section in the writer's output: header +
// payload size, or 510000 when it cannot be carried. lengthOut (when
// given) takes the payload length.
int32_t SectionWriterFinish(SectionWriter* writer, int32_t* lengthOut);
// SectionWriterFinish, then the section copied to destination; 510000 and
// nothing copied when it cannot be carried.
int32_t FinishSection(SectionWriter* writer, uint8_t* destination, int32_t* lengthOut);

struct SectionReader {
    const uint8_t* data;
    int32_t bitPosition;
    int32_t bytePosition;
    int32_t size;
    // Set by the checked readers when a read ran past size.
    bool exhausted;
    // The reader's own buffer, where byte-coded sections are decoded;
    // stored sections are read in place through data instead.
    uint8_t* buffer;
    int32_t bufferSize;
    SectionFormat format;
};

void SectionReaderInit(SectionReader* reader, uint8_t* data, int32_t size,
                       const SectionFormat& format = kGen3Sections);
// Opens the section whose header is at header, with available bytes left in
// the frame from there. Returns the bytes the section occupies in the
// frame, header included, or 0 when it does not fit the reader or the frame.
int32_t OpenSectionReader(const uint8_t* header, int32_t available, SectionReader* reader);
// Bytes the section at section occupies, header included; 0 when it runs
// past the available bytes or its coded payload cannot be decoded from them.
int32_t GetSectionSize(const uint8_t* section, int32_t available, const SectionFormat& format = kGen3Sections);

inline uint8_t ReadByte(SectionReader* r) { return r->data[r->bytePosition++]; }
inline int ReadBit(SectionReader* r) {
    int bit = (r->data[r->bytePosition] >> r->bitPosition) & 1;
    if (++r->bitPosition == 8) {
        r->bitPosition = 0;
        ++r->bytePosition;
    }
    return bit;
}
// Checked forms: past the end they read 0 and mark the reader exhausted.
inline uint8_t ReadByteChecked(SectionReader* r) {
    if (r->bytePosition < r->size) return r->data[r->bytePosition++];
    r->exhausted = true;
    return 0;
}
inline int ReadBitChecked(SectionReader* r) {
    if (r->bytePosition >= r->size) {
        r->exhausted = true;
        return 0;
    }
    return ReadBit(r);
}
inline unsigned ReadBits(SectionReader* r, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<unsigned>(ReadBitChecked(r)) << i;
    return v;
}
inline unsigned ReadNibble(SectionReader* r) { return ReadBits(r, 4); }
inline void ReaderRewind(SectionReader* r) {
    r->bitPosition = 0;
    r->bytePosition = 0;
}

// The coefficient-mode map of scan positions 1..extent-1 (0: never
// non-zero, 1: never above 1, -1: otherwise), as both generations code it
// after their quantiser bytes: one bit 0 for 0, bits 1 1 for 1, 1 0 for -1.
// Reduces the magnitudes in map to those values in place; returns how many
// are 0 or 1.
int ReduceModeMap(int16_t* map, int extent);
void PutModeMap(SectionWriter* w, const int16_t* map, int extent);
// Reads the codes into map; returns how many were 0 or 1.
int ReadModeMap(SectionReader* r, int16_t* map, int extent);

}  // namespace qvcodec
