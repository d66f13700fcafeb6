#pragma once
// The sending side of the shared-memory link (link_format.h): one link per
// process that connects to an encoder's command block by channel, follows
// the encoder's block configuration, lends picture blocks to fill, posts
// frame and sound descriptors and stages sound. Chain capture feeds another
// encoder channel with it; the plug-in links the same library. It calls only
// the platform layer and the pixel-format catalogue, and logs only through
// the callback the application installs.
#include <cstddef>
#include <cstdint>

enum LinkClientState : int {
    kLinkOffline = 0,
    kLinkRequesting = 1,
    kLinkAccepted = 2,
    kLinkConnected = 3,
    kLinkReopen = 4,
    kLinkFinalize = 5,
};

// One picture block (or private storage) lent to the application.
struct LinkFrame {
    uint32_t state = 0;
    uint8_t* base = nullptr;
    uint64_t capacity = 0;
    uint32_t dataOffset = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    bool stereo = false;
    uint32_t fourcc = 0;
    uint32_t timecode2 = 0;
    uint32_t timecode0 = 0;
    int blockIndex = -1;
    bool lent = false;
    bool isPrivate = false;
    // The host's render time of the picture (the plug-in's time stamps and
    // timecode); the link itself never reads it.
    double renderTime = 0;

    // pitch 0 takes the format's packed line bytes; false when the picture
    // (both views for stereo) does not fit behind the used word.
    bool Setup(uint32_t fourcc, uint32_t width, uint32_t height, bool stereo, uint32_t pitch);
    // One block copy when the pitches agree (or sourcePitch is 0), else
    // line by line.
    void CopyLines(const void* source, uint64_t sourcePitch, bool secondView);
    void SetTimecode0(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames, bool secondField,
                      bool dropFrame);
    void SetTimecode2(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames, bool secondField,
                      bool dropFrame);
    void SetTimecodes(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames, bool secondField,
                      bool dropFrame);
    bool IsPrivate() const { return isPrivate && base; }
    uint64_t AllocSize() const;
    // The first byte of a view's picture.
    uint8_t* View(int view) const;
    uint64_t ViewBytes() const { return static_cast<uint64_t>(pitch) * height; }
};

// Levels: 0 information, 1 warning, 2 error.
using VarnockLogCallback = void (*)(int level, const char* text);

// Connection and identity.
void VarnockSetChannel(int channel);
int VarnockGetChannel();
void VarnockSetClientKind(const char* kind);
void VarnockSetCapabilities(uint32_t word);
void VarnockSetLogCallback(VarnockLogCallback callback);
bool VarnockUpdateConnection();
void VarnockDisconnect();
bool VarnockIsConnected();
bool VarnockIsOffline();
bool VarnockIsActive();
int VarnockState();
int VarnockBlockCount();
int VarnockFreeBlockCount();
void VarnockNoteQueueDepth(int depth);
uint32_t VarnockConnectionId();

// The encoder's wishes, from the copies of the last connection check.
bool VarnockGetRequiredFormat(uint32_t* width, uint32_t* height, double* rate, bool* interlaced);
uint32_t VarnockGetRequiredBits();
bool VarnockRequiredIsRgb();
bool VarnockRequiredIsStereo();
uint32_t VarnockGetSoundFormat(uint32_t* channels, uint32_t* rate);
bool VarnockIsEncoderStreaming();
bool VarnockRestartOnSyncLoss();
bool VarnockStateFlagA();
bool VarnockStateFlagB();
bool VarnockStateFlagC();
uint32_t VarnockStateCode();

// Video format and texts.
void VarnockSetVideoFormat(uint32_t width, uint32_t height, double rate, bool interlaced, bool rgb, uint32_t bits,
                           bool stereo);
void VarnockClearVideoFormat();
void VarnockSetInfoRange(int value);
void VarnockSetInfoTrans(int value);
void VarnockSetInfoYuv(int value);
void VarnockSetInfoGamut(int value);
void VarnockSetClientName(const char* text);
void VarnockSetText2(const char* text);
void VarnockSetText3(const char* text);

// Frames.
LinkFrame* VarnockAcquireFrame(uint32_t fourcc, uint32_t width, uint32_t height, bool stereo, uint32_t pitch);
LinkFrame* VarnockAcquirePrivateFrame(uint32_t fourcc, uint32_t width, uint32_t height, bool stereo, uint32_t pitch);
void VarnockReleaseFrame(LinkFrame* frame);
bool VarnockSendFrame(double time, LinkFrame* frame);
bool VarnockSendStill(double time, LinkFrame* frame);
bool VarnockSendRepeat(double time, LinkFrame* frame);
bool VarnockSendTick(double time);
bool VarnockSendInactive();
// On: a post while the encoder has not read the previous descriptor is
// refused (false, "Data not readen!" logged) however old that descriptor is.
// Off (the default): after 16 ms the new descriptor overwrites it, and the
// block the overwritten one named stays marked used until the encoder
// restarts, since the encoder frees only blocks of descriptors it read.
void VarnockSetRefuseUnread(bool on);

// Sound. Sample types: 0 signed 16-bit, 1 signed 32-bit (upper half), 2
// 32-bit float, 3 64-bit float.
void VarnockSetSoundFormat(uint32_t channels, uint32_t rate);
uint32_t VarnockGetSoundChannels();
uint32_t VarnockGetSoundRate();
int VarnockPutSamples(double time, const void* samples, int sourceChannels, int frames, int sampleType);
int VarnockPutSilence(double time, int frames);
void VarnockResetSoundBuffer();
bool VarnockPostSound();
size_t VarnockStagedSamples();

// Utilities.
void VarnockLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void* VarnockAlignedAlloc(size_t* size, size_t alignment);
void VarnockAlignedFree(void* block);
uint64_t VarnockClockMs();
uint64_t VarnockClockUs();
double VarnockSystemSeconds();
double VarnockFrameRate(uint32_t rateMilli);

// Where the mappings come from: the platform's named shared memory, or (for
// the fuzz target and tests) plain memory the hook hands out. A hook maps
// at most *mapped bytes of the name and writes what it gave.
using VarnockOpenHook = bool (*)(const char* name, size_t size, void** base, size_t* mapped, int* error);
using VarnockCloseHook = void (*)(void* base, size_t size);
void VarnockSetMappingHooks(VarnockOpenHook open, VarnockCloseHook close);
// The copy that fills picture blocks (LinkFrame::CopyLines, a cached frame
// sent). Another process reads a block, so writing it through this core's
// cache only makes that reader fetch each line back from here: the encoder
// installs its copy with streaming stores. None restores memcpy. The copy
// must order its stores before the ones that follow it, as the used word
// and the descriptor hand the block over.
using VarnockBlockCopy = void* (*)(void* destination, const void* source, int count);
void VarnockSetBlockCopy(VarnockBlockCopy copy);
// Back to the first state (offline, defaults, nothing mapped); for tests.
void VarnockResetForTest();
