#pragma once
// The HD to SD down-conversion that the packed and the semi-planar YCbCr
// routines share: which output rows a stripe scales, which input rows they
// read, and the calls of the plane scalers of the conversion table.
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

    // The stripe lies below the SD picture: nothing to write.
    bool Empty() const { return end <= first; }
};

// False when the input is not 1280 x 720 or 1920 x 1080.
bool PlanSdJob(const VideoFormat& input, const VideoFormat& output, int code, bool half, int first, int end,
               SdJob* job);

// The input line behind output row `row`, where a scaler group starts.
int SdSourceRow(const SdJob& job, int row);

// One plane's source for the scalers. Lines are addressed by input line
// number s: the scaler's first source at a + s x rowBytes2 / 2, its second
// (null for none) at b + the same; pitch is the scaler's source pitch.
// rowBytes2 is two frame lines, or one line of a field set.
struct SdPlaneSource {
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    int pitch = 0;
    uint64_t rowBytes2 = 0;
};

struct SdSources {
    SdPlaneSource luma;
    SdPlaneSource chroma;  // interleaved Cb/Cr lines
    // Chroma source lines per input luma line: 2 for 4:2:0 chroma lines, 1
    // for a line per input line.
    int chromaDivisor = 1;
    // Two chroma source lines make one output chroma line (4:2:2 to 4:2:0).
    bool chromaRows = false;
};

// The input lines [*first, *end) the stripe's scalers read, through whole
// scaler groups of every plane.
void SdSourceSpan(const SdJob& job, const FrameBuffer& output, const SdSources& sources, int* first, int* end);

// Scales the job's rows into the output's planes (8-bit, 4:2:0 or 4:2:2).
// The scalers work in whole groups; output rows outside the job are never
// written. False, with the output untouched, when a kernel is missing or the
// output is wider than the code's reduction of 720 samples.
bool ScaleToSd(FrameBuffer* output, const SdJob& job, const SdSources& sources);

}  // namespace image_convert
