#pragma once
// Writes bytes into the lowest bits of an R10L picture the way a Dolby
// Vision source tunnels them (one bit per sample, most significant first,
// word bits 22, 12, 2): bytesPerLine bytes on each line of lineBytes bytes.
// Header only: the tests, the fuzz target and the benchmark share it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {

inline std::vector<uint8_t> DolbyCarrier(const uint8_t* bytes, size_t count, size_t lineBytes, size_t rows,
                                         size_t bytesPerLine) {
    std::vector<uint8_t> picture(lineBytes * rows, 0);
    for (size_t i = 0; i < count && i / bytesPerLine < rows; ++i)
        for (int b = 0; b < 8; ++b) {
            if (!((bytes[i] >> (7 - b)) & 1)) continue;
            const size_t s = (i % bytesPerLine) * 8 + static_cast<size_t>(b);
            static constexpr int kShift[3] = {22, 12, 2};
            uint8_t* word = picture.data() + (i / bytesPerLine) * lineBytes + 4 * (s / 3);
            const uint32_t bit = 1u << kShift[s % 3];
            for (int k = 0; k < 4; ++k) word[k] |= static_cast<uint8_t>(bit >> (8 * k));
        }
    return picture;
}

}  // namespace qvtest
