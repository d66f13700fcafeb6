#pragma once
// What the pipeline inputs read of the encoder's control and format
// decisions: the audio encoder object, the current input format and the two
// format comparisons.
#include "encoder/video/video_format.h"

class AudioEncoder;

AudioEncoder* CurrentAudioEncoder();
void SetCurrentAudioEncoder(AudioEncoder* encoder);
VideoFormat CurrentInputFormat();
void SetCurrentInputFormat(const VideoFormat& format);
// old: the input format of the run, stream: the stream format, next: the
// new input format.
bool SameInputFormat(const VideoFormat& old, const VideoFormat& stream, const VideoFormat& next);
bool CompatibleInputFormat(const VideoFormat& old, const VideoFormat& stream, const VideoFormat& next);
