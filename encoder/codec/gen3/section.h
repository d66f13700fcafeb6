#pragma once
// Sections of a generation-3 frame. Every section starts with a 2-byte
// little-endian header h: bits 0..14 half the length n / 2, bit 15 set when
// the payload is n bytes taken as they stand (plain bytes or a symbol-coded
// stream), clear when it is a byte-coded stream that decodes into n plain
// bytes and whose own length is known only by decoding it. The writer and
// reader are the shared ones (common/section_io.h) over this format.
#include <cstdint>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/section_io.h"

namespace qvel3 {

using qvcodec::ArithCoder;
using qvcodec::FinishSection;
using qvcodec::GetSectionSize;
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
using qvcodec::ReaderRewind;
using qvcodec::ReadNibble;
using qvcodec::SectionReader;
using qvcodec::SectionReaderInit;
using qvcodec::SectionWriter;
using qvcodec::SectionWriterInit;

constexpr uint16_t kSectionStored = 0x8000;

inline uint16_t SectionHeaderAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace qvel3
