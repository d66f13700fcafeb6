#pragma once
// Variable-length unsigned integers of 1 to 9 bytes; the first byte decides
// the length: 0-240 the value itself, 241-248 two bytes, 249 three, 250-255
// a 3- to 8-byte big-endian number. Values always take the shortest form.
#include <cstddef>
#include <cstdint>

size_t VarintPut(uint8_t* out, uint64_t value);
size_t VarintPutAdvance(uint8_t*& cursor, uint64_t value);
// Reads one varint; the bytes read. Callers of outside data check
// VarintSizeFromLead against what remains before reading.
size_t VarintGet(const uint8_t* in, uint64_t* value);
uint64_t VarintGetValue(const uint8_t* in);
uint64_t VarintGetAdvance(const uint8_t*& cursor);
size_t VarintSizeFromLead(uint8_t lead);
size_t VarintLen(uint64_t value);
