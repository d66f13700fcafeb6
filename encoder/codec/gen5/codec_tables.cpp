/*
 * Fills the codec's lookup tables at run time; until BuildCodecTables has run they hold only
 * zeros.
 */
#include "encoder/codec/gen5/codec_tables.h"

#include <cmath>

#include "encoder/codec/common/clamp.h"
#include "encoder/codec/common/zigzag.h"

namespace qvel5 {

namespace {
uint8_t clampStore[1152];
}  // namespace

// Biased by 512 so that a negative value can index directly: -512 reads clampStore[0] and 639
// reads clampStore[1151], the last entry.
const uint8_t* const ByteClampTable = clampStore + 512;
uint8_t InverseScan[64];
double TransformScale[64];
double TransformScaleInverse[64];

void BuildCodecTables() {
    qvcodec::BuildBitLengthTable();
    for (int v = -512; v < 640; ++v) clampStore[v + 512] = ClampToByte(v);
    for (int raster = 0; raster < 64; ++raster) InverseScan[qvcodec::kZigzagScan[raster]] = static_cast<uint8_t>(raster);
    const double pi = std::acos(-1.0);
    auto a = [pi](int k) { return k == 0 ? 0.7071067811865476 : std::cos(k * pi / 16); };
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            // For r = k = 0 this is 2 * 0.7071 * 0.7071, so the first factor is 1.
            TransformScale[8 * r + k] = 2 * a(r) * a(k);
            TransformScaleInverse[8 * r + k] = 1 / TransformScale[8 * r + k];
        }
}

}  // namespace qvel5
