#pragma once
// What the control port uses of the preview pictures: the images it serves
// and the JPEG qualities it sets.
#include "encoder/core/byte_sink.h"

// Writes the current picture of kind 0 (BMP), 1 (JPEG) or 2 (full-size
// JPEG) to the sink; the bytes written (none when no picture is there).
long PreviewSendImage(int kind, ByteSink& sink);
// How many picture requests came in lately (the control program's preview
// watch): the number the control port answers for "jpegisactive".
int PreviewRecentRequests();
// Quality of writer 1 (small JPEG) or 2 (full-size JPEG).
void PreviewSetQuality(int writer, int quality);
