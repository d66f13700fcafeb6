#pragma once
// The link client as the plug-in calls it: thin wrappers over the shared
// client (encoder/capture/link_client.h), which keeps its own names. Frame
// buffers are sized with PackLineBytes; the video format is always
// progressive RGB with 16 bits.
#include <cstdint>

#include "encoder/capture/link_client.h"

using LinkFrameBuffer = LinkFrame;

// Link states the plug-in posts.
enum PlugLinkState : uint32_t {
    kPlugStateOnHold = 1,
    kPlugStateNewPicture = 3,
    kPlugStateRepeat = 4,
};

// Sets the plug-in's defaults: channel 0, client kind "AVID", sound channels
// 0, refusal of a post while the previous descriptor is unread.
void VarnockPluginSetup();

void VarnockSetVideoFormat(uint32_t width, uint32_t height, double rate);
int VarnockCountFreeFrames();
// None when not connected, none free, no row rule for the FourCC or too
// large for a block.
LinkFrameBuffer* VarnockGetFreeFrame(uint32_t fourcc, uint32_t width, uint32_t height);
LinkFrameBuffer* VarnockGetCacheFrame(uint32_t fourcc, uint32_t width, uint32_t height);
// state 3: a new picture, 4: repeated (with or without a picture), 1: on hold.
bool VarnockSendFrame(uint32_t state, double time, LinkFrameBuffer* buffer);
bool VarnockSendState(uint32_t state, double time);
int VarnockPushSound(double time, const int16_t* samples, int channels, int frames);
bool VarnockSendSound();
// The encoder's wished bit depth, 0 when not connected.
uint32_t VarnockRequestedBits();
