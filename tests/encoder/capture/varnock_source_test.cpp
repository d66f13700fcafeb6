// The shared-memory source over real mappings: channel lists, the link's
// header, reuse and removal, access rights, and the worker driven step by
// step against the link client in the same process.
#include "encoder/capture/varnock_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/capture/link_client.h"
#include "encoder/kernels/basic_kernels.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/video/pixel_format.h"
#include "platform/process.h"
#include "platform/shm.h"
#include "tests/support/link_namespace.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_sink.h"
#include "tests/support/scoped_profile.h"

namespace {

double g_clock = 100.0;
double TestClock() { return g_clock; }

struct SourceDeleter {
    void operator()(VarnockSource* s) const { delete static_cast<CaptureTask*>(s); }
};
using SourcePtr = std::unique_ptr<VarnockSource, SourceDeleter>;

class VarnockTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::UseOwnLinkNamespace();
        VarnockResetForTest();
        driver.SetSettingsForTest(profile.Section());
        g_clock = 100.0;
    }
    void TearDown() override {
        VarnockResetForTest();
        driver.Shutdown();
    }
    SourcePtr Make(int channel, int pictures = 2) {
        SourcePtr s(new VarnockSource(&driver, channel, 0));
        s->SetClockForTest(&TestClock);
        if (pictures > 0) {
            EXPECT_TRUE(s->TransportCreate(pictures, 1, true));
        }
        return s;
    }
    // The client asks, a step accepts, the client attaches.
    void Connect(VarnockSource& s) {
        VarnockSetChannel(s.Channel());
        EXPECT_FALSE(VarnockUpdateConnection());
        s.TaskStep();
        ASSERT_TRUE(VarnockUpdateConnection());
    }
    // One picture of the client: every line y filled with base + y.
    bool Post(int code, double time, uint32_t width, uint32_t height, uint8_t base) {
        LinkFrame* f = VarnockAcquireFrame(fourcc::UYVY, width, height, false, 0);
        if (!f) return false;
        for (uint32_t y = 0; y < height; ++y)
            std::memset(f->View(0) + static_cast<uint64_t>(y) * f->pitch, static_cast<uint8_t>(base + y), f->pitch);
        bool sent = code == LINK_REQ_REPEAT ? VarnockSendRepeat(time, f)
                    : code == LINK_REQ_STILL ? VarnockSendStill(time, f)
                                             : VarnockSendFrame(time, f);
        VarnockReleaseFrame(f);
        return sent;
    }
    LinkCommandBlock* Cmd(const VarnockSource& s) { return s.Transport().Cmd(); }

    ScopedProfile profile;
    LogCapture log;
    VarnockDriver driver;
    RecordingSink sink;
};

std::vector<int> Channels(VarnockDriver& d) {
    std::vector<int> out;
    for (int i = 0; i < d.DeviceCount(); ++i) out.push_back(d.Device(i)->Channel());
    return out;
}

TEST_F(VarnockTest, ChannelListsGiveTheirDevices) {
    struct Case {
        const char* list;
        std::vector<int> channels;
    };
    std::vector<int> all;
    for (int i = 0; i < 16; ++i) all.push_back(i);
    const Case cases[] = {
        {"1,3-4", {1, 3, 4}}, {"*", all}, {"20", {0}}, {"", {0}}, {"-3", {0}}, {"2,x,5", {2}}, {"5-3", {}},
    };
    for (const Case& c : cases) {
        VarnockDriver d;
        profile->SetString("VarnockChannel", c.list);
        EXPECT_EQ(d.Probe(profile.Section()), 1) << c.list;
        std::vector<int> want = c.channels.empty() ? std::vector<int>{0} : c.channels;
        EXPECT_EQ(Channels(d), want) << c.list;
        EXPECT_EQ(d.GetDevice(d.DeviceCount()), nullptr);
        d.Shutdown();
    }
    EXPECT_TRUE(log.Contains("Use channels : 1,3-4"));
    EXPECT_TRUE(log.Contains("Add range 0..15"));
}

TEST_F(VarnockTest, StatusNamesTheChannelWhileNobodyIsConnected) {
    char text[128];
    SourcePtr zero = Make(0, 1), three = Make(3, 1);
    zero->GetStatus(text, sizeof text);
    EXPECT_STREQ(text, "No connection, listen default channel");
    three->GetStatus(text, sizeof text);
    EXPECT_STREQ(text, "No connection, listen channel 3");
    EXPECT_STREQ(three->GetName(), "Channel3");
    EXPECT_STREQ(three->GetDescription(), "Channel #3");
}

TEST_F(VarnockTest, NewLinkWritesTheHeaderAndRemovalClearsIt) {
    SourcePtr s = Make(1, 2);
    const auto* w = reinterpret_cast<const uint32_t*>(Cmd(*s));
    EXPECT_EQ(w[0], 0x03764156u);
    EXPECT_EQ(w[28 / 4], 184u);
    EXPECT_EQ(w[32 / 4], 192u);
    EXPECT_EQ(w[36 / 4], 508u);
    EXPECT_EQ(w[40 / 4], 1024u);
    EXPECT_EQ(w[16 / 4], 0x4384000u);
    EXPECT_EQ(w[24 / 4], 0x400000u);
    EXPECT_EQ(w[12 / 4], 2u);
    EXPECT_EQ(w[20 / 4], 1u);
    EXPECT_EQ(w[1024 / 4], 10224u);
    EXPECT_TRUE(log.Contains("Empty link opened"));
    EXPECT_TRUE(plat::SharedMemoryExists("Global\\c1varnock_pic_1"));
    s->TransportDestroy();
    EXPECT_TRUE(log.Contains("Unlink Shared memory"));
    EXPECT_FALSE(plat::SharedMemoryExists("Global\\c1varnock_cmd"));
    EXPECT_FALSE(plat::SharedMemoryExists("Global\\c1varnock_pic_0"));
}

// A client keeps its link over an encoder restart: "VarnUnlink" 0 holds the
// mappings, the next open reuses them and bumps the page id; a changed
// layout word makes the next open start afresh.
TEST_F(VarnockTest, HeldLinkIsReusedAndAnIncompatibleOneReplaced) {
    SourcePtr s = Make(2, 0);
    ASSERT_TRUE(s->TransportCreate(2, 1, false));
    Connect(*s);
    const uint32_t page = Cmd(*s)->pageId;
    s->TransportDestroy();
    EXPECT_TRUE(log.Contains("Hold Shared memory"));
    EXPECT_TRUE(plat::SharedMemoryExists("Global\\c2varnock_cmd"));

    ASSERT_TRUE(s->TransportCreate(2, 1, false));
    EXPECT_TRUE(log.Contains("Reuse exist link"));
    EXPECT_TRUE(log.Contains("Change PageId " + std::to_string(page) + " -> " + std::to_string(page + 1)));
    EXPECT_EQ(Cmd(*s)->pageId, page + 1);
    // The client remaps, asks again and is accepted by the restarted encoder.
    EXPECT_FALSE(VarnockUpdateConnection());
    s->TaskStep();
    EXPECT_TRUE(VarnockUpdateConnection());

    reinterpret_cast<uint32_t*>(Cmd(*s))[32 / 4] = 200;
    Cmd(*s)->clientKind = LINK_CLIENT_USER;
    s->TransportDestroy();
    ASSERT_TRUE(s->TransportCreate(2, 1, true));
    EXPECT_TRUE(log.Contains("Link after incompatible version opened"));
    EXPECT_EQ(reinterpret_cast<uint32_t*>(Cmd(*s))[32 / 4], 192u);
    s->TransportDestroy();
    EXPECT_FALSE(plat::SharedMemoryExists("Global\\c2varnock_cmd"));
}

// At program exit the worker is stopped and the link removed, whatever
// state the device was left in.
TEST_F(VarnockTest, EmergencyTeardownRemovesAnOpenLink) {
    profile->SetInt("VarnockVideoBlocks", 1);
    SourcePtr s = Make(11, 0);
    ASSERT_EQ(s->OpenDevice(-1), 1);
    EXPECT_TRUE(plat::SharedMemoryExists("Global\\c11varnock_cmd"));
    s->EmergencyTeardown();
    EXPECT_TRUE(log.Contains("Varnock TransportDestroy AtEmergencyAppExit"));
    EXPECT_FALSE(s->IsOpen());
    EXPECT_FALSE(plat::SharedMemoryExists("Global\\c11varnock_cmd"));
    s->CloseDevice();
}

TEST_F(VarnockTest, OpenClampsTheBlockCounts) {
    profile->SetInt("VarnockVideoBlocks", 100);
    profile->SetInt("VarnockSoundBlocks", 0);
    SourcePtr s = Make(4, 0);
    ASSERT_EQ(s->OpenDevice(-1), 1);
    EXPECT_EQ(s->Transport().pictureCount, 32);
    EXPECT_EQ(s->Transport().soundCount, 1);
    EXPECT_EQ(s->NeedsReopen(), 0);
    profile->SetInt("VarnockSoundBlocks", 2);
    EXPECT_NE(s->NeedsReopen(), 0);
    s->CloseDevice();
    EXPECT_FALSE(s->IsOpen());
}

// Owner only by default; "VarnGroup" gives 0660 and the group, also to an
// object of ours that is reused; another owner's object is refused.
TEST_F(VarnockTest, MappingsAreOwnerOnlyOrSharedWithTheNamedGroup) {
    SourcePtr s = Make(5, 0);
    ASSERT_TRUE(s->TransportCreate(1, 1, false));
    unsigned mode = 0;
    int group = -1;
    ASSERT_TRUE(plat::SharedMemoryAccessOf(s->Transport().command.shm, &mode, nullptr, &group));
    EXPECT_EQ(mode, 0600u);
    Cmd(*s)->clientKind = LINK_CLIENT_USER;  // so that the destroy holds the names
    s->TransportDestroy();

    int daemonGroup = -1;
    const char* name = plat::GroupIdByName("daemon", &daemonGroup) ? "daemon" : "root";
    plat::GroupIdByName(name, &daemonGroup);
    profile->SetString("VarnGroup", name);
    ASSERT_TRUE(s->TransportCreate(1, 1, true));
    ASSERT_TRUE(plat::SharedMemoryAccessOf(s->Transport().command.shm, &mode, nullptr, &group));
    EXPECT_EQ(mode, 0660u);
    EXPECT_EQ(group, daemonGroup);
    ASSERT_TRUE(plat::SharedMemoryAccessOf(s->Transport().pictures[0].shm, &mode, nullptr, &group));
    EXPECT_EQ(mode, 0660u);
    s->TransportDestroy();
}

TEST_F(VarnockTest, ObjectOfAnotherOwnerIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make an object of another owner";
    plat::SharedMemory foreign;
    ASSERT_TRUE(plat::SharedMemoryCreate(foreign, "Global\\c6varnock_pic_0", 4096));
    ASSERT_EQ(fchown(foreign.fd, 65534, 65534), 0);
    SourcePtr s = Make(6, 0);
    EXPECT_FALSE(s->TransportCreate(1, 1, true));
    EXPECT_TRUE(log.Contains("Could not create mapping file Global\\c6varnock_pic_0 err= 13"));
    EXPECT_TRUE(log.Contains("Only 0 VideoBlocks of 1 opened/created"));
    plat::SharedMemoryClose(foreign);
}

TEST_F(VarnockTest, ClientIsAcceptedAndItsPicturesDeliveredWithoutTheFirstNtscLine) {
    SourcePtr s = Make(0, 2);
    CaptureSink cs = sink.Sink();
    s->TaskInit();
    s->SetSinkForTest(&cs);
    Connect(*s);
    EXPECT_TRUE(log.Contains("New Connection accepted USER#"));
    VarnockSetVideoFormat(720, 486, 29.97, true, false, 8, false);
    ASSERT_TRUE(Post(LINK_REQ_FRAME, 10.0, 720, 486, 0x40));
    s->TaskStep();
    ASSERT_EQ(sink.FrameCount(), 1u);
    const RecordingSink::Frame& f = sink.frames[0];
    EXPECT_EQ(f.format.width, 720u);
    EXPECT_EQ(f.format.height, 480u);
    EXPECT_EQ(f.state, kFrameReady);
    EXPECT_DOUBLE_EQ(f.time, 10.0);
    EXPECT_EQ(f.head[0], 0x41);  // line 0 skipped
    EXPECT_EQ(VarnockFreeBlockCount(), 2);
    EXPECT_STREQ(s->GetDescription(), "USER");
    EXPECT_EQ(sink.newFormats, 1);

    // A repeat with a picture while a cache exists: the cache goes out, the
    // block is freed, nothing is copied.
    ASSERT_TRUE(Post(LINK_REQ_REPEAT, 10.033, 720, 486, 0x90));
    s->TaskStep();
    ASSERT_EQ(sink.FrameCount(), 2u);
    EXPECT_EQ(sink.frames[1].plane0, s->CacheForTest()->data);
    EXPECT_EQ(sink.frames[1].head[0], 0x41);
    EXPECT_EQ(VarnockFreeBlockCount(), 2);

    // A time stamp that goes back is moved behind the last one.
    ASSERT_TRUE(Post(LINK_REQ_FRAME, 9.0, 720, 486, 0x10));
    s->TaskStep();
    ASSERT_EQ(sink.FrameCount(), 3u);
    EXPECT_GT(sink.frames[2].time, sink.frames[1].time);
    EXPECT_TRUE(log.Contains("TimeStamp of new frame less than previous"));

    VarnockDisconnect();
    s->TaskStep();
    EXPECT_TRUE(log.Contains("Plugin Disconnection request, do disconnection"));
    EXPECT_EQ(Cmd(*s)->clientKind, 0u);
}

// The restart flag a client reads is the sink's answer, the pipeline's
// policy, not a setting the source reads with a default of its own.
TEST_F(VarnockTest, ClientSeesTheSinksRestartOnSyncLoss) {
    SourcePtr s = Make(0, 2);
    CaptureSink cs = sink.Sink();
    s->TaskInit();
    s->SetSinkForTest(&cs);
    Connect(*s);
    for (const bool restart : {true, false, true}) {
        SCOPED_TRACE(restart);
        sink.restartOnSyncLoss = restart;
        s->TaskStep();
        VarnockUpdateConnection();
        EXPECT_EQ(VarnockRestartOnSyncLoss(), restart);
        EXPECT_TRUE(VarnockIsEncoderStreaming());
    }
}

// A picture through the link with the client filling its block through
// the streaming copy chain capture installs (the program's kernel tables),
// for starts and lengths that are not whole words: a 3-byte-pixel line of
// odd width copied line by line from a wider source, a 486-line picture
// read from its second line, and the second view of a stereo pair.
TEST_F(VarnockTest, PicturesCrossTheLinkByteExactThroughTheStreamingCopy) {
    struct Case {
        PixelFormat code;
        uint32_t width, height;
        bool stereo;
        uint64_t sourcePitch;  // 0: the block's own
        uint32_t firstLine;    // the client's line the delivered picture starts with
    };
    const Case cases[] = {
        {fourcc::UYV8, 101, 7, false, 320, 0},
        {fourcc::UYVY, 720, 486, false, 0, 1},
        {fourcc::UYVY, 66, 5, true, 0, 0},
    };
    const PixelKernelTable saved = g_pixelKernels;
    PixelKernelsInit();
    struct Restore {
        PixelKernelTable tables;
        ~Restore() {
            g_pixelKernels = tables;
            VarnockSetBlockCopy(nullptr);
        }
    } restore{saved};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        VarnockResetForTest();
        VarnockSetBlockCopy(&StreamCopyViaTable);
        RecordingSink out;
        out.keepFrames = true;
        CaptureSink cs = out.Sink();
        SourcePtr s = Make(0, 2);
        s->TaskInit();
        s->SetSinkForTest(&cs);
        Connect(*s);
        VarnockSetVideoFormat(c.width, c.height, 25.0, false, false, 8, c.stereo);
        LinkFrame* f = VarnockAcquireFrame(c.code, c.width, c.height, c.stereo, 0);
        ASSERT_NE(f, nullptr);
        const uint64_t pitch = c.sourcePitch ? c.sourcePitch : f->pitch;
        std::vector<uint8_t> views[2];
        for (int v = 0; v < (c.stereo ? 2 : 1); ++v) {
            views[v].resize(pitch * c.height);
            for (size_t i = 0; i < views[v].size(); ++i) views[v][i] = static_cast<uint8_t>(i * 13 + v * 101 + i / 251);
            f->CopyLines(views[v].data(), c.sourcePitch, v == 1);
        }
        ASSERT_TRUE(VarnockSendFrame(10.0, f));
        VarnockReleaseFrame(f);
        s->TaskStep();
        ASSERT_EQ(out.kept.size(), 1u);
        VideoFrame* got = out.kept[0];
        EXPECT_EQ(got->state, kFrameReady);
        const uint64_t line = PackedLineBytes(c.code, c.width);
        for (int v = 0; v < (c.stereo ? 2 : 1); ++v) {
            const FrameBuffer& b = got->frameViews[v].buffer;
            ASSERT_NE(b.planes.plane0, nullptr);
            ASSERT_EQ(b.planes.pitch, line);
            ASSERT_EQ(b.format.height, c.height - (c.height == 486 ? 6u : 0u));
            for (uint32_t y = 0; y < b.format.height; ++y)
                ASSERT_EQ(std::memcmp(b.planes.plane0 + y * line, views[v].data() + (y + c.firstLine) * pitch, line), 0)
                    << "view " << v << " line " << y;
        }
        for (VideoFrame* k : out.kept) k->ReleaseExternal();
        out.kept.clear();
        VarnockDisconnect();
        s->TaskStep();
    }
}

// Silence: "No frame SYNC" at most every 5 s, after 2 s the client is set
// inactive; meanwhile fake frames repeat the cache.
TEST_F(VarnockTest, SilentClientIsWarnedThenSetInactive) {
    SourcePtr s = Make(0, 2);
    CaptureSink cs = sink.Sink();
    s->TaskInit();
    s->SetSinkForTest(&cs);
    Connect(*s);
    ASSERT_TRUE(Post(LINK_REQ_FRAME, 50.0, 64, 16, 1));
    s->TaskStep();
    ASSERT_EQ(sink.FrameCount(), 1u);
    g_clock = 100.5;
    s->TaskStep();
    EXPECT_FALSE(log.Contains("No frame SYNC"));
    EXPECT_TRUE(log.Contains("No activity, send CACHE"));
    EXPECT_GT(sink.FrameCount(), 1u);
    g_clock = 101.9;
    s->TaskStep();
    EXPECT_FALSE(log.Contains("Timeout of connection"));
    g_clock = 102.1;
    s->TaskStep();
    EXPECT_TRUE(log.Contains("Timeout of connection 2.100sec, set to Inactive"));
    EXPECT_FALSE(s->Active());
    int warnings = 0;
    for (double t : {105.2, 106.0, 109.0, 110.3, 110.4})
        g_clock = t, s->TaskStep();
    for (const std::string& l : log.Lines()) warnings += l.find("No frame SYNC") != std::string::npos;
    EXPECT_EQ(warnings, 2);  // at 105.2 and 110.3
}

TEST_F(VarnockTest, SmallRateChangesPassSilently) {
    struct Case {
        double rate;
        bool logged;
    };
    for (const Case c : {Case{29.975, false}, Case{25.0, true}}) {
        SourcePtr s = Make(0, 2);
        CaptureSink cs = sink.Sink();
        s->TaskInit();
        s->SetSinkForTest(&cs);
        Connect(*s);
        VarnockSetVideoFormat(64, 16, 29.97, false, false, 8, false);
        ASSERT_TRUE(Post(LINK_REQ_FRAME, 20.0, 64, 16, 1));
        s->TaskStep();
        log.Clear();
        VarnockSetVideoFormat(64, 16, c.rate, false, false, 8, false);
        ASSERT_TRUE(Post(LINK_REQ_FRAME, 20.04, 64, 16, 1));
        s->TaskStep();
        EXPECT_EQ(log.Contains("FPS changed"), c.logged) << c.rate;
        VarnockResetForTest();
    }
    EXPECT_TRUE(log.Contains("FPS changed 29975 -> 25000") || log.Contains("FPS changed 29970 -> 25000"));
}

// Words any process may write: a descriptor of another connection, a sound
// block index or channel count out of range, a picture that does not fit
// its block, ring positions past the capacity, a display name of 64 bytes.
TEST_F(VarnockTest, HostileDescriptorWordsAreRefused) {
    SourcePtr s = Make(0, 2);
    CaptureSink cs = sink.Sink();
    s->TaskInit();
    s->SetSinkForTest(&cs);
    Connect(*s);
    ASSERT_TRUE(Post(LINK_REQ_FRAME, 30.0, 64, 16, 1));
    s->TaskStep();
    ASSERT_EQ(sink.FrameCount(), 1u);
    LinkCommandBlock* b = Cmd(*s);

    LinkFrameDescriptor d = b->frame;
    d.connectionId ^= 2;
    d.fourcc = fourcc::UYVY;
    d.blockIndex = 1;
    LinkBlockWord(s->Transport().pictures[1].view) = 99;
    b->frame = d;
    b->frame.ready = 1;
    s->TaskStep();
    EXPECT_TRUE(log.Contains("BAD PLUG ID"));
    EXPECT_EQ(LinkBlockWord(s->Transport().pictures[1].view), 0u);

    for (uint32_t index : {7u, 1u}) {
        d.connectionId = b->clientId;
        d.code = LINK_REQ_FRAME;
        d.blockIndex = index;
        d.timeMs += 40;
        if (index == 1) LinkBlockWord(s->Transport().pictures[1].view) = 100;  // less than the picture
        b->frame = d;
        b->frame.ready = 1;
        const size_t before = sink.FrameCount();
        s->TaskStep();
        ASSERT_EQ(sink.FrameCount(), before + 1);
        EXPECT_EQ(sink.frames.back().plane0, s->CacheForTest()->data) << index;  // the cache, no copy
    }
    EXPECT_EQ(LinkBlockWord(s->Transport().pictures[1].view), 0u);

    for (auto [index, channels] : {std::pair<uint32_t, uint32_t>{5, 2}, {0, 0}}) {
        b->sound = LinkSoundDescriptor{};
        b->sound.rate = 48000;
        b->sound.channels = b->sound.channels2 = channels;
        b->sound.samples = 10;
        b->sound.firstMs = 30000;
        b->sound.blockIndex = index;
        LinkBlockWord(s->Transport().sounds[0].view) = 40;
        b->sound.ready = 1;
        s->TaskStep();
        EXPECT_EQ(b->sound.ready, 0u);
    }
    EXPECT_TRUE(sink.sound.empty());
    EXPECT_TRUE(log.Contains("Sound of block 5 with 2 channels dropped"));

    b->log.readPosition = 20000;
    b->log.writePosition = 3;
    s->TaskStep();
    EXPECT_EQ(b->log.readPosition, 0u);
    EXPECT_EQ(b->log.writePosition, 0u);

    d.blockIndex = 0;
    d.fourcc = 0;
    std::memset(d.text1, 'A', sizeof d.text1);
    d.timeMs += 40;
    b->frame = d;
    b->frame.ready = 1;
    s->TaskStep();
    EXPECT_EQ(std::string(s->GetDescription()), std::string(63, 'A'));
}

// A sender in a second process, the source's own worker thread on this
// side: the connection is accepted and frames and sound reach the sink in
// order.
TEST_F(VarnockTest, SenderInAnotherProcessReachesTheSink) {
    profile->SetInt("VarnockVideoBlocks", 2);
    SourcePtr s = Make(8, 0);
    s->SetClockForTest(nullptr);
    CaptureSink cs = sink.Sink();
    s->SetSinkForTest(&cs);
    ASSERT_EQ(s->OpenDevice(-1), 1);
    plat::ProcessResult r = plat::RunProcess(
        {QV_LINK_SENDER_PATH, "-channel", "8", "-frames", "6", "-sound", "2", "-size", "64x16", "-timeout", "20000"},
        30000);
    // The worker takes the sender's disconnection at a later step, which may
    // come only after the sender has ended: closing first would stop it
    // before that step.
    log.WaitFor("Plugin Disconnection request, do disconnection", std::chrono::seconds(10));
    s->CloseDevice();
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_NE(r.output.find("link_sender: sent 6 of 6 frames"), std::string::npos) << r.output;
    EXPECT_TRUE(log.Contains("New Connection accepted USER#"));
    EXPECT_TRUE(log.Contains("Plugin Disconnection request, do disconnection"));
    std::lock_guard<std::mutex> g(sink.lock);
    ASSERT_EQ(sink.frames.size(), 6u);
    for (size_t i = 0; i < sink.frames.size(); ++i) {
        EXPECT_EQ(sink.frames[i].state, kFrameReady);
        EXPECT_EQ(sink.frames[i].head[0], static_cast<uint8_t>(i)) << i;
        if (i) {
            EXPECT_GT(sink.frames[i].time, sink.frames[i - 1].time);
        }
    }
    EXPECT_FALSE(sink.sound.empty());
    EXPECT_EQ(sink.soundChannels.back(), 2);
}

}  // namespace

// A client announces its sound format only with its sound, here after the
// capture started on its first picture with no channels known: the first
// sound of another format asks the sink for a restart (a format change the
// driver cannot follow), once; a refusal stops the capture before the sound
// is delivered, and the device then reports the new format for the next
// start. Sound in the format the capture started with passes silently.
TEST_F(VarnockTest, SoundInAnotherFormatThanTheStartsAsksForARestart) {
    struct Case {
        uint32_t channelsBeforeStart;  // 0: no sound before the start
        uint32_t channels, rate;
        bool accept;
        int newFormats, stops;
        size_t delivered;
    };
    const Case cases[] = {
        {0, 2, 48000, false, 1, 1, 0},  // refused: stopped, nothing delivered
        {0, 2, 48000, true, 1, 0, 2},   // accepted: both posts delivered
        {0, 1, 44100, true, 1, 0, 2},
        {2, 2, 48000, true, 0, 0, 2},   // the start already knew the format
        {2, 2, 44100, true, 1, 0, 2},   // a rate change counts as well
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channelsBeforeStart << " then " << c.channels << "x" << c.rate);
        SourcePtr s = Make(0, 2);
        RecordingSink rs;
        rs.acceptFormats = c.accept;
        CaptureSink cs = rs.Sink();
        s->TaskInit();
        Connect(*s);
        const int16_t samples[8] = {100, -100, 200, -200, 300, -300, 400, -400};
        g_clock = 10.0;
        if (c.channelsBeforeStart) {
            VarnockSetSoundFormat(c.channelsBeforeStart, 48000);
            ASSERT_EQ(VarnockPutSamples(9.9, samples, 2, 2, 0), 2);
            ASSERT_TRUE(VarnockPostSound());
        }
        VarnockSetVideoFormat(720, 576, 25.0, false, false, 8, false);
        ASSERT_TRUE(Post(LINK_REQ_FRAME, 10.0, 720, 576, 0x40));
        s->TaskStep();
        ASSERT_EQ(s->StartCapture(&cs, nullptr, nullptr, 0), kCaptureValid);
        const int stopsAtStart = rs.stops;
        AudioFormat started{};
        ASSERT_EQ(s->GetDetectedFormat(nullptr, nullptr, &started), kCaptureValid);
        EXPECT_EQ(started.channels, c.channelsBeforeStart);

        VarnockSetSoundFormat(c.channels, c.rate);
        for (int i = 0; i < 2; ++i) {
            g_clock += 0.04;
            ASSERT_EQ(VarnockPutSamples(10.0 + 0.04 * i, samples, 2, 2, 0), 2);
            ASSERT_TRUE(VarnockPostSound());
            s->TaskStep();
        }
        EXPECT_EQ(rs.newFormats, c.newFormats);
        EXPECT_EQ(rs.stops - stopsAtStart, c.stops);
        EXPECT_EQ(rs.sound.size(), c.delivered);
        if (!rs.soundChannels.empty()) {
            EXPECT_EQ(rs.soundChannels.back(), static_cast<int>(c.channels));
        }
        EXPECT_EQ(log.Contains("Plugin Sound format switched"), c.newFormats > 0);
        AudioFormat now{};
        ASSERT_EQ(s->GetDetectedFormat(nullptr, nullptr, &now), kCaptureValid);
        EXPECT_EQ(now.channels, c.channels);
        EXPECT_EQ(now.sampleRate, SampleRateToMask(c.rate));
        s->StopCapture();
        VarnockResetForTest();
        log.Clear();
        s.reset();
    }
}

// The pipeline sets its sound up from the detected format and starts the
// capture later: a client's first sound that arrives in between (a loaded
// machine) must not hide the change. The start compares with the format
// the pipeline was told, so the next sound asks for the restart; after it
// the pipeline is told the client's format and the sound is delivered.
TEST_F(VarnockTest, SoundBetweenTheFormatQuestionAndTheStartStillAsksForARestart) {
    SourcePtr s = Make(0, 2);
    RecordingSink rs;
    CaptureSink cs = rs.Sink();
    s->TaskInit();
    Connect(*s);
    const int16_t samples[8] = {100, -100, 200, -200, 300, -300, 400, -400};
    g_clock = 10.0;
    VarnockSetVideoFormat(720, 576, 25.0, false, false, 8, false);
    ASSERT_TRUE(Post(LINK_REQ_FRAME, 10.0, 720, 576, 0x40));
    s->TaskStep();
    AudioFormat told{};
    ASSERT_EQ(s->GetDetectedFormat(nullptr, nullptr, &told), kCaptureValid);
    EXPECT_EQ(told.channels, 0);

    // The client's first sound, before the start.
    VarnockSetSoundFormat(2, 48000);
    g_clock += 0.04;
    ASSERT_EQ(VarnockPutSamples(10.0, samples, 2, 2, 0), 2);
    ASSERT_TRUE(VarnockPostSound());
    s->TaskStep();
    ASSERT_EQ(s->StartCapture(&cs, nullptr, nullptr, 0), kCaptureValid);
    auto postSound = [&](int n) {
        for (int i = 0; i < n; ++i) {
            g_clock += 0.04;
            ASSERT_EQ(VarnockPutSamples(g_clock, samples, 2, 2, 0), 2);
            ASSERT_TRUE(VarnockPostSound());
            s->TaskStep();
        }
    };
    postSound(1);
    EXPECT_EQ(rs.newFormats, 1);
    EXPECT_TRUE(log.Contains("Plugin Sound format switched 0x48000Hz -> 2x48000Hz"));

    // The restart: told 2 channels, started again, no second switch.
    ASSERT_EQ(s->GetDetectedFormat(nullptr, nullptr, &told), kCaptureValid);
    EXPECT_EQ(told.channels, 2);
    const size_t before = rs.sound.size();
    ASSERT_EQ(s->StartCapture(&cs, nullptr, nullptr, 0), kCaptureValid);
    postSound(2);
    EXPECT_EQ(rs.newFormats, 1);
    EXPECT_EQ(rs.sound.size(), before + 2);
    ASSERT_FALSE(rs.soundChannels.empty());
    EXPECT_EQ(rs.soundChannels.back(), 2);
    s->StopCapture();
}
