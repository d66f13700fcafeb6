#pragma once
// What the video encoder driver reads of the rest of the pipeline on every
// picture: the encode queue's figures (answered by the pipeline inputs) and
// its log tag.
#include "encoder/core/log.h"

#define VENC_LOG(level, ...) LogPrint(level, AppTimeMs(), "VENC", __VA_ARGS__)

// Pictures waiting in the encode queue.
int GetQueueLength();
// Processing blocks in use.
int BlocksInUse();
// Pictures of audio delay kept in the queue, at least 1.
int MinReady();
