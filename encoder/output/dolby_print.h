#pragma once
// The fields of a metadata block as the state and the console dump read
// them (dolby_fields.cpp), and the dump itself.
#include <cstddef>
#include <cstdint>
#include <mutex>

struct DolbyInfo;

struct BlockFields {
    uint32_t ip = 0;  // host order
    uint32_t port = 0;
    float crush = 0, mid = 0, clip = 0;
    int64_t sizeField = 0;  // the 2-byte size for version 3, the 4-byte field otherwise
    int64_t trimBytes = 0;  // bytes after the fixed part that the size field names
    int trims = 0;
};

// Reads a block of at least 146 bytes.
BlockFields ReadBlockFields(const uint8_t* block, size_t size);
void DolbyDumpMetadata(const uint8_t* block, size_t size, const BlockFields& fields);
// 4095 x value, truncated; 0 for a value that is not a number, the int
// range's ends past it.
int DolbyPqCode(float value);
// The state record for a writer, with the lock that guards it.
DolbyInfo& DolbyInfoForWriter(std::mutex*& lock);
