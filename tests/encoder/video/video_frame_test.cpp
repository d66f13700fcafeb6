/*
 * Checks a video frame with room for four views: how their planes are allocated, how timecodes and
 * ancillary packets are kept with a view, and how a picture packed for 3D is split into views and
 * merged back. A split copies no pixels but moves pointers, so a view it creates can point into a
 * block that another view owns. The 3D tests therefore allocate first, split next and merge last
 * with the same packing code, and compare plane addresses rather than picture content.
 */
#include "encoder/video/video_frame.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/log_capture.h"
#include "tests/support/owned_frame.h"

namespace {

// The views value is the number of pictures beyond the first: 0 is a single picture, 1 gives a
// ViewCount() of 2, and 3 stands for four.
VideoFormat Fmt(uint32_t w, uint32_t h, uint32_t sampling, uint32_t bits = 8, int views = 0) {
    VideoFormat f = qvtest::PictureFormat(w, h, sampling, bits);
    f.views = views;
    return f;
}

TEST(VideoFrame, StateNamesAndHdrText) {
    EXPECT_STREQ(FrameStateName(4), "INVALID");
    EXPECT_STREQ(FrameStateName(-1), "EMPTY");
    EXPECT_STREQ(FrameStateName(3), "BANNER");
    HdrMetadata m;
    EXPECT_EQ(m.otf, -1);
    m.otf = 2;
    m.space = 3;
    m.maxCll = 1000;
    m.maxFall = 400;
    m.minMasteringLuminance = 0.005;
    m.maxMasteringLuminance = 1000;
    m.redX = 0.708, m.redY = 0.292, m.greenX = 0.17, m.greenY = 0.797, m.blueX = 0.131, m.blueY = 0.046;
    m.whiteX = 0.3127, m.whiteY = 0.329;
    char text[160];
    PrintHdrMetadata(text, sizeof text, m);
    // Chromaticities are rounded to two decimals (0.797 becomes 0.80) and the minimum luminance is
    // printed with four. The two spaces before CP belong to the expected text.
    EXPECT_STREQ(text, "PQ Rec.2020 MCLL:1000 MFALL:400 DML:0.0050/1000  CP 0.71:0.29/0.17:0.80/0.13:0.05 WP 0.31:0.33");
}

TEST(VideoFrame, AllocatesEveryViewOrNothing) {
    VideoFrame frame;
    EXPECT_EQ(frame.state, kFrameEmpty);
    // A views value of 4 would mean five pictures, one more than the frame can hold, so the call
    // fails before any view keeps a block.
    EXPECT_FALSE(frame.Alloc(Fmt(1920, 1080, 1, 8, 4), fourcc::PLAN, false));
    for (const FrameView& v : frame.frameViews) EXPECT_EQ(v.buffer.planes.block, nullptr);
    ASSERT_TRUE(frame.Alloc(Fmt(1920, 1080, 1, 8, 1), fourcc::PLAN, true));
    EXPECT_NE(frame.frameViews[0].buffer.planes.block, nullptr);
    EXPECT_NE(frame.frameViews[1].buffer.planes.block, nullptr);
    EXPECT_EQ(frame.frameViews[2].buffer.planes.block, nullptr);
    EXPECT_EQ(frame.frameViews[1].buffer.planes.rows, 1088u);  // planar frames align to 16
    EXPECT_EQ(frame.ViewCount(), 2);
    // A failing view frees all: I420 has no packed layout.
    LogCapture log;
    // The frame still holds two blocks from the earlier Alloc, so the null checks that follow also
    // show that a failed call leaves none of the old ones behind.
    EXPECT_FALSE(frame.Alloc(Fmt(1920, 1080, 0, 8, 2), fourcc::I420, false));
    for (const FrameView& v : frame.frameViews) EXPECT_EQ(v.buffer.planes.block, nullptr);
    EXPECT_TRUE(log.Contains("unsupported pack I420"));
    // 720 is already a multiple of 16, so the 736 rows can only come from the aligned height
    // passed in.
    ASSERT_TRUE(frame.AllocPlanarAligned(Fmt(1280, 720, 0, 10), 1280, 736, false));
    EXPECT_EQ(frame.frameViews[0].buffer.planes.rows, 736u);
    frame.Free();
    EXPECT_EQ(frame.frameViews[0].buffer.planes.block, nullptr);
}

TEST(FrameView, TimecodesBySourceKind) {
    FrameView v;
    Timecode ltc;
    ltc.Set(10, 20, 30, 12, Timecode::kLtc);
    v.timecodes.push_back(ltc);
    // Each byte holds two decimal digits, hours on top: 10:20:30:12 reads as 0x10203012.
    EXPECT_EQ(v.TimecodeBcd(), 0x10203012);
    EXPECT_TRUE(v.HasTimecode(Timecode::kLtc));
    EXPECT_FALSE(v.GetTimecode(Timecode::kVitc1).Valid());
    Timecode vitc1;
    vitc1.Set(1, 2, 3, 4, Timecode::kVitc1);
    v.timecodes.push_back(vitc1);
    EXPECT_EQ(v.TimecodeBcd(), 0x01020304);  // VITC1 first
    FrameView only2;
    Timecode vitc2;
    vitc2.Set(1, 2, 3, 4, Timecode::kVitc2);
    only2.timecodes.push_back(vitc2);
    // VITC2 alone gives -1, as it is not one of the kinds TimecodeBcd() looks for.
    EXPECT_EQ(only2.TimecodeBcd(), -1);
}

TEST(FrameView, PacketNodesGoBackToThePoolAndAreReused) {
    VancPacket p;
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(p.Set8(0x61, 0x01, data, 3, 9, 0));
    FrameView a, b;
    a.AddAncPacket(p);
    AncPacket* node = a.packets[0];
    EXPECT_EQ(node->packet.payload.bytes[2], 3);
    // The pool is shared by all views and may hold nodes from earlier tests, so the counts are
    // compared with this reading and not with fixed numbers.
    const int before = AncPacketPoolCount();
    a.ReleaseAncPackets();
    EXPECT_TRUE(a.packets.empty());
    EXPECT_EQ(AncPacketPoolCount(), before + 1);
    b.AddAncPacket(p);
    EXPECT_EQ(AncPacketPoolCount(), before);
    // The list is first in, first out: with only this node free, it comes back.
    if (before == 0) {
        EXPECT_EQ(b.packets[0], node);
    }
    // Side data copies are fresh nodes.
    Timecode t;
    t.Set(0, 0, 1, 0, Timecode::kVitc1);
    b.timecodes.push_back(t);
    FrameView c;
    // The copy must have nodes of its own, because both views later hand theirs back and a shared
    // node would enter the pool twice.
    b.CopySideData(&c);
    b.CopySideData(nullptr);
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_NE(c.packets[0], b.packets[0]);
    EXPECT_EQ(c.packets[0]->packet.line, 9);
    EXPECT_EQ(c.timecodes.size(), 1u);
    c.Reset();
    EXPECT_TRUE(c.packets.empty());
    EXPECT_TRUE(c.timecodes.empty());
}

struct FakeOwner : FrameOwner {
    int released = 0;
    void Release(FrameView&) override { ++released; }
};

TEST(VideoFrame, ExternalOwnersGetTheirViewsBack) {
    VideoFrame frame;
    FakeOwner owner;
    EXPECT_FALSE(frame.HasOwner());
    frame.SetOwner(&owner);
    EXPECT_TRUE(frame.HasOwner());
    EXPECT_TRUE(frame.ReleaseExternal());
    // Release is called once for each of the four view slots, even though no Alloc has filled any
    // of them.
    EXPECT_EQ(owner.released, 4);
    EXPECT_FALSE(frame.HasOwner());
    EXPECT_FALSE(frame.ReleaseExternal());
}

TEST(VideoFrame3D, TopBottomAndSideBySide) {
    VideoFrame frame;
    ASSERT_TRUE(frame.Alloc(Fmt(1920, 1080, 1), fourcc::PLAN, false));
    FrameBuffer& a = frame.frameViews[0].buffer;
    FrameBuffer& b = frame.frameViews[1].buffer;
    uint8_t* top = a.planes.plane0;
    bool interlaced = true;
    ASSERT_TRUE(frame.Split3D(2, &interlaced));
    EXPECT_FALSE(interlaced);
    EXPECT_EQ(a.format.height, 540u);
    EXPECT_EQ(b.format.height, 540u);
    EXPECT_EQ(a.format.views, 1);
    EXPECT_EQ(b.format.views, 1);
    // The lower picture starts 540 rows down. With sampling 1 the chroma planes are as tall as
    // luma, so the same row count applies there.
    EXPECT_EQ(b.planes.plane0, top + 540 * a.planes.pitch);
    EXPECT_EQ(b.planes.plane1, a.planes.plane1 + 540 * a.planes.chromaPitch);
    // The second view borrows memory from the first; its null block keeps it from being freed
    // twice.
    EXPECT_EQ(b.planes.block, nullptr);
    ASSERT_TRUE(frame.Merge3D(2));
    EXPECT_EQ(a.format.height, 1080u);
    EXPECT_EQ(a.planes.rows, 1088u);  // the aligned rows come back
    EXPECT_EQ(a.format.views, 0);
    EXPECT_FALSE(frame.Merge3D(2));  // views 0: nothing to merge

    VideoFrame packed;
    ASSERT_TRUE(packed.Alloc(Fmt(1920, 1080, 1, 10), fourcc::V210, false));
    ASSERT_TRUE(packed.Split3D(3));
    const FrameBuffer& l = packed.frameViews[0].buffer;
    const FrameBuffer& r = packed.frameViews[1].buffer;
    EXPECT_EQ(l.format.width, 960u);
    EXPECT_EQ(r.format.width, 960u);
    // V210 packs 6 pixels into 16 bytes, so 960 pixels take 960 / 6 * 16 = 2560 bytes, and the
    // right picture begins there on the same line.
    EXPECT_EQ(r.planes.plane0, l.planes.plane0 + 2560);
    EXPECT_EQ(l.planes.lineBytes, PackedLineBytes(fourcc::V210, 960));
    ASSERT_TRUE(packed.Merge3D(3, 1));
    EXPECT_EQ(l.format.width, 1920u);
    EXPECT_EQ(l.planes.lineBytes, 5120u);
    EXPECT_TRUE(l.format.interlaced);

    VideoFrame semi;
    ASSERT_TRUE(semi.Alloc(Fmt(64, 16, 0), fourcc::NV12, false));
    EXPECT_FALSE(semi.Split3D(3));
    EXPECT_FALSE(semi.Split3D(7));
}

TEST(VideoFrame3D, LineInterleavedRoundTrip) {
    VideoFrame frame;
    ASSERT_TRUE(frame.Alloc(Fmt(1920, 1080, 1), fourcc::PLAN, false));
    FrameBuffer& a = frame.frameViews[0].buffer;
    // This must be a copy, since a is a reference into the frame and its planes change with the
    // split.
    const PlaneSet before = a.planes;
    ASSERT_TRUE(frame.Split3D(1));
    EXPECT_EQ(a.format.height, 540u);
    EXPECT_FALSE(a.format.interlaced);
    // Packing 1 alternates the lines of the two pictures, so the second starts just one pitch
    // below the first.
    EXPECT_EQ(frame.frameViews[1].buffer.planes.plane0, before.plane0 + before.pitch);
    EXPECT_EQ(a.secondField.rows, 0u);
    ASSERT_TRUE(frame.Merge3D(1));
    EXPECT_EQ(a.format.height, 1080u);
    EXPECT_TRUE(a.format.interlaced);
    EXPECT_EQ(a.planes.rows, before.rows);
    EXPECT_EQ(a.planes.pitch, before.pitch);
    EXPECT_EQ(a.planes.chromaPitch, before.chromaPitch);

    // A frame without a code cannot split its fields.
    VideoFrame bare;
    bare.frameViews[0].buffer.format = Fmt(16, 16, 1);
    LogCapture log;
    EXPECT_FALSE(bare.Split3D(1));
    EXPECT_TRUE(log.Contains("CMED: BADD"));
}

TEST(VideoFrame3D, TwoPackedPicturesBecomeFourViews) {
    VideoFrame frame;
    ASSERT_TRUE(frame.Alloc(Fmt(1920, 1080, 1, 8, 1), fourcc::PLAN, false));
    uint8_t* second = frame.frameViews[1].buffer.planes.plane0;
    Timecode t;
    t.Set(1, 0, 0, 0, Timecode::kLtc);
    frame.frameViews[1].timecodes.push_back(t);
    ASSERT_TRUE(frame.Split3D(2));
    EXPECT_EQ(frame.frameViews[0].buffer.format.views, 3);
    // The second picture moves from slot 1 to slot 2, along with its timecode, because slot 1 now
    // takes the lower half of the first. The merge moves it back.
    EXPECT_EQ(frame.frameViews[2].buffer.planes.plane0, second);
    EXPECT_EQ(frame.frameViews[2].timecodes.size(), 1u);
    EXPECT_EQ(frame.frameViews[3].buffer.planes.plane0, second + 540 * frame.frameViews[2].buffer.planes.pitch);
    ASSERT_TRUE(frame.Merge3D(2));
    EXPECT_EQ(frame.frameViews[0].buffer.format.views, 1);
    EXPECT_EQ(frame.frameViews[1].buffer.planes.plane0, second);
    EXPECT_EQ(frame.frameViews[1].buffer.format.height, 1080u);
    EXPECT_EQ(frame.frameViews[1].timecodes.size(), 1u);
    EXPECT_EQ(frame.frameViews[2].buffer.planes.block, nullptr);
}

}  // namespace
