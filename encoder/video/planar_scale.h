#pragma once
// Nearest-row scaling of planar frames to the size and depth of another
// planar frame of the same colour model, in row slices on the task pool.
// The quick scaler of still images, file frames and overlays.
#include <cstdint>

#include "encoder/video/frame_buffer.h"

inline constexpr int32_t kScaleModeMismatch = -3;
// A line longer than the depth-change line (16384 bytes): nothing written.
inline constexpr int32_t kScaleLineTooLong = -4;
inline constexpr int kScaleTempLineBytes = 16384;

// 0 on completion. Task count 0: one slice per normal pool thread; negative
// (or no pool threads): all on the calling thread.
int32_t ScalePlanarFrame(const FrameBuffer& source, FrameBuffer& destination, int taskCount);
// Only destination rows [firstRow, firstRow + rowCount) of luma (and the
// chroma rows they cover); equal widths required.
int32_t ScalePlanarRows(const FrameBuffer& source, FrameBuffer& destination, int firstRow, int rowCount);
