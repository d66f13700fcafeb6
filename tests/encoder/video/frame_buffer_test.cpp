/*
 * Checks how a frame buffer lays out its planes, in memory it allocates or in memory the caller
 * attaches, and how that layout is then reinterpreted as fields, stripes and windows. Most checks
 * compare plane pointers, pitches and row counts with hand-computed offsets; the clearing and
 * copying tests look at samples as well. Field operations change pointers and pitches over the
 * same memory, so line lookups must give the same addresses before and after a split. The last
 * tests cover ownership: a layout frees a block it owns, while views and attached memory are left
 * alone.
 */
#include "encoder/video/frame_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/owned_frame.h"

namespace {

// The range matters to the clearing tests: 0 gives a luma black of 0, while 1 and -1 give 16
// scaled to the bit depth.
VideoFormat Fmt(uint32_t w, uint32_t h, uint32_t sampling = 1, uint32_t bits = 8, int range = 1) {
    VideoFormat f = qvtest::PictureFormat(w, h, sampling, bits);
    f.range = range;
    return f;
}

using Owned = qvtest::OwnedFrame;

// The layout a buffer claims stays inside its block.
void ExpectInsideBlock(const FrameBuffer& fb) {
    const auto* begin = static_cast<const uint8_t*>(fb.planes.block);
    const auto* end = begin + fb.planes.size;
    const PlaneSet& p = fb.planes;
    // 4:2:0 chroma rows round up, so 1081 luma rows need 541 chroma rows. Rounding down would let
    // a missing last line go unnoticed.
    const uint64_t chromaRows = fb.format.sampling == 0 ? (p.rows + 1) / 2 : p.rows;
    EXPECT_LE(p.plane0 + p.pitch * p.rows, end);
    // A null plane is one the layout does not have: semi-planar frames stop at plane1, and packed
    // ones have plane0 alone.
    if (p.plane1) {
        EXPECT_LE(p.plane1 + p.chromaPitch * chromaRows, end);
    }
    if (p.plane2) {
        EXPECT_LE(p.plane2 + p.chromaPitch * chromaRows, end);
    }
    // The alpha plane has the size of luma, so it is measured with the luma pitch and the full row
    // count.
    if (p.plane3) {
        EXPECT_LE(p.plane3 + p.pitch * p.rows, end);
    }
    EXPECT_GE(p.plane0, begin);
}

TEST(FrameBufferAlloc, PackedAndSemiPlanarLayouts) {
    Owned v210;
    ASSERT_TRUE(v210.AllocPacked(Fmt(1920, 1080, 1, 10), fourcc::V210));
    // V210 stores 6 pixels in 16 bytes, so 1920 pixels take 320 groups, or 5120 bytes.
    EXPECT_EQ(v210.planes.pitch, 5120u);
    EXPECT_EQ(v210.planes.lineBytes, 5120u);
    EXPECT_EQ(v210.planes.size, (5120u * 1080 + 4095) / 4096 * 4096);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v210.planes.block) % 4096, 0u);
    EXPECT_EQ(v210.fourcc, fourcc::V210);
    EXPECT_EQ(v210.format.bits, 10u);

    Owned nv12;
    ASSERT_TRUE(nv12.AllocPacked(Fmt(1920, 1080, 0, 8), fourcc::NV12));
    EXPECT_EQ(nv12.planes.pitch, 1920u);
    EXPECT_EQ(nv12.planes.chromaPitch, 1920u);
    EXPECT_EQ(nv12.planes.plane1, nv12.planes.plane0 + 1920 * 1080);
    // The planes need 3110400 bytes, which is 759.4 pages of 4096, so the block grows to 760
    // pages, or 3112960 bytes.
    EXPECT_EQ(nv12.planes.size, (1920u * 1080 * 3 / 2 + 4095) / 4096 * 4096);

    // A format whose sampling disagrees with the code is sized by the code,
    // so the chroma plane the layout claims is inside the block.
    Owned nv16;
    // The format asks for 4:2:0 but NV16 is 4:2:2. Sized from the format, the block would hold 540
    // chroma rows while the layout describes 1080.
    ASSERT_TRUE(nv16.AllocPacked(Fmt(1920, 1080, 0, 8), fourcc::NV16));
    EXPECT_EQ(nv16.format.sampling, 1u);
    ExpectInsideBlock(nv16);
}

TEST(FrameBufferAlloc, RefusedRequestsLogAndLeaveTheBufferAlone) {
    struct Case {
        const char* name;
        VideoFormat format;
        PixelFormat code;  // 0: planar
        const char* line;
    } cases[] = {
        {"I420 has no packed layout", Fmt(1920, 1080, 0), fourcc::I420,
         "ACHTUNG AllocPacked Alloc unsupported pack I420 requested"},
        {"RF16 neither", Fmt(64, 64, 2, 16), fourcc::RF16, "ACHTUNG AllocPacked Alloc unsupported pack RF16 requested"},
        {"zero width", Fmt(0, 1080), fourcc::UYVY, "ACHTUNG AllocPacked Alloc Dim 0x1080 requested"},
        {"zero height planar", Fmt(1920, 0), 0, "ACHTUNG AllocPlanar Alloc Dim 1920x0 requested"},
        // Sizes from outside that the allocator cannot hold fail like a zero size.
        {"64-bit pixels, 65535 square", Fmt(65535, 65535, 2, 16), fourcc::B64A,
         "ACHTUNG AllocPacked Alloc Dim 65535x65535 requested"},
        {"largest fields, packed", Fmt(UINT32_MAX, UINT32_MAX, 2, 16), fourcc::B64A,
         "ACHTUNG AllocPacked Alloc Dim -1x-1 requested"},
        {"largest fields, semi-planar", Fmt(UINT32_MAX, UINT32_MAX, 2, 16), fourcc::P216,
         "ACHTUNG AllocPacked Alloc Dim -1x-1 requested"},
        {"planar 16-bit 40000 square", Fmt(40000, 40000, 2, 12), 0, "ACHTUNG AllocPlanar Alloc Dim 40000x40000 requested"},
        {"largest fields, planar", Fmt(UINT32_MAX, UINT32_MAX, 2, 12), 0, "ACHTUNG AllocPlanar Alloc Dim -1x-1 requested"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture and the buffer are made anew for each case, so the null block and zero code
        // below are checked on a frame that no earlier case touched.
        LogCapture log;
        Owned o;
        const bool ok = c.code ? o.AllocPacked(c.format, c.code) : o.AllocPlanar(c.format, true);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.Contains(c.line)) << (log.Lines().empty() ? "" : log.Lines().back());
        EXPECT_EQ(o.planes.block, nullptr);
        EXPECT_EQ(o.fourcc, 0u);
    }
    LogCapture log;
    Owned o;
    // The picture size is valid here; the zero aligned width alone causes the refusal, and the log
    // shows the aligned size instead of the picture's.
    EXPECT_FALSE(o.AllocPlanarAligned(Fmt(1920, 1080), 0, 1088, false));
    EXPECT_TRUE(log.Contains("ACHTUNG AllocPlanarAligned Alloc Dim 0x1088 requested"));
    // The width is 4294967292, and its next multiple of 16 is 4294967296, one more than 32 bits
    // can hold. The request must be refused and not wrap round to a tiny width. The message
    // carries the name of the aligned allocator because the 16-aligned call goes through it.
    EXPECT_FALSE(o.AllocPlanar16(Fmt(UINT32_MAX - 3, 8, 1, 10), false));
    EXPECT_TRUE(log.Contains("AllocPlanarAligned Alloc Dim"));
    EXPECT_FALSE(o.Realloc(Fmt(0, 0), false));
    EXPECT_TRUE(log.Contains("ACHTUNG Realloc Alloc Dim 0x0 requested"));
}

// Black is the 8-bit value shifted up to the sample depth: at 10 bits luma is 16 << 2 = 64 and
// chroma 128 << 2 = 512, at 12 bits 256 and 2048.
TEST(FrameBufferAlloc, PlanarClearToBlack) {
    Owned o;
    ASSERT_TRUE(o.AllocPlanar(Fmt(1920, 1080, 1, 10, 1), true));
    const PlaneSet& p = o.planes;
    EXPECT_EQ(o.fourcc, fourcc::PLAN);
    EXPECT_EQ(p.pitch, 3840u);
    EXPECT_EQ(p.chromaPitch, 1920u);
    for (const uint8_t* plane : {p.plane0, p.plane1, p.plane2}) EXPECT_EQ(reinterpret_cast<uintptr_t>(plane) % 32, 0u);
    EXPECT_EQ(p.plane3, nullptr);
    // The index counts 16-bit samples, not bytes. It can run across rows because the pitch of 3840
    // bytes is exactly 1920 samples, with no padding between lines.
    auto word = [](const uint8_t* base, uint64_t i) { return reinterpret_cast<const uint16_t*>(base)[i]; };
    for (uint64_t i : {uint64_t{0}, uint64_t{1919}, uint64_t{1920 * 1080 - 1}}) EXPECT_EQ(word(p.plane0, i), 64);
    for (uint64_t i : {uint64_t{0}, uint64_t{960 * 1080 - 1}}) {
        EXPECT_EQ(word(p.plane1, i), 512);
        EXPECT_EQ(word(p.plane2, i), 512);
    }
    ExpectInsideBlock(o);

    // With mode 1 the chroma planes are cleared to the same value as luma, 16, instead of the mid
    // value 128.
    struct Case {
        uint32_t bits, mode;
        int range;
        bool alpha;
        int luma, chroma;
    } cases[] = {
        {8, 0, 0, false, 0, 128}, {8, 0, -1, false, 16, 128}, {8, 1, 1, false, 16, 16}, {12, 0, 1, true, 256, 2048},
    };
    for (const Case& c : cases) {
        Owned b;
        VideoFormat f = Fmt(64, 8, 2, c.bits, c.range);
        f.mode = c.mode;
        f.alpha = c.alpha;
        ASSERT_TRUE(b.AllocPlanar(f, true));
        // Sample 63 is the last one in the first row of every plane, since 4:4:4 chroma is as wide
        // as the 64-pixel luma.
        const auto read = [&](const uint8_t* pl) { return c.bits > 8 ? word(pl, 63) : pl[63]; };
        EXPECT_EQ(read(b.planes.plane0), c.luma);
        EXPECT_EQ(read(b.planes.plane2), c.chroma);
        if (c.alpha) {
            EXPECT_EQ(read(b.planes.plane3), c.luma);
        }
        ExpectInsideBlock(b);
    }
}

TEST(FrameBufferAlloc, OddSizesStayInsideTheirBlock) {
    for (uint32_t sampling : {0u, 1u, 2u}) {
        for (uint32_t bits : {8u, 10u}) {
            SCOPED_TRACE(std::to_string(sampling) + "/" + std::to_string(bits));
            Owned o;
            VideoFormat f = Fmt(1921, 1081, sampling, bits);
            // Alpha adds a fourth plane, so the block must have room for that one too after all
            // the odd-size rounding.
            f.alpha = 1;
            ASSERT_TRUE(o.AllocPlanar(f, true));
            ExpectInsideBlock(o);
            // Above 8 bits a sample takes two bytes, and an odd pitch would put every second line
            // on a misaligned address. For 8 bits the modulo by 1 holds trivially.
            EXPECT_EQ(o.planes.chromaPitch % (bits > 8 ? 2 : 1), 0u);
            // The last 4:2:0 chroma line of an odd picture exists.
            EXPECT_LT(o.Plane1Line(1080), static_cast<uint8_t*>(o.planes.block) + o.planes.size);
        }
    }
}

TEST(FrameBufferAlloc, AlignedSizeKeepsTheFormatsOwnSize) {
    Owned o;
    // Height 1080 is not a multiple of 16, so 1088 rows are reserved. The format still says 1080:
    // the extra 8 rows belong to the layout, not to the picture.
    ASSERT_TRUE(o.AllocPlanar16(Fmt(1920, 1080, 0, 8), false));
    EXPECT_EQ(o.format.width, 1920u);
    EXPECT_EQ(o.format.height, 1080u);
    EXPECT_EQ(o.planes.rows, 1088u);
    EXPECT_GE(o.planes.size, PlanarAlignedSize(Fmt(1920, 1080, 0, 8)));
    // An aligned size below the picture is raised to it.
    Owned small;
    ASSERT_TRUE(small.AllocPlanarAligned(Fmt(1920, 1080, 1, 8), 16, 16, false));
    EXPECT_EQ(small.planes.rows, 1080u);
    EXPECT_EQ(small.planes.pitch, 1920u);
    // The next allocation reuses a large enough block.
    void* block = o.planes.block;
    // Reset must keep the block for the next allocation. The 1280x720 frame needs about 1.4 MB and
    // the block holds over 3.1 MB, so the same pointer has to come back.
    o.Reset();
    ASSERT_TRUE(o.AllocPlanar(Fmt(1280, 720, 0, 8), false));
    EXPECT_EQ(o.planes.block, block);
}

TEST(FrameBufferSizes, PlanarSizeRules) {
    VideoFormat f = Fmt(1920, 1080, 1, 10);
    // luma 4147200, each chroma 2073600 + 16.
    EXPECT_EQ(PlanarSize(f), (4147200u + 2 * (2073600u + 16) + 4095) / 4096 * 4096);
    f.sampling = 0;
    f.bits = 8;
    // The planes take 3133440 bytes, exactly 765 pages, and the extra 31 bytes push the result to
    // 766. This rule adds 4096 before dividing where the plain planar size adds 4095, so a sum
    // that is already a whole number of pages gains one more.
    EXPECT_EQ(PlanarAlignedSize(f), (1920u * 1088 + 2 * 960 * 544 + 31 + 4096) / 4096 * 4096);
}

TEST(FrameBufferAttach, DerivedPitchesAndBlockBounds) {
    std::vector<uint8_t> mem(1920 * 1080 * 2);
    FrameBuffer fb;
    fb.Reset();
    // Zero pitches ask the call to derive them from the format and the code, and a null block with
    // size 0 means there are no bounds to check the layout against.
    ASSERT_TRUE(fb.AttachPlanar(Fmt(1920, 1080, 0, 8), fourcc::YV12, mem.data(), 0, 0, nullptr, 0));
    EXPECT_EQ(fb.planes.chromaPitch, 960u);
    // V before U in memory: plane1 is always U.
    EXPECT_EQ(fb.planes.plane2, mem.data() + 1920 * 1080);
    EXPECT_EQ(fb.planes.plane1, mem.data() + 1920 * 1080 + 960 * 540);
    EXPECT_EQ(fb.format.sampling, 0u);

    ASSERT_TRUE(fb.AttachPacked(Fmt(1920, 1080, 1, 10), fourcc::P216, mem.data(), 0, 0, nullptr, 0));
    // The requested 4:4:4 gives way to the 4:2:2 of the P216 code, while the depth of 10 bits is
    // kept because it fits in the 16-bit samples. Those samples make the derived pitch 1920 * 2 =
    // 3840.
    ASSERT_TRUE(fb.AttachSemiPlanar(Fmt(1920, 1080, 2, 10), fourcc::P216, mem.data(), 0, 0, 0, nullptr, 0));
    EXPECT_EQ(fb.format.bits, 10u);  // shallower than the layout: kept
    EXPECT_EQ(fb.format.sampling, 1u);
    EXPECT_EQ(fb.planes.pitch, 3840u);

    // With a block and size the layout must fit.
    EXPECT_FALSE(fb.AttachPacked(Fmt(1920, 1080, 1, 8), fourcc::UYVY, mem.data(), 0, 0, mem.data(), 1000));
    // UYVY takes 2 bytes per pixel, so 480 x 1080 needs 1036800 bytes and fits in the 4147200
    // available.
    EXPECT_TRUE(fb.AttachPacked(Fmt(480, 1080, 1, 8), fourcc::UYVY, mem.data(), 0, 0, mem.data(), mem.size()));
    // The stated size of 1048576 would hold the picture, but its first plane starts 8 bytes before
    // the block does. Checking the end alone would miss this.
    EXPECT_FALSE(fb.AttachPacked(Fmt(480, 1080, 1, 8), fourcc::UYVY, mem.data() + 8, 0, 0, mem.data() + 16, 1 << 20));
    EXPECT_FALSE(fb.AttachPacked(Fmt(480, 1080, 1, 8), fourcc::UYVY, nullptr, 0, 0, nullptr, 0));
}

TEST(FrameBufferFields, SplitJoinAndLineAddressing) {
    Owned o;
    VideoFormat f = Fmt(1920, 1080, 1, 8);
    f.interlaced = 1;
    ASSERT_TRUE(o.AllocPlanar(f, false));
    FrameBuffer& fb = o;
    // This copy of the layout is the reference for the split and the join; it describes the same
    // memory as the buffer.
    const PlaneSet before = fb.planes;
    ASSERT_TRUE(fb.SplitInterleavedFields());
    ASSERT_TRUE(fb.SplitInterleavedFields());  // already split: no change
    EXPECT_EQ(fb.planes.rows, 540u);
    EXPECT_EQ(fb.secondField.rows, 540u);
    EXPECT_EQ(fb.planes.pitch, 3840u);
    // Line 5 of a split 4:2:2 frame: line 2 of the second field's chroma.
    EXPECT_EQ(fb.Plane1Line(5), fb.secondField.plane1 + 2 * fb.secondField.chromaPitch);
    EXPECT_EQ(fb.Plane1Line(5), before.plane1 + 5 * before.chromaPitch);
    EXPECT_EQ(fb.Plane0Line(7), before.plane0 + 7 * before.pitch);
    // While split, the stored pitch already steps over the other field's lines, so it is returned
    // as it is. After the join the stored pitch is 1920 again and has to be doubled for an
    // interlaced frame.
    EXPECT_EQ(fb.FieldLinePitch(), 3840u);
    ASSERT_TRUE(fb.JoinInterleavedFields());
    EXPECT_EQ(fb.planes.rows, before.rows);
    EXPECT_EQ(fb.planes.pitch, before.pitch);
    EXPECT_EQ(fb.planes.chromaPitch, before.chromaPitch);
    EXPECT_EQ(fb.FieldLinePitch(), 3840u);  // interlaced, not split

    // 4:2:0: chroma line y / 2 of the whole frame.
    Owned p;
    ASSERT_TRUE(p.AllocPlanar(Fmt(64, 16, 0, 8), false));
    EXPECT_EQ(p.Plane1Line(5), p.planes.plane1 + 2 * p.planes.chromaPitch);

    // A separate second-field block refuses the split and changes nothing.
    std::vector<uint8_t> second(1920 * 540 * 2);
    FrameBuffer ext;
    ext.Reset();
    std::vector<uint8_t> first(1920 * 540 * 2);
    ASSERT_TRUE(ext.AttachPlanar(Fmt(1920, 540, 1, 8), fourcc::I422, first.data(), 0, 0, nullptr, 0));
    // Attaching a second field turns the 540-line picture into one of 1080 lines, which the height
    // check below confirms. The two fields now lie in separate vectors, so no single pitch could
    // walk through both.
    ASSERT_TRUE(ext.AttachSecondField(second.data(), 0, 0, 0, second.data(), 0));
    ext.format.interlaced = 1;
    EXPECT_EQ(ext.format.height, 1080u);
    const PlaneSet keep = ext.planes;
    EXPECT_FALSE(ext.SplitInterleavedFields());
    EXPECT_EQ(ext.planes.pitch, keep.pitch);
    EXPECT_EQ(ext.planes.rows, keep.rows);
    // Lines alternate between the two blocks.
    EXPECT_EQ(ext.Plane0Line(3), second.data() + 1920);
    EXPECT_EQ(ext.Plane0Line(2), first.data() + 1920);
}

TEST(FrameBufferFields, FieldViewsSequentialAndTwoPictures) {
    Owned o;
    VideoFormat f = Fmt(64, 16, 0, 8);
    f.interlaced = 1;
    ASSERT_TRUE(o.AllocPlanar(f, false));
    FrameBuffer view;
    // The second argument picks the second field. With the third false, the 8-line view keeps all
    // 8 chroma rows of the 16-line frame, one for each luma line, which is why its sampling reads
    // as 4:2:2.
    o.GetFieldView(view, true, false);
    EXPECT_EQ(view.format.height, 8u);
    EXPECT_FALSE(view.format.interlaced);
    EXPECT_EQ(view.format.sampling, 1u);  // 4:2:0 field lines keep their own chroma line
    EXPECT_EQ(view.planes.plane0, o.planes.plane0 + 64);
    EXPECT_EQ(view.planes.plane1, o.planes.plane1);
    EXPECT_FALSE(view.planes.Owns());  // the buffer alone frees its block
    // With the third argument true, chroma is divided between the fields as luma is: it starts one
    // chroma line down and steps two at a time.
    o.GetFieldView(view, true, true);
    EXPECT_EQ(view.planes.plane1, o.planes.plane1 + o.planes.chromaPitch);
    EXPECT_EQ(view.planes.chromaPitch, 2 * o.planes.chromaPitch);

    Owned s;
    VideoFormat g = Fmt(64, 16, 2, 8);
    g.interlaced = 1;
    ASSERT_TRUE(s.AllocPlanar(g, false));
    ASSERT_TRUE(s.SplitSequentialFields());
    EXPECT_EQ(s.Plane0Line(1), s.planes.plane0 + 8 * 64);
    EXPECT_EQ(s.Plane2Line(3), s.planes.plane2 + 8 * 64 + 64);

    // Two progressive pictures woven into one interlaced frame.
    std::vector<uint8_t> a(64 * 16 * 3), b(64 * 16 * 3);
    FrameBuffer two;
    two.Reset();
    ASSERT_TRUE(two.AttachPlanar(Fmt(64, 16, 2, 8), fourcc::I444, a.data(), 0, 0, nullptr, 0));
    // Copying the first layout carries over pitches and row counts. The plane pointers and the
    // block must then all be moved to the second picture, or its lines would still come from the
    // first.
    two.secondField = two.planes;
    two.secondField.plane0 = b.data();
    two.secondField.plane1 = b.data() + 64 * 16;
    two.secondField.plane2 = b.data() + 2 * 64 * 16;
    two.secondField.block = b.data();
    ASSERT_TRUE(two.InterlaceTwoPictures());
    EXPECT_EQ(two.Plane0Line(0), a.data());
    EXPECT_EQ(two.Plane0Line(1), b.data() + 64);
    EXPECT_EQ(two.Plane0Line(3), b.data() + 3 * 64);
    EXPECT_EQ(two.Plane1Line(1), b.data() + 64 * 16 + 64);
    EXPECT_FALSE(two.InterlaceTwoPictures());
}

TEST(FrameBufferWindows, StripesAndWindows) {
    Owned o;
    ASSERT_TRUE(o.AllocPlanar(Fmt(1920, 1080, 0, 8), false));
    // A null output array asks for the count alone. 1080 / 16 is 67.5 rows, which rounds up to 72
    // as a multiple of 8, and 15 such stripes already cover the picture.
    EXPECT_EQ(FrameBuffer::SplitStripes(&o, nullptr, 16, 8, 0), 15);
    FrameWindow w[16];
    // 135 rows round up to 136, so seven stripes cover 952 rows and the last gets the remaining
    // 128. Chroma of the second stripe starts at row 136 / 2 = 68.
    ASSERT_EQ(FrameBuffer::SplitStripes(&o, w, 8, 8, 1), 8);
    EXPECT_EQ(w[0].format.height, 136u);
    EXPECT_EQ(w[6].y, 6u * 136);
    EXPECT_EQ(w[7].format.height, 128u);
    EXPECT_EQ(w[7].planes.rows, 128u);
    EXPECT_EQ(w[7].format.views, 1);
    EXPECT_EQ(w[1].planes.plane1, o.planes.plane1 + 68 * o.planes.chromaPitch);
    EXPECT_EQ(FrameBuffer::SplitStripes(&o, nullptr, 0, 8, 0), 0);
    EXPECT_EQ(FrameBuffer::SplitStripes(nullptr, nullptr, 4, 8, 0), 0);
    // 4:2:0 stripes keep row pairs: a multiple of 1 becomes 2.
    Owned odd;
    ASSERT_TRUE(odd.AllocPlanar(Fmt(64, 15, 0, 8), false));
    // 15 rows over 5 stripes would give 3 each, which rounds up to 4 to keep pairs together. Four
    // stripes are enough, with 4, 4, 4 and 3 rows.
    ASSERT_EQ(FrameBuffer::SplitStripes(&odd, w, 5, 1, 0), 4);
    EXPECT_EQ(w[0].format.height, 4u);
    EXPECT_EQ(w[3].format.height, 3u);

    FrameWindow win;
    // The arguments are width, height, x and y. For 4:2:0 the chroma offset halves both
    // coordinates: row 500, column 900.
    MakeWindow(win, o, 400, 100, 1800, 1000);
    EXPECT_EQ(win.format.width, 120u);  // cut at the right edge
    EXPECT_EQ(win.format.height, 80u);
    EXPECT_EQ(win.planes.plane0, o.planes.plane0 + 1000 * 1920 + 1800);
    EXPECT_EQ(win.planes.plane2, o.planes.plane2 + 500 * 960 + 900);
    char text[64];
    win.PrintWindow(text, sizeof text);
    EXPECT_STREQ(text, "[1920x1080/1800:1000]-120x80pXX");
    // A start below the picture must give height 0, since subtracting 2000 from 1080 in unsigned
    // arithmetic would wrap to a huge row count.
    MakeWindow(win, o, 100, 100, 0, 2000);
    EXPECT_EQ(win.format.height, 0u);
    // The window is edited by hand so that it runs past the bottom: from row 1060 there are 1080 -
    // 1060 = 20 rows left of the 50 asked for.
    win.format.height = 50;
    win.y = 1060;
    win.ClampWindowRows();
    EXPECT_EQ(win.planes.rows, 20u);
}

TEST(FrameBufferPixels, ClearAndCopyRegion) {
    Owned o;
    ASSERT_TRUE(o.AllocPlanar(Fmt(8, 4, 1, 10), false));
    // This clear sets luma to 0 even for range 1, unlike the clear on allocation, which gives 64
    // at 10 bits. Chroma is the mid value 512 in both.
    o.ClearPlanes();
    auto words = [](uint8_t* p) { return reinterpret_cast<uint16_t*>(p); };
    EXPECT_EQ(words(o.planes.plane0)[31], 0);
    EXPECT_EQ(words(o.planes.plane1)[15], 512);

    // An odd 4:2:0 height has (h + 1) / 2 chroma rows: the last one is
    // cleared too.
    Owned odd;
    ASSERT_TRUE(odd.AllocPlanar(Fmt(8, 5, 0, 8), false));
    // The planes are filled with a value other than 128, so a row that the clear skips will show.
    for (uint8_t* plane : {odd.planes.plane1, odd.planes.plane2}) std::memset(plane, 0x55, 3 * odd.planes.chromaPitch);
    odd.ClearPlanes();
    for (int plane = 1; plane <= 2; ++plane)
        for (int row = 0; row < 3; ++row) EXPECT_EQ((plane == 1 ? odd.Plane1Line(2 * row) : odd.Plane2Line(2 * row))[3], 128) << row;
    for (int i = 0; i < 32; ++i) words(o.planes.plane0)[i] = static_cast<uint16_t>(i);
    // Each sample starts as 0xFFFF, a value the 10-bit source does not contain, so a write outside
    // the cut region is visible.
    std::vector<uint16_t> y(4 * 2, 0xFFFF), cb(2 * 2, 0xFFFF), cr(2 * 2, 0xFFFF);
    PlaneSet d;
    d.plane0 = reinterpret_cast<uint8_t*>(y.data());
    d.plane1 = reinterpret_cast<uint8_t*>(cb.data());
    d.plane2 = reinterpret_cast<uint8_t*>(cr.data());
    // Pitches are in bytes: four 16-bit luma samples make 8, two chroma samples make 4.
    d.pitch = 8;
    d.chromaPitch = 4;
    // The arguments are width, height, x and y. In an 8 x 4 picture, column 6 and row 3 leave two
    // luma samples, numbered 30 and 31, and one chroma sample.
    o.CopyRegionTo(d, 4, 2, 6, 3);  // cut to 2 x 1
    EXPECT_EQ(y[0], 3 * 8 + 6);
    EXPECT_EQ(y[1], 3 * 8 + 7);
    EXPECT_EQ(y[2], 0xFFFF);
    EXPECT_EQ(y[4], 0xFFFF);
    EXPECT_EQ(cb[0], 512);
    EXPECT_EQ(cb[1], 0xFFFF);
}

TEST(PlaneSetFree, OnlyOwnedBlocksAreReleased) {
    std::vector<uint8_t> mem(64);
    PlaneSet s;
    s.block = mem.data();
    s.plane0 = mem.data();
    // A size of 0 marks the block as belonging to someone else, so Free must leave both the memory
    // and the pointers as they are.
    s.size = 0;
    s.Free();
    EXPECT_EQ(s.block, mem.data());
    EXPECT_EQ(s.plane0, mem.data());
    ASSERT_TRUE(s.Reserve(100));  // a foreign block is not large enough: new one
    EXPECT_NE(s.block, mem.data());
    EXPECT_EQ(s.size, 4096u);
    s.plane0 = static_cast<uint8_t*>(s.block) + 10;
    s.plane1 = mem.data();
    // The old block is released before the new request fails. A plane pointer into that block is
    // cleared with it so that it cannot dangle, while one into foreign memory stays valid and is
    // kept.
    EXPECT_FALSE(s.Reserve(kMaxFrameBlockBytes + 1));
    EXPECT_EQ(s.block, nullptr);  // a freed block is not restored
    EXPECT_EQ(s.plane0, nullptr);
    EXPECT_EQ(s.plane1, mem.data());
}

}  // namespace

namespace {

// Views, stripes and field views describe the parent's block without owning
// it: held in owning frames, they free nothing when they go, and the parent
// frees its block once (ASan reports a double free otherwise).
TEST(FrameBufferOwnership, ViewsStripesAndFieldViewsOwnNothing) {
    Owned parent;
    VideoFormat f = Fmt(64, 32, 0, 8);
    f.interlaced = 1;
    ASSERT_TRUE(parent.AllocPlanar(f, true));
    {
        // The views are held in owning frames on purpose: they are destroyed at the end of this
        // inner scope while the parent is still alive, so a view that wrongly owned the block
        // would free it here.
        Owned first, second;
        parent.GetFieldView(first, false, true);
        parent.GetFieldView(second, true, false);
        for (const FrameBuffer* view : {&first, &second}) {
            EXPECT_FALSE(view->planes.Owns());
            EXPECT_EQ(view->planes.size, 0u);
        }
        FrameWindow stripes[4];
        ASSERT_EQ(FrameBuffer::SplitStripes(&parent, stripes, 4, 2, 0), 4);
        for (const FrameWindow& w : stripes) EXPECT_FALSE(w.planes.Owns());
        EXPECT_FALSE(parent.planes.View().Owns());
        EXPECT_EQ(parent.planes.View().plane2, parent.planes.plane2);
    }
    EXPECT_TRUE(parent.planes.Owns());
    EXPECT_EQ(parent.Plane0Line(0)[0], 16);  // narrow-range black, still in place
}

}  // namespace
