#pragma once
// Table 1's depth kernels (slots 8 to 13) work in whole groups of 8
// samples and so write up to 7 samples past a count that is not a multiple
// of 8. Callers that write into a row with no room beyond its width go
// through this wrapper: the whole groups run in place, the last partial
// group through a small zeroed scratch, so exactly count samples are read
// and written.
#include <cstdint>
#include <cstring>

#include "encoder/kernels/kernel_types.h"

inline void DepthLineExact(LineCopyFn kernel, void* destination, int outBytes, const void* source, int inBytes,
                           int count) {
    if (count <= 0) return;
    const int whole = count & ~7;
    if (whole) kernel(destination, source, whole);
    if (const int rest = count - whole) {
        alignas(16) uint8_t in[16] = {}, out[16];
        std::memcpy(in, static_cast<const uint8_t*>(source) + size_t(whole) * size_t(inBytes),
                    size_t(rest) * size_t(inBytes));
        kernel(out, in, 8);
        std::memcpy(static_cast<uint8_t*>(destination) + size_t(whole) * size_t(outBytes), out,
                    size_t(rest) * size_t(outBytes));
    }
}
