// The shared-memory source's worker: about ten polls per frame of the link.
// Each step drains the log ring, publishes the encoder's state, accepts or
// drops the client, follows its format, repairs time stamps, copies its
// pictures into the pipeline's frames, hands its sound on and sends fake
// frames while it is silent.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "encoder/capture/varnock_source.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/video/pixel_format.h"
#include "encoder/video/video_frame.h"

#define VARN_LOG(level, ...) LogPrint(level, AppTimeMs(), "VARN", __VA_ARGS__)

namespace {

// Upper bound on the bytes taken from one sound block. soundBuffer_ must be at least this long
// before HandleSound runs, since the copy goes to its start.
constexpr uint32_t kMaxSoundBytes = 128000;
// One step takes at most this much out of the ring and leaves the rest for the next. It also sizes
// a buffer on the stack, with one byte more for the terminator.
constexpr uint32_t kMaxLogDrain = 9999;

// Steps since the last handled descriptor, over every device.
std::atomic<unsigned> g_steps{0};

// Without a settings section the default stands, so callers need no null check.
int Setting(ProfileSection* s, const char* key, int def) { return s ? s->GetInt(key, def) : def; }

// Known kinds give a literal; others are spelled out low byte first, so 0x52455355 reads "USER".
// The result may point into out and must not be used after out is gone.
const char* KindName(uint32_t kind, char (&out)[8]) {
    switch (kind) {
    case LINK_CLIENT_ADOBE: return "ADOBE";
    case LINK_CLIENT_AVID: return "AVID";
    case LINK_CLIENT_CHAIN: return "Chain";
    case LINK_CLIENT_OFX: return "OFX";
    default: break;
    }
    splprintf(out, sizeof out, "%c%c%c%c", kind & 0xff, (kind >> 8) & 0xff, (kind >> 16) & 0xff, kind >> 24);
    return out;
}

// "USER#0000002B": the four letters and the connection id.
const char* ClientText(uint32_t kind, uint32_t id, char (&out)[32]) {
    splprintf(out, sizeof out, "%c%c%c%c#%08X", kind & 0xff, (kind >> 8) & 0xff, (kind >> 16) & 0xff, kind >> 24, id);
    return out;
}

// Sizes travel as width * 10000 + height in decimal: 19201080 is 1920 by 1080. PublishEncoderState
// packs them the same way.
uint32_t SizeWidth(uint32_t word) { return word / 10000; }
uint32_t SizeHeight(uint32_t word, bool* line480) {
    const uint32_t h = word % 10000;
    // These three heights are treated as 480 lines plus extra ones: 7200486 becomes 720 by 480
    // with the flag set, and CopyPicture then skips the first line of the block.
    const bool cut = h == 483 || h == 486 || h == 487;
    if (line480) *line480 = cut;
    return cut ? 480 : h;
}

VideoFormat FromLink(const LinkVideoFormat& f) {
    VideoFormat v;
    v.width = SizeWidth(f.sizeWord);
    v.height = SizeHeight(f.sizeWord, nullptr);
    v.sampling = ValidVideoSampling(static_cast<int32_t>(f.sampling));
    v.mode = ValidVideoMode(static_cast<int32_t>(f.mode));
    v.space = ValidBasicVideoSpace(f.yuvSpace);
    v.range = ValidVideoRange(f.range);
    v.otf = ValidVideoOtf(f.transfer);
    v.bits = f.bits;
    // Clamped before the cast, or a large word from the client would turn into a negative rate.
    v.rate = static_cast<int32_t>(std::min<uint32_t>(f.rate, INT32_MAX));
    v.interlaced = f.interlaced != 0;
    v.views = (f.flags & kLinkFlagStereo) ? 1 : 0;
    v.alpha = (f.flags & kLinkFlagAlpha) ? 1 : 0;
    return v;
}

// Unpacks 5, 6, 6 and 5 bits starting at bits 17, 11, 5 and 0, in the order Set takes them: 135268
// gives 1, 2, 3, 4. Bits 30 and 22 are flags outside those fields.
Timecode FromPacked(uint32_t word, int kind) {
    Timecode t;
    t.Set(static_cast<int>((word >> 17) & 31), static_cast<int>((word >> 11) & 63), static_cast<int>((word >> 5) & 63),
          static_cast<int>(word & 31), kind);
    if (word & (1u << 30)) t.flags |= Timecode::kDropFrame;
    if (word & (1u << 22)) t.flags |= Timecode::kSecondField;
    return t;
}

// Seconds per frame for a rate in thousandths. A rate that is not whole is taken as the next whole
// rate times 1000/1001: 29970 gives 30 * 0.999000999 = 29.97003 fps, while 25000 gives exactly
// 0.04 s. Zero or less falls back to 29.97.
double NominalDuration(int32_t r) {
    if (r <= 0) return 1.0 / 29.97;
    const double fps = r % 1000 ? std::ceil(r * 0.001) * 0.999000999 : r * 0.001;
    return 1.0 / fps;
}

}  // namespace

// ---- publishing ----

VideoFormat VarnockSource::Delivered() const {
    // Size, rate and packing stay the client's. The colour fields are replaced only when the
    // required format has a width, height and rate, so an unset one cannot overwrite them.
    VideoFormat f = current_;
    if (required_.width && required_.height && required_.rate) {
        f.space = required_.space;
        f.range = required_.range;
        f.otf = required_.otf;
    }
    return f;
}

// Runs on each step, and again when the select-format capability changes. It needs lock_ held,
// because it reads the sink and the chosen formats.
void VarnockSource::PublishEncoderState() {
    LinkCommandBlock* b = transport_.Cmd();
    if (!b) return;
    if (haveSink_ && sink_.frames) {
        // With no sink the last answers are kept, and clients go on seeing them.
        streaming_ = sink_.frames->IsStreaming();
        restartOnSyncLoss_ = sink_.frames->RestartOnSyncLoss();
    }
    const bool restart = restartOnSyncLoss_;
    const bool preset = selectFormat_ && preset_ > 0;
    LinkEncoderState s{};
    s.clockMs = static_cast<uint64_t>(MonotonicMs());
    // While a preset is being asked for, the client is told that the encoder streams and does not
    // restart on sync loss, whatever the sink answered.
    s.streaming = preset ? 1 : streaming_;
    s.restartOnSyncLoss = preset ? 0 : restart;
    s.flagA = 1;
    s.flagB = 1;
    std::memcpy(&b->state, &s, sizeof s);
    LinkVideoFormat f{};
    // Values for whatever the branches below leave alone. A preset sets only size, rate and
    // interlacing, so it goes out with these for the rest.
    f.sampling = 1;
    f.bits = 8;
    f.range = -1;
    f.transfer = -1;
    if (preset) {
        const LinkPresetFormat& p = LinkPreset(preset_);
        f.sizeWord = p.sizeWord;
        f.rate = p.rate;
        f.interlaced = p.interlaced;
    } else if (required_.width && required_.height && required_.rate > 0) {
        f.sizeWord = required_.width * 10000u + required_.height;
        f.rate = static_cast<uint32_t>(required_.rate);
        f.interlaced = required_.interlaced;
        f.mode = required_.mode == 1 ? 1 : 0;
        f.sampling = required_.sampling;
        f.bits = required_.bits;
        f.flags = required_.views > 0 ? kLinkFlagStereo : 0;
        f.range = required_.range;
        f.transfer = -1;
    } else {
        // With neither a preset nor a complete required format, the record in the block keeps what
        // was last written there.
        return;
    }
    std::memcpy(&b->required, &f, sizeof f);
}

// ---- task ----

int VarnockSource::TaskInit() {
    const double now = Now();
    // A tenth of a frame in milliseconds: 33 gives 3. The lower bound of 1 keeps the worker from
    // spinning when a frame lasts less than 10 ms.
    sleepTime = std::max(1, durMs_ / 10);
    // prevArrival_ equal to resetMark_ tells HandleFrame that there is no earlier arrival to
    // measure from, so the first interval is not averaged in.
    lastWarn_ = lastSync_ = prevArrival_ = resetMark_ = now;
    const int32_t r = current_.rate > 0 ? current_.rate : 29970;
    // Rates are in thousandths, so 1000 / r is in seconds: 29970 gives about 0.0334.
    measDur_ = 1000.0 / r;
    measFps_ = r * 0.001;
    syncPeriod_ = Setting(driver_ ? driver_->Settings() : nullptr, "VarnLog", 1);
    plat::LockGuard g(lock_);
    PublishEncoderState();
    LinkCommandBlock* b = transport_.Cmd();
    if (!b) {
        VARN_LOG(5, "MAPPED FILE ACCESS ERRORR!, start as administrator");
        return 0;
    }
    // A sound descriptor left from before the start would otherwise be handled by the first step.
    // Its block is released before the ready word, and the index is checked because the client
    // wrote it.
    if (LinkLoad(b->sound.ready)) {
        const uint32_t index = b->sound.blockIndex;
        if (index < static_cast<uint32_t>(transport_.soundCount)) LinkStore(LinkBlockWord(transport_.sounds[index].view), 0);
        LinkStore(b->sound.ready, 0);
    }
    LinkStore(b->frame.ready, 0);
    // Nothing has been read yet, so all picture blocks are handed back, including those whose
    // descriptor was just discarded.
    for (int i = 0; i < transport_.pictureCount; ++i) LinkStore(LinkBlockWord(transport_.pictures[i].view), 0);
    return 0;
}

// Passes last through unchanged and leaves the link and the cached picture alone.
int VarnockSource::TaskFinish(int last) {
    VARN_LOG(6, "TSK exits");
    return last;
}

// Reads the clients' log text and drops it, which keeps room in the ring for the writers.
void VarnockSource::DrainLogRing() {
    LinkCommandBlock* b = transport_.Cmd();
    if (!b) return;
    LinkLogRing& ring = b->log;
    // Positions come from any process that maps the block: the encoder's own
    // capacity bounds them, and one out of range empties the ring.
    const uint32_t cap = kLinkLogCapacity;
    // Each position is loaded once, so the values checked below are the ones used for the copy
    // even if a client changes them meanwhile.
    const uint32_t read = LinkLoad(ring.readPosition), write = LinkLoad(ring.writePosition);
    if (read >= cap || write >= cap) {
        LinkStore(ring.readPosition, 0);
        LinkStore(ring.writePosition, 0);
        return;
    }
    // Equal positions mean empty, so the ring never counts as holding its full capacity.
    if (read == write) return;
    // Past the end the text wraps. With a capacity of 1000, read 990 and write 5, the length is
    // 15: 10 bytes from the end, then 5 from the start.
    uint32_t length = write >= read ? write - read : write + cap - read;
    length = std::min(length, kMaxLogDrain);
    char text[kMaxLogDrain + 1];
    const uint32_t first = std::min(length, cap - read);
    std::memcpy(text, ring.text + read, first);
    if (length > first) std::memcpy(text + first, ring.text, length - first);
    text[length] = 0;  // no consumer reads the text
    // Advances by what was copied, not to the write position, so text beyond the drain limit stays
    // for the next step. It is stored after the copy so that writers do not reuse the space too
    // early.
    LinkStore(ring.readPosition, (read + length) % cap);
}

// Clearing a block's word gives it back to the client. The index may come straight from a
// descriptor, so one out of range or without a view is ignored.
void VarnockSource::FreeBlock(uint32_t index) {
    if (index < static_cast<uint32_t>(transport_.pictureCount) && transport_.pictures[index].view)
        LinkStore(LinkBlockWord(transport_.pictures[index].view), 0);
}

void VarnockSource::FreeNamedBlock(const LinkFrameDescriptor& d) {
    // A descriptor without a picture still has some value in blockIndex; freeing by it could
    // release a block that is in use.
    if (d.fourcc) FreeBlock(d.blockIndex);
}

// Takes over the announced sound format, restarts the pipeline if that differs from the started
// one, then copies the samples out and passes them to the sink. Block and ready word are released
// at the end even if the samples were dropped, so a bad descriptor cannot stall the client.
void VarnockSource::HandleSound(const LinkSoundDescriptor& s, bool* delivered, double* soundTime) {
    soundRate_ = s.rate;
    soundChannels_ = s.channels;
    soundBits_ = s.sampleType == 0 ? 16 : s.sampleType == 3 ? 64 : 32;
    const uint32_t index = s.blockIndex;
    const bool indexOk = index < static_cast<uint32_t>(transport_.soundCount) && transport_.sounds[index].view;
    // A client sends its sound format with its sound only, often after the
    // capture started on its first picture (a plug-in announces 0 channels
    // until its sound capture runs): the pipeline set its sound up from the
    // format seen then and would drop every later sample. A different
    // format while started is an input-format change that needs a restart,
    // after which the pipeline reads this one.
    if (s.samples && s.channels && s.rate && started_ && haveSink_ && sink_.events &&
        (s.channels != startedSoundChannels_ || s.rate != startedSoundRate_)) {
        VARN_LOG(4, "Plugin Sound format switched %ux%uHz -> %ux%uHz", startedSoundChannels_, startedSoundRate_,
                 s.channels, s.rate);
        // Recorded before the sink is told, so the next descriptor with the same format does not
        // ask for another restart.
        startedSoundChannels_ = s.channels;
        startedSoundRate_ = s.rate;
        // The answer decides whether delivery goes on. On false the sink is stopped and the
        // samples of this descriptor are not delivered, because started_ is tested again below.
        started_ = sink_.events->OnNewInputFormat(current_, true);
        if (!started_) sink_.events->OnStop();
    }
    if (s.samples) {
        *soundTime = static_cast<double>(s.firstMs) * 0.001;
        // channels2 is the layout of the samples in the block, apart from the announced channels.
        // Zero is refused here because it divides the byte count below.
        if (!indexOk || s.channels2 < 1) {
            VARN_LOG(4, "Sound of block %u with %u channels dropped (blocks %i)", index, s.channels2,
                     transport_.soundCount);
        } else if (haveSink_ && started_ && active_ && sink_.sound) {
            const LinkMapping& m = transport_.sounds[index];
            // The word holds the byte count as the client wrote it. It is read once, a negative
            // count becomes 0, and the result is held to both the buffer limit and what the
            // mapping really contains.
            const int32_t count = static_cast<int32_t>(LinkLoad(LinkBlockWord(m.view)));
            uint32_t bytes = count < 0 ? 0 : static_cast<uint32_t>(count);
            bytes = std::min<uint32_t>(bytes, kMaxSoundBytes);
            bytes = std::min<uint64_t>(bytes, m.size > kLinkBlockDataOffset ? m.size - kLinkBlockDataOffset : 0);
            std::memcpy(soundBuffer_.data(), static_cast<uint8_t*>(m.view) + kLinkBlockDataOffset, bytes);
            // Two bytes per sample: 3840 bytes with 2 channels make 960 samples per channel. A
            // partial sample at the end is left out.
            const uint32_t perChannel = bytes / s.channels2 / 2;
            if (perChannel && s.channels2 <= 0x7fffffff) {
                sink_.sound->OnAudioData(*soundTime, reinterpret_cast<const int16_t*>(soundBuffer_.data()),
                                         static_cast<int>(s.channels2), static_cast<int>(perChannel));
                *delivered = true;
            }
        }
    }
    // The block is released before the ready word, so a client that sees ready cleared finds its
    // block free as well.
    if (indexOk) LinkStore(LinkBlockWord(transport_.sounds[index].view), 0);
    LinkStore(transport_.Cmd()->sound.ready, 0);
}

// Brings current_ in line with a descriptor that carries a picture and returns what changed: 1
// sampling or mode, 2 size, 4 rate, 8 interlacing, 0x10 colour space, 0x20 transfer, 0x40 range,
// 0x80 stereo. For any bit HandleFrame tells the sink and drops the cache; bit 4 also changes how
// it repairs a time stamp.
uint32_t VarnockSource::FormatUpdate(const LinkFrameDescriptor& d) {
    uint32_t mask = 0;
    if (d.fourcc == pack_) {
        confirmed_ = true;
    } else if (PixelFormatValid(d.fourcc)) {
        const uint32_t sampling = current_.sampling, mode = current_.mode;
        current_.bits = static_cast<uint32_t>(PixelFormatBits(d.fourcc));
        current_.mode = PixelFormatIsRgb(d.fourcc) ? 1 : 0;
        current_.sampling = static_cast<uint32_t>(PixelFormatSampling(d.fourcc));
        VARN_LOG(3, "New %s", VideoFormatFullText(current_));
        confirmed_ = true;
        pack_ = d.fourcc;
        if (driver_ && driver_->Settings()) driver_->Settings()->SetInt("VarnPack", static_cast<int>(pack_));
        if (sampling != current_.sampling || mode != current_.mode) mask |= 1;
    } else {
        VARN_LOG(5, "Unsupported VideoPack specified %X (%s)", d.fourcc, PixelFormatName(d.fourcc));
        // pack_ and the packing fields keep their last supported values. While confirmed_ is false
        // HandleFrame delivers no picture, and DeliverFake sends nothing either.
        confirmed_ = false;
    }
    const uint32_t width = SizeWidth(d.sizeWord);
    const uint32_t height = SizeHeight(d.sizeWord, &line480_);
    if (width != current_.width || height != current_.height) {
        current_.width = width;
        current_.height = height;
        mask += 2;
    }
    const int32_t rate = static_cast<int32_t>(std::min<uint32_t>(d.format.rate, INT32_MAX));
    if (rate != current_.rate) {
        // Within the same tenth of a frame per second (29.97 and 29.975)
        // the rate is taken silently.
        if ((int64_t{rate} + 50) / 100 == (int64_t{current_.rate} + 50) / 100) {
            // 29970 and 30000 both round to 300 here, so that switch leaves dur_ and the mask
            // alone. 29970 to 25000 compares 300 with 250 and counts as a change.
            current_.rate = rate;
        } else {
            VARN_LOG(3, "FPS changed %u -> %u", static_cast<unsigned>(current_.rate), static_cast<unsigned>(rate));
            current_.rate = rate;
            dur_ = NominalDuration(rate);
            durMs_ = static_cast<int>(std::lround(dur_ * 1000));
            // The polling follows the new rate: 25 fps gives 40 ms per frame and a sleep of 4 ms.
            sleepTime = std::max(1, durMs_ / 10);
            mask |= 4;
        }
    }
    const uint8_t interlaced = d.format.interlaced != 0;
    if (interlaced != current_.interlaced) {
        VARN_LOG(3, "Interlaced %s -> %s", current_.interlaced ? "ON" : "OFF", interlaced ? "ON" : "OFF");
        current_.interlaced = interlaced;
        mask |= 8;
    }
    // Colour words are compared after validation, so current_ only ever takes checked values from
    // here.
    const uint32_t space = ValidBasicVideoSpace(d.format.yuvSpace);
    if (space != current_.space) {
        current_.space = space;
        mask |= 0x10;
    }
    const int32_t otf = ValidVideoOtf(d.format.transfer);
    if (otf != current_.otf) {
        current_.otf = otf;
        mask |= 0x20;
    }
    const int32_t range = ValidVideoRange(d.format.range);
    if (range != current_.range) {
        current_.range = range;
        mask |= 0x40;
    }
    const int32_t views = (d.format.flags & kLinkFlagStereo) ? 1 : 0;
    if (views != current_.views) {
        current_.views = views;
        mask |= 0x80;
    }
    return mask;
}

// Points the frame's one or two views at a single store: the given one, or a new one when store is
// null. On failure the references taken here are given back and the frame is reset, so the caller
// has nothing to undo.
bool VarnockSource::AttachStore(VideoFrame& frame, const VideoFormat& given, uint32_t code, LinkPictureStore* store) {
    if (!PixelFormatValid(code)) return false;
    VideoFormat format = given;
    // Depth, mode and sampling come from the packing code rather than the caller, so that they
    // match the bytes in the store.
    format.bits = static_cast<uint32_t>(PixelFormatBits(code));
    format.mode = PixelFormatIsRgb(code) ? 1 : 0;
    format.sampling = static_cast<uint32_t>(PixelFormatSampling(code));
    const uint64_t line = PackedLineBytes(code, format.width);
    const uint64_t view = line * format.height;
    const int views = format.views > 0 ? 2 : 1;
    const uint64_t total = view * static_cast<uint64_t>(views);
    if (store) {
        store->Hold();
    } else {
        store = LinkPictureStore::Create(total);
        if (!store) {
            frame.Reset();
            return false;
        }
    }
    // A cached store may have been made for a smaller picture; views into it would then run past
    // its end. An empty picture is refused too.
    if (total == 0 || store->size < total) {
        frame.Reset();
        store->Release();
        return false;
    }
    VideoFormat each = format;
    for (int v = 0; v < views; ++v) {
        FrameBuffer& b = frame.frameViews[v].buffer;
        // Every view holds one reference; the first was taken above.
        if (v > 0) store->Hold();
        // The second view follows the first in the same store: with lines of 3840 bytes and 1080
        // lines it starts at byte 4147200. The start of the data is also passed as the block, from
        // which HandleFrame finds the store again through OfData.
        b.AttachPacked(each, code, store->data + static_cast<uint64_t>(v) * view, line, line, store->data, 0);
        b.owner = this;
    }
    return true;
}

// Copies a picture out of the client's block into a new store attached to the frame. It sizes the
// copy by pack_ and the delivered format, not by the descriptor, so it must run after FormatUpdate
// and while confirmed_ is set. False means nothing is attached.
bool VarnockSource::CopyPicture(VideoFrame& frame, const LinkFrameDescriptor& d) {
    const uint32_t index = d.blockIndex;
    if (index >= static_cast<uint32_t>(transport_.pictureCount) || !transport_.pictures[index].view) return false;
    const LinkMapping& m = transport_.pictures[index];
    const uint64_t line = PackedLineBytes(pack_, Delivered().width);
    const uint64_t viewBytes = line * Delivered().height;
    const int views = Delivered().views > 0 ? 2 : 1;
    // For the heights cut to 480 the block holds extra lines, and the picture starts one line
    // down.
    const uint64_t skip = line480_ ? line : 0;
    // The client's words size the copy: everything is checked against the
    // block before a store is allocated.
    const uint64_t need = kLinkBlockDataOffset + skip + viewBytes * static_cast<uint64_t>(views);
    const uint64_t used = LinkLoad(LinkBlockWord(m.view));
    // Both limits are needed: the mapping must be large enough to read from, and the client must
    // have filled in that many bytes. The count in the word leaves out the block header, so the
    // offset appears only in need.
    if (viewBytes == 0 || need > m.size || used < skip + viewBytes * static_cast<uint64_t>(views)) return false;
    if (!AttachStore(frame, Delivered(), pack_, nullptr)) return false;
    const auto* from = static_cast<const uint8_t*>(m.view) + kLinkBlockDataOffset + skip;
    for (int v = 0; v < views; ++v)
        std::memcpy(frame.frameViews[v].buffer.planes.plane0, from + static_cast<uint64_t>(v) * viewBytes, viewBytes);
    return true;
}

// Handles one frame descriptor in a fixed order: check the sender, follow the format, repair the
// time stamp, deliver or cache the picture, then measure the rate. Each way out must free the
// named block, or the client runs out of blocks.
void VarnockSource::HandleFrame(const LinkFrameDescriptor& d, double now, bool soundDelivered, double soundTime) {
    LinkCommandBlock* b = transport_.Cmd();
    const uint32_t connectedKind = LinkLoad(b->clientKind), connectedId = LinkLoad(b->clientId);
    // Nobody connected: a descriptor cannot name the connection.
    if (connectedKind == 0 || d.kind != connectedKind || d.connectionId != connectedId) {
        VARN_LOG(3, "BAD PLUG ID");
        // Nothing but the block is touched. lastDesc_ in particular stays, so a stranger's
        // descriptors do not keep a silent connection alive.
        FreeNamedBlock(d);
        return;
    }
    if (d.code == LINK_REQ_DISCONNECT) {
        VARN_LOG(4, "Plugin Disconnection request, do disconnection");
        // The client is leaving, so all blocks are freed, not just the one named here.
        for (int i = 0; i < transport_.pictureCount; ++i) FreeBlock(static_cast<uint32_t>(i));
        ResetConnection();
        if (active_ && known_ && haveSink_ && sink_.events) sink_.events->OnSignalLost();
        active_ = confirmed_ = known_ = false;
        // The next client may count time from a smaller value; the old stamps would make its
        // frames look too old.
        lastTs_ = fakeTs_ = 0;
        return;
    }
    // HandleSilence measures the gap and the timeout from here.
    lastDesc_ = now;
    char kindText[8];
    char text1[kLinkTextBytes];
    std::memcpy(text1, d.text1, sizeof text1);
    text1[kLinkTextBytes - 1] = 0;  // 63 characters at most, whatever the client wrote
    const char* shown = text1[0] ? text1 : KindName(d.kind, kindText);
    if (transport_.channel > 0)
        splprintf(transport_.displayName, sizeof transport_.displayName, "Ch#%i %s", transport_.channel, shown);
    else
        strlcpy(transport_.displayName, shown, sizeof transport_.displayName);
    haveTimecodes_ = timecodes_;
    if (timecodes_) {
        // A word of 0 means no time code, which includes midnight without flags. Only valid codes
        // are attached to frames later.
        timecode2_ = d.timecode2 ? FromPacked(d.timecode2, 2) : Timecode{};
        timecode0_ = d.timecode0 ? FromPacked(d.timecode0, 0) : Timecode{};
    }
    const bool hasPicture = d.fourcc != 0;
    // A repeat is left out because it asks for the cached picture, even when it names a block.
    const bool cacheUpdate = hasPicture && (d.code == LINK_REQ_STILL || d.code == LINK_REQ_FRAME);
    const bool capability = (d.capabilities & kLinkCapSelectFormat) != 0;
    if (capability != selectFormat_) {
        VARN_LOG(3, "SelectFmt capability changed %s -> %s", selectFormat_ ? "ON" : "OFF", capability ? "ON" : "OFF");
        selectFormat_ = capability;
        // Published at once, so the client does not wait a step for the format it is now asked
        // for.
        PublishEncoderState();
    }
    uint32_t mask = 0;
    if (d.code == LINK_REQ_INACTIVE) {
        VARN_LOG(3, "Plugin switched to NotActive state");
        if (active_ && known_ && haveSink_ && sink_.events) sink_.events->OnSignalLost();
        // The client stays connected; only the signal is gone. The next descriptor with a size and
        // rate makes the format known again.
        confirmed_ = known_ = false;
    } else if (d.code >= LINK_REQ_STILL && d.code <= LINK_REQ_TICK) {
        const VideoFormat f = FromLink(d.format);
        // detected_ is the format as the client states it, kept apart from current_, which follows
        // the pictures. A descriptor with no width, height or rate cannot make it known.
        if (known_ && !VideoFormatEqual(f, detected_)) {
            VARN_LOG(3, "Plugin Source format switched");
            VARN_LOG(3, "Old Fmt: %s", VideoFormatFullText(detected_));
            known_ = false;
        }
        if (!known_ && f.width && f.height && f.rate) {
            VARN_LOG(3, "New Source format: %s", VideoFormatFullText(f));
            detected_ = f;
            known_ = true;
        }
        descriptorSizeWord_ = d.format.sizeWord;
        if (hasPicture) mask = FormatUpdate(d);
        if (mask) {
            VARN_LOG(4, "Input Format changed (event#%X) packing: %s", mask, PixelFormatName(pack_));
            VARN_LOG(3, "New Fmt %s", VideoFormatFullText(current_));
            measDur_ = current_.rate > 0 ? 1000.0 / current_.rate : measDur_;
            measFps_ = current_.rate * 0.001;
            if (confirmed_) {
                // Passes false where the sound format change passes true. The answer becomes
                // started_, so a refusal ends delivery until the capture is started again.
                if (haveSink_ && sink_.events) started_ = sink_.events->OnNewInputFormat(current_, false);
                if (haveSink_ && !started_ && sink_.events) sink_.events->OnStop();
            } else if (haveSink_ && sink_.events) {
                sink_.events->OnSignalLost();
            }
            // The cached picture has the old layout; a repeat or a fake frame would show it in the
            // new format.
            ReleaseCache();
        }
    }
    active_ = d.code != LINK_REQ_INACTIVE;

    double w = static_cast<double>(d.timeMs) * 0.001;
    bool skipped = false;
    // Fake frames may already have taken this time. With dur_ 0.04 and a fake at 10.000, anything
    // before 10.016 is too old: a picture at 10.010 moves to 10.040, while a tick or repeat is
    // skipped.
    if (dur_ * 0.4 + fakeTs_ > w) {
        if (!cacheUpdate) {
            VARN_LOG(3, "Received too old FrameTS %.3f without Video, already FakeTS %.3f sent, SKIP IT", w, fakeTs_);
            skipped = true;
        } else if (!(mask & 4)) {
            const double replaced = fakeTs_ + dur_;
            VARN_LOG(3, "Received too old FrameTS %.3f, already FakeTS %.3f sent, replace TS by %.3f", w, fakeTs_,
                     replaced);
            w = replaced;
        } else if (fakeTs_ >= w && confirmed_) {
            VARN_LOG(3, "Received too old FrameTS %.3f and FPS changed! already FakeTS %.3f sent", w, fakeTs_);
            // After a rate change the client's own time grid is kept: for a fake at 10.000, w
            // 9.900 and dur_ 0.04, three frames are added, giving 10.020. If w is less than a
            // tenth of a frame behind, 1 ms after the fake is enough.
            w = dur_ * 0.1 > fakeTs_ - w ? fakeTs_ + 0.001 : w + std::ceil((fakeTs_ - w) / dur_) * dur_;
            VARN_LOG(3, "Replace TS by %.3f", w);
        }
    }
    if (lastTs_ > w) {
        // Just under half a frame past the last stamp keeps time rising and lets the client catch
        // up: last 10.000 and w 9.990 give about 10.020 at 25 fps.
        const double fixed = lastTs_ + dur_ * 0.499;
        VARN_LOG(5, "TimeStamp of new frame less than previous %.3f < %.3f, fix to %.3f", w, lastTs_, fixed);
        w = fixed;
    }
    if (!skipped) lastTs_ = w;

    // Tracks whether the named block still has to be freed; the paths that do not free it
    // themselves leave that to the check after them.
    bool pictureInBlock = hasPicture;
    if (!confirmed_) {
        VARN_LOG(3, "CapFmt not locked yet, skip plugin sync");
    } else if (active_ && !skipped) {
        if (haveSink_ && started_ && sink_.frames) {
            // A frame taken from the sink must be queued again on every path, marked as a drop if
            // it has no picture.
            if (VideoFrame* frame = sink_.frames->GetFrameBuffer()) {
                frame->Reset();
                bool picture = false;
                if (hasPicture) {
                    if (d.code == LINK_REQ_REPEAT && cache_) {
                        picture = AttachStore(*frame, Delivered(), pack_, cache_);
                    } else if (CopyPicture(*frame, d)) {
                        ReleaseCache();
                        // The views own the references made by AttachStore; the cache takes one
                        // more, so the picture outlives the frame.
                        cache_ = LinkPictureStore::OfData(frame->frameViews[0].buffer.planes.block);
                        cache_->Hold();
                        picture = true;
                    } else {
                        frame->ReleaseExternal();
                    }
                    // Freed as soon as the copy is done, before the frame is queued, so the client
                    // can fill the block again.
                    FreeNamedBlock(d);
                    pictureInBlock = false;
                }
                // Covers ticks without a picture as well as a copy that failed.
                if (!picture && cache_) {
                    VARN_LOG(3, "Send Cache");
                    picture = AttachStore(*frame, Delivered(), pack_, cache_);
                }
                frame->state = picture ? kFrameReady : kFrameDrop;
                frame->time = w;
                if (haveTimecodes_) {
                    if (timecode2_.Valid()) frame->frameViews[0].timecodes.push_back(timecode2_);
                    if (timecode0_.Valid()) frame->frameViews[0].timecodes.push_back(timecode0_);
                }
                sink_.frames->QueueFrame(frame);
            }
        } else if (cacheUpdate) {
            // Delivery is off, but the picture is kept so that a later tick, repeat or fake frame
            // has something to show.
            VARN_LOG(3, "Create/Update cached frame");
            VideoFrame own;
            if (CopyPicture(own, d)) {
                ReleaseCache();
                cache_ = LinkPictureStore::OfData(own.frameViews[0].buffer.planes.block);
                cache_->Hold();
                VARN_LOG(3, "OK");
            }
            // Drops the references of the local frame; the cache holds its own by now.
            own.ReleaseExternal();
        } else {
            VARN_LOG(3, "Callbacks disabled, skip plugin sync");
        }
    }
    if (pictureInBlock) FreeNamedBlock(d);

    if (d.code == LINK_REQ_FRAME || d.code == LINK_REQ_REPEAT || d.code == LINK_REQ_TICK) {
        if (prevArrival_ != resetMark_) {
            // Running average with a weight that covers about ten seconds: 29970 gives 30 * 10 =
            // 300, so each interval counts for 1/300. A rate of 0 gives a weight of 1, which takes
            // the interval as it is.
            const int64_t g = ((static_cast<int64_t>(current_.rate) + 999) / 1000) * 10;
            const double gain = static_cast<double>(std::max<int64_t>(g, 1));
            measDur_ = ((gain - 1) * measDur_ + (now - prevArrival_)) / gain;
            measFps_ = measDur_ > 0 ? 1 / measDur_ : 0;
        } else {
            measDur_ = current_.rate > 0 ? 1000.0 / current_.rate : measDur_;
            measFps_ = current_.rate * 0.001;
        }
    } else if (d.code == LINK_REQ_INACTIVE || d.code == LINK_REQ_STILL) {
        // prevArrival_ is set to the same time below, so the pause after a still or an inactive
        // client is not averaged in as a frame interval.
        resetMark_ = now;
    }
    const double sincePrevious = now - prevArrival_;
    prevArrival_ = now;

    // The elapsed time is cut to whole seconds and must exceed the period, so a period of 1 logs
    // after 2 seconds. 0 turns the line off.
    if (syncPeriod_ && static_cast<int64_t>(now - lastSync_) > syncPeriod_) {
        VARN_LOG(3,
                 "Sync#%i %s A-%s(%.3f) V-%s(%.3f) | CB-%s ST %.3f DT %.3f RT %.3f | TSK %u AVP %u cN %i %s +%i %i "
                 "MQ#%u %2.3ffps",
                 static_cast<int>(d.code), PixelFormatName(pack_), soundDelivered ? "ok" : "NO", soundTime,
                 hasPicture ? "ok" : "NO", w, started_ ? "on" : "off", now, sincePrevious, Now() - now,
                 g_steps.load(), static_cast<unsigned>(durMs_), sleepTime.load(), VideoSizeText(current_), line480_ ? 1 : 0, static_cast<int>(descriptorSizeWord_),
                 d.maxQueue, measFps_);
        lastSync_ = now;
    }
    g_steps.store(0);
}

// Fills a silence with the cached picture, or with an empty frame when there is none, so the
// pipeline's time keeps moving. HandleSilence calls it; once its timeout has cleared active_,
// nothing more is sent.
void VarnockSource::DeliverFake(double now, double gap, bool warned) {
    if (!(haveSink_ && started_ && active_ && confirmed_ && sink_.frames)) return;
    // Lets one fake through per frame time. With lastTs_ 10.000, dur_ 0.04 and a fake at 10.040,
    // the next one waits until the gap passes 0.14 s.
    if (!(lastTs_ + gap - dur_ > 1.5 * dur_ + fakeTs_)) return;
    // Stays one frame behind the elapsed time, leaving room for a late picture: a gap of 0.11 s at
    // 0.04 per frame gives 2 - 1 = 1 frame, so 10.040 after 10.000.
    fakeTs_ = (std::trunc(gap / dur_) - 1) * dur_ + lastTs_;
    bool queued = false;
    if (cache_) {
        if (VideoFrame* frame = sink_.frames->GetFrameBuffer()) {
            frame->Reset();
            if (AttachStore(*frame, Delivered(), pack_, cache_)) {
                frame->state = kFrameReady;
                frame->time = fakeTs_;
                if (haveTimecodes_) {
                    if (timecode2_.Valid()) frame->frameViews[0].timecodes.push_back(timecode2_);
                    if (timecode0_.Valid()) frame->frameViews[0].timecodes.push_back(timecode0_);
                }
                sink_.frames->QueueFrame(frame);
                queued = true;
            } else {
                frame->state = kFrameDrop;
                frame->time = fakeTs_;
                sink_.frames->QueueFrame(frame);
            }
        }
    }
    if (!queued && !cache_) sink_.frames->OnVideoFrame(fakeTs_, nullptr, nullptr);
    // Each fake is logged during the first second of silence, after that only together with the
    // warning.
    if (gap < 1)
        VARN_LOG(3, "No activity, send %s  TS %.3f", queued ? "CACHE" : "DROP", fakeTs_);
    else if (warned)
        VARN_LOG(3, "No activity, send %s  TS %.3f continue", queued ? "CACHE" : "DROP", fakeTs_);
    (void)now;
}

// Runs when neither descriptor is ready. With a client connected it covers the gap and in the end
// gives the place to a waiting one; with nobody connected it accepts a pending request.
void VarnockSource::HandleSilence(double now) {
    LinkCommandBlock* b = transport_.Cmd();
    if (!b) return;
    const uint32_t kind = LinkLoad(b->clientKind), id = LinkLoad(b->clientId);
    if (kind != 0) {
        const double gap = now - lastDesc_;
        // Ordinary jitter is let pass: at 25 fps nothing happens until 0.1 s without a frame
        // descriptor.
        if (gap <= 2.5 * dur_) return;
        bool warned = false;
        if (now - lastWarn_ > 5) {
            VARN_LOG(4, "No frame SYNC %.3fsec", gap);
            lastWarn_ = now;
            warned = true;
        }
        if (gap > 2) {
            if (active_) {
                VARN_LOG(4, "Timeout of connection %.3fsec, set to Inactive", gap);
                if (active_ && confirmed_ && haveSink_ && sink_.events) sink_.events->OnSignalLost();
                active_ = confirmed_ = known_ = false;
                // Cleared once, at the timeout, so only a request written after it can push the
                // silent client out.
                LinkStore(b->request.kind, 0);
                LinkStore(b->request.connectionId, 0);
            }
            const uint32_t pendingKind = LinkLoad(b->request.kind), pendingId = LinkLoad(b->request.connectionId);
            if (pendingKind && pendingId && (pendingKind != kind || pendingId != id)) {
                char connected[32], pending[32];
                VARN_LOG(4, "Timeout of connection %.3fsec, drop connection due new pending request", gap);
                VARN_LOG(4, "Connected Plugin %s", ClientText(kind, id, connected));
                VARN_LOG(4, "Pending   Plugin %s", ClientText(pendingKind, pendingId, pending));
                // The pending request stays, so the next step accepts it.
                LinkStore(b->clientKind, 0);
                LinkStore(b->clientId, 0);
                // Descriptors of the dropped client must not reach the next one.
                std::memset(&b->frame, 0, sizeof b->frame);
                std::memset(&b->sound, 0, sizeof b->sound);
                strlcpy(transport_.displayName, transport_.channelText, sizeof transport_.displayName);
            }
        }
        DeliverFake(now, gap, warned);
        return;
    }
    const uint32_t pendingKind = LinkLoad(b->request.kind), pendingId = LinkLoad(b->request.connectionId);
    if (pendingKind) {
        char text[32];
        VARN_LOG(3, "New Connection accepted %s", ClientText(pendingKind, pendingId, text));
        std::memset(&b->frame, 0, sizeof b->frame);
        std::memset(&b->sound, 0, sizeof b->sound);
        // clientKind is stored last because a kind other than 0 marks the connection; whoever sees
        // it finds the id in place and the old descriptors gone. The request itself is left as it
        // is.
        LinkStore(b->clientId, pendingId);
        LinkStore(b->clientKind, pendingKind);
        // Starts the silence timer afresh, or the new client would time out at once on the gap
        // left by the old one.
        lastDesc_ = now;
    }
}

int VarnockSource::TaskStep() {
    g_steps.fetch_add(1);
    const double now = Now();
    plat::LockGuard g(lock_);
    DrainLogRing();
    // Done before looking for descriptors, so the clock and the required format stay current while
    // nothing arrives.
    PublishEncoderState();
    LinkCommandBlock* b = transport_.Cmd();
    if (!b) {
        VARN_LOG(5, "MAPPED FILE ACCESS ERRORR!, start as administrator");
        return 0;
    }
    const bool soundReady = LinkLoad(b->sound.ready) != 0;
    const bool frameReady = LinkLoad(b->frame.ready) != 0;
    if (!soundReady && !frameReady) {
        HandleSilence(now);
        return 0;
    }
    // The client may rewrite the block at any time: the step works on a copy.
    struct {
        LinkRequestRecord request;
        LinkFrameDescriptor frame;
        LinkSoundDescriptor sound;
    } copy;
    // The copy below takes three neighbouring records in one go. Their order and sizes here must
    // match the command block, so a changed field has to stop the build.
    static_assert(sizeof copy == 572 - 184);
    std::memcpy(&copy, &b->request, sizeof copy);
    bool soundDelivered = false;
    double soundTime = 0;
    // Sound goes first: a change of its format can restart or stop the pipeline before the frame
    // is delivered, and HandleFrame logs the sound result.
    if (copy.sound.ready) HandleSound(copy.sound, &soundDelivered, &soundTime);
    if (copy.frame.ready) {
        // The descriptor is in the copy, so its slot can be reused at once. The picture block
        // stays taken until HandleFrame frees it.
        LinkStore(b->frame.ready, 0);
        HandleFrame(copy.frame, now, soundDelivered, soundTime);
    }
    return 0;
}
