#pragma once
// What the video encoder driver reads of the rest of the pipeline on every
// picture: the encode queue's figures (answered by the pipeline inputs) and
// its log tag.
#include "encoder/codec/common/codec_descriptor.h"
#include "encoder/core/log.h"
#include "encoder/video/frame_buffer.h"

#define VENC_LOG(level, ...) LogPrint(level, AppTimeMs(), "VENC", __VA_ARGS__)

// Pictures waiting in the encode queue.
int GetQueueLength();
// Processing blocks in use.
int BlocksInUse();
// Pictures of audio delay kept in the queue, at least 1.
int MinReady();

// A picture-set slot of a slice as planes (the codec's picture record is a
// format followed by a plane set).
FramePlanes SlicePicture(const qvcodec::CodecDescriptor& codec, const qvcodec::SliceCore* slice, int slot);
