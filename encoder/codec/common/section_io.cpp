#include "encoder/codec/common/section_io.h"

#include <cstring>

namespace qvcodec {

void SectionWriterInit(SectionWriter* writer, uint8_t* output, int32_t outputSize, uint8_t* staging,
                       int32_t stagingSize, const SectionFormat& format) {
    writer->staging = staging;
    writer->bitPosition = 0;
    writer->bytePosition = 0;
    writer->stagingCapacity = (stagingSize - 1) & ~1;
    writer->format = format;
    ArithEncoderInit(&writer->coder, output + format.headerBytes, outputSize - format.headerBytes, false);
}

int32_t SectionWriterFinish(SectionWriter* writer, int32_t* lengthOut) {
    if (writer->bitPosition != 0) {
        ++writer->bytePosition;
        writer->bitPosition = 0;
    }
    // Past the staging capacity the checked writers stopped storing: the
    // section is lost and reported as an overflow without reading beyond
    // the staging buffer.
    if (writer->bytePosition > writer->stagingCapacity) return kSectionOverflow;
    if (writer->bytePosition & 1) writer->staging[writer->bytePosition++] = 0;
    const SectionFormat& f = writer->format;
    const int32_t n = writer->bytePosition;
    // The half length has a fixed width: a longer plain payload cannot be
    // described.
    if (n > f.payloadLimit) return kSectionOverflow;

    ArithCoder* coder = &writer->coder;
    uint8_t* out = coder->buffer;  // payload; the header goes in the bytes before
    int32_t payload;
    bool stored = n < 10;
    if (!stored) {
        ArithEncoderReset(coder, false);
        ArithEncodeBytes(coder, writer->staging, n);
        ArithEncodeFlush(coder);
        payload = coder->position;
        // A coded payload of just n bytes stays coded; longer is stored.
        if (payload > n) stored = true;
        else f.WriteHeader(out - f.headerBytes, static_cast<uint32_t>(n / 2));
    }
    if (stored) {
        if (n <= coder->capacity) std::memcpy(out, writer->staging, static_cast<size_t>(n));
        payload = n;
        f.WriteHeader(out - f.headerBytes, static_cast<uint32_t>(n / 2) | f.storedBit);
    }
    if (payload > f.payloadLimit || payload > coder->capacity) return kSectionOverflow;
    if (lengthOut) *lengthOut = payload;
    return payload + f.headerBytes;
}

int32_t FinishSection(SectionWriter* writer, uint8_t* destination, int32_t* lengthOut) {
    int32_t payload = 0;
    const int32_t size = SectionWriterFinish(writer, &payload);
    if (size == kSectionOverflow) return size;
    if (lengthOut) *lengthOut = payload;
    std::memcpy(destination, writer->coder.buffer - writer->format.headerBytes, static_cast<size_t>(size));
    return size;
}

void SectionReaderInit(SectionReader* reader, uint8_t* data, int32_t size, const SectionFormat& format) {
    reader->data = data;
    reader->buffer = data;
    reader->bitPosition = 0;
    reader->bytePosition = 0;
    reader->size = (size - 1) & ~1;
    reader->bufferSize = reader->size;
    reader->exhausted = false;
    reader->format = format;
}

int32_t OpenSectionReader(const uint8_t* header, int32_t available, SectionReader* reader) {
    const SectionFormat& f = reader->format;
    const int32_t hb = f.headerBytes;
    if (available < hb) return 0;
    const uint32_t h = f.ReadHeader(header);
    const int32_t n = f.PayloadOf(h);
    if (n > reader->bufferSize) return 0;
    ReaderRewind(reader);
    reader->exhausted = false;
    if (f.Stored(h)) {
        if (n > available - hb) return 0;
        reader->data = header + hb;
        reader->size = n;
        return n + hb;
    }
    reader->data = reader->buffer;
    reader->size = n;
    if (n == 0) return hb;
    // The decoder may only read what the frame still holds past the header.
    ArithCoder decoder;
    ArithDecoderInit(&decoder, header + hb, available - hb, false);
    ByteOutput out{reader->buffer, 0, n};
    int32_t used = ArithDecodeBytes(&decoder, &out, n);
    if (decoder.overread != 0) return 0;
    ReaderRewind(reader);
    if (used < 4) used = 4;
    if (used > available - hb) return 0;
    return used + hb;
}

int32_t GetSectionSize(const uint8_t* section, int32_t available, const SectionFormat& f) {
    const int32_t hb = f.headerBytes;
    if (available < hb) return 0;
    const uint32_t h = f.ReadHeader(section);
    const int32_t n = f.PayloadOf(h);
    int64_t size;
    if (f.Stored(h) || n == 0) {
        size = static_cast<int64_t>(n) + hb;
    } else {
        // No coded section decodes into more than a payload can hold; a
        // header from the network claiming more would make the decoder run
        // through millions of bytes of nothing.
        if (n > f.payloadLimit) return 0;
        ArithCoder decoder;
        ArithDecoderInit(&decoder, section + hb, available - hb, false);
        // Only the consumed count matters: decode into nothing.
        ByteOutput out{nullptr, 0, 0};
        // A section that ran out of bytes is refused whatever follows, so
        // the decoding stops there: a header claiming far more than came
        // cost a full payload's decoding for nothing.
        constexpr int32_t kRun = 256;
        int32_t used = 0;
        for (int32_t left = n; left > 0 && decoder.overread == 0; left -= kRun)
            used = ArithDecodeBytes(&decoder, &out, left < kRun ? left : kRun);
        if (decoder.overread != 0) return 0;
        size = (used < 4 ? 4 : used) + hb;
    }
    return size <= available ? static_cast<int32_t>(size) : 0;
}

int ReduceModeMap(int16_t* map, int extent) {
    int count = 0;
    for (int i = 1; i < extent && i < 64; ++i) {
        map[i] = static_cast<int16_t>(map[i] & 0x7FFF);
        if (map[i] == 0 || map[i] == 1) ++count;
        else map[i] = -1;
    }
    return count;
}

void PutModeMap(SectionWriter* w, const int16_t* map, int extent) {
    for (int i = 1; i < extent && i < 64; ++i) {
        if (map[i] == 0) {
            PutBitChecked(w, 0);
        } else {
            PutBitChecked(w, 1);
            PutBitChecked(w, map[i] == 1 ? 1 : 0);
        }
    }
}

int ReadModeMap(SectionReader* r, int16_t* map, int extent) {
    int count = 0;
    for (int i = 1; i < extent && i < 64; ++i) {
        if (!ReadBitChecked(r)) {
            map[i] = 0;
            ++count;
        } else if (ReadBitChecked(r)) {
            map[i] = 1;
            ++count;
        } else {
            map[i] = -1;
        }
    }
    return count;
}

}  // namespace qvcodec
