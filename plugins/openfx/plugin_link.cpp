#include "plugins/openfx/plugin_link.h"

#include "plugins/openfx/pack_format.h"

void VarnockPluginSetup() {
    VarnockSetChannel(0);
    VarnockSetClientKind("AVID");
    VarnockSetSoundFormat(0, VarnockGetSoundRate());
    // An overwritten descriptor's block would stay used on the encoder until
    // the link is set up again: its slots run out and every frame becomes
    // identity.
    VarnockSetRefuseUnread(true);
}

void VarnockSetVideoFormat(uint32_t width, uint32_t height, double rate) {
    VarnockSetVideoFormat(width, height, rate, false, true, 16, false);
}

int VarnockCountFreeFrames() { return VarnockIsConnected() ? VarnockFreeBlockCount() : 0; }

LinkFrameBuffer* VarnockGetFreeFrame(uint32_t fourcc, uint32_t width, uint32_t height) {
    // A row size of 0 would make the client take its own catalogue's.
    const uint32_t row = PackLineBytes(fourcc, width);
    if (row == 0 || height == 0) return nullptr;
    return VarnockAcquireFrame(fourcc, width, height, false, row);
}

LinkFrameBuffer* VarnockGetCacheFrame(uint32_t fourcc, uint32_t width, uint32_t height) {
    const uint32_t row = PackLineBytes(fourcc, width);
    if (row == 0 || height == 0) return nullptr;
    return VarnockAcquirePrivateFrame(fourcc, width, height, false, row);
}

bool VarnockSendFrame(uint32_t state, double time, LinkFrameBuffer* buffer) {
    switch (state) {
    case kPlugStateNewPicture: return buffer ? VarnockSendFrame(time, buffer) : VarnockSendRepeat(time, nullptr);
    case kPlugStateRepeat: return VarnockSendRepeat(time, buffer);
    case kPlugStateOnHold: return VarnockSendInactive();
    default: return false;
    }
}

bool VarnockSendState(uint32_t state, double time) { return VarnockSendFrame(state, time, nullptr); }

int VarnockPushSound(double time, const int16_t* samples, int channels, int frames) {
    return VarnockPutSamples(time, samples, channels, frames, 0);
}

bool VarnockSendSound() { return VarnockPostSound(); }

uint32_t VarnockRequestedBits() { return VarnockGetRequiredBits(); }
