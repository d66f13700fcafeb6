#include "encoder/codec/gen3/section.h"

#include <cstring>

namespace qvel3 {

using namespace qvcodec;

void SectionWriterInit(SectionWriter* writer, uint8_t* output, int32_t outputSize, uint8_t* staging,
                       int32_t stagingSize) {
    writer->staging = staging;
    writer->bitPosition = 0;
    writer->bytePosition = 0;
    writer->stagingCapacity = (stagingSize - 1) & ~1;
    ArithEncoderInit(&writer->coder, output + 2, outputSize - 2, false);
}

namespace {

void WriteHeader(uint8_t* at, uint32_t h) {
    at[0] = static_cast<uint8_t>(h);
    at[1] = static_cast<uint8_t>(h >> 8);
}

}  // namespace

int32_t FinishSection(SectionWriter* writer, uint8_t* destination, int32_t* lengthOut) {
    if (writer->bitPosition != 0) {
        ++writer->bytePosition;
        writer->bitPosition = 0;
    }
    // Past the staging capacity the checked writers stopped storing: the
    // section is lost and reported as an overflow without reading beyond
    // the staging buffer.
    if (writer->bytePosition > writer->stagingCapacity) return kSectionOverflow;
    if (writer->bytePosition & 1) writer->staging[writer->bytePosition++] = 0;
    const int32_t n = writer->bytePosition;
    // The half length has 15 bits: a longer plain payload cannot be described.
    if (n > kMaxSectionPayload) return kSectionOverflow;

    ArithCoder* coder = &writer->coder;
    uint8_t* out = coder->buffer;  // payload; the header goes in the 2 bytes before
    int32_t payload;
    bool stored = n < 10;
    if (!stored) {
        ArithEncoderReset(coder, false);
        ArithEncodeBytes(coder, writer->staging, n);
        ArithEncodeFlush(coder);
        payload = coder->position;
        // A coded payload of just n bytes stays coded; longer is stored.
        if (payload > n) stored = true;
        else WriteHeader(out - 2, static_cast<uint32_t>(n / 2));
    }
    if (stored) {
        if (n <= coder->capacity) std::memcpy(out, writer->staging, static_cast<size_t>(n));
        payload = n;
        WriteHeader(out - 2, static_cast<uint32_t>(n / 2) | kSectionStored);
    }
    if (payload > kMaxSectionPayload || payload > coder->capacity) return kSectionOverflow;
    if (lengthOut) *lengthOut = payload;
    std::memcpy(destination, out - 2, static_cast<size_t>(payload) + 2);
    return payload + 2;
}

void SectionReaderInit(SectionReader* reader, uint8_t* data, int32_t size) {
    reader->data = data;
    reader->buffer = data;
    reader->bitPosition = 0;
    reader->bytePosition = 0;
    reader->size = (size - 1) & ~1;
    reader->bufferSize = reader->size;
    reader->exhausted = false;
}

int32_t OpenSectionReader(const uint8_t* header, int32_t available, SectionReader* reader) {
    if (available < 2) return 0;
    const uint32_t h = SectionHeaderAt(header);
    const int32_t n = 2 * static_cast<int32_t>(h & 0x7FFF);
    if (n > reader->bufferSize) return 0;
    ReaderRewind(reader);
    reader->exhausted = false;
    if (h & kSectionStored) {
        if (n > available - 2) return 0;
        reader->data = header + 2;
        reader->size = n;
        return n + 2;
    }
    reader->data = reader->buffer;
    reader->size = n;
    if (n == 0) return 2;
    // The decoder may only read what the frame still holds past the header.
    ArithCoder decoder;
    ArithDecoderInit(&decoder, header + 2, available - 2, false);
    ByteOutput out{reader->buffer, 0, n};
    int32_t used = ArithDecodeBytes(&decoder, &out, n);
    if (decoder.overread != 0) return 0;
    ReaderRewind(reader);
    if (used < 4) used = 4;
    if (used > available - 2) return 0;
    return used + 2;
}

int32_t GetSectionSize(const uint8_t* section, int32_t available) {
    if (available < 2) return 0;
    const uint32_t h = SectionHeaderAt(section);
    const int32_t n = 2 * static_cast<int32_t>(h & 0x7FFF);
    int32_t size;
    if ((h & kSectionStored) || n == 0) {
        size = n + 2;
    } else {
        ArithCoder decoder;
        ArithDecoderInit(&decoder, section + 2, available - 2, false);
        // Only the consumed count matters: decode into nothing.
        ByteOutput out{nullptr, 0, 0};
        int32_t used = ArithDecodeBytes(&decoder, &out, n);
        if (decoder.overread != 0) return 0;
        size = (used < 4 ? 4 : used) + 2;
    }
    return size <= available ? size : 0;
}

}  // namespace qvel3
