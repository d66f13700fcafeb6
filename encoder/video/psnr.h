#pragma once
// Peak signal-to-noise ratio of one planar frame against another: luma,
// chroma and both together, and the peak values of the largest sample
// differences, measured in eight row slices on the task pool.
#include "encoder/video/frame_buffer.h"

// Combined PSNR in dB; each result is written only when its pointer is given.
// Frames that cannot be compared log under "SCFR" and give 0 (no result written).
double PsnrMeter(const FrameBuffer& a, const FrameBuffer& b, double* luma, double* chroma, double* lumaPeak,
                 double* chromaPeak);
