/*
 * Runs capture devices fed by a client process through named shared memory: picture blocks, sound
 * blocks and one command block for each channel. The driver's Probe turns a channel list into
 * sources; OpenDevice maps the blocks, formats or reuses the command block and starts the worker.
 * StartCapture accepts a sink only once a client is attached and active_, confirmed_ and known_
 * are set, and it goes by the sound format GetDetectedFormat last reported. The sink and the
 * format state are shared under lock_, and CloseDevice must end the worker before the mappings go.
 * Pictures released by the pipeline live in reference-counted stores that are found again from
 * their data pointer.
 */
#include "encoder/capture/varnock_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "encoder/capture/chain_capture.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/video/pixel_format.h"
#include "encoder/video/video_frame.h"
#include "platform/clock.h"
#include "platform/thread.h"

#define VARN_LOG(level, ...) LogPrint(level, AppTimeMs(), "VARN", __VA_ARGS__)

namespace {

// Each row holds a name, the size as width * 10000 + height, the frame rate in thousandths and an
// interlace flag: 1920x1080 becomes 19201080, and 29.97 becomes 29970. Interlaced rows give the
// rate of whole frames, so 1080i50 carries 25000. The order is the input numbering that
// SelectInput accepts, so rows can't be moved without changing what a stored index selects.
constexpr LinkPresetFormat kPresets[21] = {
    {"DEFAULT", 0, 0, 0},
    {"480i59.94", 7200480, 29970, 1},    {"576i50", 7200576, 25000, 1},       {"720p50", 12800720, 50000, 0},
    {"720p59.94", 12800720, 59940, 0},   {"720p60", 12800720, 60000, 0},      {"1080i50", 19201080, 25000, 1},
    {"1080i59.94", 19201080, 29970, 1},  {"1080p23.98", 19201080, 23976, 0},  {"1080p24", 19201080, 24000, 0},
    {"1080p25", 19201080, 25000, 0},     {"1080p29.97", 19201080, 29970, 0},  {"1080p30", 19201080, 30000, 0},
    {"1080p50", 19201080, 50000, 0},     {"1080p59.94", 19201080, 59940, 0},  {"1080p60", 19201080, 60000, 0},
    {"2160p23.98", 38402160, 23976, 0},  {"2160p24", 38402160, 24000, 0},     {"2160p25", 38402160, 25000, 0},
    {"2160p29.97", 38402160, 29970, 0},  {"2160p30", 38402160, 30000, 0},
};

// The store's record sits in front of its data, so a view's block finds it.
constexpr size_t kStoreHeader = 64;

std::atomic<int> avSyncCode{0xFFFF};

// A source built without a driver, or a driver that was probed without a profile, has no section;
// every setting then takes the default given at the call.
int Setting(ProfileSection* s, const char* key, int def) { return s ? s->GetInt(key, def) : def; }

// The driver and its sources are not destroyed at exit, so their destructors can't be relied on to
// unmap the links; this handler does it for every source that is still open.
void TeardownAtExit() {
    VarnockDriver& d = VarnockDriverInstance();
    for (int i = 0; i < d.DeviceCount(); ++i)
        if (VarnockSource* s = d.Device(i)) s->EmergencyTeardown();
}

}  // namespace

void SetAvSyncCode(int code) { avSyncCode.store(code); }
int AvSyncCode() { return avSyncCode.load(); }

// The table has 21 rows, 0 to 20; an index outside them gives the DEFAULT row, whose size and rate
// are zero.
const LinkPresetFormat& LinkPreset(int index) { return kPresets[index >= 0 && index <= 20 ? index : 0]; }

// ---- picture stores ----

namespace {

// Stores the last release gave up, kept for the next picture of the same
// size: fresh storage of a whole picture costs a page fault per page, more
// than the copy into it.
class StoreRecycler {
public:
    // Only an exact size matches. Create adds the same header to every request, so equal picture
    // sizes mean equal allocations and the block can be used again as it is.
    void* Take(uint64_t size) {
        std::lock_guard<std::mutex> g(lock_);
        for (size_t i = 0; i < count_; ++i) {
            if (kept_[i].size != size) continue;
            void* base = kept_[i].base;
            // The last entry fills the gap, which keeps the used entries packed at the front;
            // their order carries no meaning. When i is itself the last entry, this copies it onto
            // itself and the count alone drops it.
            kept_[i] = kept_[--count_];
            return base;
        }
        return nullptr;
    }
    // false: full, the caller frees.
    bool Keep(void* base, uint64_t size) {
        std::lock_guard<std::mutex> g(lock_);
        if (count_ == kKept) return false;
        kept_[count_++] = {base, size};
        return true;
    }

private:
    // Bounds the idle memory to four pictures; a fifth is refused by Keep and freed by Release.
    static constexpr size_t kKept = 4;
    struct Entry {
        void* base;
        uint64_t size;
    };
    std::mutex lock_;
    Entry kept_[kKept] = {};
    size_t count_ = 0;
};

StoreRecycler& Recycler() {
    static StoreRecycler* r = new StoreRecycler;  // outlives every store
    return *r;
}

}  // namespace

LinkPictureStore* LinkPictureStore::Create(uint64_t size) {
    // An empty picture and one above the frame limit are both refused here, before the header is
    // added to the size.
    if (size == 0 || size > kMaxFrameBlockBytes) return nullptr;
    void* base = Recycler().Take(size);
    // With a base aligned to 32 bytes and a 64-byte header, the picture data is aligned to 32
    // bytes too.
    if (!base) base = AlignedAlloc(static_cast<size_t>(size) + kStoreHeader, 32);
    if (!base) return nullptr;
    // A recycled block had its record destroyed in Release, so a new one is constructed in either
    // case. The record has to fit in the kStoreHeader bytes, or it would run into the picture.
    auto* store = new (base) LinkPictureStore;
    store->data = static_cast<uint8_t*>(base) + kStoreHeader;
    store->size = size;
    return store;
}

// Valid only for the data pointer that Create set up: it steps back over the header, so a pointer
// into the middle of a picture would yield a bogus record. Null stays null.
LinkPictureStore* LinkPictureStore::OfData(void* data) {
    return data ? reinterpret_cast<LinkPictureStore*>(static_cast<uint8_t*>(data) - kStoreHeader) : nullptr;
}

void LinkPictureStore::Release() {
    // fetch_sub returns the count from before the decrease, so exactly one caller sees 1 and goes
    // on to dispose of the store, even when several threads release at once.
    if (references.fetch_sub(1) != 1) return;
    // The size is copied first because the record no longer exists after the destructor call,
    // while the recycler still needs it.
    const uint64_t bytes = size;
    this->~LinkPictureStore();
    if (!Recycler().Keep(this, bytes)) AlignedFree(this);
}

// ---- channel lists ----

bool ParseChannelRange(const char* text, int* first, int* last) {
    if (!text) return false;
    while (*text == ' ') ++text;
    if (!*text) return false;
    // A star gives 0 to INT_MAX; the caller has to cap the end before looping over it.
    if (text[0] == '*') {
        *first = 0;
        *last = INT_MAX;
        return true;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an earlier error would otherwise
    // reject a good number.
    errno = 0;
    const long a = std::strtol(text, &end, 10);
    if (end == text || errno) return false;
    long b = a;
    while (*end == ' ') ++end;
    // A minus after the first number is the range sign, so "2-5" gives 2 and 5, while "-3" was
    // already read whole as the first number and gives -3 for both ends. "5-" fails, as no second
    // number follows.
    if (*end == '-') {
        const char* second = end + 1;
        char* end2 = nullptr;
        b = std::strtol(second, &end2, 10);
        if (end2 == second || errno) return false;
        // The sign of the second number is dropped, so "3--5" reads as 3 to 5.
        b = std::labs(b);
    }
    *first = static_cast<int>(std::clamp<long>(a, INT_MIN, INT_MAX));
    *last = static_cast<int>(std::clamp<long>(b, INT_MIN, INT_MAX));
    return true;
}

// ---- driver ----

// Built and registered by the program's static registration list; never
// destroyed, as the registry keeps pointing at it until the process ends.
VarnockDriver& VarnockDriverInstance() {
    // The initializer of a function-level static runs once even with concurrent first calls, so
    // the driver is registered a single time.
    static VarnockDriver* driver = [] {
        auto* d = new VarnockDriver;
        RegisterCaptureDriver(d);
        return d;
    }();
    return *driver;
}

int VarnockDriver::Probe(ProfileSection* settings) {
    settings_ = settings;
    char list[256];
    if (settings)
        settings->GetString("VarnockChannel", list, "0", sizeof list);
    else
        strlcpy(list, "0", sizeof list);
    // A setting that is present but empty counts as channel 0, the same as one that is missing.
    if (!list[0]) strlcpy(list, "0", sizeof list);
    VARN_LOG(3, "Use channels : %s", list);
    for (char* piece = list; piece;) {
        char* comma = std::strchr(piece, ',');
        if (comma) *comma = 0;
        int first = 0, last = 0;
        // A piece that can't be parsed ends the list, but the channels added before it stay:
        // "1,x,3" gives channel 1 only.
        if (!ParseChannelRange(piece, &first, &last)) break;
        // Without this cap the "*" range would run to INT_MAX.
        last = std::min(last, kLinkMaxChannels - 1);
        VARN_LOG(3, "Add range %i..%i", first, last);
        // Negative channels have no mapping names: they are left out.
        for (int ch = std::max(first, 0); ch <= last; ++ch) {
            // Overlapping ranges and a repeated Probe don't create a second source for a channel:
            // "0-2,1" makes three. The index passed to a new source is its position in devices_,
            // so existing entries must keep their places.
            bool have = false;
            for (VarnockSource* d : devices_) have = have || d->Channel() == ch;
            if (!have) devices_.push_back(new VarnockSource(this, ch, static_cast<int>(devices_.size())));
        }
        piece = comma ? comma + 1 : nullptr;
    }
    // A list that yields no channel, such as "-3", still leaves the default channel to open.
    if (devices_.empty()) devices_.push_back(new VarnockSource(this, 0, 0));
    // Probe may run again when the settings change; the exit handler is added only the first time.
    static bool registered = false;
    if (!registered) {
        registered = true;
        AtExit(&TeardownAtExit);
    }
    return devices_.empty() ? 0 : 1;
}

LinkAccess VarnockDriver::Access() const {
    LinkAccess a;
    char group[128] = {};
    if (settings_) settings_->GetString("VarnGroup", group, "", sizeof group);
    // With no group set, or with a name that can't be resolved, the default access is returned, so
    // a mistyped group doesn't widen who can open the link.
    if (!group[0]) return a;
    int gid = -1;
    if (!plat::GroupIdByName(group, &gid)) {
        VARN_LOG(5, "VarnGroup \"%s\" is no group of this machine, link stays owner only", group);
        return a;
    }
    // 0660 lets the owner and the members of the group read and write, and nobody else.
    a.mode = 0660;
    a.group = gid;
    return a;
}

// ---- device ----

VarnockSource::VarnockSource(VarnockDriver* driver, int channel, int index) : driver_(driver), index_(index) {
    // The prefix starts every mapping name of the channel. Channel 0 uses the global prefix alone
    // and channel 3 adds "c3" to it, which keeps the blocks of different channels apart.
    transport_.channel = channel;
    if (channel == 0) {
        strlcpy(transport_.prefix, kLinkGlobalPrefix, sizeof transport_.prefix);
        strlcpy(transport_.channelText, "Default channel", sizeof transport_.channelText);
    } else {
        char prefix[260];
        splprintf_260(prefix, "%sc%i", kLinkGlobalPrefix, channel);
        strlcpy(transport_.prefix, prefix, sizeof transport_.prefix);
        splprintf(transport_.channelText, sizeof transport_.channelText, "Channel #%i", channel);
    }
    strlcpy(transport_.displayName, transport_.channelText, sizeof transport_.displayName);
    VARN_LOG(6, "Using memory Mapped access");
    splprintf(name_, sizeof name_, "Channel%i", channel);
    current_.width = 1920;
    current_.height = 1080;
    current_.rate = 29970;
    current_.bits = 8;
    current_.sampling = 2;
    const uint32_t pack = static_cast<uint32_t>(Setting(driver ? driver->Settings() : nullptr, "VarnPack", 0x59565955));
    // An unknown pack code falls back to UYVY, and the bits, mode and sampling set below follow
    // the code that was chosen, replacing the values assigned above.
    pack_ = PixelFormatValid(pack) ? pack : fourcc::UYVY;
    current_.bits = static_cast<uint32_t>(PixelFormatBits(pack_));
    current_.mode = PixelFormatIsRgb(pack_) ? 1 : 0;
    current_.sampling = static_cast<uint32_t>(PixelFormatSampling(pack_));
    // The rate is in thousandths of a frame per second: 29970 gives 29.97 and a duration of about
    // 0.0334 s. That rounds to 33 ms, and a tenth of it makes the sleep 3 ms; the floor of 1 keeps
    // very short frames from giving a sleep of 0.
    dur_ = 1.0 / (current_.rate * 0.001);
    durMs_ = static_cast<int>(std::lround(dur_ * 1000));
    sleepTime = std::max(1, durMs_ / 10);
    soundBuffer_.assign(128000, 0);
}

VarnockSource::~VarnockSource() {
    // The worker has to end before its mappings and the cached picture are given up, so this waits
    // without a time limit.
    Stop(plat::kInfinite);
    TransportDestroy();
    ReleaseCache();
}

CaptureDriver* VarnockSource::GetDriver() { return driver_; }

double VarnockSource::Now() const { return now_ ? now_() : static_cast<double>(MonotonicUs()) * 1e-6; }

void VarnockSource::ReleaseFrame(FrameView& view) {
    if (LinkPictureStore* store = LinkPictureStore::OfData(view.buffer.planes.block)) store->Release();
    // The reference is gone and the store may already be recycled, so the view must not keep
    // pointing into it.
    view.buffer.planes = PlaneSet{};
}

void VarnockSource::ReleaseCache() {
    if (cache_) cache_->Release();
    cache_ = nullptr;
}

int VarnockSource::GetStatus(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    plat::LockGuard g(lock_);
    LinkCommandBlock* b = transport_.Cmd();
    // The client counts as connected while clientKind is not zero. Before the device is opened
    // there is no command block, which is reported as no connection too.
    const bool connected = b && LinkLoad(b->clientKind) != 0;
    if (!connected) {
        if (transport_.channel > 0)
            splprintf(buffer, size, "No connection, listen channel %i", transport_.channel);
        else
            splprintf(buffer, size, "No connection, listen default channel");
    } else if (!active_) {
        splprintf(buffer, size, "Connected %s, waiting for data", transport_.displayName);
    } else if (!known_) {
        splprintf(buffer, size, "Connected %s, detecting video format", transport_.displayName);
    } else {
        // The channel count is stored in eight bits in AudioFormat, so a larger count is shown as
        // 255 instead of wrapping around.
        const AudioFormat sound{soundRate_, static_cast<uint8_t>(std::min<uint32_t>(soundChannels_, 255)), 16};
        char video[128];
        if (detected_.width && detected_.height && detected_.rate)
            PrintVideoFormatBrief(video, sizeof video, detected_);
        else
            strlcpy(video, "N/A", sizeof video);
        splprintf(buffer, size, "%s, Video: %s, Audio: %s", transport_.displayName, video, AudioFormatText(&sound));
    }
    return 0;
}

// Uses the same defaults and limits as OpenDevice, so settings that haven't changed compare equal
// to the counts made there, provided every requested block could be created.
int VarnockSource::NeedsReopen() {
    ProfileSection* s = driver_ ? driver_->Settings() : nullptr;
    const int pictures = std::clamp(Setting(s, "VarnockVideoBlocks", 32), 1, kLinkMaxPictureBlocks);
    const int sounds = Setting(s, "VarnockSoundBlocks", 1) < 2 ? 1 : 2;
    return !(transport_.pictureCount == pictures && transport_.soundCount == sounds);
}

const char* VarnockSource::InputName(int index) {
    return index > 0 && index < InputCount() ? kPresets[index].name : "DEFAULT";
}

int VarnockSource::SelectInput(int index) {
    // -1 stands for the default input. Other values outside 0 to 20 return 0 and leave the preset
    // as it was.
    if (index == -1) index = 0;
    if (index < 0 || index > 20) return 0;
    plat::LockGuard g(lock_);
    preset_ = index;
    return 1;
}

int VarnockSource::SetRequiredFormat(const VideoFormat& format) {
    VARN_LOG(3, "Setup Required Fmt %s", VideoFormatFullText(format));
    plat::LockGuard g(lock_);
    required_ = format;
    return 0;
}

int VarnockSource::GetDetectedFormat(int* input, VideoFormat* video, AudioFormat* audio) {
    plat::LockGuard g(lock_);
    // The input is filled in even when the answer is no signal or detecting; the formats are
    // written only once the format is confirmed.
    if (input) *input = preset_;
    if (!active_) return kCaptureNoSignal;
    if (!confirmed_) return kCaptureDetecting;
    if (video) {
        *video = current_;
        // Size and rate come from current_, while the bit depth and the views are taken from the
        // detected format once that is known.
        if (known_) {
            video->bits = detected_.bits;
            video->views = detected_.views;
        }
    }
    if (audio) {
        *audio = AudioFormat{SampleRateToMask(soundRate_), static_cast<uint8_t>(std::min<uint32_t>(soundChannels_, 255)),
                             16};
        // Remembers what the caller was told. If 48000 is reported here and the source then
        // changes to 44100, the next StartCapture still starts with 48000, which is what the
        // pipeline was set up for.
        soundReported_ = true;
        reportedSoundRate_ = soundRate_;
        reportedSoundChannels_ = soundChannels_;
    }
    return kCaptureValid;
}

// ---- mappings ----

bool VarnockSource::CreateLinkMapping(LinkMapping& m, const char* name, size_t size) {
    const LinkAccess access = driver_ ? driver_->Access() : LinkAccess{};
    // No mapping is made smaller than a command block, whatever size is asked for.
    const size_t bytes = std::max<size_t>(size, kLinkCommandBytes);
    const plat::SharedMemoryResult r = plat::SharedMemoryCreateWith(m.shm, name, bytes, access.mode, access.group);
    if (r != plat::kShmOk) {
        if (r == plat::kShmCreateFailed)
            VARN_LOG(5, "Could not create mapping file %s err= %d", name, m.shm.error);
        else
            VARN_LOG(5, "Could not map file %s err= %d", name, m.shm.error);
        return false;
    }
    m.view = m.shm.base;
    m.size = m.shm.size;
    return true;
}

void VarnockSource::CloseLinkMapping(LinkMapping& m, bool keepName) {
    // Memory attached by a test belongs to the test, so only the pointers are dropped.
    if (!testMemory_) plat::SharedMemoryClose(m.shm, keepName);
    m.view = nullptr;
    m.size = 0;
}

void VarnockSource::ResetConnection() {
    if (LinkCommandBlock* b = transport_.Cmd()) {
        // Clears the client's identity, its request and the frame and sound records. The version,
        // the layout fields and the log are left alone, so the block remains a valid link that a
        // client can attach to again.
        LinkStore(b->clientKind, 0);
        LinkStore(b->clientId, 0);
        LinkStore(b->request.kind, 0);
        LinkStore(b->request.connectionId, 0);
        std::memset(&b->frame, 0, sizeof b->frame);
        std::memset(&b->sound, 0, sizeof b->sound);
    }
    strlcpy(transport_.displayName, transport_.channelText, sizeof transport_.displayName);
}

bool VarnockSource::TransportCreate(int pictures, int sounds, bool unlink) {
    // A second call on an open transport succeeds and changes nothing; new counts take effect only
    // after a TransportDestroy.
    if (transport_.open) return true;
    LinkTransport& t = transport_;
    t.unlink = unlink;
    VARN_LOG(6, "initializing Mapped files");
    VARN_LOG(6, "VideoBlocks Min:%i Max:%i Specified:%i Selected:%i", 1, kLinkMaxPictureBlocks, pictures, t.pictureCount);
    pictures = std::clamp(pictures, 1, kLinkMaxPictureBlocks);
    sounds = std::clamp(sounds, 1, kLinkMaxSoundBlocks);
    // Mappings are sparse and a write into a full /dev/shm faults: a block is
    // made only while there is room for every block made so far, with the
    // sound and command blocks set aside first.
    const uint64_t free = plat::SharedMemoryFreeBytes();
    // The free space was measured once, before any block was made, so this sum has to hold
    // everything promised since then.
    uint64_t committed = static_cast<uint64_t>(sounds) * kLinkSoundBlockBytes + kLinkCommandBytes;
    t.pictureCount = 0;
    for (int i = 0; i < pictures; ++i) {
        char name[260];
        splprintf_260(name, "%svarnock_pic_%i", t.prefix, i);
        // The first picture is tried whatever the free space, since the link is useless without
        // one. Each later one needs room for a full block on top of the sum, and a shortage only
        // lowers the picture count.
        if (i > 0 && committed + kLinkPictureBlockBytes > free) break;
        if (!CreateLinkMapping(t.pictures[i], name, kLinkPictureBlockBytes)) break;
        // Counts the part of the mapping that still needs memory rather than its full size, so a
        // block left from an earlier run isn't charged twice.
        committed += plat::SharedMemoryUnbackedBytes(t.pictures[i].shm);
        t.pictureCount = i + 1;
    }
    if (t.pictureCount < pictures)
        VARN_LOG(5, "Only %i VideoBlocks of %i opened/created", t.pictureCount, pictures);
    if (t.pictureCount > 0) {
        for (int j = 0; j < sounds; ++j) {
            char name[260];
            splprintf_260(name, "%svarnock_pcm_%i", t.prefix, j);
            if (!CreateLinkMapping(t.sounds[j], name, kLinkSoundBlockBytes)) {
                // Sound blocks are not optional as later pictures are: one failure undoes the
                // whole transport. t.open is still false here, so the teardown skips the
                // connection reset and just closes what was mapped.
                TransportDestroy();
                return false;
            }
            t.soundCount = j + 1;
        }
    }
    char cmdName[260];
    splprintf_260(cmdName, "%s%s", t.prefix, kLinkCommandName);
    if (t.pictureCount == 0 || !CreateLinkMapping(t.command, cmdName, kLinkCommandBytes)) {
        TransportDestroy();
        return false;
    }
    LinkCommandBlock* b = t.Cmd();
    // A new mapping reads as zeros, so version 0 marks a block nobody has formatted. A block with
    // another version or layout is zeroed as well, which sends it down the same formatting branch
    // below.
    if (b->version == 0) {
        VARN_LOG(3, "Empty link opened");
        std::memset(b, 0, kLinkCommandBytes);
    } else if (b->version != kLinkTransportVersion || !LinkLayoutMatches(*b) || b->logOffset != kLinkLogOffset ||
               b->pictureSize != kLinkPictureBlockBytes || b->soundSize != kLinkSoundBlockBytes) {
        VARN_LOG(3, "Link after incompatible version opened");
        std::memset(b, 0, kLinkCommandBytes);
    }
    if (b->version != 0) {
        VARN_LOG(3, "Reuse exist link");
        // With equal counts the client's records stay and the raised pageId tells this session
        // from the last. With different counts the old block numbers no longer hold, so the
        // connection is reset before the new counts go in.
        if (b->pictureCount == static_cast<uint32_t>(t.pictureCount) &&
            b->soundCount == static_cast<uint32_t>(t.soundCount)) {
            VARN_LOG(3, "Change PageId %u -> %u", b->pageId, b->pageId + 1);
            b->pageId += 1;
        } else {
            VARN_LOG(3, "Change buffers count V:%i -> %i A:%i -> %i", b->pictureCount, t.pictureCount, b->soundCount,
                     t.soundCount);
            ResetConnection();
            b->pictureCount = static_cast<uint32_t>(t.pictureCount);
            b->soundCount = static_cast<uint32_t>(t.soundCount);
        }
        VARN_LOG(3, "Reuse Log channel");
        // Moving the read position up to the write position skips the log text left from the
        // earlier session.
        b->log.readPosition = LinkLoad(b->log.writePosition);
        std::memset(reinterpret_cast<uint8_t*>(b) + 72, 0, 184 - 72);
    } else {
        b->requestOffset = kLinkRequestOffset;
        b->pictureCount = static_cast<uint32_t>(t.pictureCount);
        b->pictureSize = kLinkPictureBlockBytes;
        b->frameOffset = kLinkFrameOffset;
        b->soundCount = static_cast<uint32_t>(t.soundCount);
        b->soundSize = kLinkSoundBlockBytes;
        b->soundOffset = kLinkSoundOffset;
        b->logOffset = kLinkLogOffset;
        // Starting from the clock makes it unlikely that a link formatted anew repeats the pageId
        // of the one before it.
        b->pageId = static_cast<uint32_t>(MonotonicMs());
        b->logSize = kLinkLogBytes;
        VARN_LOG(3, "New log link opened");
        b->log.capacity = kLinkLogCapacity;
        b->log.readPosition = 0;
        b->log.writePosition = 0;
        // The version goes in last: until then a process looking at the block reads 0 and can tell
        // that the layout fields are not complete.
        LinkStore(b->version, kLinkTransportVersion);
    }
    // Reused mappings keep their old contents, so the word of each block is cleared before the
    // transport counts as open.
    for (int i = 0; i < t.pictureCount; ++i) LinkStore(LinkBlockWord(t.pictures[i].view), 0);
    for (int j = 0; j < t.soundCount; ++j) LinkStore(LinkBlockWord(t.sounds[j].view), 0);
    t.open = true;
    return true;
}

void VarnockSource::TransportDestroy() {
    LinkTransport& t = transport_;
    // Makes repeated calls harmless, as after CloseDevice followed by the destructor, yet still
    // lets a half-built transport through to be closed.
    if (!t.open && !t.command.view && !t.pictureCount && !t.soundCount) return;
    VARN_LOG(4, "%s", "TransportDestroy");
    LinkCommandBlock* b = t.Cmd();
    // Has to be read before ResetConnection, which sets clientKind to 0; read later, the link
    // would look unattached and its names would not be kept.
    const bool attached = b && LinkLoad(b->clientKind) != 0;
    if (t.open) {
        ResetConnection();
        if (b) std::memset(reinterpret_cast<uint8_t*>(b) + 72, 0, 184 - 72);
        t.open = false;
    }
    bool keep = false;
    // The names survive only when a client is attached and VarnUnlink is 0; the next
    // TransportCreate then finds the formatted block and reuses it. Otherwise the command block is
    // zeroed first, so a process that still has it mapped sees version 0.
    if (!attached || t.unlink) {
        VARN_LOG(3, "Unlink Shared memory");
        if (b) std::memset(b, 0, kLinkCommandBytes);
    } else {
        VARN_LOG(3, "Hold Shared memory");
        keep = true;
    }
    CloseLinkMapping(t.command, keep);
    // Goes over every slot rather than the counted ones, which also covers a transport that failed
    // partway through its creation.
    for (LinkMapping& m : t.pictures) CloseLinkMapping(m, keep);
    for (LinkMapping& m : t.sounds) CloseLinkMapping(m, keep);
    t.pictureCount = 0;
    t.soundCount = 0;
}

void VarnockSource::AttachMemoryForTest(void* command, void** pictures, int pictureCount, size_t pictureSize,
                                        void** sounds, int soundCount, size_t soundSize) {
    // Must be set before the transport is torn down, as it is what stops CloseLinkMapping from
    // closing memory this class didn't create.
    testMemory_ = true;
    transport_.command.view = command;
    transport_.command.size = kLinkCommandBytes;
    transport_.pictureCount = std::clamp(pictureCount, 0, kLinkMaxPictureBlocks);
    for (int i = 0; i < transport_.pictureCount; ++i) {
        transport_.pictures[i].view = pictures[i];
        transport_.pictures[i].size = pictureSize;
    }
    transport_.soundCount = std::clamp(soundCount, 0, kLinkMaxSoundBlocks);
    for (int j = 0; j < transport_.soundCount; ++j) {
        transport_.sounds[j].view = sounds[j];
        transport_.sounds[j].size = soundSize;
    }
    transport_.open = true;
}

void VarnockSource::DetachMemoryForTest() {
    // The slots are emptied without a close, and testMemory_ is cleared last, so the source can
    // open real mappings afterwards.
    for (LinkMapping& m : transport_.pictures) m = LinkMapping{};
    for (LinkMapping& m : transport_.sounds) m = LinkMapping{};
    transport_.command = LinkMapping{};
    transport_.pictureCount = transport_.soundCount = 0;
    transport_.open = false;
    testMemory_ = false;
}

void VarnockSource::SetSinkForTest(CaptureSink* sink) {
    plat::LockGuard g(lock_);
    // Puts the sink in place directly, without the client and format checks of StartCapture; null
    // stops delivery without calling OnStop.
    haveSink_ = sink != nullptr;
    sink_ = sink ? *sink : CaptureSink{};
    started_ = haveSink_;
}

// ---- open, close, start, stop ----

int VarnockSource::OpenDevice(int) {
    VARN_LOG(3, "%s", "OpenDevice");
    if (!transport_.open) {
        lastDesc_ = Now() - 5;
        // Findings from an earlier session don't count for the new link: StartCapture refuses
        // until the format has been detected again.
        active_ = confirmed_ = known_ = false;
        ProfileSection* s = driver_ ? driver_->Settings() : nullptr;
        if (!TransportCreate(std::clamp(Setting(s, "VarnockVideoBlocks", 32), 1, kLinkMaxPictureBlocks),
                             Setting(s, "VarnockSoundBlocks", 1) < 2 ? 1 : 2, Setting(s, "VarnUnlink", 1) != 0)) {
            VARN_LOG(5, "Varnock device open FAILS");
            return 0;
        }
    }
    // A worker that is already running is kept and only set going again. Otherwise a thread with
    // raised priority is tried first and a plain one further down.
    if (running.load() || Create(1, 0, 15)) {
        Run();
        return 1;
    }
    // Creation and priority are one step on this platform (a priority that
    // cannot be raised leaves the thread at normal priority): the retries
    // of the real-time classes have nothing further to try.
    VARN_LOG(4, "Can't create RealTime FIFO Tsk err %i - %s", plat::ThreadStartError(),
             plat::ErrorNumberText(plat::ThreadStartError()));
    VARN_LOG(4, "Can't create RealTime RR Tsk err %i - %s", plat::ThreadStartError(),
             plat::ErrorNumberText(plat::ThreadStartError()));
    if (Create(1)) {
        Run();
        return 1;
    }
    VARN_LOG(5, "Can't create Tsk err %i - %s", plat::ThreadStartError(),
             plat::ErrorNumberText(plat::ThreadStartError()));
    // Without a worker nothing would serve the link, so the mappings are not left behind for
    // clients to find.
    TransportDestroy();
    return 0;
}

void VarnockSource::CloseDevice() {
    VARN_LOG(3, "CloseDevice");
    // Stop is repeated in 50 ms waits until it returns 0, with a log line for each wait that runs
    // out; the mappings and the cached picture are given up only after that.
    if (running.load()) {
        VARN_LOG(3, "TskClose");
        while (Stop(50) != 0) VARN_LOG(5, "Wait for TskClose");
    }
    TransportDestroy();
    ReleaseCache();
}

int VarnockSource::StartCapture(CaptureSink* sink, VideoFormat* video, AudioFormat*, int flags) {
    // StopCapture, called below, takes lock_ again on the same thread, so the lock has to allow
    // re-entry.
    plat::LockGuard g(lock_);
    VARN_LOG(3, "%s", "--------------------------------------------------------------------");
    VARN_LOG(3, "%s %s", "StartCapture", VideoFormatFullText(video ? *video : current_));
    // Ends the previous capture before the checks, so its sink gets OnStop even when the new start
    // is rejected.
    StopCapture();
    streaming_ = sink && sink->frames && sink->frames->IsStreaming();
    LinkCommandBlock* b = transport_.Cmd();
    if (!b) {
        VARN_LOG(4, "Start rejected due no communication area");
        return kCaptureNoSignal;
    }
    const uint32_t kind = LinkLoad(b->clientKind);
    if (kind == 0) {
        VARN_LOG(4, "Start rejected due no Plugin connected");
        return kCaptureNoSignal;
    }
    if (!active_) {
        VARN_LOG(4, "Start rejected due Plugin %c%c%c%c#%08X not Active", kind & 0xff, (kind >> 8) & 0xff,
                 (kind >> 16) & 0xff, kind >> 24, LinkLoad(b->clientId));
        return kCaptureNoSignal;
    }
    // A client is sending but its format isn't settled: the answer is detecting, not no signal, so
    // the caller can tell that another try may succeed.
    if (!confirmed_ || !known_) {
        VARN_LOG(3, "Start rejected due Video format still unconfirmed");
        return kCaptureDetecting;
    }
    if (video) required_ = *video;
    timecodes_ = (flags & kStartTimecode) != 0;
    // The sink structure is copied, but the objects it points to are not; they have to live until
    // StopCapture has dropped them.
    sink_ = sink ? *sink : CaptureSink{};
    haveSink_ = sink != nullptr;
    started_ = true;
    // The pipeline's sound follows the format it was last told, not one a
    // sound that came after that question announced.
    startedSoundRate_ = soundReported_ ? reportedSoundRate_ : soundRate_;
    startedSoundChannels_ = soundReported_ ? reportedSoundChannels_ : soundChannels_;
    // The report is used up by this start; the next start uses the current sound format unless
    // GetDetectedFormat is asked again first.
    soundReported_ = false;
    return kCaptureValid;
}

void VarnockSource::StopCapture() {
    VARN_LOG(3, "%s", "StopCapture");
    plat::LockGuard g(lock_);
    started_ = false;
    // Called with lock_ held, so the handler must not wait for a thread that needs this lock.
    // haveSink_ is cleared right after, so a second StopCapture doesn't notify the sink again.
    if (haveSink_ && sink_.events) sink_.events->OnStop();
    haveSink_ = false;
    sink_ = CaptureSink{};
}

void VarnockSource::EmergencyTeardown() {
    if (!transport_.open) return;
    VARN_LOG(4, "Varnock TransportDestroy AtEmergencyAppExit");
    // Asks the worker to end and wakes it, in case it is waiting, but doesn't join it. The loop
    // below polls busy at most 20 times with 1 ms sleeps, so that part can't hold up the exit for
    // long.
    stopRequest = 1;
    waitMode = 0;
    Wake();
    for (int i = 0; i < 20 && busy.load(); ++i) plat::SleepMs(1);
    // A step that is still running holds the lock: the mappings go after it.
    plat::LockGuard g(lock_);
    TransportDestroy();
}
