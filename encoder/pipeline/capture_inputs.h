#pragma once
// What the pipeline inputs read of the encoder's control and format
// decisions: the audio encoder object, the current input format and the two
// format comparisons. The encoder-control issue builds them; until then the
// pipeline stand-in answers.
#include "encoder/video/video_format.h"

class AudioEncoder;

AudioEncoder* CurrentAudioEncoder();
void SetCurrentAudioEncoder(AudioEncoder* encoder);
VideoFormat CurrentInputFormat();
void SetCurrentInputFormat(const VideoFormat& format);
bool SameInputFormat(const VideoFormat& a, const VideoFormat& b);
bool CompatibleInputFormat(const VideoFormat& a, const VideoFormat& b);
