/*
 * Fills the lookup tables for clamping, for rounded differences around 128 and for the inverse
 * zigzag. The stores are zero until BuildGlobalTables has run, so it must come before the first
 * lookup.
 */
#include "encoder/codec/gen3/codec_tables.h"

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/clamp.h"
#include "encoder/codec/common/zigzag.h"

namespace qvel3 {

namespace {
uint8_t clipStore[1152];
uint8_t halfDiffStore[512];
uint8_t quarterDiffStore[1024];

int Sign(int d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }
int Abs(int d) { return d < 0 ? -d : d; }
}  // namespace

const uint8_t* const ClipTable = clipStore + 512;
const uint8_t* const HalfDiffTable = halfDiffStore + 256;
const uint8_t* const QuarterDiffTable = quarterDiffStore + 512;
uint8_t InverseScan[64];

void BuildGlobalTables() {
    qvcodec::BuildBitLengthTable();
    for (int v = -512; v < 640; ++v) clipStore[v + 512] = ClampToByte(v);
    // Rounding the magnitude keeps both signs symmetric: d = 3 gives 130 and d = -3 gives 126. At
    // d = 255 the sum is 256, which the clamp brings to 255.
    for (int d = -256; d < 256; ++d) halfDiffStore[d + 256] = ClampToByte(128 + Sign(d) * ((Abs(d) + 1) >> 1));
    for (int d = -512; d < 512; ++d) quarterDiffStore[d + 512] = ClampToByte(128 + Sign(d) * ((Abs(d) + 2) >> 2));
    for (int raster = 0; raster < 64; ++raster) InverseScan[qvcodec::kZigzagScan[raster]] = static_cast<uint8_t>(raster);
}

}  // namespace qvel3
