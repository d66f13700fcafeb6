/*
 * Hands pictures and sound to an encoder through named shared memory. All of it works on one
 * process-wide state object reached through L(), and ConnectionStep is the state machine that
 * opens the command block, asks to be accepted and maps the picture and sound blocks. A picture is
 * acquired, filled and then posted as a descriptor in the command block, and the caller releases
 * it afterwards. Sound is staged in a vector first, and a separate post empties it into the first
 * sound block. For both, a ready word of 1 announces a descriptor and 0 means that it was taken.
 */
#include "encoder/capture/link_client.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "encoder/capture/link_format.h"
#include "encoder/video/pixel_format.h"
#include "platform/clock.h"
#include "platform/shm.h"

namespace {

// Counts single 16-bit values over all channels, not sample frames: with 16 channels the limit is
// 1048576 frames.
constexpr size_t kMaxStagedSamples = 16777216;
// Size asked for one private frame; the allocation rounds it up to whole granules, here 4321 of
// them or 70795264 bytes.
constexpr uint64_t kPrivateBytes = 0x4380400;
constexpr size_t kGranule = 16384;

// A null base is the mark of an unmapped slot. With mapping hooks installed shm stays unused and
// only base and size are filled; size is what was really mapped, not what was asked for.
struct Mapping {
    plat::SharedMemory shm;
    void* base = nullptr;
    size_t size = 0;
};

// The internal helpers expect the caller to hold lock, which is not recursive, so they must not
// call a public function that takes it. The log callback often runs with the lock held and is
// bound by the same rule.
struct LinkClient {
    std::mutex lock;
    // Read without the link mutex (VarnockIsConnected from a host thread
    // while the sender steps the connection): atomic.
    std::atomic<int> state{kLinkOffline};
    int channel = 0;
    uint32_t kind = LINK_CLIENT_USER;
    // The lowest bit is forced on so that the id is never zero: a cleared clientId word in the
    // command block cannot pass for an acceptance.
    uint32_t id = plat::MultimediaTimeMs() | 1u;
    uint32_t capabilities = 0;
    // This and the next two counts are the raw words seen at the last attach. ConnectionStep
    // compares them with the command block to notice that the buffers were reconfigured.
    uint32_t pageId = 0;
    uint32_t pictureCount = 0;
    uint32_t soundCount = 0;
    // High-water mark of blocks in use, sent with each frame descriptor as maxQueue. A new attach
    // or a changed video format starts it again from zero.
    uint32_t maxInUse = 0;
    // Acquires in a row that found no free block; the next one that finds a block adds them to the
    // demand and clears the count.
    uint32_t failedRequests = 0;

    Mapping command;
    Mapping pictures[kLinkMaxPictureBlocks];
    Mapping sounds[kLinkMaxSoundBlocks];
    // Upper bounds for walking the slots, already limited to the array sizes. While a reopen waits
    // for lent frames, a slot below the bound can have a null base.
    int mappedPictures = 0;
    int mappedSounds = 0;

    // Local copies of the encoder's words, refreshed by each connected step, so that the getters
    // do not read shared memory.
    LinkEncoderState encoderState{};
    LinkVideoFormat required{};
    // Four neighbouring words starting at soundRate; index 0 is the wanted rate and index 1 the
    // wanted channel count.
    uint32_t soundRequest[4] = {};

    LinkVideoFormat format{};
    char texts[3][kLinkTextBytes] = {};

    // frames[i] always describes pictures[i], while the two private frames own heap storage and
    // have no block index.
    LinkFrame frames[kLinkMaxPictureBlocks];
    LinkFrame privates[2];

    uint32_t soundRate = 48000;
    uint32_t soundChannels = 16;
    // Interleaved samples in the client's own sound format; stagedTime is the time in seconds of
    // the first one.
    std::vector<int16_t> staged;
    double stagedTime = 0;

    // Zero means that nothing has been posted yet; the activity and unread checks test for it.
    uint64_t lastPostMs = 0;
    uint64_t lastLimitedLogMs = 0;
    bool limitedLogged = false;
    uint64_t lastUnreadSecond = 0;
    uint64_t lastOpenMs = 0;
    bool opened = false;
    bool refuseUnread = false;

    VarnockLogCallback callback = nullptr;
    VarnockOpenHook openHook = nullptr;
    VarnockCloseHook closeHook = nullptr;
    // Read outside the link mutex, by the thread that fills a lent frame.
    std::atomic<VarnockBlockCopy> blockCopy{nullptr};
};

void DefaultFormat(LinkVideoFormat& f) {
    f = LinkVideoFormat{};
    f.sampling = 1;
    f.bits = 8;
    f.range = -1;
    f.transfer = -1;
}

// Created at the first call and never deleted, so threads that still call in during program exit
// do not meet a destroyed object.
LinkClient& L() {
    static LinkClient* client = [] {
        auto* c = new LinkClient;
        DefaultFormat(c->format);
        return c;
    }();
    return *client;
}

// Null while the command block is unmapped, so anything that uses it must run before Unmap or
// UnmapAll.
LinkCommandBlock* Cmd() { return static_cast<LinkCommandBlock*>(L().command.base); }

// Text beyond 4095 characters is cut, and one trailing line break is removed because each call
// stands for one line.
void VLog(int level, const char* format, va_list args) {
    VarnockLogCallback cb = L().callback;
    if (!cb) return;
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    size_t n = std::strlen(text);
    if (n && text[n - 1] == '\n') text[n - 1] = 0;
    cb(level, text);
}

// Into a picture block, through the installed copy; its count is an int,
// so a view of more than 2 GiB would go in pieces (blocks are far smaller).
void BlockCopy(uint8_t* to, const uint8_t* from, uint64_t bytes) {
    // Relaxed is enough because only the pointer itself is exchanged; no other data is published
    // with it.
    VarnockBlockCopy copy = L().blockCopy.load(std::memory_order_relaxed);
    if (!copy) {
        std::memcpy(to, from, bytes);
        return;
    }
    // One GiB is a round piece that fits an int: 2.5 GiB would go as 1, 1 and 0.5 GiB.
    constexpr uint64_t kPiece = 1u << 30;
    for (uint64_t done = 0; done < bytes; done += kPiece)
        copy(to + done, from + done, static_cast<int>(std::min(kPiece, bytes - done)));
}

// At most one line a second: the lines of a state the step repeats.
void LimitedLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The one-second window is shared by all callers, so one message can hold back a different one.
// The separate flag lets the very first line through whatever the clock reads.
void LimitedLog(int level, const char* format, ...) {
    LinkClient& c = L();
    const uint64_t now = VarnockClockMs();
    if (c.limitedLogged && now - c.lastLimitedLogMs < 1000) return;
    c.limitedLogged = true;
    c.lastLimitedLogMs = now;
    va_list args;
    va_start(args, format);
    VLog(level, format, args);
    va_end(args);
}

// Channel 3 gives the global prefix followed by c3; zero or a negative channel gives the bare
// prefix.
void Prefix(char* out, size_t size, int channel) {
    if (channel > 0)
        std::snprintf(out, size, "%sc%u", kLinkGlobalPrefix, static_cast<unsigned>(channel));
    else
        std::snprintf(out, size, "%s", kLinkGlobalPrefix);
}

// A hook that reports success but gives no base or a zero size counts as a failure. The error
// pointer may be null, as Attach passes it, and goes to the hook unchanged. Callers must check the
// mapped size themselves, since it may differ from the request.
bool MapByName(Mapping& m, const char* name, size_t size, int* error) {
    LinkClient& c = L();
    if (c.openHook) {
        void* base = nullptr;
        size_t mapped = size;
        if (!c.openHook(name, size, &base, &mapped, error) || !base || mapped == 0) return false;
        m.base = base;
        m.size = mapped;
        return true;
    }
    if (plat::SharedMemoryOpenWith(m.shm, name, size) != plat::kShmOk) {
        if (error) *error = m.shm.error;
        return false;
    }
    m.base = m.shm.base;
    m.size = m.shm.size;
    return true;
}

// The presence of the open hook decides how a mapping is given back, so the hooks must not change
// between mapping and unmapping. Calling it on an empty slot does nothing.
void Unmap(Mapping& m) {
    if (!m.base) return;
    LinkClient& c = L();
    if (c.openHook) {
        if (c.closeHook) c.closeHook(m.base, m.size);
    } else {
        plat::SharedMemoryClose(m.shm);
    }
    m.base = nullptr;
    m.size = 0;
}

// Zero capacity makes a later Setup fail and a null base makes View return null. The lent flag is
// kept, so a holder can still release the frame once in the normal way.
void UnbindFrame(LinkFrame& f) {
    f.base = nullptr;
    f.capacity = 0;
    f.dataOffset = 0;
    f.blockIndex = -1;
}

void UnmapPicture(int i) {
    LinkClient& c = L();
    Unmap(c.pictures[i]);
    UnbindFrame(c.frames[i]);
}

// Does not wait for lent frames, unlike ReleaseBuffers; pointers a holder took from View before
// this are invalid afterwards.
void UnmapBlocks() {
    LinkClient& c = L();
    for (int i = 0; i < kLinkMaxPictureBlocks; ++i) UnmapPicture(i);
    for (Mapping& m : c.sounds) Unmap(m);
    c.mappedPictures = 0;
    c.mappedSounds = 0;
}

void UnmapAll() {
    UnmapBlocks();
    Unmap(L().command);
}

// Counts picture and sound blocks only. The command block is left out, so zero means ready to
// attach even while the command block stays open.
int CountMapped() {
    LinkClient& c = L();
    int n = 0;
    for (const Mapping& m : c.pictures) n += m.base != nullptr;
    for (const Mapping& m : c.sounds) n += m.base != nullptr;
    return n;
}

// Opening is tried at most once in 500 ms, since the step may run for every frame. On success the
// request is already written, and the requesting state can look for the answer at once.
bool OpenCommand() {
    LinkClient& c = L();
    const uint64_t now = VarnockClockMs();
    if (c.opened && now - c.lastOpenMs < 500) return false;
    c.opened = true;
    c.lastOpenMs = now;
    char name[300];
    if (c.channel > 0)
        std::snprintf(name, sizeof name, "%sc%uvarnock_cmd", kLinkGlobalPrefix, static_cast<unsigned>(c.channel));
    else
        std::snprintf(name, sizeof name, "%svarnock_cmd", kLinkGlobalPrefix);
    int error = 0;
    if (!MapByName(c.command, name, kLinkCommandBytes, &error)) {
        VarnockLog(2, "Could not create file mapping object %s err-%d", name, error);
        VarnockLog(2, "VarnockConnect try to Open CMD - FAIL to open CMD");
        return false;
    }
    // Must come before the first field is read: a shorter mapping would put parts of the command
    // block outside the mapped memory.
    if (c.command.size < kLinkCommandBytes) {
        VarnockLog(2, "Could not map view of file: %d", 0);
        VarnockLog(2, "VarnockConnect try to Open CMD - FAIL to open CMD");
        Unmap(c.command);
        return false;
    }
    LinkCommandBlock* b = Cmd();
    const uint32_t version = LinkLoad(b->version);
    if (version != kLinkTransportVersion || !LinkLayoutMatches(*b)) {
        VarnockLog(2, "VarnockConnect try to Open CMD - Incompatible Version - 0x%0X", version);
        Unmap(c.command);
        return false;
    }
    VarnockLog(1, "VarnockConnect try to Open CMD - OK, ver 0x%0X", version);
    LinkStore(b->request.kind, c.kind);
    LinkStore(b->request.connectionId, c.id);
    return true;
}

// The sound words are copied as one run of four, which relies on them lying next to each other
// after soundRate in the command block.
void CopyEncoderBlocks() {
    LinkClient& c = L();
    const LinkCommandBlock* b = Cmd();
    std::memcpy(&c.encoderState, &b->state, sizeof c.encoderState);
    std::memcpy(&c.required, &b->required, sizeof c.required);
    std::memcpy(c.soundRequest, &b->soundRate, sizeof c.soundRequest);
}

// All or nothing: the first block that cannot be mapped sets a code, both loops stop, and whatever
// was mapped is undone. Code 1 is a layout mismatch, 10 + j sound block j and 20 + i picture block
// i.
bool Attach() {
    LinkClient& c = L();
    LinkCommandBlock* b = Cmd();
    const uint32_t wordPictures = LinkLoad(b->pictureCount), wordSounds = LinkLoad(b->soundCount);
    // Limits the counts read from shared memory to the fixed arrays, which the loops below index
    // without a further check.
    const int n = static_cast<int>(std::min<uint32_t>(wordPictures, kLinkMaxPictureBlocks));
    const int a = static_cast<int>(std::min<uint32_t>(wordSounds, kLinkMaxSoundBlocks));
    const size_t pictureSize = std::max<size_t>(LinkLoad(b->pictureSize), kLinkCommandBytes);
    const size_t soundSize = std::max<size_t>(LinkLoad(b->soundSize), kLinkCommandBytes);
    char prefix[64];
    Prefix(prefix, sizeof prefix, c.channel);
    int code = 0;
    if (!LinkLayoutMatches(*b)) code = 1;
    for (int j = 0; !code && j < a; ++j) {
        char name[300];
        std::snprintf(name, sizeof name, "%svarnock_pcm_%i", prefix, j);
        if (!MapByName(c.sounds[j], name, soundSize, nullptr)) code = 10 + j;
    }
    for (int i = 0; !code && i < n; ++i) {
        char name[300];
        std::snprintf(name, sizeof name, "%svarnock_pic_%i", prefix, i);
        if (!MapByName(c.pictures[i], name, pictureSize, nullptr) || c.pictures[i].size <= kLinkBlockDataOffset)
            code = 20 + i;
    }
    char text[200];
    std::snprintf(text, sizeof text, "Varnock Connection accepted, try to start - sound %i of %u blocks, video %i of %u blocks, ",
                  a, wordSounds, n, wordPictures);
    if (code) {
        UnmapBlocks();
        LimitedLog(2, "%sFAIL code %i", text, code);
        return false;
    }
    c.pageId = LinkLoad(b->pageId);
    // The unclamped words are kept on purpose. If n were stored, a count above the maximum would
    // differ from the command block on every pass, and ConnectionStep would reopen the buffers
    // without end.
    c.pictureCount = wordPictures;
    c.soundCount = wordSounds;
    c.mappedPictures = n;
    c.mappedSounds = a;
    c.maxInUse = 0;
    // A zero block word means empty or free. Picture blocks need it here, or AcquireShared would
    // skip them as still in use.
    for (int j = 0; j < a; ++j) LinkStore(LinkBlockWord(c.sounds[j].base), 0);
    for (int i = 0; i < n; ++i) {
        LinkStore(LinkBlockWord(c.pictures[i].base), 0);
        LinkFrame& f = c.frames[i];
        f.base = static_cast<uint8_t*>(c.pictures[i].base);
        // The capacity includes the bytes in front of the picture data; Setup subtracts them when
        // it checks the size.
        f.capacity = c.pictures[i].size;
        f.dataOffset = kLinkBlockDataOffset;
        f.blockIndex = i;
    }
    VarnockLog(0, "%sOK", text);
    return true;
}

// Unmaps every block that no lent frame holds; true when none is left.
bool ReleaseBuffers() {
    LinkClient& c = L();
    for (int i = 0; i < kLinkMaxPictureBlocks; ++i)
        if (c.pictures[i].base && !c.frames[i].lent) UnmapPicture(i);
    // Sound blocks are never lent, so they can go at once; only lent picture blocks hold up the
    // release.
    for (Mapping& m : c.sounds) Unmap(m);
    c.mappedSounds = 0;
    // False leaves the state unchanged for a later step. Meanwhile ReleaseLocked unmaps each lent
    // block as it comes back.
    if (CountMapped() != 0) return false;
    c.mappedPictures = 0;
    return true;
}

// Writes over whatever descriptor stands there without waiting for it to be read. It has to run
// while the command block is still mapped; with none mapped it does nothing.
void SendDisconnect() {
    LinkCommandBlock* b = Cmd();
    if (!b) return;
    LinkFrameDescriptor& d = b->frame;
    d.code = LINK_REQ_DISCONNECT;
    d.kind = L().kind;
    d.connectionId = L().id;
    LinkStore(d.ready, 1);
}

void EmptyStaging() {
    L().staged.clear();
    L().stagedTime = 0;
}

// Runs from state to state until it is connected (true) or has to wait for the encoder, a lent
// frame or the open interval (false). It never sleeps, so callers repeat it; a break leaves only
// the switch and goes round the loop again.
bool ConnectionStep() {
    LinkClient& c = L();
    for (;;) {
        // Fetched anew on each pass because the states below map and unmap the command block; in
        // the offline state it is normally null.
        LinkCommandBlock* b = Cmd();
        switch (c.state) {
        case kLinkOffline:
            if (!OpenCommand()) return false;
            c.state = kLinkRequesting;
            break;
        case kLinkRequesting:
            if (LinkLoad(b->version) != kLinkTransportVersion) {
                VarnockLog(1, "Connect to incompatible TransportVersion. Disconnecting...");
                c.state = kLinkOffline;
                UnmapAll();
                return false;
            }
            // The encoder accepts by putting this client's kind and id into its own two words;
            // both must match.
            if (LinkLoad(b->clientKind) == c.kind && LinkLoad(b->clientId) == c.id) {
                VarnockLog(1, "Connection accepted");
                c.state = kLinkAccepted;
                break;
            }
            // Each waiting step writes the request again, so acceptance does not depend on the
            // first write having stayed in place.
            LinkStore(b->request.kind, c.kind);
            LinkStore(b->request.connectionId, c.id);
            LimitedLog(1, "Repeat connection request");
            return false;
        case kLinkAccepted: {
            const uint32_t n = LinkLoad(b->pictureCount), a = LinkLoad(b->soundCount), page = LinkLoad(b->pageId);
            const bool attached = CountMapped() != 0;
            // After a dropped and renewed connection the old blocks may still be mapped; if the
            // counts and the page id agree they are used again without remapping.
            if (attached && n == c.pictureCount && a == c.soundCount && page == c.pageId) {
                VarnockLog(1, "Configuration of buffers not changed Id %u NV:%u NA:%u", page, n, a);
                CopyEncoderBlocks();
                c.state = kLinkConnected;
                break;
            }
            if (attached) {
                VarnockLog(1, "Shared buffers should be reopened");
                if (page == c.pageId)
                    VarnockLog(1, "VBuff num %u != %u or ABuff num %u != %u", n, c.pictureCount, a, c.soundCount);
                else
                    VarnockLog(1, "Buffers was reallocated");
                // The old blocks must be gone before Attach maps new ones into the same slots.
                // Reopen returns to the accepted state once nothing is mapped, and the attach then
                // happens there.
                c.state = kLinkReopen;
                break;
            }
            if (!Attach()) {
                VarnockLog(2, "Cant attach shared buffers, disconnecting");
                c.state = kLinkOffline;
                // The notice travels in the command block, so it has to be written before
                // UnmapAll.
                SendDisconnect();
                UnmapAll();
                return false;
            }
            CopyEncoderBlocks();
            c.state = kLinkConnected;
            break;
        }
        case kLinkConnected: {
            const uint32_t version = LinkLoad(b->version);
            // Checked before the other words, which mean nothing to this client under another
            // version. A version of zero is taken as the link having been shut down.
            if (version != kLinkTransportVersion) {
                if (version)
                    VarnockLog(1, "TransportVersion changed to incompatible. Disconnecting...");
                else
                    VarnockLog(1, "Varnock Link deallocated. Disconnecting...");
                c.state = kLinkFinalize;
                break;
            }
            // The accepted state repeats this comparison, finds the old blocks still mapped and
            // moves on to the reopen.
            if (LinkLoad(b->pictureCount) != c.pictureCount || LinkLoad(b->soundCount) != c.soundCount ||
                LinkLoad(b->pageId) != c.pageId) {
                VarnockLog(1, "Varnock changed Config of buffers, update connection...");
                c.state = kLinkAccepted;
                break;
            }
            // The blocks stay mapped while the client asks again, which lets the accepted state
            // take them over unchanged.
            if (LinkLoad(b->clientKind) != c.kind || LinkLoad(b->clientId) != c.id) {
                VarnockLog(1, "Varnock dropped connection.");
                c.state = kLinkRequesting;
                break;
            }
            CopyEncoderBlocks();
            return true;
        }
        case kLinkReopen:
            // Stays here until the application has returned every lent picture block; no frame can
            // be acquired in the meantime.
            if (!ReleaseBuffers()) return false;
            VarnockLog(0, "All buffers released, try reopen");
            c.state = kLinkAccepted;
            break;
        // An unexpected state value is handled like a shutdown. Once all is unmapped the loop
        // continues from offline, so the same call may already open the command block again, on a
        // new channel if one was set.
        case kLinkFinalize:
        default:
            if (!ReleaseBuffers()) return false;
            c.state = kLinkOffline;
            VarnockLog(0, "Connection Finalized, all data detached, set Offline");
            UnmapAll();
            break;
        }
    }
}

bool Connected() { return L().state == kLinkConnected; }

// Without a connection nothing can be waiting, so the answer is true. For an unread descriptor
// each call logs during the first second, then once per whole second: at 2300 ms it logs, at 2700
// ms not, at 3100 ms again.
bool Consumed() {
    LinkClient& c = L();
    if (!Connected() || LinkLoad(Cmd()->frame.ready) == 0) return true;
    if (c.lastPostMs) {
        const uint64_t ms = VarnockClockMs() - c.lastPostMs;
        if (ms < 1000) {
            VarnockLog(1, "Data not readen!  %ums", static_cast<unsigned>(ms));
        } else if (ms / 1000 != c.lastUnreadSecond) {
            c.lastUnreadSecond = ms / 1000;
            VarnockLog(1, "Data not readen!  %ums", static_cast<unsigned>(ms));
        }
    }
    return false;
}

LinkFrame* AcquireShared(uint32_t fourcc, uint32_t width, uint32_t height, bool stereo, uint32_t pitch) {
    LinkClient& c = L();
    if (!Connected()) return nullptr;
    int found = -1, free = 0;
    for (int i = 0; i < c.mappedPictures; ++i) {
        // A block is free only if it is mapped, not lent to the application and its word is zero.
        // The word is set to the byte count on posting, so a posted block stays taken after its
        // release until the word is cleared.
        if (!c.pictures[i].base || c.frames[i].lent || LinkLoad(LinkBlockWord(c.pictures[i].base)) != 0) continue;
        ++free;
        if (found < 0) found = i;
    }
    if (found < 0) {
        ++c.failedRequests;
        return nullptr;
    }
    const uint32_t blocks = static_cast<uint32_t>(c.mappedPictures);
    // With 4 blocks of which 3 are free, this request makes 4 - 3 + 1 = 2 in use. After 2 failed
    // requests the demand counts as 2 + 4 = 6, more than the blocks that exist.
    if (c.failedRequests)
        c.maxInUse = std::max(c.maxInUse, c.failedRequests + blocks);
    else
        c.maxInUse = std::max(c.maxInUse, blocks - static_cast<uint32_t>(free) + 1);
    c.failedRequests = 0;
    LinkFrame& f = c.frames[found];
    // A size that does not fit the block returns null and leaves the block free, because lent is
    // set only afterwards.
    if (!f.Setup(fourcc, width, height, stereo, pitch)) return nullptr;
    f.lent = true;
    return &f;
}

// Null is accepted, and a second release is logged and ignored. While the buffers are being
// reopened or shut down the block is unmapped here, which is what lets ReleaseBuffers finish.
void ReleaseLocked(LinkFrame* frame) {
    LinkClient& c = L();
    if (!frame) return;
    if (!frame->lent) {
        VarnockLog(2, "ERROR: Twice release of video frame!");
        return;
    }
    frame->lent = false;
    if ((c.state == kLinkReopen || c.state == kLinkFinalize) && !frame->isPrivate && frame->blockIndex >= 0)
        UnmapPicture(frame->blockIndex);
}

// At most kLinkTextBytes - 1 characters are copied into a cleared field, so the text always ends
// in a zero; null empties it.
void CopyText(char (&to)[kLinkTextBytes], const char* from) {
    std::memset(to, 0, sizeof to);
    if (from) std::strncpy(to, from, kLinkTextBytes - 1);
}

// True means that the descriptor was written and announced. The frame stays lent to the caller in
// either case.
bool PostLocked(uint32_t code, double time, LinkFrame* frame) {
    LinkClient& c = L();
    if (!ConnectionStep()) return false;
    const bool consumed = Consumed();
    if (frame && frame->isPrivate) {
        // Private memory is not visible to the encoder, so the picture goes through a shared
        // block. Passing the same pitch gives both frames the same layout, and each view can be
        // copied in one run.
        LinkFrame* shared = AcquireShared(frame->fourcc, frame->width, frame->height, frame->stereo, frame->pitch);
        if (!shared) return false;
        VarnockLog(0, "Send Cached frame");
        // Setup has just cleared the timecodes of the shared frame, so they are carried over after
        // the acquire.
        shared->timecode0 = frame->timecode0;
        shared->timecode2 = frame->timecode2;
        BlockCopy(shared->View(0), frame->View(0), frame->ViewBytes());
        if (frame->stereo) BlockCopy(shared->View(1), frame->View(1), frame->ViewBytes());
        const bool sent = PostLocked(code, time, shared);
        // After a successful post the block word is no longer zero and keeps the block taken;
        // after a refusal it is still zero and the block is free again at once.
        ReleaseLocked(shared);
        return sent;
    }
    if (!consumed && c.refuseUnread) return false;
    // An unread descriptor is protected for 16 ms: a post 10 ms after the last one is refused, one
    // 20 ms after it replaces the descriptor. With refuseUnread set, the line above refuses at any
    // age.
    if (!consumed && VarnockClockMs() - c.lastPostMs < 16) {
        VarnockLog(1, "---- Skip callback -----");
        return false;
    }
    LinkFrameDescriptor d{};
    d.kind = c.kind;
    d.connectionId = c.id;
    d.code = code;
    d.maxQueue = c.maxInUse;
    d.capabilities = c.capabilities;
    d.format = c.format;
    // Seconds become milliseconds, so 1.5 gives 1500; zero and negative times are sent as 0.
    d.timeMs = time > 0 ? static_cast<uint64_t>(time * 1000.0) : 0;
    if (frame && frame->base && frame->blockIndex >= 0) {
        d.timecode0 = frame->timecode0;
        d.timecode2 = frame->timecode2;
        d.fourcc = frame->fourcc;
        // Width and height share one decimal word: 1920 by 1080 becomes 19201080. The height must
        // stay below 10000 for the two to be separated again.
        d.sizeWord = frame->width * 10000u + frame->height;
        d.blockIndex = static_cast<uint32_t>(frame->blockIndex);
        d.dataOffset = frame->dataOffset;
        d.pitch = frame->pitch;
        // An offset from the start of the block, like dataOffset; the second view follows the last
        // line of the first. With 1080 lines of 3840 bytes it lies 4147200 bytes further on.
        d.secondView = frame->stereo ? frame->dataOffset + frame->height * frame->pitch : 0;
        // Marks the block as taken before the descriptor is announced, and only after the refusals
        // above, so a refused post does not tie up a block.
        LinkStore(LinkBlockWord(frame->base), static_cast<uint32_t>(frame->ViewBytes() * (frame->stereo ? 2 : 1)));
    }
    const bool texts = c.texts[0][0] || c.texts[1][0] || c.texts[2][0];
    if (texts) {
        std::memcpy(d.text1, c.texts[0], kLinkTextBytes);
        std::memcpy(d.text2, c.texts[1], kLinkTextBytes);
        std::memcpy(d.text3, c.texts[2], kLinkTextBytes);
    }
    const size_t bytes = texts ? kLinkDescriptorLong : kLinkDescriptorShort;
    // The encoder reads the descriptor without a lock: it is complete before
    // the ready word says so.
    auto* target = reinterpret_cast<uint8_t*>(&Cmd()->frame);
    const auto* source = reinterpret_cast<const uint8_t*>(&d);
    // The first four bytes are left out of the copy, and ready is set by itself below. The copy is
    // read back and repeated until shared memory holds exactly what was prepared, with the fence
    // keeping the two in order.
    do {
        std::memcpy(target + 4, source + 4, bytes - 4);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    } while (std::memcmp(target + 4, source + 4, bytes - 4) != 0);
    LinkStore(Cmd()->frame.ready, 1);
    // Starts the clock for the unread, 16 ms and activity checks; the next line lets the
    // once-a-second log begin anew for this descriptor.
    c.lastPostMs = VarnockClockMs();
    c.lastUnreadSecond = 0;
    return true;
}

bool Post(uint32_t code, double time, LinkFrame* frame) {
    std::lock_guard<std::mutex> g(L().lock);
    return PostLocked(code, time, frame);
}

// The index counts single values, not frames. A 32-bit integer keeps its upper half, 0x12345678
// giving 0x1234; floating samples, expected within -1 to 1, are scaled and truncated, 0.5 giving
// 16383. An unknown type yields silence.
int16_t Sample(const void* samples, size_t index, int type) {
    switch (type) {
    case 0: return static_cast<const int16_t*>(samples)[index];
    case 1: return static_cast<int16_t>(static_cast<const int32_t*>(samples)[index] >> 16);
    case 2: return static_cast<int16_t>(static_cast<int>(static_cast<const float*>(samples)[index] * 32767.0f));
    case 3: return static_cast<int16_t>(static_cast<int>(static_cast<const double*>(samples)[index] * 32767.0));
    default: return 0;
    }
}

}  // namespace

// ---- frames ----

bool LinkFrame::Setup(uint32_t code, uint32_t w, uint32_t h, bool twoViews, uint32_t linePitch) {
    // A pitch of zero selects the packed line length for the format. On failure no field of the
    // frame changes.
    const uint64_t p = linePitch ? linePitch : PackedLineBytes(code, w);
    const uint64_t bytes = p * h * (twoViews ? 2u : 1u);
    // The capacity is compared with the data offset first because the subtraction is unsigned and
    // would wrap; an unbound frame, with capacity 0, fails at that test.
    if (bytes == 0 || p > UINT32_MAX || capacity < kLinkBlockDataOffset || capacity - kLinkBlockDataOffset < bytes)
        return false;
    fourcc = code;
    width = w;
    height = h;
    stereo = twoViews;
    pitch = static_cast<uint32_t>(p);
    // Frames are reused, so timecodes of the previous picture must not go out with the next;
    // callers set theirs after acquiring.
    timecode0 = timecode2 = 0;
    return true;
}

uint8_t* LinkFrame::View(int view) const {
    if (!base) return nullptr;
    return base + dataOffset + (view ? ViewBytes() : 0);
}

// Runs without the link mutex; the lent flag is what keeps the block from being given to another
// caller meanwhile. A source pitch of zero means the same pitch as the frame.
void LinkFrame::CopyLines(const void* source, uint64_t sourcePitch, bool secondView) {
    uint8_t* to = View(secondView ? 1 : 0);
    if (!to || !source) return;
    const auto* from = static_cast<const uint8_t*>(source);
    if (sourcePitch == 0 || sourcePitch == pitch) {
        BlockCopy(to, from, ViewBytes());
        return;
    }
    // Copies only what both lines hold: from lines of 4000 bytes into a pitch of 3840 it takes
    // 3840. If the source lines are shorter, the rest of each target line keeps its old content.
    const uint64_t n = std::min<uint64_t>(pitch, sourcePitch);
    for (uint32_t y = 0; y < height; ++y) BlockCopy(to + static_cast<uint64_t>(y) * pitch, from + y * sourcePitch, n);
}

void LinkFrame::SetTimecode0(unsigned h, unsigned m, unsigned s, unsigned f, bool field, bool drop) {
    timecode0 = VarnockPackTimecode(h, m, s, f, field, drop);
}
void LinkFrame::SetTimecode2(unsigned h, unsigned m, unsigned s, unsigned f, bool field, bool drop) {
    timecode2 = VarnockPackTimecode(h, m, s, f, field, drop);
}
void LinkFrame::SetTimecodes(unsigned h, unsigned m, unsigned s, unsigned f, bool field, bool drop) {
    timecode0 = timecode2 = VarnockPackTimecode(h, m, s, f, field, drop);
}

// Rounded up to whole granules: an end at byte 16385 gives 32768.
uint64_t LinkFrame::AllocSize() const {
    const uint64_t bytes = dataOffset + static_cast<uint64_t>(pitch) * height;
    return (bytes + kGranule - 1) / kGranule * kGranule;
}

// ---- connection and identity ----

void VarnockSetChannel(int channel) {
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    if (channel == c.channel) return;
    c.channel = channel;
    // Nothing is open yet, so the stored number is enough; the next OpenCommand builds its name
    // from it.
    if (c.state == kLinkOffline) return;
    // The notice has to go out through the old channel's command block, before the finalize state
    // unmaps it. Lent frames can delay the change of channel, in which case later steps complete
    // it.
    if (c.state == kLinkConnected) SendDisconnect();
    c.state = kLinkFinalize;
    EmptyStaging();
    ConnectionStep();
}

int VarnockGetChannel() { return L().channel; }

// The first character goes into the lowest byte, so ABCD becomes 0x44434241; shorter names leave
// the upper bytes zero. Changing it while connected makes the next step ask for acceptance again,
// since clientKind no longer matches.
void VarnockSetClientKind(const char* kind) {
    if (!kind) return;
    uint32_t word = 0;
    for (int i = 0; i < 4 && kind[i]; ++i) word |= static_cast<uint32_t>(static_cast<uint8_t>(kind[i])) << (8 * i);
    L().kind = word;
}

void VarnockSetCapabilities(uint32_t word) { L().capabilities = word; }
void VarnockSetLogCallback(VarnockLogCallback callback) { L().callback = callback; }

bool VarnockUpdateConnection() {
    std::lock_guard<std::mutex> g(L().lock);
    return ConnectionStep();
}

// Takes the blocks away even from lent frames, so the application must have stopped writing into
// them. It does not keep the link closed: the next post or update starts again from offline.
void VarnockDisconnect() {
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    VarnockLog(0, "%s", "VarnockDisconnect");
    const bool wasConnected = c.state == kLinkConnected;
    c.state = kLinkOffline;
    EmptyStaging();
    if (wasConnected) SendDisconnect();
    UnmapAll();
}

// The getters take the link mutex as well: the connection step changes the
// state, the encoder's wishes and the block count on the sending thread
// while the application asks from its own.
namespace {

// The result is returned by value, so no reference into the state outlives the lock. The callable
// must not call anything that takes the lock again.
template <typename F>
auto Locked(F read) {
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    return read(c);
}

}  // namespace

bool VarnockIsConnected() {
    return Locked([](LinkClient& c) { return c.state == kLinkConnected; });
}
// Reopening and finalizing count as offline because no frame can be sent then; requesting and
// accepted are neither offline nor connected.
bool VarnockIsOffline() {
    return Locked([](LinkClient& c) {
        return c.state == kLinkOffline || c.state == kLinkReopen || c.state == kLinkFinalize;
    });
}
// Needs a successful post within the last 200 ms, so a sender that posts every 250 ms appears
// inactive between its posts.
bool VarnockIsActive() {
    return Locked([](LinkClient& c) {
        return c.state == kLinkConnected && c.lastPostMs && VarnockClockMs() - c.lastPostMs < 200;
    });
}
int VarnockState() {
    return Locked([](LinkClient& c) { return c.state.load(); });
}
int VarnockBlockCount() {
    return Locked([](LinkClient& c) { return c.state == kLinkConnected ? c.mappedPictures : 0; });
}

// Uses the same test as AcquireShared but does not look at the state, so blocks kept while asking
// for acceptance are counted although none can be acquired.
int VarnockFreeBlockCount() {
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    int n = 0;
    for (int i = 0; i < c.mappedPictures; ++i)
        if (c.pictures[i].base && !c.frames[i].lent && LinkLoad(LinkBlockWord(c.pictures[i].base)) == 0) ++n;
    return n;
}

// Can only raise the mark; depths of zero or less are ignored.
void VarnockNoteQueueDepth(int depth) {
    if (depth <= 0) return;
    Locked([depth](LinkClient& c) { return c.maxInUse = std::max(c.maxInUse, static_cast<uint32_t>(depth)); });
}

uint32_t VarnockConnectionId() {
    return Locked([](LinkClient& c) { return c.id; });
}

// ---- the encoder's wishes ----

bool VarnockGetRequiredFormat(uint32_t* width, uint32_t* height, double* rate, bool* interlaced) {
    // Each output pointer may be null, and on false none of them is written. The size word is
    // split as it is packed for posting: 19201080 gives 1920 and 1080.
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.state != kLinkConnected) return false;
    const LinkVideoFormat& r = c.required;
    if (width) *width = r.sizeWord / 10000;
    if (height) *height = r.sizeWord % 10000;
    if (rate) *rate = VarnockFrameRate(r.rate);
    if (interlaced) *interlaced = r.interlaced != 0;
    return true;
}

namespace {

// The encoder's wish, or the answer while not connected.
template <typename T, typename F>
T WhenConnected(T otherwise, F read) {
    return Locked([&](LinkClient& c) { return c.state == kLinkConnected ? static_cast<T>(read(c)) : otherwise; });
}

}  // namespace

uint32_t VarnockGetRequiredBits() {
    return WhenConnected<uint32_t>(0, [](LinkClient& c) { return c.required.bits; });
}
bool VarnockRequiredIsRgb() {
    return WhenConnected(false, [](LinkClient& c) { return c.required.mode != 0 || c.required.sampling >= 2; });
}
bool VarnockRequiredIsStereo() {
    return WhenConnected(false, [](LinkClient& c) { return (c.required.flags & kLinkFlagStereo) != 0; });
}

// The encoder's request counts only if both its rate and its channel count are set; otherwise the
// client's own format is reported, as it is without a connection.
uint32_t VarnockGetSoundFormat(uint32_t* channels, uint32_t* rate) {
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    uint32_t ch = c.soundChannels, r = c.soundRate;
    if (c.state == kLinkConnected && c.soundRequest[0] && c.soundRequest[1]) {
        r = c.soundRequest[0];
        ch = c.soundRequest[1];
    }
    if (channels) *channels = ch;
    if (rate) *rate = r;
    return r;
}

bool VarnockIsEncoderStreaming() {
    return WhenConnected(false, [](LinkClient& c) { return c.encoderState.streaming != 0; });
}
bool VarnockRestartOnSyncLoss() {
    return WhenConnected(false, [](LinkClient& c) { return c.encoderState.restartOnSyncLoss != 0; });
}
bool VarnockStateFlagA() {
    return WhenConnected(false, [](LinkClient& c) { return c.encoderState.flagA != 0; });
}
bool VarnockStateFlagB() {
    return WhenConnected(false, [](LinkClient& c) { return c.encoderState.flagB != 0; });
}
bool VarnockStateFlagC() {
    return WhenConnected(false, [](LinkClient& c) { return c.encoderState.flagC != 0; });
}
// Gives 0xffff while not connected, so that this can be told from a state code of 0.
uint32_t VarnockStateCode() {
    return WhenConnected<uint32_t>(0xffffu, [](LinkClient& c) { return c.encoderState.code; });
}

// ---- video format and texts ----

void VarnockSetVideoFormat(uint32_t width, uint32_t height, double rate, bool interlaced, bool rgb, uint32_t bits,
                           bool stereo) {
    // Starts from the current format so that the values set through the VarnockSetInfo functions
    // survive. The rate is kept in thousandths, 25 becoming 25000, and the result goes out with
    // the next post.
    LinkClient& c = L();
    LinkVideoFormat f = c.format;
    f.sizeWord = width * 10000u + height;
    f.rate = static_cast<uint32_t>(rate * 1000.0);
    f.interlaced = interlaced;
    f.mode = rgb;
    f.sampling = rgb ? 2 : 1;
    f.bits = bits;
    f.flags = stereo ? (f.flags | kLinkFlagStereo) : (f.flags & ~kLinkFlagStereo);
    // Callers may repeat the same format for every frame: without a change nothing is logged and
    // the block usage mark is kept.
    if (std::memcmp(&f, &c.format, sizeof f) == 0) return;
    c.format = f;
    VarnockLog(0, "%s - %ux%u %c %.3f %s %ub%s", "VarnockSetVideoFormat", width, height, interlaced ? 'i' : 'p', rate,
               rgb ? "RGB" : "YUV", bits, stereo ? " Stereo" : "");
    c.maxInUse = 0;
}

void VarnockClearVideoFormat() {
    VarnockLog(0, "%s", "VarnockClearVideoFormat");
    DefaultFormat(L().format);
}

namespace {
void SetInfo(int32_t& field, int value, const char* name) {
    if (field == value) return;
    VarnockLog(0, "%s %i -> %i", name, field, value);
    field = value;
}
}  // namespace

void VarnockSetInfoRange(int v) { SetInfo(L().format.range, v, "VarnockSetInfoRange"); }
void VarnockSetInfoTrans(int v) { SetInfo(L().format.transfer, v, "VarnockSetInfoTrans"); }
void VarnockSetInfoYuv(int v) { SetInfo(L().format.yuvSpace, v, "VarnockSetInfoYuv"); }
void VarnockSetInfoGamut(int v) { SetInfo(L().format.gamut, v, "VarnockSetInfoGamut"); }

// Any text that is not empty makes each post carry the longer descriptor with all three texts.
void VarnockSetClientName(const char* text) {
    std::lock_guard<std::mutex> g(L().lock);
    CopyText(L().texts[0], text);
}
void VarnockSetText2(const char* text) {
    std::lock_guard<std::mutex> g(L().lock);
    CopyText(L().texts[1], text);
}
void VarnockSetText3(const char* text) {
    std::lock_guard<std::mutex> g(L().lock);
    CopyText(L().texts[2], text);
}

// ---- frames ----

LinkFrame* VarnockAcquireFrame(uint32_t fourcc, uint32_t width, uint32_t height, bool stereo, uint32_t pitch) {
    // Does not step the connection itself, so it returns null until a post or
    // VarnockUpdateConnection has brought the link up.
    std::lock_guard<std::mutex> g(L().lock);
    return AcquireShared(fourcc, width, height, stereo, pitch);
}

LinkFrame* VarnockAcquirePrivateFrame(uint32_t fourcc, uint32_t width, uint32_t height, bool stereo, uint32_t pitch) {
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    // Two frames exist, and null is returned when both are lent. They do not depend on the
    // connection, so a picture can be prepared before the link is up.
    LinkFrame* f = !c.privates[1].lent ? &c.privates[1] : !c.privates[0].lent ? &c.privates[0] : nullptr;
    if (!f) return nullptr;
    // Storage is allocated at first use and kept across releases and disconnects; a failed Setup
    // leaves it for the next call.
    if (!f->base) {
        size_t size = kPrivateBytes;
        void* storage = VarnockAlignedAlloc(&size, kGranule);
        if (!storage) return nullptr;
        f->base = static_cast<uint8_t*>(storage);
        f->capacity = size;
        f->dataOffset = kLinkBlockDataOffset;
        f->isPrivate = true;
        f->blockIndex = -1;
    }
    if (!f->Setup(fourcc, width, height, stereo, pitch)) return nullptr;
    f->lent = true;
    return f;
}

void VarnockReleaseFrame(LinkFrame* frame) {
    std::lock_guard<std::mutex> g(L().lock);
    ReleaseLocked(frame);
}

// The five send functions differ only in the request code. False means nothing was posted, and the
// caller still has to release the frame.
bool VarnockSendFrame(double time, LinkFrame* frame) { return Post(LINK_REQ_FRAME, time, frame); }
bool VarnockSendStill(double time, LinkFrame* frame) { return Post(LINK_REQ_STILL, time, frame); }
bool VarnockSendRepeat(double time, LinkFrame* frame) { return Post(LINK_REQ_REPEAT, time, frame); }
bool VarnockSendTick(double time) { return Post(LINK_REQ_TICK, time, nullptr); }
bool VarnockSendInactive() { return Post(LINK_REQ_INACTIVE, 0, nullptr); }

void VarnockSetRefuseUnread(bool on) {
    std::lock_guard<std::mutex> g(L().lock);
    L().refuseUnread = on;
}

// ---- sound ----

void VarnockSetSoundFormat(uint32_t channels, uint32_t rate) {
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    // Staged samples are interleaved by the old channel count and timed by the old rate, so a
    // change of either discards them. A rate of zero keeps the present one.
    const bool changed = channels != c.soundChannels || (rate && rate != c.soundRate);
    c.soundChannels = channels;
    if (rate) c.soundRate = rate;
    if (changed) EmptyStaging();
}

uint32_t VarnockGetSoundChannels() { return L().soundChannels; }
uint32_t VarnockGetSoundRate() { return L().soundRate; }

// Returns the number of sample frames staged, which is 0 without a connection and less than asked
// for when the staging limit is reached.
int VarnockPutSamples(double time, const void* samples, int sourceChannels, int frames, int sampleType) {
    LinkClient& c = L();
    // The capture thread stages while the worker posts and empties them.
    std::lock_guard<std::mutex> g(c.lock);
    const size_t n = c.soundChannels;
    const size_t r = c.soundRate;
    if (!Connected() || n == 0 || r == 0 || frames <= 0) return 0;
    // When posts fall behind by more than a second, the oldest half second goes. At 48000 Hz,
    // 48480 staged frames shrink to 24480, and the start time becomes 0.51 s before the new block,
    // so the two still join.
    if (c.staged.size() / n > r) {
        const size_t drop = std::min(c.staged.size(), n * (r / 2));
        c.staged.erase(c.staged.begin(), c.staged.begin() + static_cast<std::ptrdiff_t>(drop));
        c.stagedTime = time - static_cast<double>(c.staged.size() / n) / static_cast<double>(r);
    }
    size_t take = static_cast<size_t>(frames);
    const size_t room = (kMaxStagedSamples - std::min(kMaxStagedSamples, c.staged.size())) / n;
    take = std::min(take, room);
    // Only the first block sets the time; later ones are taken to follow without a gap.
    if (c.staged.empty()) c.stagedTime = time;
    const size_t at = c.staged.size();
    // The new values start at zero, so channels that the source lacks are silent, as is the whole
    // block when there are no samples.
    c.staged.resize(at + take * n, 0);
    const int have = samples ? std::max(sourceChannels, 0) : 0;
    // Two source channels fill the first two of 16, and 16 going into 2 keep the first two.
    // Reading still advances by the full source width.
    const size_t copy = std::min<size_t>(static_cast<size_t>(have), n);
    for (size_t i = 0; i < take; ++i)
        for (size_t k = 0; k < copy; ++k)
            c.staged[at + i * n + k] = Sample(samples, i * static_cast<size_t>(have) + k, sampleType);
    return static_cast<int>(take);
}

int VarnockPutSilence(double time, int frames) { return VarnockPutSamples(time, nullptr, 0, frames, 0); }
void VarnockResetSoundBuffer() {
    std::lock_guard<std::mutex> g(L().lock);
    EmptyStaging();
}
// Counts single values over all channels; divide by the channel count to get sample frames.
size_t VarnockStagedSamples() { return L().staged.size(); }

// With nothing staged it still posts a descriptor, with zero samples.
bool VarnockPostSound() {
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    if (!ConnectionStep()) return false;
    LinkSoundDescriptor& d = Cmd()->sound;
    // The previous descriptor has not been read; the staged samples are kept and go out with a
    // later post.
    if (LinkLoad(d.ready) != 0) return false;
    d.rate = c.soundRate;
    d.channels = c.soundChannels;
    d.sampleType = 0;
    d.channels2 = c.soundChannels;
    std::memset(d.zero2, 0, sizeof d.zero2);
    d.blockIndex = 0;
    d.zero3 = 0;
    // Keeps the division below valid when the channel count is set to zero.
    const size_t n = c.soundChannels ? c.soundChannels : 1;
    if (!c.staged.empty() && c.mappedSounds > 0 && c.sounds[0].base) {
        const uint64_t bytes = c.staged.size() * sizeof(int16_t);
        uint8_t* block = static_cast<uint8_t*>(c.sounds[0].base);
        d.firstMs = static_cast<uint64_t>(std::max(c.stagedTime, 0.0) * 1000.0);
        if (bytes + kLinkBlockDataOffset <= c.sounds[0].size) {
            std::memcpy(block + kLinkBlockDataOffset, c.staged.data(), bytes);
            LinkStore(LinkBlockWord(block), static_cast<uint32_t>(bytes));
        } else {
            LinkStore(LinkBlockWord(block), 0);
        }
        // Counted per channel: 7680 values in 16 channels are 480 samples.
        d.samples = static_cast<uint32_t>(c.staged.size() / n);
    } else {
        d.firstMs = 0;
        d.samples = 0;
    }
    EmptyStaging();
    // Set last, because the fields above are written directly into shared memory and must be
    // complete before the encoder looks at them.
    LinkStore(d.ready, 1);
    return true;
}

// ---- utilities ----

void VarnockLog(int level, const char* format, ...) {
    // Leaves before any formatting when no callback is set. It does not take the link mutex, which
    // is why the helpers can log while holding it.
    if (!L().callback) return;
    va_list args;
    va_start(args, format);
    VLog(level, format, args);
    va_end(args);
}

// The alignment must be a power of two, and zero selects kGranule. The size is rounded up to a
// multiple of it and written back: 100 becomes 16384. On failure, or for a size of zero, it
// returns null and writes back 0.
void* VarnockAlignedAlloc(size_t* size, size_t alignment) {
    if (!size) return nullptr;
    if (alignment == 0) alignment = kGranule;
    const size_t rounded = (*size + alignment - 1) / alignment * alignment;
    void* p = rounded ? std::aligned_alloc(alignment, rounded) : nullptr;
    *size = p ? rounded : 0;
    return p;
}

void VarnockAlignedFree(void* block) { std::free(block); }

uint64_t VarnockClockUs() {
    const int64_t f = plat::PerformanceFrequency();
    const int64_t t = plat::PerformanceCounter();
    // The product needs 128 bits: with a counter of 1 GHz a signed 64-bit value would overflow
    // after about two and a half hours.
    return f > 0 ? static_cast<uint64_t>(static_cast<__int128>(t) * 1000000 / f) : 0;
}
uint64_t VarnockClockMs() { return VarnockClockUs() / 1000; }
double VarnockSystemSeconds() { return static_cast<double>(plat::WallClockTicks()) / 1e7; }

double VarnockFrameRate(uint32_t r) {
    // Rates come in thousandths. A value that is not a whole rate is taken as the 1000/1001
    // variant of the next whole one: 59940 gives 60 * 0.999000999, about 59.94, while 25000 gives
    // exactly 25.
    return r % 1000 ? std::ceil(r * 0.001) * 0.999000999 : r * 0.001;
}

// Install or remove the hooks only while nothing is mapped, since Unmap uses whatever is set at
// that moment.
void VarnockSetMappingHooks(VarnockOpenHook open, VarnockCloseHook close) {
    L().openHook = open;
    L().closeHook = close;
}

void VarnockSetBlockCopy(VarnockBlockCopy copy) { L().blockCopy.store(copy, std::memory_order_relaxed); }

void VarnockResetForTest() {
    LinkClient& c = L();
    std::lock_guard<std::mutex> g(c.lock);
    // Unmaps first, while the hooks that opened the blocks are still in place. The hooks, the log
    // callback, the block copy and the connection id outlive the reset.
    UnmapAll();
    c.state = kLinkOffline;
    c.channel = 0;
    c.kind = LINK_CLIENT_USER;
    c.capabilities = 0;
    c.pageId = c.pictureCount = c.soundCount = c.maxInUse = c.failedRequests = 0;
    for (LinkFrame& f : c.frames) f = LinkFrame{};
    for (LinkFrame& f : c.privates) {
        // The storage must be freed before the frame is overwritten, as the frame holds the only
        // pointer to it. Frames still held by a caller are invalid after this.
        if (f.base) VarnockAlignedFree(f.base);
        f = LinkFrame{};
    }
    DefaultFormat(c.format);
    std::memset(c.texts, 0, sizeof c.texts);
    c.soundRate = 48000;
    c.soundChannels = 16;
    EmptyStaging();
    c.lastPostMs = c.lastLimitedLogMs = c.lastUnreadSecond = c.lastOpenMs = 0;
    c.limitedLogged = c.opened = c.refuseUnread = false;
    c.encoderState = LinkEncoderState{};
    c.required = LinkVideoFormat{};
    std::memset(c.soundRequest, 0, sizeof c.soundRequest);
}
