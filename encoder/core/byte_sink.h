#pragma once
// Where an answer's bytes go: a connection in the program, a buffer in tests
// and fuzz targets.
#include <cstddef>

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Bytes taken, or -1.
    virtual long Write(const void* data, size_t size) = 0;
};
