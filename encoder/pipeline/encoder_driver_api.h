#pragma once
// What the pipeline inputs use of the video encoder driver (its packet
// sender for sound, the audio packet kinds, the dropped-picture total and
// the per-reason period counts) and the progress markers the drop lines
// print.
#include <atomic>

#include "encoder/pipeline/stream_kinds.h"
#include "encoder/pipeline/video_encoder.h"

// The encoder thread's marker, and the send thread's (read through a call
// until the send layer publishes it).
extern std::atomic<int> VET;
int SendThreadMark();
