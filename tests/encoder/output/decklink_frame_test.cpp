/*
 * Checks the output frame that wraps frames of the DeckLink SDK, using a fake device that keeps a
 * list of the frames it is asked to make. The tests construct a DeckLinkOutputFrame and then
 * compare what the fake holds, such as geometry, pixel format, timecodes and ancillary packets,
 * with what the wrapper answers through its interfaces. The wrapper is reference counted: it is
 * made with new, holds one reference from the start and is ended by Release, not by delete. The
 * functions that turn SDK codes into names are tested as well.
 */
#include "encoder/output/decklink_frame.h"

#include <gtest/gtest.h>

#include "encoder/video/vanc_packet.h"
#include "tests/support/fake_decklink.h"
#include "tests/support/log_capture.h"

namespace {

// Judging by the refusal texts below, mode 0 is YCC and mode 1 is RGB.
VideoFormat Format(uint32_t w, uint32_t h, uint32_t mode, uint32_t bits) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.sampling = 1;
    f.mode = mode;
    f.bits = bits;
    f.rate = 29970;
    return f;
}

TEST(DeckLinkOutputFrame, NtscPictureSitsInA486LineFrameWithBlackAround) {
    for (bool offset : {false, true}) {
        FakeDlDevice device;
        auto* f = new DeckLinkOutputFrame(&device, Format(720, 480, 0, 8), false, offset);
        ASSERT_EQ(device.made.size(), 1u);
        FakeDlFrame* sdk = device.made[0];
        EXPECT_EQ(sdk->width, 720);
        EXPECT_EQ(sdk->height, 486);
        EXPECT_EQ(sdk->rowBytes, 1440);
        EXPECT_EQ(sdk->format, DlCode("2vuy"));
        // The 486 - 480 = 6 spare lines are split 3 above and 3 below, or 4 above and 2 below with
        // the offset.
        const long top = offset ? 4 : 3;
        EXPECT_EQ(f->frame.frameViews[0].buffer.planes.plane0, sdk->bytes.data() + top * 1440);
        // The outermost and innermost black lines on both sides of the picture: 0, 2, 483 and 485
        // for top 3; 0, 3, 484 and 485 for top 4.
        for (long y : {0L, top - 1, top + 480, 485L}) {
            const uint8_t* row = sdk->bytes.data() + y * 1440;
            EXPECT_EQ(row[0], 0x80) << y;  // U
            EXPECT_EQ(row[1], 0x00) << y;  // Y
        }
        EXPECT_EQ(sdk->bytes[static_cast<size_t>(top * 1440)], 0xEE);  // the picture is left alone
        EXPECT_EQ(f->GetHeight(), 486);
        EXPECT_EQ(f->Release(), 0u);
    }
}

TEST(DeckLinkOutputFrame, PixelFormatTable) {
    struct Case {
        uint32_t mode, bits;
        uint32_t sdk;  // 0: none
        long rowBytes;
        const char* refusal;  // the lines of a format without one
    } cases[] = {
        {0, 8, DlCode("2vuy"), 3840, nullptr},
        {0, 10, DlCode("v210"), 5120, nullptr},
        {0, 9, 0, 0, "Incompatible Fmt YCC with 9b"},
        {1, 8, DlCode("BGRA"), 7680, nullptr},
        {1, 10, DlCode("R10l"), 7680, nullptr},
        {1, 11, 0, 0, "Incompatible Fmt RGB with 11b"},
        {1, 12, DlCode("R12L"), 8640, nullptr},
        {2, 8, 0, 0, "Unsupported Fmt.Encoding #2 - N/A"},
    };
    // The row sizes follow from the packing at 1920 pixels: 2 bytes a pixel give 3840, 4 bytes
    // give 7680, 36 bits give 8640, and v210 stores 48 pixels in 128 bytes, which gives 5120.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << "/" << c.bits);
        FakeDlDevice device;
        LogCapture log;
        auto* f = new DeckLinkOutputFrame(&device, Format(1920, 1080, c.mode, c.bits), false, false);
        if (c.sdk) {
            ASSERT_EQ(device.made.size(), 1u);
            EXPECT_EQ(device.made[0]->format, c.sdk);
            EXPECT_EQ(device.made[0]->rowBytes, c.rowBytes);
            EXPECT_EQ(device.made[0]->height, 1080);
        } else {
            EXPECT_TRUE(device.made.empty());
            EXPECT_FALSE(f->HasPicture());
            EXPECT_TRUE(log.Contains(c.refusal));
            // Adds something for mode 2 only, whose own refusal line does not contain this text.
            EXPECT_TRUE(log.Contains("Incompatible Fmt"));
        }
        // A frame without a picture is still a live object with one reference and has to be
        // released like the others.
        f->Release();
    }
    // These codes do not occur in the table above, so they are asked for directly; an unknown code
    // gives 0.
    EXPECT_EQ(DeckLinkOutputFrame::RowBytesFor(DlCode("ARGB"), 1920), 7680);
    EXPECT_EQ(DeckLinkOutputFrame::RowBytesFor(DlCode("r210"), 1920), 7680);
    EXPECT_EQ(DeckLinkOutputFrame::RowBytesFor(DlCode("R12B"), 1920), 8640);
    EXPECT_EQ(DeckLinkOutputFrame::RowBytesFor(DlCode("xxxx"), 1920), 0);
}

TEST(DeckLinkOutputFrame, AnswersItsInterfacesAndHdrMetadata) {
    FakeDlDevice device;
    VideoFormat format = Format(1920, 1080, 0, 10);
    format.otf = 5;
    auto* f = new DeckLinkOutputFrame(&device, format, false, false);
    void* p = nullptr;
    EXPECT_EQ(f->QueryInterface(kDlIidVideoFrame, &p), kDlOk);
    // The class has several interface bases, so the expected pointer is cast to the queried one;
    // base addresses inside one object can differ.
    EXPECT_EQ(p, static_cast<DlVideoFrame*>(f));
    EXPECT_EQ(f->QueryInterface(kDlIidMetadataExtensions, &p), kDlNoInterface);  // HDR flag clear
    EXPECT_EQ(f->QueryInterface(kDlIid3DExtensions, &p), kDlNoInterface);        // no right eye
    EXPECT_EQ(f->GetFlags() & kDlFrameFlagHdrMetadata, 0u);
    // The flag is read at query time: the same frame refused this interface a moment ago. Refused
    // queries add no reference.
    f->hdr = true;
    f->frame.hdr.maxCll = 1000;
    ASSERT_EQ(f->QueryInterface(kDlIidMetadataExtensions, &p), kDlOk);
    auto* meta = static_cast<DlMetadataExtensions*>(p);
    // Starts at -1 so that the expected 0 proves that the call wrote a value.
    int64_t v = -1;
    EXPECT_EQ(meta->GetInt(kDlMetaEotf, &v), kDlOk);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(meta->GetInt(kDlMetaColorspace, &v), kDlOk);
    EXPECT_EQ(v, kDlColorspaceRec709);
    double d = 0;
    EXPECT_EQ(meta->GetFloat(kDlMetaMaxCll, &d), kDlOk);
    EXPECT_EQ(d, 1000);
    LogCapture log;
    EXPECT_EQ(meta->GetInt(0x1234, &v), kDlEFail);
    EXPECT_TRUE(log.Contains("VideoHDR::GetInt unknown meta ID 0x1234"));
    EXPECT_NE(f->GetFlags() & kDlFrameFlagHdrMetadata, 0u);
    const DlGuid other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(f->QueryInterface(other, &p), kDlNoInterface);
    // One reference from construction and two from the answered queries make three, so the first
    // Release returns 2 and the third returns 0.
    EXPECT_EQ(f->Release(), 2u);  // the two answered queries
    f->Release();
    EXPECT_EQ(f->Release(), 0u);
}

TEST(DeckLinkOutputFrame, StereoTimecodesAndAncillaryReachTheDeviceFrames) {
    FakeDlDevice device;
    VideoFormat format = Format(1920, 1080, 0, 8);
    format.views = 1;
    format.interlaced = 1;
    auto* f = new DeckLinkOutputFrame(&device, format, false, false);
    // One additional view means a second device frame: the first is the left eye, the second the
    // right.
    ASSERT_EQ(device.made.size(), 2u);
    void* p = nullptr;
    ASSERT_EQ(f->QueryInterface(kDlIid3DExtensions, &p), kDlOk);
    auto* three = static_cast<Dl3DExtensions*>(p);
    EXPECT_EQ(three->Get3DPackingFormat(), kDlPacking3DLeft);
    DlVideoFrame* right = nullptr;
    ASSERT_EQ(three->GetFrameForRightEye(&right), kDlOk);
    EXPECT_EQ(right, device.made[1]);
    // Gives back the reference that came with the right-eye frame; the next line gives back the
    // one from the query. The frame itself lives on with its first reference.
    right->Release();
    f->Release();

    Timecode tc;
    tc.Set(1, 2, 3, 4, Timecode::kVitc1);
    f->frame.frameViews[0].timecodes.push_back(tc);
    VancPacket packet;
    const uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(packet.Set8(0x61, 0x01, data, 3, 9, 0));
    f->frame.frameViews[0].AddAncPacket(packet);
    // Carries the timecodes and packets stored in the view over to the device frame, where the
    // checks below look for them.
    f->PrepareForOutput();
    FakeDlFrame* sdk = device.made[0];
    ASSERT_EQ(sdk->timecodes.count(kDlTimecodeRP188VITC1), 1u);
    ASSERT_EQ(sdk->timecodes.count(kDlTimecodeRP188VITC2), 1u);  // interlaced: also as VITC2
    EXPECT_EQ(sdk->timecodes[kDlTimecodeRP188VITC2].flags & kDlTimecodeFlagField, kDlTimecodeFlagField);
    ASSERT_EQ(sdk->packets.packets.size(), 1u);
    EXPECT_EQ(sdk->packets.packets[0]->GetDID(), 0x61);
    EXPECT_EQ(sdk->packets.packets[0]->GetLineNumber(), 9u);
    // Takes the packets off the device frame too, so that a reused frame does not send the
    // previous picture's data.
    f->Reset();
    EXPECT_TRUE(sdk->packets.packets.empty());
    EXPECT_EQ(f->Release(), 0u);
}

TEST(DeckLinkOutputFrame, ResultNames) {
    char buf[16];
    EXPECT_STREQ(DlResultName(kDlOk, buf, sizeof buf), "S_OK");
    EXPECT_STREQ(DlResultName(kDlNoInterface, buf, sizeof buf), "BM_NOINTERFACE");
    EXPECT_STREQ(DlResultName(kDlEInvalidArg, buf, sizeof buf), "E_INVALIDARG");
    // An unknown code is written into the caller's buffer as eight hex digits; with the prefix and
    // the terminator that is 11 of the 16 bytes.
    EXPECT_STREQ(DlResultName(0x12, buf, sizeof buf), "0x00000012");
    EXPECT_STREQ(DlTimecodeName(kDlTimecodeRP188LTC), "bmdTimecodeRP188LTC");
    EXPECT_STREQ(DlMetadataName(kDlMetaEotf), "bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc");
}

}  // namespace
