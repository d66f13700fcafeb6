#pragma once
// Turning a planar frame into the other colour model (RGB to YCbCr or back)
// with the fixed-point matrix kernels of table 1, in row stripes on the task
// pool.
#include "encoder/video/frame_buffer.h"

// Matrix row of the fixed-point kernels: colour set (8 Rec.2020; 4 Rec.601
// and the DCI P3 spaces; 0 Rec.709 and every other space), plus 2 for a
// narrow input and 1 for a narrow output.
int ColourMatrixIndex(int space, int inRange, int outRange);

// Converts the source into the destination (or, with none, into a new
// planar frame the caller owns and frees). Task count 0 means one per normal
// pool thread; a negative count, or a pool without threads, converts on the
// calling thread. Returns the destination, or null when the source is not
// 8 or 12 bits, has fewer than 2 rows, is RGB but not 4:4:4, or the
// destination cannot be laid out.
FrameBuffer* ConvertPlanarColorModel(const FrameBuffer* source, FrameBuffer* destination, int taskCount);

// The row workers on rows [firstRow, endRow) of two laid-out frames.
bool ConvertPlanarColorModelRows(const FrameBuffer* source, FrameBuffer* destination, int firstRow, int endRow);

// Rows per stripe for a row count and a task count: ceil(rows / count)
// rounded up to even and at least 64, so a 4:2:0 pair never straddles two.
int ColourModelStripeRows(int rows, int tasks);

// An 8- or 12-bit RGB 4:4:4 frame into a 12-bit frame with the PQ transfer,
// through a table from gamma 2.4 to that transfer. Null on failure.
FrameBuffer* ConvertPlanarTransfer(const FrameBuffer* source, FrameBuffer* destination);

// Frees a frame these functions created (its planes and the object).
void DeletePlanarFrame(FrameBuffer* frame);
