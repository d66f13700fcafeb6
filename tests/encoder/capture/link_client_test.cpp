// The link client against an encoder's source in the same process, over
// real mappings: lending and release, posting rules, sound staging and the
// remap after the encoder reallocated its blocks.
#include "encoder/capture/link_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoder/capture/varnock_source.h"
#include "encoder/video/pixel_format.h"
#include "tests/support/link_namespace.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

// Taken by both the writer and the reader of g_lines, so a line logged while a test is searching
// can't move the vector under it.
std::mutex g_linesLock;
std::vector<std::string> g_lines;
// Installed as the client's log callback. The level is put in front with one space, so a test can
// match it together with the text, as "2 ERROR: Twice release of video frame!" does.
void Collect(int level, const char* text) {
    std::lock_guard<std::mutex> g(g_linesLock);
    g_lines.push_back(std::to_string(level) + " " + text);
}
// Matches part of a line, anywhere in what was logged since the last clear. An expectation that
// something was not logged therefore covers the whole fixture unless g_lines is cleared first.
bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(g_linesLock);
    for (const std::string& l : g_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Deletes through the CaptureTask base, which is correct only as long as that base has a virtual
// destructor.
struct SourceDeleter {
    void operator()(VarnockSource* s) const { delete static_cast<CaptureTask*>(s); }
};

class LinkClientTest : public ::testing::Test {
protected:
    // Brings up a connected pair before each test. The namespace comes first, before a mapping is
    // created, and the client is reset before the callback is installed and the lines are cleared.
    void SetUp() override {
        qvtest::UseOwnLinkNamespace();
        VarnockResetForTest();
        VarnockSetLogCallback(&Collect);
        g_lines.clear();
        driver.SetSettingsForTest(profile.Section());
        source.reset(new VarnockSource(&driver, 7, 0));
        // Held over a destroy while attached, as a client's link over an
        // encoder restart.
        ASSERT_TRUE(source->TransportCreate(2, 1, false));
        source->TaskInit();
        // The same 7 that the source was constructed with; the two sides meet through it.
        VarnockSetChannel(7);
        // Connecting takes a round trip: this call can't succeed because the source has not
        // stepped since the client chose its channel. The step below accepts the request, and the
        // second call sees the answer.
        EXPECT_FALSE(VarnockUpdateConnection());
        source->TaskStep();
        ASSERT_TRUE(VarnockUpdateConnection());
    }
    // The client lets go first. clientKind has to be cleared while the source still exists,
    // because Cmd() points into the source's transport.
    void TearDown() override {
        VarnockResetForTest();
        Cmd()->clientKind = 0;  // nobody attached: the names go
        source.reset();
    }
    // The encoder's own view of the command block, so tests see what the client really wrote to
    // the shared memory. It is looked up on each call, since the transport may have been created
    // again in between.
    LinkCommandBlock* Cmd() { return source->Transport().Cmd(); }

    // Members are destroyed in reverse order, so the driver and the profile outlive the source
    // that was built on them.
    ScopedProfile profile;
    LogCapture log;
    VarnockDriver driver;
    std::unique_ptr<VarnockSource, SourceDeleter> source;
};

TEST_F(LinkClientTest, FramesAreLentOnceAndReleasedOnce) {
    EXPECT_TRUE(Logged("Connection accepted"));
    EXPECT_EQ(VarnockBlockCount(), 2);
    // The fixture's transport has two picture blocks, so these two calls take them all and the
    // third below gets null. UYVY needs two bytes a pixel, hence a pitch of 64 * 2 = 128.
    LinkFrame* a = VarnockAcquireFrame(fourcc::UYVY, 64, 16, false, 0);
    LinkFrame* b = VarnockAcquireFrame(fourcc::UYVY, 64, 16, false, 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pitch, 128u);
    EXPECT_EQ(VarnockAcquireFrame(fourcc::UYVY, 64, 16, false, 0), nullptr);
    EXPECT_EQ(VarnockFreeBlockCount(), 0);
    VarnockReleaseFrame(a);
    // The second release must only be logged. Had it counted, two blocks would be free here
    // although b is still lent.
    VarnockReleaseFrame(a);
    EXPECT_TRUE(Logged("2 ERROR: Twice release of video frame!"));
    EXPECT_EQ(VarnockFreeBlockCount(), 1);
    // Both blocks are free from here, so the null below can't come from a shortage: 8192 * 8192 *
    // 2 is 134217728 bytes for one picture.
    VarnockReleaseFrame(b);
    // A picture that does not fit its block is refused.
    EXPECT_EQ(VarnockAcquireFrame(fourcc::UYVY, 8192, 8192, true, 0), nullptr);
}

TEST_F(LinkClientTest, PostWithinSixteenMillisecondsOfAnUnreadOneIsSkipped) {
    ASSERT_TRUE(VarnockSendTick(1.0));
    EXPECT_FALSE(VarnockSendTick(1.01));
    EXPECT_TRUE(Logged("---- Skip callback -----"));
    EXPECT_TRUE(Logged("Data not readen!"));
    // The source reads the first tick here. The next post then succeeds however little time has
    // passed, because only an unread descriptor causes the skip. Its stamp of 1.02 s is stored as
    // 1020 ms.
    source->TaskStep();
    EXPECT_TRUE(VarnockSendTick(1.02));
    EXPECT_EQ(Cmd()->frame.code, static_cast<uint32_t>(LINK_REQ_TICK));
    EXPECT_EQ(Cmd()->frame.timeMs, 1020u);
}

// Past 16 ms an unread descriptor is overwritten by default, its block
// still marked used; with refusal on the post fails, leaves the new block
// unmarked and the unread descriptor in place.
TEST_F(LinkClientTest, UnreadDescriptorIsOverwrittenOrRefused) {
    struct Case {
        bool refuse;
        bool secondPosted;
    };
    // The default runs last, so a completed test leaves refusal switched off.
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.refuse ? "refusing" : "default");
        VarnockSetRefuseUnread(c.refuse);
        // Without this, the check for no "Skip callback" would also see the lines of the round
        // before.
        g_lines.clear();
        LinkFrame* a = VarnockAcquireFrame(fourcc::UYVY, 64, 16, false, 0);
        LinkFrame* b = VarnockAcquireFrame(fourcc::UYVY, 64, 16, false, 0);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(VarnockSendFrame(1.0, a));
        // Read after the post, so the wait is never shorter than the real gap. Waiting for 17 ms
        // on the client's own clock passes the 16 ms limit, within which the second post would be
        // skipped instead of overwriting or being refused.
        const uint64_t posted = VarnockClockMs();
        while (VarnockClockMs() - posted < 17) std::this_thread::yield();
        EXPECT_EQ(VarnockSendFrame(1.04, b), c.secondPosted);
        EXPECT_TRUE(Logged("1 Data not readen!"));
        EXPECT_FALSE(Logged("Skip callback"));
        // The descriptor names the block of the post that stands: b's after an overwrite, a's
        // after a refusal. The word at the start of b's block is nonzero only if b was posted.
        EXPECT_EQ(Cmd()->frame.blockIndex, static_cast<uint32_t>(c.secondPosted ? b->blockIndex : a->blockIndex));
        EXPECT_EQ(LinkBlockWord(b->base) != 0, c.secondPosted);
        VarnockReleaseFrame(a);
        VarnockReleaseFrame(b);
        // The source takes the descriptor still standing, so the next round can acquire two frames
        // and post without meeting an unread one.
        source->TaskStep();
    }
}

TEST_F(LinkClientTest, FewerSourceChannelsLeaveTheRestSilent) {
    VarnockSetSoundFormat(16, 48000);
    std::vector<int16_t> in = {1, 2, 3, 4, 5, 6};  // three frames of two channels
    // The last argument goes with the sample type: 0 with int16_t here, 2 with float below. The
    // result counts frames, not single values, so six values in two channels give 3.
    EXPECT_EQ(VarnockPutSamples(2.0, in.data(), 2, 3, 0), 3);
    std::vector<float> f = {0.5f, -0.5f};
    EXPECT_EQ(VarnockPutSamples(2.1, f.data(), 2, 1, 2), 1);
    ASSERT_TRUE(VarnockPostSound());
    const LinkSoundDescriptor& d = Cmd()->sound;
    // Both puts end up in one post: 3 + 1 = 4 samples per channel, stamped with the time of the
    // first put, 2.0 s or 2000 ms.
    EXPECT_EQ(d.ready, 1u);
    EXPECT_EQ(d.samples, 4u);
    EXPECT_EQ(d.channels, 16u);
    const uint64_t first = d.firstMs;
    EXPECT_EQ(first, 2000u);
    const auto* block = static_cast<const uint8_t*>(source->Transport().sounds[0].view);
    // The block starts with its length in bytes, 4 samples * 16 channels * 2 bytes = 128, and the
    // sound follows after these 4 bytes.
    EXPECT_EQ(LinkBlockWord(const_cast<uint8_t*>(block)), 4u * 16u * 2u);
    const auto* s = reinterpret_cast<const int16_t*>(block + 4);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[1], 2);
    for (int c = 2; c < 16; ++c) EXPECT_EQ(s[c], 0) << c;
    // Samples are interleaved over all 16 channels, so sample n of channel c is at n * 16 + c:
    // index 16 is the second sample and 48 the fourth, the one staged as float. 0.5 * 32767 is
    // 16383.5, and the fraction is dropped toward zero for both signs.
    EXPECT_EQ(s[16], 3);
    EXPECT_EQ(s[48], 16383);
    EXPECT_EQ(s[49], -16383);
    // Posting empties the stage.
    EXPECT_EQ(VarnockStagedSamples(), 0u);
}

// The encoder restarted while the client kept a frame: that block stays
// mapped until the frame is released, then the client attaches again.
TEST_F(LinkClientTest, ReopenWaitsForTheLentFrame) {
    LinkFrame* f = VarnockAcquireFrame(fourcc::UYVY, 64, 16, false, 0);
    ASSERT_NE(f, nullptr);
    // The client is still attached, so the source holds on to the shared memory, and the create
    // below meets a client with the old blocks open.
    source->TransportDestroy();
    EXPECT_TRUE(log.Contains("Hold Shared memory"));
    ASSERT_TRUE(source->TransportCreate(2, 1, false));
    // The client notices the new blocks here but can't reopen while f is out, so it waits in
    // kLinkReopen and leaves f's memory mapped.
    EXPECT_FALSE(VarnockUpdateConnection());
    EXPECT_TRUE(Logged("Varnock changed Config of buffers, update connection..."));
    EXPECT_TRUE(Logged("Buffers was reallocated"));
    EXPECT_EQ(VarnockState(), kLinkReopen);
    EXPECT_NE(f->base, nullptr);
    // Releasing the last lent frame unmaps its block and clears base. The frame object itself
    // stays readable, as the next check shows.
    VarnockReleaseFrame(f);
    EXPECT_EQ(f->base, nullptr);
    // Attached again; the restarted encoder accepts the request anew.
    EXPECT_FALSE(VarnockUpdateConnection());
    EXPECT_TRUE(Logged("All buffers released, try reopen"));
    EXPECT_TRUE(Logged("Varnock dropped connection."));
    source->TaskStep();
    EXPECT_TRUE(VarnockUpdateConnection());
    EXPECT_EQ(VarnockBlockCount(), 2);
}

// Every way a picture gets into a block goes through the installed copy:
// one block copy, line by line from another pitch, and a private frame
// sent as a shared one.
size_t g_blockCopyBytes = 0;
// Returns the address just past the copied bytes, unlike memcpy, which returns the destination.
void* CountingCopy(void* destination, const void* source, int count) {
    g_blockCopyBytes += static_cast<size_t>(count);
    return static_cast<uint8_t*>(std::memcpy(destination, source, static_cast<size_t>(count))) + count;
}

TEST_F(LinkClientTest, BlocksAreFilledThroughTheInstalledCopy) {
    // Restores the built-in copy even when an ASSERT leaves the test early; otherwise later tests
    // in the process would go on using CountingCopy.
    struct Restore {
        ~Restore() { VarnockSetBlockCopy(nullptr); }
    } restore;
    VarnockSetBlockCopy(&CountingCopy);
    // Large enough for 16 lines at the wider pitch of 200. The pattern repeats only every 256
    // bytes, so neighbouring lines differ at a step of 128 as well as of 200, and a line taken
    // from its neighbour's place would show.
    std::vector<uint8_t> picture(200 * 16);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 3 + 1);
    struct Path {
        bool privateFrame;
        uint64_t sourcePitch;
    };
    for (const Path& p : {Path{false, 0}, Path{false, 200}, Path{true, 0}}) {
        g_blockCopyBytes = 0;
        LinkFrame* f = p.privateFrame ? VarnockAcquirePrivateFrame(fourcc::UYVY, 64, 16, false, 0)
                                      : VarnockAcquireFrame(fourcc::UYVY, 64, 16, false, 0);
        ASSERT_NE(f, nullptr);
        f->CopyLines(picture.data(), p.sourcePitch, false);
        // Taken before the send to tell filling from sending. Filling copies 128 * 16 = 2048 bytes
        // on every path; sending adds another 2048 for the private frame only.
        const size_t intoFrame = g_blockCopyBytes;
        ASSERT_TRUE(VarnockSendFrame(1.0, f));
        VarnockReleaseFrame(f);
        const LinkFrameDescriptor& d = Cmd()->frame;
        const auto* block = static_cast<const uint8_t*>(source->Transport().pictures[d.blockIndex].view);
        // A source pitch of 0 means lines packed at the frame's own pitch, 128 here.
        const uint64_t step = p.sourcePitch ? p.sourcePitch : 128;
        for (uint32_t y = 0; y < 16; ++y)
            ASSERT_EQ(std::memcmp(block + d.dataOffset + y * 128, picture.data() + y * step, 128), 0) << "line " << y;
        // A private frame is filled, then copied into a shared block.
        EXPECT_EQ(intoFrame, 128u * 16);
        EXPECT_EQ(g_blockCopyBytes, 128u * 16 * (p.privateFrame ? 2 : 1));
        source->TaskStep();
    }
    // Null brings back the built-in copy, so the same filling must leave the counter at 0.
    VarnockSetBlockCopy(nullptr);
    g_blockCopyBytes = 0;
    LinkFrame* f = VarnockAcquireFrame(fourcc::UYVY, 64, 16, false, 0);
    ASSERT_NE(f, nullptr);
    f->CopyLines(picture.data(), 0, false);
    VarnockReleaseFrame(f);
    EXPECT_EQ(g_blockCopyBytes, 0u);
}

TEST_F(LinkClientTest, CommandBlockWithOtherRecordOffsetsIsNotOpened) {
    // The fixture has already attached, so the client is reset to make it open and check the
    // command block again.
    VarnockResetForTest();
    VarnockSetChannel(7);
    // Overwrites the 32-bit field at byte 28 of the block. The client must refuse the mapping and
    // stay offline rather than use records at other places.
    reinterpret_cast<uint32_t*>(Cmd())[28 / 4] = 200;
    EXPECT_FALSE(VarnockUpdateConnection());
    EXPECT_TRUE(Logged("VarnockConnect try to Open CMD - Incompatible Version"));
    EXPECT_EQ(VarnockState(), kLinkOffline);
}

TEST(LinkClientUtilities, TimecodesRatesAndAlignedStorage) {
    // Hours start at bit 17, minutes at 11, seconds at 5 and frames at 0, with bit 31 set even for
    // a zero time. 01:02:03:04 gives 131072 + 4096 + 96 + 4 = 135268 below that bit. The two flags
    // add bits 22 and 30.
    EXPECT_EQ(VarnockPackTimecode(1, 2, 3, 4, false, false), 0x80000000u | 1u << 17 | 2u << 11 | 3u << 5 | 4u);
    EXPECT_EQ(VarnockPackTimecode(0, 0, 0, 0, true, true), 0x80000000u | 1u << 22 | 1u << 30);
    // Rates are in thousandths of a frame per second; 29970 stands for 30000/1001, about 29.97003.
    EXPECT_NEAR(VarnockFrameRate(29970), 29.97003, 1e-4);
    EXPECT_DOUBLE_EQ(VarnockFrameRate(25000), 25.0);
    // The size is read and written back: 100 is rounded up to 16384, and the address is a multiple
    // of that too.
    size_t size = 100;
    void* p = VarnockAlignedAlloc(&size, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 16384u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16384, 0u);
    VarnockAlignedFree(p);
}

}  // namespace
