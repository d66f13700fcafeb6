#pragma once
// The HD to SD down-conversion that the packed and the semi-planar YCbCr
// routines share: which output rows a stripe scales, which input rows they
// read, and the call of the plane scalers of the conversion table.
#include <cstdint>

#include "encoder/video/frame_buffer.h"

namespace image_convert {

// One stripe's share of the down-conversion.
struct SdJob {
    bool from1080 = false;
    bool ntsc = false;
    bool half = false;  // one field: 240 or 288 output lines
    int code = 3;
    int first = 0, end = 0;  // output rows to write
    int g0 = 0, g1 = 0;      // the whole scaler groups that cover them
};

// Output rows are scaled in blocks of 16 lines: every ratio, with or without
// a second source, maps 16 output lines to a whole number of input lines, and
// every SD height is a multiple of 16.
inline constexpr int kSdBlock = 16;

// False when the input is not 1280 x 720 or 1920 x 1080, or the stripe has
// no rows inside the SD picture.
bool PlanSdJob(const VideoFormat& input, const VideoFormat& output, int code, bool half, int first, int end,
               SdJob* job);

// The input line behind output row `row` (a block start).
int SdSourceRow(const SdJob& job, int row);

// Sources of the plane scalers at output row g0: luma lines, and
// interleaved Cb/Cr lines. With chromaRows two chroma source lines make one
// output chroma line (4:2:2 to 4:2:0).
struct SdSources {
    const uint8_t* lumaA = nullptr;
    const uint8_t* lumaB = nullptr;
    int lumaPitch = 0;
    const uint8_t* chromaA = nullptr;
    const uint8_t* chromaB = nullptr;
    int chromaPitch = 0;
    bool chromaRows = false;
};

// Scales the job's rows into the output's planes (8-bit, 4:2:0 or 4:2:2).
// False, with the output untouched, when a kernel is missing or the output
// is wider than the code's reduction of 720 samples.
bool ScaleToSd(FrameBuffer* output, const SdJob& job, const SdSources& sources);

}  // namespace image_convert
