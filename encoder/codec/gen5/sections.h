#pragma once
// The writers and the reader of every coded section of a generation-5
// slice frame: the shared ones of common/ (arith_coder.h, section_io.h)
// over the 3-byte header with its 23-bit half length and payloads of at
// most 131,070 bytes. A `SymbolWriter` collects decisions (context x 2 +
// bit) and codes them; a `ByteSectionWriter` collects raw bytes and bits
// and stores or byte-codes them when finished.
#include <cstdint>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/section_io.h"

namespace qvel5 {

using qvcodec::ArithSymbol;
using qvcodec::kSectionOverflow;
using SymbolWriter = qvcodec::ArithCoder;
using ByteSectionWriter = qvcodec::SectionWriter;
using SectionReader = qvcodec::SectionReader;
inline constexpr const qvcodec::SectionFormat& kSections = qvcodec::kGen5Sections;

using qvcodec::FinishSection;
using qvcodec::OpenSectionReader;
using qvcodec::PutBit;
using qvcodec::PutBitChecked;
using qvcodec::PutBits;
using qvcodec::PutByte;
using qvcodec::PutByteChecked;
using qvcodec::ReadBit;
using qvcodec::ReadBitChecked;
using qvcodec::ReadBits;
using qvcodec::ReadByte;
using qvcodec::ReadByteChecked;

// Pending decisions reach the coder once the list holds threshold of them
// (the owner flushes with qvcodec::SymbolQueueFlushIfFull and friends).
inline void SymbolWriterInit(SymbolWriter* w, uint8_t* output, int32_t outputSize, ArithSymbol* list,
                             int32_t threshold) {
    qvcodec::CodedSectionInit(w, output, outputSize, list, threshold, kSections);
}
// Codes what is pending, flushes, pads to even and writes the header with
// the stored bit: payload length + 3.
inline int32_t SymbolWriterFinish(SymbolWriter* w) { return qvcodec::CodedSectionFinish(w); }
// Header + payload copied out: their length, or 510000 (nothing copied).
inline int32_t SymbolWriterCopyOut(SymbolWriter* w, uint8_t* destination, int32_t* lengthOut) {
    return qvcodec::CodedSectionCopy(w, destination, lengthOut);
}
inline int32_t SymbolWriterFinishAndCopy(SymbolWriter* w, uint8_t* destination, int32_t* lengthOut) {
    return qvcodec::CodedSectionFinishCopy(w, destination, lengthOut);
}

inline void ByteSectionWriterInit(ByteSectionWriter* w, uint8_t* output, int32_t outputSize, uint8_t* raw,
                                  int32_t rawSize) {
    qvcodec::SectionWriterInit(w, output, outputSize, raw, rawSize, kSections);
}
// Stores or byte-codes in place: header + payload length, or 510000.
inline int32_t ByteSectionWriterFinish(ByteSectionWriter* w, int32_t* lengthOut) {
    return qvcodec::SectionWriterFinish(w, lengthOut);
}

// A reader whose own buffer (size bytes) takes decoded byte sections.
inline void ReaderInit(SectionReader* r, uint8_t* buffer, int32_t size) {
    qvcodec::SectionReaderInit(r, buffer, size, kSections);
}

// The payload length the section's header names.
inline int32_t SectionPayloadSize(const uint8_t* section) { return kSections.PayloadOf(kSections.ReadHeader(section)); }

}  // namespace qvel5
