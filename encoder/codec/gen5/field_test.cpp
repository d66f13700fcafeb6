// The field-or-frame test of a vertical pair of 8x8 blocks.
#include "encoder/codec/gen5/block_kernels.h"

namespace qvel5 {

namespace {

inline uint32_t Square(int16_t a, int16_t b) {
    const int16_t d = static_cast<int16_t>(a - b);
    return static_cast<uint32_t>(d * d);
}

}  // namespace

// Lines two apart belong to one field: when their differences carry much
// less energy than those of adjacent lines, the pair is interlaced. The
// energies sum the squares of the row differences directly (a sum does not
// depend on the order the rows are taken in), so the test runs for every
// pair of the analysis without building the difference blocks.
int FieldTransformTest(const int16_t* upper, const int16_t* lower) {
    uint32_t sameField = 0, adjacent = 0;
    for (const int16_t* b : {upper, lower})
        for (int k = 0; k < 4; ++k) {
            // Adjacent lines 2k, 2k + 1; same-field lines r, r + 2 for r in 0, 1, 4, 5.
            const int16_t* even = b + 16 * k;
            const int r = (k & 1) + 4 * (k >> 1);
            const int16_t* field = b + 8 * r;
            for (int c = 0; c < 8; ++c) {
                adjacent += Square(even[c], even[8 + c]);
                sameField += Square(field[c], field[16 + c]);
            }
        }
    return (sameField >> 8) + 256 < (adjacent >> 8) ? 1 : 0;
}

}  // namespace qvel5
